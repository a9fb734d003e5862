/*
 * Reads the directory of a map's pakfile, a ZIP archive inside one BSP lump, and decides what is
 * to be done with each texture in it. ReadDirectory finds the lump and ReadPakfileDirectory fills
 * zip_, places_, compressed_ and textures_, which the later steps index by entry number. Judge
 * then settles one entry, passing LZMA ones to JudgeCompressed once their place is known. Check
 * comes after the judging, since it goes over all the changes together and turns down those that
 * cannot be made.
 */
#include "map_run.h"

#include <algorithm>
#include <array>

#include "archive_run.h"
#include "map_set_run.h"
#include "patcher/bsp/zip_lzma.h"
#include "patcher/bsp/zip_records.h"
#include "patcher/vtf/byte_copier.h"
#include "patcher/vtf/version_check.h"
#include "patcher/vtf/vtf_format.h"

namespace ostrevel {
namespace {

// A ZIP's end record can be followed by a comment of up to 0xFFFF bytes, so a tail this long holds
// the record wherever it starts.
constexpr std::size_t ZipEndSearch = ZipEndSize + 0xFFFF;
// The largest LZMA entry decoded, in memory.
constexpr std::uint64_t MaxDecoded = 512U << 20;
// Enough of an LZMA stream for the header's bytes, whatever the data: LZMA
// never makes a few hundred bytes much longer.
constexpr std::uint64_t PrefixStream = 64U << 10;

constexpr std::uint16_t EncryptedFlag = 0x1;
constexpr std::uint16_t DescriptorFlag = 0x8;

}  // namespace

// False means that the whole map already has its outcome and there is nothing to judge.
bool MapRun::ReadDirectory() {
    platform::OpenFile& file = Container().File();
    const std::uint64_t size = Container().Size();
    std::array<std::byte, BspHeaderSize> header{};
    // A file shorter than the header is read as far as it goes, so that ReadBspHeader judges it
    // instead of the read failing.
    const std::span<std::byte> start = std::span(header).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, header.size())));
    if (const std::error_code error = ReadFully(file, 0, start)) {
        FailWhole({FailureKind::Read, Path(), error});
        return false;
    }
    const BspRead read = ReadBspHeader(start, size);
    if (!read.map) {
        // No map and no problem means another kind of file, which is left; a problem means a
        // damaged map, which is skipped.
        if (read.problem.empty()) {
            LeaveWhole("not a VBSP map");
        } else {
            SkipWhole("damaged map: " + read.problem);
        }
        return false;
    }
    map_ = *read.map;
    const BspLump& pakfile = map_.lumps[BspPakfileLump];
    pakStart_ = pakfile.offset;
    // One past the lump's last byte. Offsets in the ZIP count from pakStart_: with a lump at 1000
    // of length 500, pakEnd_ is 1500 and local offset 40 is byte 1040 of the map.
    pakEnd_ = pakStart_ + pakfile.length;
    if (pakfile.length == 0) {
        LeaveWhole("a map with no packed files");
        return false;
    }
    return ReadPakfileDirectory(pakfile.length);
}

bool MapRun::ReadPakfileDirectory(std::uint64_t pakSize) {
    platform::OpenFile& file = Container().File();
    std::array<std::byte, 4> magic{};
    if (pakSize >= magic.size()) {
        if (const std::error_code error = ReadFully(file, pakStart_, magic)) {
            FailWhole({FailureKind::Read, Path(), error});
            return false;
        }
        if (magic == std::array{std::byte{'L'}, std::byte{'Z'}, std::byte{'M'}, std::byte{'A'}}) {
            SkipWhole("its pakfile lump is itself compressed, which this program does not read");
            return false;
        }
    }
    std::vector<std::byte> tail(
        static_cast<std::size_t>(std::min<std::uint64_t>(pakSize, ZipEndSearch)));
    if (const std::error_code error = ReadFully(file, pakEnd_ - tail.size(), tail)) {
        FailWhole({FailureKind::Read, Path(), error});
        return false;
    }
    ZipEndRead end = FindZipEnd(tail, pakSize);
    if (!end.directory) {
        SkipWhole("damaged map: " + end.problem);
        return false;
    }
    // The end record's centralSize and centralOffset have to be in zip_ before the central
    // directory can be read; ReadZipEntries then works on the same zip_.
    zip_ = std::move(*end.directory);
    std::vector<std::byte> central(static_cast<std::size_t>(zip_.centralSize));
    if (const std::error_code error = ReadFully(file, pakStart_ + zip_.centralOffset, central)) {
        FailWhole({FailureKind::Read, Path(), error});
        return false;
    }
    if (std::string problem = ReadZipEntries(central, zip_); !problem.empty()) {
        SkipWhole("damaged map: " + problem);
        return false;
    }
    // One element for every entry, not only for textures, because a new pakfile copies the others
    // too and Check needs the span of each.
    places_.resize(zip_.entries.size());
    compressed_.assign(zip_.entries.size(), false);
    for (std::size_t i = 0; i < zip_.entries.size(); ++i) {
        if (IsTextureEntry(zip_.entries[i].name)) {
            textures_.push_back(i);
        }
    }
    return true;
}

// The tests on the central directory's fields come first and read nothing from the map. Only an
// entry that passes them has its local header read and its place recorded.
EntryChange MapRun::Judge(std::size_t index) {
    const ZipEntry& entry = zip_.entries[index];
    EntryChange change;
    change.entry = index;
    const auto skip = [&](std::string reason) {
        change.outcome = {PatchResult::Skipped, std::move(reason), {}};
        return change;
    };
    if ((entry.flags & EncryptedFlag) != 0) {
        return skip("it is encrypted in the map");
    }
    const bool lzma = entry.method == ZipLzma;
    if (!lzma && entry.method != ZipStored) {
        return skip("it is compressed in the map (method " + std::to_string(entry.method) +
                    "), which this program does not change");
    }
    // The place of the data is worked out from the central directory's sizes, so a stored entry
    // must have two equal ones: its bytes are addressed by size, its end by compressedSize.
    if ((entry.flags & DescriptorFlag) != 0 || (!lzma && entry.compressedSize != entry.size)) {
        return skip("its ZIP headers do not say its size before its data");
    }
    if (lzma && entry.size > MaxDecoded) {
        return skip("it is larger decoded than this program decodes in memory (512 MiB)");
    }
    PakEntryPlace& place = places_[index];
    place.start = pakStart_ + entry.localOffset;
    std::vector<std::byte> local(ZipLocalHeaderSize + entry.name.size());
    // Tested before the read, which could otherwise run on into bytes of the map that are not the
    // pakfile's.
    if (place.start + local.size() > pakEnd_) {
        return skip("its local header lies outside the pakfile");
    }
    if (const std::error_code error = ReadFully(Container().File(), place.start, local)) {
        change.outcome = {PatchResult::Failed,
                          {},
                          FileFailure::InArchive(FailureKind::Read, Path(), entry.name, error)};
        return change;
    }
    const ZipLocalRead checked = CheckZipLocal(local, entry);
    if (!checked.problem.empty()) {
        return skip(checked.problem);
    }
    place.data = place.start + checked.dataOffset;
    place.end = place.data + entry.compressedSize;
    if (place.end > pakEnd_) {
        return skip("its data lies outside the pakfile");
    }
    if (lzma) {
        // Set only once the place is checked, as JudgeCompressed reads from place.data. Check and
        // MakeAnew later choose their way by this flag.
        compressed_[index] = true;
        return JudgeCompressed(std::move(change));
    }
    EntryFile bytes({}, Container().File(), place.data, entry.size);
    std::array<std::byte, MaxHeaderPrefix> prefix{};
    return JudgeEntry(index, bytes, entry.size, Options(), Path(), entry.name, prefix);
}

// An LZMA texture: its header alone is decoded to see whether it needs
// anything; one that does is decoded whole, judged and encoded again once,
// when the pakfile is written.
EntryChange MapRun::JudgeCompressed(EntryChange change) {
    const ZipEntry& entry = zip_.entries[change.entry];
    std::vector<std::byte> stream(
        static_cast<std::size_t>(std::min<std::uint64_t>(entry.compressedSize, PrefixStream)));
    if (const std::error_code error =
            ReadFully(Container().File(), places_[change.entry].data, stream)) {
        change.outcome = {PatchResult::Failed,
                          {},
                          FileFailure::InArchive(FailureKind::Read, Path(), entry.name, error)};
        return change;
    }
    const ZipLzmaDecoded prefix = DecodeZipLzmaPrefix(stream, entry.size, MaxHeaderPrefix);
    // An error is the system's and makes the texture Failed; data that does not decode makes it
    // Skipped.
    if (prefix.error) {
        change.outcome = {
            PatchResult::Failed,
            {},
            FileFailure::InArchive(FailureKind::Read, Path(), entry.name, prefix.error)};
    } else if (!prefix.bytes) {
        change.outcome = {PatchResult::Skipped, prefix.problem, {}};
    } else if (!AboveTarget(*prefix.bytes)) {
        change.outcome = {PatchResult::Unchanged, WhyNotAboveTarget(*prefix.bytes), {}};
    } else {
        // Provisional, with no edits or plan yet: once MakeAnew has decoded the texture whole,
        // JudgeEntry's outcome, edits and plan take its place.
        change.outcome = {PatchResult::Hexed, {}, {}};
    }
    return change;
}

// Finds the whole extent of every entry and keeps its local header, which copying and WriteAnew
// rely on. Returns why that cannot be done, or an empty string.
std::string MapRun::ReadLocals() {
    for (std::size_t i = 0; i < zip_.entries.size(); ++i) {
        const ZipEntry& entry = zip_.entries[i];
        PakEntryPlace& place = places_[i];
        place.start = pakStart_ + entry.localOffset;
        std::array<std::byte, ZipLocalHeaderSize> fixed{};
        // A descriptor comes after the data and compressedSize does not count it, so place.end
        // would leave it out of the copy.
        if ((entry.flags & DescriptorFlag) != 0 || place.start + fixed.size() > pakEnd_) {
            return "an entry of the pakfile cannot be copied whole";
        }
        if (const std::error_code error = ReadFully(Container().File(), place.start, fixed)) {
            return platform::DescribeError(error);
        }
        // The fixed part tells the full length: 30 bytes with a 10-byte name and a 4-byte extra
        // field make 44, and the data starts 44 bytes after place.start.
        place.local.resize(static_cast<std::size_t>(ZipLocalHeaderLength(fixed)));
        place.data = place.start + place.local.size();
        place.end = place.data + entry.compressedSize;
        if (place.end > pakEnd_) {
            return "an entry of the pakfile cannot be copied whole";
        }
        if (const std::error_code error = ReadFully(Container().File(), place.start, place.local)) {
            return platform::DescribeError(error);
        }
    }
    return {};
}

void MapRun::Check(std::vector<EntryChange>& changes) {
    const bool anew =
        std::any_of(changes.begin(), changes.end(),
                    [this](const EntryChange& change) { return WrittenAnew(change); });
    if (anew) {
        // One entry that cannot be copied rules out the new pakfile, so every change that needs it
        // is skipped; the others keep their outcome.
        if (const std::string problem = ReadLocals(); !problem.empty()) {
            for (EntryChange& change : changes) {
                if (WrittenAnew(change)) {
                    change.outcome = {
                        PatchResult::Skipped, "it must be written anew, and " + problem, {}};
                }
            }
        }
    }
    // Every entry's bytes, as far as the central directory and what was
    // read of the local headers tell them.
    std::vector<EntrySpan> spans;
    for (std::size_t i = 0; i < zip_.entries.size(); ++i) {
        const PakEntryPlace& place = places_[i];
        const std::uint64_t start = pakStart_ + zip_.entries[i].localOffset;
        // An end past the start was worked out from the local header. Otherwise it is estimated
        // without the extra field: start 1040, a 30-byte header, a 10-byte name and 200 bytes of
        // data end at 1280.
        const std::uint64_t end = place.end > start
                                      ? place.end
                                      : start + ZipLocalHeaderSize + zip_.entries[i].name.size() +
                                            zip_.entries[i].compressedSize;
        spans.push_back({0, start, end, i});
    }
    LeaveSharedBytes(changes, std::move(spans),
                     "its bytes are also those of another entry of the map",
                     [this](const EntryChange& change, const ByteEdit& edit) {
                         // Turns an offset within the texture into one within the map, to be
                         // comparable with the spans: data at 1100 and an edit at 8 give 1108.
                         return FilePlace{0, places_[change.entry].data + edit.offset};
                     });
    // A stored texture written anew gets the CRC of its new bytes: only from
    // bytes that match the one they have. An LZMA texture is checked once
    // decoded.
    for (EntryChange& change : changes) {
        // Changes of header bytes alone are not read through here: WriteEntries works out their
        // CRC from the old one and the edits.
        if (!change.Converts() || compressed_[change.entry]) {
            continue;
        }
        const ZipEntry& entry = zip_.entries[change.entry];
        EntryFile bytes({}, Container().File(), places_[change.entry].data, entry.size);
        const CrcRead read = CrcOf(bytes, entry.size);
        if (read.error) {
            change.outcome = {
                PatchResult::Failed,
                {},
                FileFailure::InArchive(FailureKind::Read, Path(), entry.name, read.error)};
        } else if (read.crc != entry.crc) {
            change.outcome = DamagedEntry("CRC");
        }
    }
}

void RunMap(platform::FileSystem& fileSystem, const PathString& map, const RunOptions& options,
            RunObserver& observer, RunSummary& totals, bool named) {
    // A new MapRun for each map, so no directory, place or flag of one map carries over to the
    // next.
    MapRun(fileSystem, map, options, observer, totals, named).Run();
}

}  // namespace ostrevel
