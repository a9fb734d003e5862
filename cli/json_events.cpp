#include "json_events.h"

#include "json_lines.h"
#include "path_display.h"
#include "reason_code.h"
#include "utf8.h"

namespace ostrevel::cli {
namespace {

const char* KindName(FailureKind kind) {
    switch (kind) {
        case FailureKind::Open:
            return "open";
        case FailureKind::Read:
            return "read";
        case FailureKind::Write:
            return "write";
        case FailureKind::Changed:
            return "changed";
        case FailureKind::Folder:
            return "folder";
    }
    return "open";
}

// "path" is always text, so a script can show it and compare it; a name that
// text cannot carry exactly also comes as its bytes, so no file is misreported.
JsonObject Event(std::string_view event, PathView archive, std::string_view entry) {
    const PathString path = DisplayName(archive, entry);
    JsonObject object;
    object.AddString("event", event);
#ifdef _WIN32
    // Unpaired surrogates: U+FFFD in the text, their own bytes in WTF-8.
    const std::string text = ToUtf8(path);
    const std::string bytes = Wtf8FromUtf16(std::u16string(path.begin(), path.end()));
    object.AddString("path", text);
    if (bytes != text) {
        object.AddBytes("path_bytes", bytes);
    }
#else
    object.AddString("path", path);
    if (!IsValidUtf8(path)) {
        object.AddBytes("path_bytes", path);
    }
#endif
    if (!entry.empty()) {
        object.AddString("archive", ToUtf8(archive));
        object.AddString("entry", entry);
    }
    return object;
}

}  // namespace

std::string LoweredEvent(const RunItem& item) {
    JsonObject object = Event("lowered", item.path, item.entry);
    if (item.translatedFlags != nullptr) {
        object.AddNumber("flags_before", item.translatedFlags->before)
            .AddNumber("flags_after", item.translatedFlags->after);
    }
    return object.Line();
}

std::string SkippedEvent(const RunItem& item, std::string_view reason) {
    return Event("skipped", item.path, item.entry).AddString("reason", reason).Line();
}

std::string UnchangedEvent(const RunItem& item, std::string_view reason) {
    return Event("unchanged", item.path, item.entry).AddString("reason", reason).Line();
}

std::string LeftoverEvent(PathView path, std::string_view note) {
    return Event("leftover", path, {}).AddString("note", note).Line();
}

std::string FailedEvent(const FileFailure& failure) {
    JsonObject object = Event("failed", failure.path, failure.entry);
    object.AddString("kind", KindName(failure.kind))
        .AddString("message", DisplayMessage(failure))
        .AddString("reason", failure.ReasonText());
    if (!failure.keptOriginal.empty()) {
        object.AddString("kept", ToUtf8(failure.keptOriginal));
    }
    const ReasonCode code = CodeOf(failure.reason);
    if (!code.name.empty()) {
        object.AddString("code", code.name);
    }
    if (code.source == ReasonCode::Source::Errno) {
        object.AddNumber("errno", code.number);
    } else if (code.source == ReasonCode::Source::Win32) {
        object.AddNumber("win32_error", code.number);
    }
    return object.Line();
}

std::string SummaryEvent(const RunSummary& totals, bool dryRun, bool interrupted) {
    return JsonObject()
        .AddString("event", "summary")
        .AddNumber("checked", totals.checked)
        .AddNumber("lowered", totals.HexedCount)
        .AddNumber("unchanged", totals.checked - totals.HexedCount - totals.skipped - totals.failed)
        .AddNumber("skipped", totals.skipped)
        .AddNumber("failed", totals.failed)
        .AddNumber("unreadable_folders", totals.unreadableFolders)
        .AddNumber("archive_bytes_unused", static_cast<std::int64_t>(totals.unusedArchiveBytes))
        .AddNumber("archives_not_searched", totals.archivesNotSearched)
        .AddNumber("hidden_folders_skipped", totals.hiddenFoldersSkipped)
        .AddBool("dry_run", dryRun)
        .AddBool("interrupted", interrupted)
        .Line();
}

}  // namespace ostrevel::cli
