#include "file_holds.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "temp_tree.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace ostrevel::test {

#ifdef _WIN32
ExclusiveHold::ExclusiveHold(const std::filesystem::path& path)
    : handle_(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (handle_ == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot hold " + path.string());
    }
}

ExclusiveHold::~ExclusiveHold() {
    ::CloseHandle(handle_);
}

namespace {
void AddAttribute(const std::filesystem::path& path, DWORD attribute) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !::SetFileAttributesW(path.c_str(), attributes | attribute)) {
        throw std::runtime_error("cannot set attributes of " + path.string());
    }
}
}  // namespace

void MarkHidden(const std::filesystem::path& path) {
    AddAttribute(path, FILE_ATTRIBUTE_HIDDEN);
}
void MarkSystem(const std::filesystem::path& path) {
    AddAttribute(path, FILE_ATTRIBUTE_SYSTEM);
}
void MarkReadOnly(const std::filesystem::path& path) {
    AddAttribute(path, FILE_ATTRIBUTE_READONLY);
}
#else
ExclusiveHold::ExclusiveHold(const std::filesystem::path& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        throw std::runtime_error("cannot hold " + path.string());
    }
}

ExclusiveHold::~ExclusiveHold() {
    ::close(fd_);
}

void MarkHidden(const std::filesystem::path& path) {
    if (path.filename().string().front() != '.') {
        throw std::logic_error("a hidden POSIX folder needs a leading dot: " + path.string());
    }
}
void MarkSystem(const std::filesystem::path& path) {
    throw std::logic_error("POSIX has no system attribute: " + path.string());
}
void MarkReadOnly(const std::filesystem::path& path) {
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_write |
                                     std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
}
#endif

bool PermissionsAreEnforced() {
    // Probe with a read-only file of our own: if it still opens for writing,
    // nothing stops this user.
    TempTree probe;
    probe.WriteFile("probe", BytesOf("x"));
    MarkReadOnly(probe.At("probe"));
    std::ofstream out(probe.At("probe"), std::ios::binary | std::ios::app);
    return !out.is_open();
}

bool UnprivilegedRunRequired() {
    const char* value = std::getenv("OSTREVEL_REQUIRE_UNPRIVILEGED");
    return value != nullptr && std::string(value) == "1";
}

}  // namespace ostrevel::test
