/*
 * Builds the texts of a FileFailure from its kind, path, entry and reason. Both message forms join
 * Prefix and the quoted display name, while the reason and the place of a kept original go only
 * into ReasonText.
 */
#include "file_failure.h"

#include "platform/failure_reason.h"

namespace ostrevel {

PathString DisplayName(PathView path, std::string_view entry) {
    PathString name(path);
    // The archive maps/a.bsp with the entry x.vtf gives maps/a.bsp:x.vtf; an empty entry leaves
    // the path as it is.
    if (!entry.empty()) {
        name += OSTREVEL_PATH(":");
        name += FromUtf8(entry);
    }
    return name;
}

std::string_view FileFailure::Prefix() const {
    switch (kind) {
        case FailureKind::Open:
            return "Unable to open file ";
        case FailureKind::Read:
            return "Unable to read file ";
        case FailureKind::Write:
            return "Unable to write file ";
        case FailureKind::Changed:
            return "Another program changed file ";
        case FailureKind::Folder:
            return "Unable to read folder ";
    }
    // Reached only when kind holds none of the listed values, as each of those returns above.
    return "Unable to open file ";
}

std::string FileFailure::Message() const {
    return std::string(Prefix()) + "\"" + ToUtf8(Display()) + "\"";
}

PathString FileFailure::NativeMessage() const {
    return FromUtf8(Prefix()) + OSTREVEL_PATH("\"") + Display() + OSTREVEL_PATH("\"");
}

std::string FileFailure::ReasonText() const {
    std::string text = platform::DescribeError(reason);
    if (!keptOriginal.empty()) {
        text += "; the file as it was is kept as \"" + ToUtf8(keptOriginal) + "\"";
    }
    return text;
}

}  // namespace ostrevel
