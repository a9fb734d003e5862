#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "file_failure.h"
#include "held_file.h"
#include "platform/file_system.h"

namespace ostrevel {

// A write's failure as the kind of failure it is: another program's change
// that a check before the write found, or the system's error.
FailureKind KindOfWriteError(const std::error_code& error);

// What a run writes in place into the files of an archive's set before the
// one swap that makes it count, and the way back. Unless Commit() was called,
// everything is put back when the owner goes, so that no early return and no
// exception can skip the way back. Every write, every cut and every piece put
// back first checks that the file is still the one held, as the run left it
// (HeldFile::CheckAsLeft): a byte the run did not write is never overwritten
// or cut. What cannot be put back stays as it is and is told.
class ArchiveWrites {
public:
    // Told what the way back could not do.
    using Report = std::function<void(const FileFailure&)>;

    explicit ArchiveWrites(Report report) : report_(std::move(report)) {}
    ~ArchiveWrites();
    ArchiveWrites(const ArchiveWrites&) = delete;
    ArchiveWrites& operator=(const ArchiveWrites&) = delete;

    // Writes `bytes` at `offset` of `file`, keeping what was there. An
    // obstacle: the write would lose what the system strips from a file on
    // a write and cannot be put back (nothing written). An error: another
    // program's change (a Reason), or the system's.
    struct Written {
        std::string obstacle;
        std::error_code error;
    };
    Written Edit(HeldFile& file, std::uint64_t offset, std::span<const std::byte> bytes);

    // Bytes added at the end of `file`: once the file is checked, a target
    // whose offset 0 is the file's end as the run left it. Every write is
    // checked again and kept track of; what was added is cut off again
    // unless committed. CutBack takes back all that was added after `size`.
    struct Appending {
        std::unique_ptr<platform::ReplacementFile> target;
        std::error_code error;
    };
    Appending Append(HeldFile& file);
    std::error_code CutBack(HeldFile& file, std::uint64_t size);

    // Everything written, on the disk, before what depends on it is.
    std::error_code Flush();

    // The files written to: to be checked before the commit.
    std::vector<HeldFile*> Files() const;

    // The change is committed: nothing is put back.
    void Commit() { committed_ = true; }
    // Puts back now what was written: done by the owner's end otherwise.
    void PutBack();

private:
    struct Edited {
        HeldFile* file;
        std::uint64_t offset;
        std::vector<std::byte> before;
    };
    struct Grown {
        HeldFile* file;
        std::uint64_t size;  // before anything was added
    };
    void Tell(FailureKind kind, const HeldFile& file, std::error_code reason);

    Report report_;
    std::vector<Edited> edits_;
    std::vector<Grown> grown_;
    bool committed_ = false;
};

}  // namespace ostrevel
