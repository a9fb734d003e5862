/*
 * Wraps errno values as generic-category error codes; LastSystemError must run before another call
 * overwrites errno, and IsInUse compares with Reason::InUse.
 */
#include <cerrno>

#include "../failure_reason.h"

namespace ostrevel::platform {

std::error_code SystemError(int code) {
    // errno values and their strerror wording.
    return {code, std::generic_category()};
}

std::error_code LastSystemError() {
    return SystemError(errno);
}

std::error_code OutOfMemoryError() {
    return SystemError(ENOMEM);
}

bool IsInUse(const std::error_code& error) {
    return error == Reason::InUse;
}

}  // namespace ostrevel::platform
