#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "archive_entry.h"
#include "archive_writes.h"
#include "held_file.h"
#include "run_report.h"

namespace ostrevel {

// The run over one archive that a VPK and a map share. The archive's own file
// (a VPK's directory file, a map) is held as a loose texture is; each texture
// in it is judged as a loose file is, with a stop heard between any two; what
// the run writes goes through the same checks and the same swap as a loose
// file, its outcome told in the same words; each texture's outcome is told
// once the change is committed or put back whole. A format says only how it
// lists, places, checks and writes its textures.
class ArchiveRun {
public:
    virtual ~ArchiveRun() = default;
    ArchiveRun(const ArchiveRun&) = delete;
    ArchiveRun& operator=(const ArchiveRun&) = delete;

    void Run();

protected:
    ArchiveRun(platform::FileSystem& fileSystem, const PathString& path, const RunOptions& options,
               RunObserver& observer, RunSummary& totals, bool named);

    // What a format supplies. ReadDirectory reads, from the held file, what
    // lists the textures: false when there is nothing more to do (and that
    // is told). Judge decides one texture as a loose file is decided. Check
    // looks at what the judgements share and at the checksums the archive
    // keeps, the same in a dry run. Write writes what is planned (a dry run
    // into nothing, to meet what the real run meets) and commits it, or
    // leaves everything as it was.
    virtual bool ReadDirectory() = 0;
    virtual const std::vector<std::size_t>& Textures() const = 0;
    virtual const std::string& NameOf(std::size_t entry) const = 0;
    virtual EntryChange Judge(std::size_t entry) = 0;
    virtual void Check(std::vector<EntryChange>& changes) = 0;
    virtual void Write(std::vector<EntryChange>& changes) = 0;

    // What the run offers a format.
    bool Writing() const { return options_.mode == PatchMode::Write; }
    bool StopRequested() { return observer_.StopRequested(); }
    platform::FileSystem& Files() { return fileSystem_; }
    HeldFile& Container() { return *container_; }
    const HeldFile& Container() const { return *container_; }
    const PathString& Path() const { return path_; }
    const RunOptions& Options() const { return options_; }
    RunSummary& Totals() { return totals_; }

    // Told of the archive itself, not of a texture in it; or of another file
    // of its set.
    void ReportWhole(const PatchOutcome& outcome);
    void ReportOf(const PathString& file, const PatchOutcome& outcome);
    void FailWhole(FileFailure failure);
    void SkipWhole(std::string reason);
    // Why a file the user named is left as it is, when nothing is wrong
    // with it; a file a folder run found is passed over in silence.
    void LeaveWhole(const std::string& reason);

    // Every change still planned gets `outcome`.
    static void Unplan(std::vector<EntryChange>& changes, const PatchOutcome& outcome);
    static bool AnyPlanned(const std::vector<EntryChange>& changes);

    // The way back of what is written in place, telling what it cannot do.
    ArchiveWrites MakeWrites();
    // Right before the commit: each file written in place is still as the
    // run left it. Otherwise that is told and every change left undone.
    bool StillAsLeft(ArchiveWrites& writes, std::vector<EntryChange>& changes);
    // The container's replacement started; null when it cannot be, every
    // change then left undone and the reason told. A dry run checks what the
    // real run would meet and always gets null: its changes stay planned
    // where the real run would go on.
    std::unique_ptr<platform::ReplacementFile> StartReplacement(std::vector<EntryChange>& changes);
    // Swaps the container's replacement in, as a loose file's is; true when
    // committed, otherwise told, and every change left undone.
    bool Commit(platform::ReplacementFile& replacement, std::vector<EntryChange>& changes);
    // A write's failure ends the archive's change: told, every change left
    // undone.
    void WriteFailed(std::vector<EntryChange>& changes, FileFailure failure);

private:
    bool HoldContainer();
    void Judge(std::vector<EntryChange>& changes);

    platform::FileSystem& fileSystem_;
    const PathString& path_;
    const RunOptions& options_;
    RunObserver& observer_;
    RunSummary& totals_;
    bool named_;
    std::unique_ptr<HeldFile> container_;
};

}  // namespace ostrevel
