#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "archive_engine.h"
#include "entry_file.h"
#include "patcher/vpk/md5.h"
#include "patcher/vpk/vpk_directory.h"
#include "vpk_chunk_checks.h"
#include "vpk_directory_rewrite.h"
#include "vtf_name.h"

namespace ostrevel {

// Where a converted texture went, and what the directory keeps of it.
struct ConvertedEntry {
    std::uint16_t archive = VpkInDirectory;
    std::uint32_t offset = 0;  // in the archive, or after the directory's own data
    std::uint32_t size = 0;
    std::uint32_t crc = 0;
    Md5Digest md5{};
};

// One VPK set's run: what a VPK says to the run that every archive shares.
class VpkRun final : public ArchiveRun {
public:
    VpkRun(platform::FileSystem& fileSystem, const PathString& path, const RunOptions& options,
           RunObserver& observer, RunSummary& totals, bool named, VpkRole role)
        : ArchiveRun(fileSystem, path, options, observer, totals, named), role_(role) {}

    // Bytes of textures replaced by their converted form, which stay in the
    // set unused.
    std::uint64_t Unused() const { return unused_; }

private:
    // Reading and judging (vpk_run.cpp).
    bool ReadDirectory() override;
    bool ReadChunkHashes();
    const std::vector<std::size_t>& Textures() const override { return textures_; }
    const std::string& NameOf(std::size_t entry) const override {
        return directory_.entries[entry].path;
    }
    EntryChange Judge(std::size_t entry) override;
    void Check(std::vector<EntryChange>& changes) override;
    void MarkRewrites(std::vector<EntryChange>& changes) const;
    void LeaveUnchangeable(std::vector<EntryChange>& changes);
    void CheckConversionSources(std::vector<EntryChange>& changes);
    void CheckChunks(std::vector<EntryChange>& changes);  // vpk_run_chunks.cpp
    void CollectChunks(std::vector<EntryChange>& changes, std::vector<ChunkCheck>& checks,
                       std::vector<std::vector<EntryChange*>>& owners);
    void LeaveAloneOnChunk(const ChunkCheck& check, const std::vector<EntryChange*>& owners);
    void ChooseAppendTarget(std::vector<EntryChange>& changes);

    // The set's numbered archive `index`, held the first time it is needed;
    // null when it cannot be, which is told once.
    HeldFile* Archive(std::uint16_t index);
    // Why a numbered archive may not be written in place, said of it.
    static std::string InPlaceObstacle(HeldFile& archive);
    // Where the byte at `position` of the entry lies: the directory file
    // (VpkInDirectory) or a numbered archive.
    FilePlace PlaceOf(const VpkEntry& entry, std::uint64_t position) const;
    std::vector<EntrySpan> Spans() const;
    // The entry's bytes as one file: its preload bytes, then its data.
    std::span<const std::byte> Preload(const VpkEntry& entry) const;
    EntryFile BytesOf(const VpkEntry& entry);

    // Writing (vpk_write.cpp).
    void Write(std::vector<EntryChange>& changes) override;
    enum class Converted { Done, Stopped, Failed };
    Converted ConvertAll(std::vector<EntryChange>& changes, ArchiveWrites& writes);
    Converted ConvertOne(EntryChange& change, ArchiveWrites& writes);
    bool WriteArchiveEdits(std::vector<EntryChange>& changes, ArchiveWrites& writes);
    VpkDirectoryEdit EditFor(const std::vector<EntryChange>& changes) const;
    bool WithinSizeLimits(std::vector<EntryChange>& changes, const VpkDirectoryEdit& edit);

    VpkRole role_;
    VpkDirectory directory_;
    std::vector<std::byte> tree_;  // the header and the tree, as read
    std::vector<std::size_t> textures_;
    std::map<std::uint16_t, std::unique_ptr<HeldFile>> archives_;
    // Where converted textures go: a numbered archive, or the scratch file
    // of a VPK without numbered archives (VpkInDirectory).
    std::optional<std::uint16_t> appendTo_;
    std::optional<std::uint64_t> appendEnd_;  // where the next goes in that archive
    std::unique_ptr<platform::OpenFile> scratch_;
    std::uint64_t scratchSize_ = 0;
    std::map<std::size_t, ConvertedEntry> converted_;
    // Version 2: the MD5s of the archive chunks the relabels change, as the
    // chunks will be.
    std::vector<BytePatch> chunkPatches_;
    std::uint64_t unused_ = 0;
};

}  // namespace ostrevel
