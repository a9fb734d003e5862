#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "archive_engine.h"
#include "entry_file.h"
#include "patched_copy.h"
#include "patcher/bsp/bsp_map.h"
#include "patcher/bsp/zip_directory.h"

namespace ostrevel {

// Where an entry of the pakfile lies in the map.
struct PakEntryPlace {
    std::uint64_t start = 0;  // its local header
    std::uint64_t data = 0;   // its data
    std::uint64_t end = 0;    // the end of its data
    // Its local header with its name and extra field, once read whole.
    std::vector<std::byte> local;
};

// How writing the map anew ended.
enum class MapWritten {
    Done,
    NothingAnew,  // no texture turned out to need writing anew
    Stopped,      // a stop came between two textures
    Failed,       // told; nothing of it counts
};

// What writing a part of the new map met: nothing, or what failed and why.
struct MapStep {
    FailureKind kind = FailureKind::Write;
    std::error_code error;
    explicit operator bool() const { return static_cast<bool>(error); }
};

// What an entry's central header gives of it: as it was, or as the entry
// is written anew.
struct PakfileFields {
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::uint64_t localOffset = 0;  // from the pakfile's start
};

// A pakfile being written anew: where it begins in the new map, how far it
// has come, its entries' fields.
struct NewPakfile {
    platform::ReplacementFile& target;
    std::uint64_t base = 0;
    std::uint64_t end = 0;
    bool anyAnew = false;  // a texture written anew, not merely copied
    std::vector<PakfileFields> fields;
};

// One map's run: what a map says to the run that every archive shares.
class MapRun final : public ArchiveRun {
public:
    MapRun(platform::FileSystem& fileSystem, const PathString& path, const RunOptions& options,
           RunObserver& observer, RunSummary& totals, bool named)
        : ArchiveRun(fileSystem, path, options, observer, totals, named) {}

private:
    // Reading and judging (map_run.cpp).
    bool ReadDirectory() override;
    bool ReadPakfileDirectory(std::uint64_t pakSize);
    const std::vector<std::size_t>& Textures() const override { return textures_; }
    const std::string& NameOf(std::size_t entry) const override { return zip_.entries[entry].name; }
    EntryChange Judge(std::size_t entry) override;
    EntryChange JudgeCompressed(EntryChange change);
    void Check(std::vector<EntryChange>& changes) override;
    // Every entry's local header whole: what copying the pakfile needs. The
    // problem, or empty.
    std::string ReadLocals();
    bool WrittenAnew(const EntryChange& change) const {
        return change.Planned() && (change.plan || compressed_[change.entry]);
    }

    // Writing (map_write.cpp).
    void Write(std::vector<EntryChange>& changes) override;
    MapWritten WritePatched(std::vector<EntryChange>& changes, platform::ReplacementFile& target);
    MapWritten WriteWithNewPakfile(std::vector<EntryChange>& changes,
                                   platform::ReplacementFile& target);  // map_pakfile_write.cpp
    MapWritten WriteEntries(std::vector<EntryChange>& changes, NewPakfile& pakfile);
    MapStep WriteCentralDirectory(NewPakfile& pakfile);
    std::vector<BytePatch> RelabelPatches(const std::vector<EntryChange>& changes) const;
    // A texture written anew, in memory: its bytes as stored, what its
    // headers say of them; none when it is left as it is (its outcome then
    // says why), or the archive's failure.
    struct EntryAnew {
        std::vector<std::byte> stored;
        std::uint32_t crc = 0;
        std::uint32_t size = 0;
        bool made = false;
        std::optional<FileFailure> failure;
    };
    EntryAnew MakeAnew(EntryChange& change);  // map_entry_anew.cpp
    EntryAnew MakeAnewInMemory(EntryChange& change);
    EntryAnew Converted(EntryChange& change, platform::OpenFile& bytes);
    std::error_code WriteAnew(std::size_t entry, const EntryAnew& anew, NewPakfile& pakfile);
    // Whether the pakfile is the map's last lump, which a new one may
    // replace where it stands.
    bool PakfileIsLast() const;

    BspMap map_;
    std::uint64_t pakStart_ = 0;
    std::uint64_t pakEnd_ = 0;
    ZipDirectory zip_;
    std::vector<std::size_t> textures_;
    std::vector<PakEntryPlace> places_;
    std::vector<bool> compressed_;  // LZMA: written anew, decided when decoded whole
};

}  // namespace ostrevel
