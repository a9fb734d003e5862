#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "run_record.h"

namespace ostrevel::app {

enum class RecordColumn { What, Path, Reason };
inline constexpr int RecordColumnCount = 3;

struct RecordSort {
    RecordColumn column = RecordColumn::What;
    bool ascending = true;
    friend bool operator==(const RecordSort&, const RecordSort&) = default;
};

// The rows of the results list for one record: the folders and files the run
// was given ("Folder", "File") and its entries, sorted and filtered. By default
// problems come first (failed, unreadable, not found, skipped), then what
// needed nothing or was passed over, then the files hexed, then what the run
// was given; within a kind, the order the run met them. "Problems only" leaves
// out the files hexed and what the run was given. Sorting by Path or Reason
// ignores case; rows that compare equal keep that default order. A row has an
// id that stays the same whatever the sort, so that a selection survives a new
// sort or a record grown meanwhile.
class RecordView {
public:
    // The record must outlive the view's use of it.
    void Show(const RunRecord& record, RecordSort sort, bool problemsOnly);

    std::size_t Size() const { return rows_.size(); }
    PathString Cell(std::size_t row, RecordColumn column) const;
    std::size_t IdOf(std::size_t row) const { return rows_[row]; }
    std::optional<std::size_t> RowOf(std::size_t id) const;
    // The path a row shows: a file or folder, or "ARCHIVE:entry".
    PathString PathOf(std::size_t row) const { return PathOfId(rows_[row]); }
    // The file on disk a row is about, for opening its location: for a
    // texture inside an archive, the archive.
    PathString LocationOf(std::size_t row) const;
    // How many characters at the start of the row's path name the archive
    // that holds its texture; 0 for a row that is not inside an archive.
    std::size_t ArchiveLength(std::size_t row) const;

    // The rows as the clipboard takes them: kind, path and reason separated by
    // tabs, a line each, ending in CR LF; or only their paths, a line each,
    // and a single path alone, with no line break that would run it when
    // pasted into a console.
    PathString RowsText(const std::vector<std::size_t>& rows) const;
    PathString PathsText(const std::vector<std::size_t>& rows) const;

private:
    bool IsTarget(std::size_t id) const { return id < record_->targets.size(); }
    const RecordEntry& EntryOf(std::size_t id) const {
        return record_->Entries()[id - record_->targets.size()];
    }
    int RankOf(std::size_t id) const;
    PathString PathOfId(std::size_t id) const;

    const RunRecord* record_ = nullptr;
    std::vector<std::size_t> rows_;
    std::vector<std::size_t> rowOfId_;  // NoRow for the rows filtered out
};

}  // namespace ostrevel::app
