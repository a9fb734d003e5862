#include "run_record.h"

#include <algorithm>

#include "status_texts.h"

namespace ostrevel::app {

PathString RecordEntry::Display() const {
    return entry.empty() ? path : path + OSTREVEL_PATH(":") + FromUtf8(entry);
}

void RunRecord::Add(RecordKind kind, PathView path, std::string_view reason,
                    std::string_view entry) {
    ++counts_[static_cast<int>(kind)];
    if (entries_.size() < ListedLimit) {
        entries_.push_back({kind, PathString(path), std::string(reason), std::string(entry)});
    } else {
        ++unlisted_;
    }
}

void RunRecord::CatchUp(const RunRecord& source) {
    targets = source.targets;
    fileTargets = source.fileTargets;
    end = source.end;
    entries_.insert(entries_.end(),
                    source.entries_.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                  entries_.size(), source.entries_.size())),
                    source.entries_.end());
    std::copy(std::begin(source.counts_), std::end(source.counts_), std::begin(counts_));
    unlisted_ = source.unlisted_;
}

std::int64_t RunRecord::Problems() const {
    return Count(RecordKind::Skipped) + Count(RecordKind::UnreadableFolder) +
           Count(RecordKind::Failed) + Count(RecordKind::NotFound);
}

int AttentionRank(RecordKind kind) {
    switch (kind) {
        case RecordKind::Failed:
            return 0;
        case RecordKind::UnreadableFolder:
            return 1;
        case RecordKind::NotFound:
            return 2;
        case RecordKind::Skipped:
            return 3;
        case RecordKind::Unchanged:
            return 4;
        case RecordKind::PassedOver:
            return 5;
        case RecordKind::Hexed:
            return 6;
    }
    return 6;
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
        case RecordKind::NotFound:
            return OSTREVEL_PATH("Not found");
        case RecordKind::Unchanged:
            return OSTREVEL_PATH("Unchanged");
        case RecordKind::PassedOver:
            return OSTREVEL_PATH("Passed over");
    }
    return {};
}

PathString TargetText(const RunRecord& record, std::size_t index) {
    return index < record.fileTargets.size() && record.fileTargets[index] ? OSTREVEL_PATH("File")
                                                                          : OSTREVEL_PATH("Folder");
}

std::vector<PathString> FirstColumnWords() {
    std::vector<PathString> words{OSTREVEL_PATH("Folder"), OSTREVEL_PATH("File")};
    for (int kind = 0; kind < RecordKindCount; ++kind) {
        words.push_back(KindText(static_cast<RecordKind>(kind)));
    }
    return words;
}

PathString RecordText(const RunRecord& record) {
    const PathString lineEnd = OSTREVEL_PATH("\r\n");
    const PathString tab = OSTREVEL_PATH("\t");
    PathString text = FullStatusText(record) + lineEnd;
    for (std::size_t i = 0; i < record.targets.size(); ++i) {
        text += TargetText(record, i) + tab + record.targets[i] + lineEnd;
    }
    text += lineEnd;
    std::vector<const RecordEntry*> entries;
    entries.reserve(record.Entries().size());
    for (const RecordEntry& entry : record.Entries()) {
        entries.push_back(&entry);
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RecordEntry* a, const RecordEntry* b) {
                         return AttentionRank(a->kind) < AttentionRank(b->kind);
                     });
    for (const RecordEntry* entryOf : entries) {
        const RecordEntry& entry = *entryOf;
        text += KindText(entry.kind) + tab + entry.Display();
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
