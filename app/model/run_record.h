#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/path_string.h"

namespace ostrevel::app {

// How a run of the window ended.
enum class RunEnd {
    Finished,
    Stopped,  // the user pressed Stop
    Failed,   // a file could not be opened or written; the run ended there
};

enum class RecordKind { Hexed, Skipped, UnreadableFolder, Failed };

struct RecordEntry {
    RecordKind kind = RecordKind::Hexed;
    PathString path;
    std::string reason;  // empty for a file hexed
};

// Everything one run of the window did, for its status and its results window:
// the folders and files it was given, and each file changed, skipped or failed
// and each folder that could not be read, in the order the run met them.
class RunRecord {
public:
    // A huge tree may hex millions of files: only this many entries are kept,
    // and the counts go on. The list then says how many it does not show.
    static constexpr std::size_t ListedLimit = 100000;

    std::vector<PathString> targets;
    RunEnd end = RunEnd::Finished;

    void Add(RecordKind kind, PathView path, std::string_view reason = {});
    const std::vector<RecordEntry>& Entries() const { return entries_; }
    std::int64_t Count(RecordKind kind) const { return counts_[static_cast<int>(kind)]; }
    std::int64_t Unlisted() const { return unlisted_; }

private:
    std::vector<RecordEntry> entries_;
    std::int64_t counts_[4] = {};
    std::int64_t unlisted_ = 0;
};

// The word of the results list's first column: "Hexed", "Skipped",
// "Unreadable folder", "Failed".
PathString KindText(RecordKind kind);

// The status in full: "Finished - N files hexed[, M skipped][, K folders
// unreadable]", the same words as the command line; after Stop "Stopped - ..."
// and after a failing file "Stopped by an error - ...".
PathString FullStatusText(const RunRecord& record);

// The status in ever shorter forms for a narrow window, the full text first
// and a single word last; each says how the run ended.
std::vector<PathString> StatusTexts(const RunRecord& record);

// The record as plain text, for the clipboard and for a file: the status,
// the folders and files the run was given, then one line per entry with
// kind, path and reason separated by tabs (a spreadsheet takes it as columns).
// Lines end in CR LF.
PathString RecordText(const RunRecord& record);

}  // namespace ostrevel::app
