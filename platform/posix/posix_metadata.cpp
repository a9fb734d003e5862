#include "posix_metadata.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

namespace ostrevel::platform {
namespace {

constexpr const char* OwnerObstacle = "its owner and group could not be kept";
constexpr const char* AttributesObstacle =
    "its extended attributes or access control list could not be kept";
constexpr const char* ModeObstacle = "its access rights could not be kept";

bool IsUnsupported(int error) {
    return error == ENOTSUP || error == ENOSYS;
}

// The names of a file's extended attributes; empty optional on failure. A file
// system without them has none.
std::optional<std::vector<std::string>> AttributeNames(int fd) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            return IsUnsupported(errno) ? std::optional(std::vector<std::string>{}) : std::nullopt;
        }
        std::vector<char> buffer(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == ERANGE) {
                continue;  // grew in between
            }
            return std::nullopt;
        }
        std::vector<std::string> names;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            names.emplace_back(buffer.data() + at);
            at += names.back().size() + 1;
        }
        return names;
    }
    return std::nullopt;
}

bool CopyAttributes(int source, int target) {
    const auto sourceNames = AttributeNames(source);
    const auto targetNames = AttributeNames(target);
    if (!sourceNames || !targetNames) {
        return false;
    }
    for (const std::string& name : *targetNames) {
        if (std::find(sourceNames->begin(), sourceNames->end(), name) == sourceNames->end() &&
            ::fremovexattr(target, name.c_str()) != 0) {
            return false;
        }
    }
    for (const std::string& name : *sourceNames) {
        const auto value = AttributeValue(source, name);
        if (!value || ::fsetxattr(target, name.c_str(), value->data(), value->size(), 0) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::vector<char>> AttributeValue(int fd, const std::string& name) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return std::nullopt;
        }
        std::vector<char> value(static_cast<std::size_t>(size));
        const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
        if (got >= 0) {
            value.resize(static_cast<std::size_t>(got));
            return value;
        }
        if (errno != ERANGE) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

bool InGroup(gid_t group) {
    if (group == ::getegid()) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.end();
}

std::string PredictMetadataObstacle(int source, const struct stat& original) {
    if (::geteuid() == 0) {
        return {};
    }
    if (original.st_uid != ::geteuid() || !InGroup(original.st_gid)) {
        return OwnerObstacle;
    }
    // Only a privileged process may give a file capabilities.
    if (AttributeValue(source, "security.capability")) {
        return AttributesObstacle;
    }
    return {};
}

std::string CopyMetadata(int source, const struct stat& original, int target) {
    // The owner first: giving a file away clears its set-id bits and file
    // capabilities, which the attributes and the mode then bring back. Only
    // root may give a file away.
    if (::fchown(target, original.st_uid, original.st_gid) != 0) {
        struct stat now {};
        if (::fstat(target, &now) != 0 || now.st_uid != original.st_uid ||
            now.st_gid != original.st_gid) {
            return OwnerObstacle;
        }
    }
    if (!CopyAttributes(source, target)) {
        return AttributesObstacle;
    }
    // After the ACL: the mode's group bits are the ACL's mask, so both agree.
    if (::fchmod(target, original.st_mode & 07777) != 0) {
        return ModeObstacle;
    }
    return CheckMetadata(source, original, target);
}

std::string CheckMetadata(int source, const struct stat& original, int target) {
    struct stat now {};
    if (::fstat(target, &now) != 0 || now.st_uid != original.st_uid ||
        now.st_gid != original.st_gid) {
        return OwnerObstacle;
    }
    if ((now.st_mode & 07777) != (original.st_mode & 07777)) {
        return ModeObstacle;
    }
    // Every attribute, file capabilities and ACLs among them, as the original
    // has it, and none it lacks.
    auto sourceNames = AttributeNames(source);
    auto targetNames = AttributeNames(target);
    if (!sourceNames || !targetNames) {
        return AttributesObstacle;
    }
    std::sort(sourceNames->begin(), sourceNames->end());
    std::sort(targetNames->begin(), targetNames->end());
    if (*sourceNames != *targetNames) {
        return AttributesObstacle;
    }
    for (const std::string& name : *sourceNames) {
        const auto expected = AttributeValue(source, name);
        if (!expected || AttributeValue(target, name) != expected) {
            return AttributesObstacle;
        }
    }
    return {};
}

}  // namespace ostrevel::platform
