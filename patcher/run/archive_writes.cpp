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
        // Its names were looked at when the appending began; between its
        // writes, nobody else may have written to it.
        if (const std::error_code changed = file_.CheckUntouched()) {
            return {0, changed};
        }
        // In place, as every write to a file another program owns: what the
        // system strips on a write is put back.
        const platform::InPlaceResult written = file_.File().WriteInPlace(base_ + offset, data);
        // The file's end is where this run's bytes end, never where the file
        // says it ends now: bytes another program appended meanwhile are
        // theirs. A write that failed half-way leaves an end only the file
        // can tell.
        std::uint64_t end = base_ + offset + data.size();
        if (written.error || !written.obstacle.empty()) {
            const platform::FactsResult facts = file_.File().Facts();
            end = facts.facts ? facts.facts->size : file_.Size();
        }
        file_.SetSize(std::max(file_.Size(), end));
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
        // A failed allocation on the way back: what it did stands, the rest
        // stays as the next run finds it.
    }
}

ArchiveWrites::Written ArchiveWrites::Edit(HeldFile& file, std::uint64_t offset,
                                           std::span<const std::byte> before,
                                           std::span<const std::byte> bytes) {
    // The whole look, names included, before the first write to a file;
    // before each write after it, that nobody else has written to it.
    const bool first = std::none_of(edits_.begin(), edits_.end(),
                                    [&](const Edited& edit) { return edit.file == &file; });
    if (const std::error_code changed = first ? file.CheckAsLeft() : file.CheckUntouched()) {
        return {{}, changed};
    }
    // Kept before the write: a write that fails half-way is put back too.
    edits_.push_back({&file, offset, {before.begin(), before.end()}, {bytes.begin(), bytes.end()}});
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
    if (const std::error_code changed = file.CheckUntouched()) {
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
        HeldFile& file = *edit->file;
        std::vector<std::byte> now(edit->before.size());
        if (file.CheckUntouched() || ReadFully(file.File(), edit->offset, now)) {
            continue;
        }
        // Only bytes that are still the ones this run wrote go back.
        if (now == edit->written) {
            file.File().WriteInPlace(edit->offset, edit->before);
        }
    }
    for (const Grown& grown : grown_) {
        const std::uint64_t added = grown.file->Size() - grown.size;
        if (CutBack(*grown.file, grown.size)) {
            // Grown or written by another program since: what this run added
            // stays, unused, rather than be cut with theirs.
            leftUnused_ += added;
        }
    }
    for (HeldFile* file : files) {
        file->File().Flush();
    }
    edits_.clear();
    grown_.clear();
}

}  // namespace ostrevel
