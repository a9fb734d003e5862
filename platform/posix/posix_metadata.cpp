#include "posix_metadata.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <vector>

#include "../failure_reason.h"

namespace ostrevel::platform {
namespace {

constexpr const char* OwnerObstacle = "its owner and group could not be kept";
constexpr const char* AttributesObstacle =
    "its extended attributes or access control list could not be kept";
constexpr const char* ModeObstacle = "its access rights could not be kept";

constexpr std::string_view SecurityNamespace = "security.";

bool IsUnsupported(int error) {
    return error == ENOTSUP || error == ENOSYS;
}

// An attribute that this process is not allowed to set, or that the file
// system cannot hold, is something that cannot be kept; anything else the
// system refuses (no space, a quota, an I/O error) is a failure to write.
MetadataResult Refused(int error, const char* obstacle) {
    if (error == EPERM || error == EACCES || IsUnsupported(error)) {
        return {obstacle, {}};
    }
    return {{}, SystemError(error)};
}

// The names of a file's extended attributes, or the system's error. A file
// system without them has none.
struct AttributeList {
    std::vector<std::string> names;
    int error = 0;
};

AttributeList AttributeNames(int fd) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size < 0) {
            return {{}, IsUnsupported(errno) ? 0 : errno};
        }
        std::vector<char> buffer(static_cast<std::size_t>(size));
        const ssize_t got = ::flistxattr(fd, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == ERANGE) {
                continue;  // grew in between
            }
            return {{}, errno};
        }
        AttributeList list;
        for (std::size_t at = 0; at < static_cast<std::size_t>(got);) {
            list.names.emplace_back(buffer.data() + at);
            at += list.names.back().size() + 1;
        }
        return list;
    }
    return {{}, ERANGE};
}

MetadataResult CopyAttributes(int source, int target) {
    const AttributeList sourceNames = AttributeNames(source);
    if (sourceNames.error != 0) {
        return {{}, SystemError(sourceNames.error)};
    }
    const AttributeList targetNames = AttributeNames(target);
    if (targetNames.error != 0) {
        return {{}, SystemError(targetNames.error)};
    }
    for (const std::string& name : targetNames.names) {
        if (std::find(sourceNames.names.begin(), sourceNames.names.end(), name) ==
                sourceNames.names.end() &&
            ::fremovexattr(target, name.c_str()) != 0) {
            return Refused(errno, AttributesObstacle);
        }
    }
    for (const std::string& name : sourceNames.names) {
        const auto value = AttributeValue(source, name);
        if (!value) {
            return {{}, LastSystemError()};
        }
        if (::fsetxattr(target, name.c_str(), value->data(), value->size(), 0) != 0) {
            return Refused(errno, AttributesObstacle);
        }
    }
    return {};
}

// Attributes in the security namespace that the kernel lets only a
// privileged process set, whatever the file's owner (file capabilities among
// them): all but the labels of the security modules that decide for
// themselves who may set them.
bool OnlyPrivilegedMaySet(std::string_view name) {
    if (!name.starts_with(SecurityNamespace)) {
        return false;
    }
    return !(name == "security.selinux" || name.starts_with("security.SMACK64"));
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
    // File capabilities and most security attributes need a privilege this
    // process lacks. A list that cannot be read is left to the copy, which
    // says why.
    const AttributeList names = AttributeNames(source);
    if (std::any_of(names.names.begin(), names.names.end(),
                    [](const std::string& name) { return OnlyPrivilegedMaySet(name); })) {
        return AttributesObstacle;
    }
    return {};
}

MetadataResult CopyMetadata(int source, const struct stat& original, int target) {
    // The owner first: giving a file away clears its set-id bits and file
    // capabilities, which the attributes and the mode then bring back. Only
    // root may give a file away.
    if (::fchown(target, original.st_uid, original.st_gid) != 0) {
        const int error = errno;
        struct stat now {};
        if (::fstat(target, &now) != 0) {
            return {{}, LastSystemError()};
        }
        if (now.st_uid != original.st_uid || now.st_gid != original.st_gid) {
            return Refused(error, OwnerObstacle);
        }
    }
    if (MetadataResult copied = CopyAttributes(source, target); !copied.Kept()) {
        return copied;
    }
    // After the ACL: the mode's group bits are the ACL's mask, so both agree.
    if (::fchmod(target, original.st_mode & 07777) != 0) {
        return Refused(errno, ModeObstacle);
    }
    return CheckMetadata(source, original, target);
}

MetadataResult CheckMetadata(int source, const struct stat& original, int target) {
    struct stat now {};
    if (::fstat(target, &now) != 0) {
        return {{}, LastSystemError()};
    }
    if (now.st_uid != original.st_uid || now.st_gid != original.st_gid) {
        return {OwnerObstacle, {}};
    }
    if ((now.st_mode & 07777) != (original.st_mode & 07777)) {
        return {ModeObstacle, {}};
    }
    // Every attribute, file capabilities and ACLs among them, as the original
    // has it, and none it lacks.
    AttributeList sourceNames = AttributeNames(source);
    if (sourceNames.error != 0) {
        return {{}, SystemError(sourceNames.error)};
    }
    AttributeList targetNames = AttributeNames(target);
    if (targetNames.error != 0) {
        return {{}, SystemError(targetNames.error)};
    }
    std::sort(sourceNames.names.begin(), sourceNames.names.end());
    std::sort(targetNames.names.begin(), targetNames.names.end());
    if (sourceNames.names != targetNames.names) {
        return {AttributesObstacle, {}};
    }
    for (const std::string& name : sourceNames.names) {
        const auto expected = AttributeValue(source, name);
        if (!expected || AttributeValue(target, name) != expected) {
            return {AttributesObstacle, {}};
        }
    }
    return {};
}

}  // namespace ostrevel::platform
