#include "run_record.h"

#include "patcher/run/status_text.h"

namespace ostrevel::app {

void RunRecord::Add(RecordKind kind, PathView path, std::string_view reason) {
    ++counts_[static_cast<int>(kind)];
    if (entries_.size() < ListedLimit) {
        entries_.push_back({kind, PathString(path), std::string(reason)});
    } else {
        ++unlisted_;
    }
}

PathString KindText(RecordKind kind) {
    switch (kind) {
        case RecordKind::Hexed:
            return OSTREVEL_PATH("Hexed");
        case RecordKind::Skipped:
            return OSTREVEL_PATH("Skipped");
        case RecordKind::UnreadableFolder:
            return OSTREVEL_PATH("Unreadable folder");
        case RecordKind::Failed:
            return OSTREVEL_PATH("Failed");
    }
    return {};
}

namespace {

std::string EndWord(RunEnd end) {
    switch (end) {
        case RunEnd::Finished:
            return "Finished";
        case RunEnd::Stopped:
            return "Stopped";
        case RunEnd::Failed:
            return "Stopped by an error";
    }
    return {};
}

// ", M skipped, K unreadable" with the words the caller gives; a zero count is left out.
std::string Extras(const RunRecord& record, const char* skipped, const char* unreadable) {
    std::string text;
    if (const std::int64_t count = record.Count(RecordKind::Skipped); count > 0) {
        text += ", " + std::to_string(count) + skipped;
    }
    if (const std::int64_t count = record.Count(RecordKind::UnreadableFolder); count > 0) {
        text += ", " + std::to_string(count) + unreadable;
    }
    return text;
}

}  // namespace

PathString FullStatusText(const RunRecord& record) {
    const std::int64_t hexed = record.Count(RecordKind::Hexed);
    if (record.end == RunEnd::Finished) {
        return FromUtf8(StatusText(hexed, record.Count(RecordKind::Skipped),
                                   record.Count(RecordKind::UnreadableFolder)));
    }
    return FromUtf8(EndWord(record.end) + " - " + std::to_string(hexed) + " files hexed" +
                    Extras(record, " skipped", " folders unreadable"));
}

std::vector<PathString> StatusTexts(const RunRecord& record) {
    const std::string counts = std::to_string(record.Count(RecordKind::Hexed)) + " hexed" +
                               Extras(record, " skipped", " unreadable");
    const std::string word = record.end == RunEnd::Finished  ? "Finished"
                             : record.end == RunEnd::Stopped ? "Stopped"
                                                             : "Failed";
    std::vector<PathString> texts;
    for (PathString text : {FullStatusText(record), FromUtf8(EndWord(record.end) + " - " + counts),
                            FromUtf8(word + " - " + counts), FromUtf8(counts), FromUtf8(word)}) {
        if (texts.empty() || texts.back() != text) {
            texts.push_back(std::move(text));
        }
    }
    return texts;
}

PathString RecordText(const RunRecord& record) {
    const PathString lineEnd = OSTREVEL_PATH("\r\n");
    const PathString tab = OSTREVEL_PATH("\t");
    PathString text = FullStatusText(record) + lineEnd;
    for (const PathString& target : record.targets) {
        text += OSTREVEL_PATH("Run over") + tab + target + lineEnd;
    }
    text += lineEnd;
    for (const RecordEntry& entry : record.Entries()) {
        text += KindText(entry.kind) + tab + entry.path;
        if (!entry.reason.empty()) {
            text += tab + FromUtf8(entry.reason);
        }
        text += lineEnd;
    }
    if (record.Unlisted() > 0) {
        text += OSTREVEL_PATH("and ") + FromUtf8(std::to_string(record.Unlisted())) +
                OSTREVEL_PATH(" more, not listed") + lineEnd;
    }
    return text;
}

}  // namespace ostrevel::app
