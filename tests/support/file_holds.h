#pragma once

#include <filesystem>

namespace ostrevel::test {

// Holds a file the way another program would that keeps it to itself: share
// mode 0 on Windows, an exclusive lock on POSIX.
class ExclusiveHold {
public:
    explicit ExclusiveHold(const std::filesystem::path& path);
    ~ExclusiveHold();
    ExclusiveHold(const ExclusiveHold&) = delete;
    ExclusiveHold& operator=(const ExclusiveHold&) = delete;

private:
#ifdef _WIN32
    void* handle_;
#else
    int fd_;
#endif
};

// Marks a folder hidden: the hidden attribute on Windows; on POSIX the name
// must already begin with a dot.
void MarkHidden(const std::filesystem::path& path);
void MarkSystem(const std::filesystem::path& path);
// The read-only attribute on Windows, no write permission on POSIX.
void MarkReadOnly(const std::filesystem::path& path);

// Tests that rely on file permissions mean nothing to a user whom permissions
// do not stop (root, or Wine run by root). They skip there, unless the
// environment says they must run (CI runs them as an unprivileged user).
bool PermissionsAreEnforced();
bool UnprivilegedRunRequired();

}  // namespace ostrevel::test

// Skips the current test when permissions are not enforced, and fails it
// instead when an unprivileged run was required.
#define OSTREVEL_REQUIRE_ENFORCED_PERMISSIONS()                                           \
    do {                                                                                  \
        if (!::ostrevel::test::PermissionsAreEnforced()) {                                \
            if (::ostrevel::test::UnprivilegedRunRequired()) {                            \
                FAIL() << "permissions are not enforced, but this run must enforce them"; \
            }                                                                             \
            GTEST_SKIP() << "permissions are not enforced for this user";                 \
        }                                                                                 \
    } while (false)
