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

enum class RecordKind {
    Hexed,
    Skipped,
    UnreadableFolder,
    Failed,
    NotFound,    // a folder or file the run was given that does not exist
    Unchanged,   // a file or archive the run was given that needed nothing, and why
    PassedOver,  // what a folder's search did not enter: archives, hidden folders
};
inline constexpr int RecordKindCount = 7;

struct RecordEntry {
    RecordKind kind = RecordKind::Hexed;
    PathString path;     // the file on disk: a texture, or the archive holding `entry`
    std::string reason;  // empty for a file hexed
    std::string entry;   // a texture's name inside the archive at `path` (UTF-8)

    // "PATH", or "ARCHIVE:entry".
    PathString Display() const;
};

// Everything one run of the window did, for its status and its results window:
// the folders and files it was given, and each file changed, skipped or failed
// and each folder that could not be read or found, in the order the run met them.
class RunRecord {
public:
    // A huge tree may hex millions of files: only this many entries are kept,
    // and the counts go on. The list then says how many it does not show.
    static constexpr std::size_t ListedLimit = 100000;

    std::vector<PathString> targets;
    // Beside each target: whether it was a file (or not a folder) when the run
    // began; a target without one is a folder.
    std::vector<bool> fileTargets;
    RunEnd end = RunEnd::Finished;

    void Add(RecordKind kind, PathView path, std::string_view reason = {},
             std::string_view entry = {});
    // Brings this copy up to date with `source`, a later state of the same
    // run: the entries this copy lacks are appended, the counts taken over.
    void CatchUp(const RunRecord& source);
    const std::vector<RecordEntry>& Entries() const { return entries_; }
    std::int64_t Count(RecordKind kind) const { return counts_[static_cast<int>(kind)]; }
    std::int64_t Unlisted() const { return unlisted_; }
    // Failed files, unreadable folders, folders and files not found and
    // skipped files: what the user has to look at. What was left as it was
    // because it needed nothing, or passed over as asked, is no problem.
    std::int64_t Problems() const;

private:
    std::vector<RecordEntry> entries_;
    std::int64_t counts_[RecordKindCount] = {};
    std::int64_t unlisted_ = 0;
};

// Where entries of a kind come when problems come first: failed files, then
// unreadable folders, then what was not found, then skipped files, then what
// was given but needed nothing and what a search passed over, and files
// hexed last.
int AttentionRank(RecordKind kind);
// What "Problems only" keeps: every entry that says why something was not
// done, the problems and the entries that explain a file or folder left as
// it was; only the files hexed are left out. The problems alone are counted
// (RunRecord::Problems).
inline bool NeedsAttention(RecordKind kind) {
    return kind != RecordKind::Hexed;
}

// The word of the results list's first column: "Hexed", "Skipped",
// "Unreadable folder", "Failed", "Not found", "Unchanged", "Passed over".
PathString KindText(RecordKind kind);
// The same for a folder or file the run was given: "Folder" or "File".
PathString TargetText(const RunRecord& record, std::size_t index);
// Every word the first column may show.
std::vector<PathString> FirstColumnWords();

// The record as plain text, for the clipboard and for a file: the status,
// the folders and files the run was given, then one line per entry, problems
// first (in the order the run met them within each kind), with kind, path and reason separated by
// tabs (a spreadsheet takes it as columns). Lines end in CR LF.
PathString RecordText(const RunRecord& record);

}  // namespace ostrevel::app
