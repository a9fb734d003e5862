#include "archive_writes.h"

#include <algorithm>

#include "patcher/vtf/byte_copier.h"

namespace ostrevel {
namespace {

// Bytes added after what a file of the set held, every write checked first.
class AppendTarget final : public platform::ReplacementFile {
public:
    AppendTarget(HeldFile& file, std::uint64_t base) : file_(file), base_(base) {}

    platform::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
        if (const std::error_code changed = file_.CheckAsLeft()) {
            return {0, changed};
        }
        // In place, as every write to a file another program owns: what the
        // system strips on a write is put back.
        const platform::InPlaceResult written = file_.File().WriteInPlace(base_ + offset, data);
        // Whatever reached the file is ours and counts, even on failure.
        const platform::FactsResult facts = file_.File().Facts();
        if (facts.facts && facts.facts->size > file_.Size()) {
            file_.SetSize(facts.facts->size);
        }
        if (!written.obstacle.empty()) {
            return {0, std::make_error_code(std::errc::operation_not_permitted)};
        }
        if (written.error) {
            return {0, written.error};
        }
        return {data.size(), {}};
    }

    platform::CommitResult Commit(std::unique_ptr<platform::OpenFile>) override { return {}; }

private:
    HeldFile& file_;
    std::uint64_t base_;
};

}  // namespace

FailureKind KindOfWriteError(const std::error_code& error) {
    using platform::Reason;
    return error == Reason::ReplacedDuringChange || error == Reason::LinkedDuringChange ||
                   error == Reason::OpenedDuringChange || error == Reason::ModifiedDuringChange ||
                   error == Reason::AttributesChanged
               ? FailureKind::Changed
               : FailureKind::Write;
}

ArchiveWrites::~ArchiveWrites() {
    try {
        PutBack();
    } catch (...) {
        // The way back met a failed allocation while telling what it could
        // not do; what it did stands.
    }
}

void ArchiveWrites::Tell(FailureKind kind, const HeldFile& file, std::error_code reason) {
    if (report_) {
        report_({kind, file.Path(), reason});
    }
}

ArchiveWrites::Written ArchiveWrites::Edit(HeldFile& file, std::uint64_t offset,
                                           std::span<const std::byte> bytes) {
    if (const std::error_code changed = file.CheckAsLeft()) {
        return {{}, changed};
    }
    std::vector<std::byte> before(bytes.size());
    if (const std::error_code error = ReadFully(file.File(), offset, before)) {
        return {{}, error};
    }
    // Kept before the write: a write that fails half-way is put back too.
    edits_.push_back({&file, offset, std::move(before)});
    platform::InPlaceResult written = file.File().WriteInPlace(offset, bytes);
    if (!written.obstacle.empty()) {
        edits_.pop_back();  // nothing was written
    }
    return {std::move(written.obstacle), written.error};
}

ArchiveWrites::Appending ArchiveWrites::Append(HeldFile& file) {
    if (const std::error_code changed = file.CheckAsLeft()) {
        return {nullptr, changed};
    }
    if (std::none_of(grown_.begin(), grown_.end(),
                     [&](const Grown& grown) { return grown.file == &file; })) {
        grown_.push_back({&file, file.Size()});
    }
    return {std::make_unique<AppendTarget>(file, file.Size()), {}};
}

std::error_code ArchiveWrites::CutBack(HeldFile& file, std::uint64_t size) {
    if (const std::error_code changed = file.CheckAsLeft()) {
        return changed;
    }
    if (const std::error_code error = file.File().Truncate(size)) {
        return error;
    }
    file.SetSize(size);
    return {};
}

std::vector<HeldFile*> ArchiveWrites::Files() const {
    std::vector<HeldFile*> files;
    const auto add = [&files](HeldFile* file) {
        if (std::find(files.begin(), files.end(), file) == files.end()) {
            files.push_back(file);
        }
    };
    for (const Edited& edit : edits_) {
        add(edit.file);
    }
    for (const Grown& grown : grown_) {
        add(grown.file);
    }
    return files;
}

std::error_code ArchiveWrites::Flush() {
    for (HeldFile* file : Files()) {
        if (const std::error_code error = file->File().Flush()) {
            return error;
        }
    }
    return {};
}

void ArchiveWrites::PutBack() {
    if (committed_) {
        return;
    }
    committed_ = true;  // once
    const std::vector<HeldFile*> files = Files();
    // Last written first, so that bytes written twice get their first value.
    for (auto edit = edits_.rbegin(); edit != edits_.rend(); ++edit) {
        if (const std::error_code changed = edit->file->CheckAsLeft()) {
            Tell(FailureKind::Changed, *edit->file, changed);
            continue;
        }
        const platform::InPlaceResult back =
            edit->file->File().WriteInPlace(edit->offset, edit->before);
        if (back.error || !back.obstacle.empty()) {
            Tell(
                FailureKind::Write, *edit->file,
                back.error ? back.error : std::make_error_code(std::errc::operation_not_permitted));
        }
    }
    for (const Grown& grown : grown_) {
        if (const std::error_code error = CutBack(*grown.file, grown.size)) {
            // Grown or changed by another program since: what this run added
            // stays, unused, rather than cut with theirs.
            Tell(FailureKind::Changed, *grown.file, error);
        }
    }
    for (HeldFile* file : files) {
        file->File().Flush();
    }
    edits_.clear();
    grown_.clear();
}

}  // namespace ostrevel
