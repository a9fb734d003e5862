/*
 * Changes the textures packed in a map's pakfile lump, a ZIP archive inside the BSP file. The map
 * is opened and its ZIP directory read, then texture entries are judged one by one without
 * writing, and the accepted changes are applied together to a replacement file that takes the
 * map's place in one commit. A texture that needs one byte lowered is patched where it lies; one
 * that is converted or LZMA-compressed makes the whole pakfile be written anew after the map's
 * end. Judging and applying share a list of changes whose outcomes may still turn until applying
 * ends, so they are reported last.
 */
#include "bsp_run.h"

#include <algorithm>
#include <array>
#include <optional>

#include "archive_run.h"
#include "entry_file.h"
#include "memory_target.h"
#include "patched_copy.h"
#include "patcher/bsp/bsp_map.h"
#include "patcher/bsp/zip_directory.h"
#include "patcher/bsp/zip_lzma.h"
#include "patcher/vpk/vpk_checksums.h"
#include "patcher/vtf/byte_copier.h"
#include "patcher/vtf/texture_decision.h"
#include "patcher/vtf/vtf_conversion.h"
#include "patcher/vtf/vtf_format.h"

namespace ostrevel {
namespace {

using platform::Reason;

// Turns the four bytes of a little-endian number into the vector that a BytePatch holds.
std::vector<std::byte> Bytes(const std::array<std::byte, 4>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A ZIP end record may be followed by a comment whose length is a 16-bit field, so the record
// begins at most this many bytes before the archive's end.
constexpr std::size_t ZipEndSearch = ZipEndSize + 0xFFFF;
// The largest LZMA entry decoded, in memory.
constexpr std::uint64_t MaxDecoded = 512U << 20;

// What Judge() finds out about one texture and Apply() acts on. With a plan or with lzma set, the
// entry is written anew; with neither, a Hexed outcome means a patch of the version byte and the
// CRC in place. Places stay 0 when judging ended before they were known.
struct EntryChange {
    std::size_t entry = 0;
    PatchOutcome outcome;
    std::optional<ConversionPlan> plan;  // for a conversion
    bool lzma = false;                   // compressed with LZMA: written anew whatever it needs
    std::uint64_t data = 0;              // where its data begins in the map
    std::uint64_t start = 0;             // where its local header begins in the map
    std::uint64_t end = 0;               // where its data ends
    // Where the version byte lies in the map, counted from the file's start; set only for a stored
    // entry that is patched in place.
    std::uint64_t versionByte = 0;
    // The CRC after the version byte is lowered, for a patch in place. An entry written anew gets
    // its CRC from WrittenAnew() instead.
    std::uint32_t newCrc = 0;
};

// One run over one map: Open() fills the members that the other methods rely on, so nothing else
// may be called before it has returned true. Run() is good for one call, since a commit gives the
// open file away.
class BspRun {
public:
    BspRun(platform::FileSystem& fileSystem, const PathString& path, const RunOptions& options,
           RunObserver& observer, RunSummary& totals)
        : fileSystem_(fileSystem),
          path_(path),
          ref_(platform::FileRef::AtPath(path)),
          options_(options),
          observer_(observer),
          totals_(totals) {}

    // Opens, judges, applies, then reports, in that order. The entries' reports wait for Apply()
    // because it can still turn a Hexed outcome into a skip, a failure or a change that was not
    // started.
    void Run() {
        // Whatever there was to tell about the map as a whole, Open() has told already.
        if (!Open()) {
            return;
        }
        std::vector<EntryChange> changes;
        for (std::size_t i = 0; i < zip_.entries.size(); ++i) {
            // A stop ends the judging only; Apply() asks again before it writes, and what was
            // judged so far is still reported.
            if (observer_.StopRequested()) {
                break;
            }
            if (IsTextureEntry(zip_.entries[i].name)) {
                changes.push_back(Judge(i));
            }
        }
        Apply(changes);
        for (const EntryChange& change : changes) {
            ReportFile(EntryName(change.entry), change.outcome, observer_, totals_);
        }
    }

private:
    // False for a run that only checks: it judges and converts in memory like a real one, but
    // creates no replacement.
    bool Writing() const { return options_.mode == PatchMode::Write; }

    // The name an entry is reported under: the map's path, a colon and the name in the ZIP, such
    // as "a.bsp:materials/b.vtf".
    PathString EntryName(std::size_t index) const {
        return path_ + OSTREVEL_PATH(":") + FromUtf8(zip_.entries[index].name);
    }

    void ReportWhole(const PatchOutcome& outcome) {
        ReportFile(path_, outcome, observer_, totals_);
    }
    // `kept` is passed on from a commit that left the original under another path, so that the
    // report can name it.
    void FailWhole(FailureKind kind, std::error_code reason, PathString kept = {}) {
        ReportWhole({PatchResult::Failed, {}, {kind, path_, reason, std::move(kept)}});
    }
    void SkipWhole(const std::string& problem) {
        ReportWhole({PatchResult::Skipped, "BSP: " + problem, {}});
    }

    // Fills file_, size_, the pakfile's bounds and zip_, or returns false. Three cases return
    // false with no report: a path that is no regular file, a header that gives neither a map nor
    // a problem, and an empty pakfile. The others report the map once before returning.
    bool Open() {
        platform::OpenResult opened = fileSystem_.OpenExclusive(ref_);
        if (opened.status == platform::OpenStatus::NotRegularFile) {
            return false;
        }
        if (!opened.file) {
            FailWhole(FailureKind::Open, opened.error);
            return false;
        }
        file_ = std::move(opened.file);
        // Asked only when the map will be written: a run that only checks does not need the file
        // to itself in this way.
        if (Writing() && file_->GuardAgainstSharing() == platform::SharingGuard::InUse) {
            FailWhole(FailureKind::Open, Reason::InUse);
            return false;
        }
        const platform::FactsResult facts = file_->Facts();
        if (!facts.facts) {
            FailWhole(FailureKind::Read, facts.error);
            return false;
        }
        size_ = facts.facts->size;
        std::array<std::byte, BspHeaderSize> header{};
        // A file shorter than the header is read only as far as it goes, and ReadBspHeader()
        // judges the shorter span; asking for the full header would fail as a read error instead.
        const auto headerBytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(size_, header.size()));
        if (const std::error_code error =
                ReadFully(*file_, 0, std::span(header).first(headerBytes))) {
            FailWhole(FailureKind::Read, error);
            return false;
        }
        const BspRead map = ReadBspHeader(std::span(header).first(headerBytes), size_);
        if (!map.map) {
            if (!map.problem.empty()) {
                SkipWhole(map.problem);
            }
            return false;
        }
        const BspLump& pakfile = map.map->lumps[BspPakfileLump];
        pakStart_ = pakfile.offset;
        // In the variant layout the place and length sit 4 bytes further into the lump's entry: an
        // entry at byte 648 gives 652. WriteWithNewPakfile() overwrites 8 bytes here, so a wrong
        // value would damage the neighbouring fields.
        pakEntryOffset_ = pakfile.entryOffset + (map.map->variantLayout ? 4 : 0);
        const std::uint64_t pakSize = pakfile.length;
        if (pakSize == 0) {
            return false;
        }
        std::array<std::byte, 4> magic{};
        // A lump under 4 bytes cannot hold the mark, and reading 4 bytes could run past the end of
        // the file.
        if (pakSize >= magic.size()) {
            if (const std::error_code error = ReadFully(*file_, pakStart_, magic)) {
                FailWhole(FailureKind::Read, error);
                return false;
            }
            if (magic ==
                std::array{std::byte{'L'}, std::byte{'Z'}, std::byte{'M'}, std::byte{'A'}}) {
                SkipWhole(
                    "its pakfile lump is itself compressed, which this program does not read");
                return false;
            }
        }
        // Only the part where the end record can be is read: a pakfile of 1000 bytes whole, a
        // large one just its last ZipEndSearch bytes.
        std::vector<std::byte> tail(
            static_cast<std::size_t>(std::min<std::uint64_t>(pakSize, ZipEndSearch)));
        if (const std::error_code error =
                ReadFully(*file_, pakStart_ + pakSize - tail.size(), tail)) {
            FailWhole(FailureKind::Read, error);
            return false;
        }
        ZipEndRead end = FindZipEnd(tail, pakSize);
        if (!end.directory) {
            SkipWhole(end.problem);
            return false;
        }
        zip_ = std::move(*end.directory);
        // Places in zip_ count from the pakfile's start, so pakStart_ is added for each read from
        // the map.
        std::vector<std::byte> central(static_cast<std::size_t>(zip_.centralSize));
        if (const std::error_code error =
                ReadFully(*file_, pakStart_ + zip_.centralOffset, central)) {
            FailWhole(FailureKind::Read, error);
            return false;
        }
        if (std::string problem = ReadZipEntries(central, zip_); !problem.empty()) {
            SkipWhole(problem);
            return false;
        }
        pakEnd_ = pakStart_ + pakSize;
        return true;
    }

    // Decides what happens to one entry, reading but never writing. Checks run from the
    // directory's fields to the local header, the bounds and then the content, so that no read or
    // decoding starts before the sizes it depends on were checked. A Hexed outcome here is a
    // promise that Apply() may still take back.
    EntryChange Judge(std::size_t index) {
        const ZipEntry& entry = zip_.entries[index];
        EntryChange change;
        change.entry = index;
        // Returns the change as filled so far: places already found stay in it, and LeaveShared()
        // uses them even for a skipped entry.
        const auto skip = [&](std::string reason) {
            change.outcome = {PatchResult::Skipped, std::move(reason), {}};
            return change;
        };
        // Bit 0 of a ZIP entry's flags marks it as encrypted.
        if ((entry.flags & 0x1) != 0) {
            return skip("it is encrypted in the map");
        }
        const bool lzma = entry.method == ZipLzma;
        if (!lzma && entry.method != ZipStored) {
            return skip("it is compressed in the map (method " + std::to_string(entry.method) +
                        "), which this program does not change");
        }
        // Bit 3 says that the CRC and sizes follow the data, which leaves the local header without
        // them. A stored entry must also have equal sizes, since its bytes are the file itself.
        if ((entry.flags & 0x8) != 0 || (!lzma && entry.compressedSize != entry.size)) {
            return skip("its ZIP headers do not say its size before its data");
        }
        // Checked before anything is decoded. Stored entries need no such limit here, as they are
        // read from the map itself.
        if (lzma && entry.size > MaxDecoded) {
            return skip("it is larger decoded than this program decodes in memory (512 MiB)");
        }
        change.start = pakStart_ + entry.localOffset;
        // The fixed part and the name. The extra field is not read; it only counts in the data
        // offset that CheckZipLocal() returns.
        std::vector<std::byte> local(ZipLocalHeaderSize + entry.name.size());
        if (change.start + local.size() > pakEnd_) {
            return skip("its local header lies outside the pakfile");
        }
        if (const std::error_code error = ReadFully(*file_, change.start, local)) {
            change.outcome = {
                PatchResult::Failed, {}, {FailureKind::Read, EntryName(index), error}};
            return change;
        }
        const ZipLocalRead checked = CheckZipLocal(local, entry);
        if (!checked.problem.empty()) {
            return skip(checked.problem);
        }
        const std::uint64_t data = change.start + checked.dataOffset;
        change.end = data + entry.compressedSize;
        if (change.end > pakEnd_) {
            return skip("its data lies outside the pakfile");
        }
        // Both are set before Decoded() is called, which finds the compressed bytes through
        // change.data.
        change.data = data;
        change.lzma = lzma;
        std::optional<std::vector<std::byte>> decoded;
        if (lzma && !(decoded = Decoded(change))) {
            return change;
        }
        // One view over two sources: the decoded bytes in memory for LZMA, or else the entry's
        // range in the map. The unused source is given as empty, so the code below need not know
        // which it is.
        EntryFile bytes(
            decoded ? std::span<const std::byte>(*decoded) : std::span<const std::byte>(), *file_,
            data, decoded ? 0 : entry.size);
        std::array<std::byte, MaxHeaderPrefix> prefix{};
        // A texture smaller than the prefix is read only to its end; DecideTexture() gets the same
        // shortened span.
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(prefix.size(), entry.size));
        if (const std::error_code error = ReadFully(bytes, 0, std::span(prefix).first(want))) {
            change.outcome = {
                PatchResult::Failed, {}, {FailureKind::Read, EntryName(index), error}};
            return change;
        }
        const TextureDecision decided = DecideTexture(bytes, std::span(prefix).first(want),
                                                      entry.size, {options_.lowerNewerFormats});
        if (decided.readError) {
            change.outcome = {
                PatchResult::Failed, {}, {FailureKind::Read, EntryName(index), decided.readError}};
            return change;
        }
        switch (decided.decision.action) {
            case PatchAction::None:
                return change;
            case PatchAction::Skip:
                return skip(decided.decision.skipReason);
            case PatchAction::Convert:
                // The chunk sizes are checked against the entry's real bytes now, so that a plan
                // that does not hold is reported here and never reaches the writing.
                if (const ConversionResult sizes = CheckChunkSizes(*decided.decision.plan, bytes);
                    !sizes.Done()) {
                    change.outcome = FromConversion(index, sizes);
                    return change;
                }
                // ZIP keeps sizes in 32-bit fields, so 4,294,967,295 bytes is the most that the
                // headers can state.
                if (decided.decision.plan->targetSize > 0xFFFFFFFFU) {
                    return skip("its converted form would not fit in a ZIP archive");
                }
                change.plan = decided.decision.plan;
                change.outcome = {PatchResult::Hexed, {}, {}};
                return change;
            case PatchAction::Relabel:
                break;
        }
        if (lzma) {
            // Decoded, lowered and encoded again when the pakfile is written.
            change.outcome = {PatchResult::Hexed, {}, {}};
            return change;
        }
        // A stored entry has its bytes in the map as they are, so the version byte can be changed
        // where it lies without moving anything.
        change.versionByte = data + VersionByteOffset;
        const std::byte lowered{static_cast<unsigned char>(TargetVersionByte)};
        // The new CRC is worked out from the old one, the byte's distance from the end and the
        // bits that differ, without reading the data again. A byte 0x05 replaced by 0x04, for
        // instance, differs by 0x01.
        change.newCrc = VpkCrcAfterChange(entry.crc, entry.size, VersionByteOffset,
                                          prefix[VersionByteOffset] ^ lowered);
        change.outcome = {PatchResult::Hexed, {}, {}};
        return change;
    }

    PatchOutcome FromConversion(std::size_t index, const ConversionResult& result) const {
        return ConversionOutcome(result, EntryName(index), path_);
    }

    // An LZMA entry's compressed bytes as they are.
    std::optional<std::vector<std::byte>> Compressed(EntryChange& change) {
        // Reads at change.data, so Judge() must have found and bounds-checked the data first.
        std::vector<std::byte> compressed(zip_.entries[change.entry].compressedSize);
        if (const std::error_code error = ReadFully(*file_, change.data, compressed)) {
            change.outcome = {
                PatchResult::Failed, {}, {FailureKind::Read, EntryName(change.entry), error}};
            return std::nullopt;
        }
        return compressed;
    }

    // An LZMA entry decoded, in memory, or why not (then in its outcome).
    std::optional<std::vector<std::byte>> Decoded(EntryChange& change) {
        std::optional<std::vector<std::byte>> compressed = Compressed(change);
        if (!compressed) {
            return std::nullopt;
        }
        ZipLzmaDecoded decoded = DecodeZipLzma(*compressed, zip_.entries[change.entry].size);
        // An error from the decoder is reported as a lack of memory, a failure; data that it
        // cannot decode has a problem text instead and is a skip.
        if (decoded.error) {
            change.outcome = {
                PatchResult::Failed,
                {},
                {FailureKind::Read, EntryName(change.entry), platform::OutOfMemoryError()}};
        } else if (!decoded.bytes) {
            change.outcome = {PatchResult::Skipped, decoded.problem, {}};
        }
        return std::move(decoded.bytes);
    }

    // A texture's new bytes in memory, one at a time (converted, or lowered
    // after decoding), or why not (then in its outcome).
    std::optional<std::vector<std::byte>> NewBytes(EntryChange& change) {
        const ZipEntry& entry = zip_.entries[change.entry];
        std::optional<std::vector<std::byte>> decoded;
        if (change.lzma && !(decoded = Decoded(change))) {
            return std::nullopt;
        }
        // Without a plan only an LZMA entry gets here, because the callers pass entries that have
        // a plan or are LZMA. So `decoded` holds the texture, and lowering its one byte is the
        // whole change.
        if (!change.plan) {
            (*decoded)[VersionByteOffset] =
                std::byte{static_cast<unsigned char>(TargetVersionByte)};
            return decoded;
        }
        EntryFile bytes(
            decoded ? std::span<const std::byte>(*decoded) : std::span<const std::byte>(), *file_,
            change.data, decoded ? 0 : entry.size);
        // The conversion goes to memory, not to the map, because its CRC, and for LZMA its
        // compressed size, must be known before the entry's header is written.
        MemoryTarget target(change.plan->targetSize);
        const ConversionResult written = WriteConversion(*change.plan, bytes, target);
        if (!written.Done()) {
            change.outcome = FromConversion(change.entry, written);
            return std::nullopt;
        }
        return std::move(target.bytes);
    }

    // What the pakfile gets for an entry written anew: its bytes as stored
    // (encoded again for LZMA), their CRC and size.
    struct Written {
        // The data as it goes into the pakfile; its length becomes the header's compressed size.
        std::vector<std::byte> stored;
        std::uint32_t crc = 0;
        // The texture's size before compression, equal to the stored length for an entry that is
        // not compressed.
        std::uint32_t size = 0;
    };
    // Makes an entry's new data from the map's current bytes each time it is called. Apply() calls
    // it once to learn whether it works and WriteWithNewPakfile() again to write, so only one
    // texture's bytes are in memory at a time.
    std::optional<Written> WrittenAnew(EntryChange& change) {
        std::optional<std::vector<std::byte>> fresh = NewBytes(change);
        if (!fresh) {
            return std::nullopt;
        }
        // The CRC and size are taken before encoding, since ZIP states both for the uncompressed
        // data. The size fits in 32 bits: Judge() refuses larger plans and decodes at most 512
        // MiB.
        Written written{{}, VpkCrcOf(*fresh), static_cast<std::uint32_t>(fresh->size())};
        if (!change.lzma) {
            written.stored = std::move(*fresh);
            return written;
        }
        std::optional<std::vector<std::byte>> original = Compressed(change);
        if (!original) {
            return std::nullopt;
        }
        // For LZMA, bit 1 of the flags says that the stream ends with an end marker. The flags are
        // copied unchanged into the new headers, so the new stream has to agree with them.
        const bool endMarker = (zip_.entries[change.entry].flags & 0x2) != 0;
        ZipLzmaDecoded encoded = EncodeZipLzma(*fresh, *original, endMarker);
        if (encoded.error) {
            change.outcome = {
                PatchResult::Failed,
                {},
                {FailureKind::Write, EntryName(change.entry), platform::OutOfMemoryError()}};
            return std::nullopt;
        }
        // The compressed size has a 32-bit field of its own, so the encoded form is held to that
        // limit as well.
        if (!encoded.bytes || encoded.bytes->size() > 0xFFFFFFFFU) {
            change.outcome = {PatchResult::Skipped, encoded.problem, {}};
            return std::nullopt;
        }
        written.stored = std::move(*encoded.bytes);
        return written;
    }

    // Every entry's local header as it is, in the order of the archive, for
    // a pakfile written anew; empty with the reason when it cannot be.
    struct Local {
        // The index in zip_.entries, needed because the list is sorted by place and no longer
        // follows the directory.
        std::size_t entry = 0;
        std::vector<std::byte> header;  // its 30 bytes, name and extra field
    };
    // Covers all entries, textures or not, since a new pakfile has to hold them all; a single one
    // that cannot be copied makes the whole list fail.
    std::optional<std::vector<Local>> Locals(std::string& problem) {
        std::vector<Local> locals;
        for (std::size_t i = 0; i < zip_.entries.size(); ++i) {
            const ZipEntry& entry = zip_.entries[i];
            std::array<std::byte, ZipLocalHeaderSize> fixed{};
            const std::uint64_t at = pakStart_ + entry.localOffset;
            // Sizes and CRC that follow the data (bit 3) would not be carried along by a copy of
            // header and data alone.
            if ((entry.flags & 0x8) != 0 || at + fixed.size() > pakEnd_) {
                problem = "an entry of the pakfile cannot be copied whole";
                return std::nullopt;
            }
            if (const std::error_code error = ReadFully(*file_, at, fixed)) {
                problem = error.message();
                return std::nullopt;
            }
            // Bytes 26-27 hold the name's length and 28-29 the extra field's, low byte first. With
            // 1A 00 and 04 00 the header is 30 + 26 + 4 = 60 bytes. The local extra field may
            // differ from the directory's, so the length has to be read here.
            const std::uint64_t length =
                ZipLocalHeaderSize +
                (static_cast<unsigned>(fixed[26]) | static_cast<unsigned>(fixed[27]) << 8) +
                (static_cast<unsigned>(fixed[28]) | static_cast<unsigned>(fixed[29]) << 8);
            Local local{i, std::vector<std::byte>(static_cast<std::size_t>(length))};
            if (at + length + entry.compressedSize > pakEnd_) {
                problem = "an entry of the pakfile cannot be copied whole";
                return std::nullopt;
            }
            if (const std::error_code error = ReadFully(*file_, at, local.header)) {
                problem = error.message();
                return std::nullopt;
            }
            locals.push_back(std::move(local));
        }
        // The central directory may list entries in another order than they lie in; sorting by
        // place keeps the archive's layout in the copy.
        std::sort(locals.begin(), locals.end(), [&](const Local& a, const Local& b) {
            return zip_.entries[a.entry].localOffset < zip_.entries[b.entry].localOffset;
        });
        return locals;
    }

    // A version byte that is also another entry's (entries that overlap, as
    // no packing tool writes them) is not changed.
    void LeaveShared(std::vector<EntryChange>& changes) const {
        // The other entry's range counts whatever its own outcome is, so of two textures sharing
        // the same data both are skipped. With a version byte at 1044 and another entry from 1000
        // to 1500, the change is dropped, as it would make that entry's CRC wrong.
        for (EntryChange& change : changes) {
            // An entry written anew shares no bytes.
            if (change.outcome.result != PatchResult::Hexed || change.plan || change.lzma) {
                continue;
            }
            for (const EntryChange& other : changes) {
                // An end not above the start means that judging stopped before the entry's range
                // was known.
                if (&other != &change && other.end > other.start &&
                    change.versionByte >= other.start && change.versionByte < other.end) {
                    change.outcome = {PatchResult::Skipped,
                                      "its bytes are also those of another entry of the map",
                                      {}};
                    break;
                }
            }
        }
    }

    // Writes the low 32 bits, low byte first: 0x12345678 becomes 78 56 34 12. Higher bits are
    // dropped silently, so callers must keep values within 32 bits.
    static void Put32(std::vector<std::byte>& bytes, std::size_t at, std::uint64_t value) {
        for (std::size_t i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<std::byte>(value >> (8 * i));
        }
    }

    // The map with a pakfile written anew after its end, which lump 40 then
    // names; the old pakfile stays where it was, unused, so that no other lump
    // moves. Each entry is copied with its local header (a texture written
    // anew in its new form), then the central directory and the end record
    // with the new places, sizes and CRCs; lump 40's place last.
    CopyResult WriteWithNewPakfile(std::vector<EntryChange>& changes,
                                   const std::vector<Local>& locals,
                                   const std::vector<BytePatch>& patches,
                                   platform::ReplacementFile& target) {
        // Finds an entry's change by its index; null for entries that were not judged, which are
        // copied as they are.
        std::vector<EntryChange*> byEntry(zip_.entries.size(), nullptr);
        for (EntryChange& change : changes) {
            byEntry[change.entry] = &change;
        }
        // Copied without the patches: the old pakfile keeps its old bytes, and the patches are
        // applied only to the entries copied below.
        if (CopyResult copied = CopyPatched(*file_, size_, {}, target); !copied.Done()) {
            return copied;
        }
        // Rounds up to a multiple of 4: a map of 1001 bytes gets 3 zero bytes and a pakfile at
        // 1004, one of 1000 gets none.
        const std::uint64_t newStart = (size_ + 3) / 4 * 4;
        const std::vector<std::byte> padding(static_cast<std::size_t>(newStart - size_));
        if (const std::error_code error = WriteAll(target, size_, padding)) {
            return {{}, error};
        }
        const std::size_t count = zip_.entries.size();
        // These four are indexed by directory order although the loop runs in order of place, so
        // that the directory can be filled in afterwards.
        std::vector<std::uint64_t> offsets(count);
        std::vector<std::uint32_t> crcs(count);
        std::vector<std::uint32_t> stored(count);
        std::vector<std::uint32_t> sizes(count);
        std::vector<std::byte> block(1 << 20);
        // The place within the new pakfile, not in the map, because ZIP counts local header
        // offsets from the archive's start.
        std::uint64_t at = 0;
        for (const Local& local : locals) {
            const ZipEntry& entry = zip_.entries[local.entry];
            EntryChange* change = byEntry[local.entry];
            crcs[local.entry] = entry.crc;
            stored[local.entry] = entry.compressedSize;
            sizes[local.entry] = entry.size;
            offsets[local.entry] = at;
            std::optional<Written> anew;
            // Only a change that is still Hexed is carried out; one skipped since it was judged is
            // copied in its old form.
            if (change != nullptr && change->outcome.result == PatchResult::Hexed) {
                if (change->plan || change->lzma) {
                    anew = WrittenAnew(*change);
                    if (!anew) {
                        // It was written anew a moment ago: the same bytes cannot fail now.
                        return {{}, std::make_error_code(std::errc::invalid_argument)};
                    }
                    crcs[local.entry] = anew->crc;
                    stored[local.entry] = static_cast<std::uint32_t>(anew->stored.size());
                    sizes[local.entry] = anew->size;
                } else {
                    // Only the CRC is set here; the lowered version byte itself comes in through
                    // ReadPatched() below.
                    crcs[local.entry] = change->newCrc;
                }
            }
            // The CRC is at byte 14 of a local header, the compressed size at 18 and the size at
            // 22. The name and extra field stay, so the header keeps its length.
            std::vector<std::byte> header = local.header;
            Put32(header, 14, crcs[local.entry]);
            Put32(header, 18, stored[local.entry]);
            Put32(header, 22, sizes[local.entry]);
            const std::uint64_t to = newStart + at;
            if (const std::error_code error = WriteAll(target, to, header)) {
                return {{}, error};
            }
            if (anew) {
                if (const std::error_code error =
                        WriteAll(target, to + header.size(), anew->stored)) {
                    return {{}, error};
                }
            } else {
                // The old header is as long as the new one, so its length also gives where the old
                // data begins.
                const std::uint64_t from = pakStart_ + entry.localOffset + header.size();
                // Copied through one 1 MiB block, so an entry of 2.5 MiB takes three rounds and an
                // empty one none. The patches name places in the map, which is why ReadPatched()
                // is given the old place and not the new one.
                for (std::uint64_t done = 0; done < entry.compressedSize;) {
                    const auto piece = static_cast<std::size_t>(
                        std::min<std::uint64_t>(block.size(), entry.compressedSize - done));
                    if (const std::error_code error = ReadPatched(
                            *file_, from + done, std::span(block).first(piece), patches)) {
                        return {error, {}};
                    }
                    if (const std::error_code error = WriteAll(target, to + header.size() + done,
                                                               std::span(block).first(piece))) {
                        return {{}, error};
                    }
                    done += piece;
                }
            }
            // The next entry follows directly: a header of 56 bytes and 1000 stored bytes put it
            // 1056 further on.
            at += header.size() + stored[local.entry];
        }
        const std::uint64_t newCentral = at;
        // From the end record to the pakfile's end, so a comment after the record is kept.
        const std::uint64_t endLength = pakEnd_ - (pakStart_ + zip_.endOffset);
        const std::uint64_t length = newCentral + zip_.centralSize + endLength;
        // The last byte must be within reach of 32 bits, which also keeps every offset given to
        // Put32() in range. On this error Apply() returns before the commit, so the map is not
        // replaced.
        if (newStart + length > 0xFFFFFFFFU) {
            return {{}, std::make_error_code(std::errc::file_too_large)};
        }
        // The directory and the end record are read into one buffer, placed one right after the
        // other, which is what `length` above counts on.
        std::vector<std::byte> central(static_cast<std::size_t>(zip_.centralSize + endLength));
        if (const std::error_code error =
                ReadFully(*file_, pakStart_ + zip_.centralOffset,
                          std::span(central).first(static_cast<std::size_t>(zip_.centralSize)))) {
            return {error, {}};
        }
        if (const std::error_code error =
                ReadFully(*file_, pakStart_ + zip_.endOffset,
                          std::span(central).subspan(static_cast<std::size_t>(zip_.centralSize)))) {
            return {error, {}};
        }
        // Every record is updated, not only the changed ones, as all entries have moved. In a
        // directory record the CRC is at 16, the compressed size at 20, the size at 24 and the
        // local header's offset at 42.
        for (std::size_t i = 0; i < count; ++i) {
            const auto place =
                static_cast<std::size_t>(zip_.entries[i].centralOffset - zip_.centralOffset);
            Put32(central, place + 16, crcs[i]);
            Put32(central, place + 20, stored[i]);
            Put32(central, place + 24, sizes[i]);
            Put32(central, place + 42, offsets[i]);
        }
        // Byte 16 of the end record is the directory's offset. Its size and entry count stay
        // right, as no record was added, removed or resized.
        Put32(central, static_cast<std::size_t>(zip_.centralSize) + 16, newCentral);
        if (const std::error_code error = WriteAll(target, newStart + newCentral, central)) {
            return {{}, error};
        }
        // The place and then the length, the 8 bytes from pakEntryOffset_ on; the rest of the
        // lump's entry stays as it was copied.
        std::vector<std::byte> lump(8);
        Put32(lump, 0, newStart);
        Put32(lump, 4, length);
        if (const std::error_code error = WriteAll(target, pakEntryOffset_, lump)) {
            return {{}, error};
        }
        return {};
    }

    // Carries out all accepted changes in one replacement, or in none. Entries that fail alone
    // lose their Hexed outcome and the others go on; a failure of the map as a whole takes the
    // outcome from all that still have it and is reported once for the map.
    void Apply(std::vector<EntryChange>& changes) {
        LeaveShared(changes);
        std::vector<BytePatch> patches;
        // Points into `changes`, which therefore must not grow or be reordered from here on.
        std::vector<EntryChange*> changing;
        bool converting = false;
        for (EntryChange& change : changes) {
            if (change.outcome.result != PatchResult::Hexed) {
                continue;
            }
            changing.push_back(&change);
            if (change.plan || change.lzma) {
                converting = true;
                continue;
            }
            const ZipEntry& entry = zip_.entries[change.entry];
            // Three places change together: the version byte, the CRC in the local header (byte
            // 14) and the CRC in the directory record (byte 16). Leaving one out would give an
            // entry whose data and headers disagree.
            patches.push_back(
                {change.versionByte, {std::byte{static_cast<unsigned char>(TargetVersionByte)}}});
            patches.push_back({change.start + 14, Bytes(Le32Bytes(change.newCrc))});
            patches.push_back(
                {pakStart_ + entry.centralOffset + 16, Bytes(Le32Bytes(change.newCrc))});
        }
        if (changing.empty()) {
            return;
        }
        // Changes only outcomes that are still Hexed, so an entry skipped or failed for its own
        // reason keeps that reason.
        const auto unchange = [&](const PatchOutcome& outcome) {
            for (EntryChange* change : changing) {
                if (change->outcome.result == PatchResult::Hexed) {
                    change->outcome = outcome;
                }
            }
        };
        if (observer_.StopRequested()) {
            unchange({PatchResult::NotStarted, {}, {}});
            return;
        }
        std::vector<Local> locals;
        // The local headers are needed only for a new pakfile. If they cannot be had, just the
        // entries to be written anew are skipped, and the patches in place still go ahead.
        if (converting) {
            std::string problem;
            std::optional<std::vector<Local>> read = Locals(problem);
            if (!read) {
                for (EntryChange* change : changing) {
                    if (change->plan || change->lzma) {
                        change->outcome = {
                            PatchResult::Skipped, "it must be written anew, and " + problem, {}};
                    }
                }
                converting = false;
            } else {
                locals = std::move(*read);
            }
        }
        // Twice the map's size is an estimate that leaves room for the copied map and a second
        // pakfile: a map of 1.5 GiB asks for 3 GiB. It is asked in a checking run too, so that
        // both runs tell the same.
        if (const std::error_code tooLarge = fileSystem_.SizeLimitError(size_ * 2)) {
            unchange({PatchResult::NotStarted, {}, {}});
            FailWhole(FailureKind::Write, tooLarge);
            return;
        }
        if (!Writing()) {
            platform::ReplacementCheck check = fileSystem_.CheckReplacement(ref_, *file_);
            if (!check.obstacle.empty()) {
                unchange({PatchResult::Skipped, check.obstacle, {}});
            } else if (check.error) {
                unchange({PatchResult::NotStarted, {}, {}});
                FailWhole(FailureKind::Write, check.error);
            } else {
                // Written anew as the real run writes them, to meet the same skips.
                for (EntryChange* change : changing) {
                    if ((change->plan || change->lzma) &&
                        change->outcome.result == PatchResult::Hexed) {
                        WrittenAnew(*change);
                    }
                }
            }
            return;
        }
        // What cannot be written anew is known before the map is written.
        for (EntryChange* change : changing) {
            // The bytes made here are dropped; only the outcome counts. An entry that fails is no
            // longer Hexed, and the new pakfile then takes it over as it was.
            if ((change->plan || change->lzma) && change->outcome.result == PatchResult::Hexed) {
                WrittenAnew(*change);
            }
        }
        platform::ReplacementStart replacement = fileSystem_.CreateReplacement(ref_, *file_);
        if (!replacement.obstacle.empty()) {
            unchange({PatchResult::Skipped, replacement.obstacle, {}});
            return;
        }
        if (!replacement.file) {
            unchange({PatchResult::NotStarted, {}, {}});
            FailWhole(FailureKind::Write, replacement.error);
            return;
        }
        // Worked out after the trial above: if no entry written anew is left, a patched copy of
        // the same size is enough and the pakfile stays in its place.
        const bool anyConversion =
            converting && std::any_of(changing.begin(), changing.end(), [](const EntryChange* c) {
                return (c->plan || c->lzma) && c->outcome.result == PatchResult::Hexed;
            });
        const CopyResult copied =
            anyConversion ? WriteWithNewPakfile(changes, locals, patches, *replacement.file)
                          : CopyPatched(*file_, size_, patches, *replacement.file);
        // Returning before Commit() leaves the map itself as it was; the read error is preferred
        // because it tells which side failed.
        if (!copied.Done()) {
            unchange({PatchResult::NotStarted, {}, {}});
            FailWhole(copied.readError ? FailureKind::Read : FailureKind::Write,
                      copied.readError ? copied.readError : copied.writeError);
            return;
        }
        // The open map is handed over, so file_ is empty afterwards and nothing below may read
        // from it. The reports still to come need only the names in zip_.
        platform::CommitResult committed = replacement.file->Commit(std::move(file_));
        switch (committed.status) {
            case platform::CommitStatus::Committed:
                return;
            case platform::CommitStatus::Obstacle:
                unchange({PatchResult::Skipped, committed.obstacle, {}});
                return;
            // The path of a kept original goes into the report, as the user may need it to get the
            // map back.
            case platform::CommitStatus::ChangedByOthers:
                unchange({PatchResult::NotStarted, {}, {}});
                FailWhole(FailureKind::Changed, committed.error, committed.keptOriginal);
                return;
            case platform::CommitStatus::Failed:
                break;
        }
        unchange({PatchResult::NotStarted, {}, {}});
        FailWhole(FailureKind::Write, committed.error, committed.keptOriginal);
    }

    platform::FileSystem& fileSystem_;
    // A reference like the others here: the caller's path has to live as long as the run.
    const PathString& path_;
    platform::FileRef ref_;
    const RunOptions& options_;
    RunObserver& observer_;
    RunSummary& totals_;

    // Held from Open() until the commit, so judging, the trial and the writing all read through
    // the same open file.
    std::unique_ptr<platform::OpenFile> file_;
    std::uint64_t size_ = 0;
    // The pakfile's first byte and the one past its last, as places in the map; the bounds that
    // entries are checked against.
    std::uint64_t pakStart_ = 0;
    std::uint64_t pakEnd_ = 0;
    std::uint64_t pakEntryOffset_ = 0;  // where lump 40's place and length are in the header
    // Its offsets count from pakStart_, unlike the places in EntryChange, which count from the
    // map's start.
    ZipDirectory zip_;
};

}  // namespace

// Hands RunOneArchive() the work as a callback. The BspRun is made inside it, for this map alone,
// so no state passes from one map to the next.
void RunBsp(platform::FileSystem& fileSystem, const PathString& map, const RunOptions& options,
            RunObserver& observer, RunSummary& totals) {
    RunOneArchive(map, observer, totals,
                  [&] { BspRun(fileSystem, map, options, observer, totals).Run(); });
}

}  // namespace ostrevel
