#include "record_view.h"

#include <algorithm>
#include <cwctype>

namespace ostrevel::app {
namespace {

// After every kind of entry.
int TargetRank() {
    return AttentionRank(RecordKind::Hexed) + 1;
}
constexpr std::size_t NoRow = static_cast<std::size_t>(-1);

template <typename Char>
Char Folded(Char c) {
    if constexpr (sizeof(Char) == 1) {
        return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
    } else {
        return static_cast<Char>(std::towlower(static_cast<std::wint_t>(c)));
    }
}

// -1, 0 or 1, comparing without regard to case.
template <typename Char>
int CompareFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const Char x = Folded(a[i]);
        const Char y = Folded(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

int RecordView::RankOf(std::size_t id) const {
    return IsTarget(id) ? TargetRank() : AttentionRank(EntryOf(id).kind);
}

void RecordView::Show(const RunRecord& record, RecordSort sort, bool problemsOnly) {
    record_ = &record;
    const std::size_t total = record.targets.size() + record.Entries().size();
    rows_.clear();
    rows_.reserve(total);
    for (std::size_t id = 0; id < total; ++id) {
        if (!problemsOnly || (!IsTarget(id) && NeedsAttention(EntryOf(id).kind))) {
            rows_.push_back(id);
        }
    }
    // Rank first, then the order met: the default order, and every sort's tie-break.
    const auto byDefault = [this](std::size_t a, std::size_t b) {
        const int rankA = RankOf(a);
        const int rankB = RankOf(b);
        return rankA != rankB ? rankA < rankB : a < b;
    };
    const auto compare = [&](std::size_t a, std::size_t b) -> int {
        switch (sort.column) {
            case RecordColumn::What:
                return RankOf(a) - RankOf(b);
            case RecordColumn::Path:
                return CompareFolded<PathChar>(PathOfId(a), PathOfId(b));
            case RecordColumn::Reason: {
                const std::string_view reasonA =
                    IsTarget(a) ? std::string_view() : std::string_view(EntryOf(a).reason);
                const std::string_view reasonB =
                    IsTarget(b) ? std::string_view() : std::string_view(EntryOf(b).reason);
                return CompareFolded<char>(reasonA, reasonB);
            }
        }
        return 0;
    };
    std::sort(rows_.begin(), rows_.end(), [&](std::size_t a, std::size_t b) {
        const int order = compare(a, b);
        if (order != 0) {
            return sort.ascending ? order < 0 : order > 0;
        }
        return byDefault(a, b);
    });
    rowOfId_.assign(total, NoRow);
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        rowOfId_[rows_[row]] = row;
    }
}

PathString RecordView::PathOfId(std::size_t id) const {
    return IsTarget(id) ? record_->targets[id] : EntryOf(id).Display();
}

PathString RecordView::Cell(std::size_t row, RecordColumn column) const {
    const std::size_t id = rows_[row];
    switch (column) {
        case RecordColumn::What:
            return IsTarget(id) ? TargetText(*record_, id) : KindText(EntryOf(id).kind);
        case RecordColumn::Path:
            return PathOfId(id);
        case RecordColumn::Reason:
            return IsTarget(id) ? PathString() : FromUtf8(EntryOf(id).reason);
    }
    return {};
}

std::optional<std::size_t> RecordView::RowOf(std::size_t id) const {
    if (id >= rowOfId_.size() || rowOfId_[id] == NoRow) {
        return std::nullopt;
    }
    return rowOfId_[id];
}

PathString RecordView::RowsText(const std::vector<std::size_t>& rows) const {
    PathString text;
    for (const std::size_t row : rows) {
        text += Cell(row, RecordColumn::What) + OSTREVEL_PATH('\t') + Cell(row, RecordColumn::Path);
        if (const PathString reason = Cell(row, RecordColumn::Reason); !reason.empty()) {
            text += OSTREVEL_PATH('\t') + reason;
        }
        text += OSTREVEL_PATH("\r\n");
    }
    return text;
}

PathString RecordView::PathsText(const std::vector<std::size_t>& rows) const {
    if (rows.size() == 1) {
        return PathOf(rows.front());
    }
    PathString text;
    for (const std::size_t row : rows) {
        text += PathOf(row) + OSTREVEL_PATH("\r\n");
    }
    return text;
}

PathString RecordView::LocationOf(std::size_t row) const {
    const std::size_t id = rows_[row];
    return IsTarget(id) ? record_->targets[id] : EntryOf(id).path;
}

std::size_t RecordView::ArchiveLength(std::size_t row) const {
    const std::size_t id = rows_[row];
    return IsTarget(id) || EntryOf(id).entry.empty() ? 0 : EntryOf(id).path.size();
}

}  // namespace ostrevel::app
