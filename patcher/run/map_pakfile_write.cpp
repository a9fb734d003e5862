#include <algorithm>
#include <numeric>

#include "map_set_run.h"
#include "patcher/bsp/zip_records.h"
#include "patcher/vtf/byte_copier.h"

namespace ostrevel {
namespace {

constexpr std::uint64_t MaxPakfileEnd = 0xFFFFFFFFU;
constexpr std::size_t CopyBlock = 1 << 20;

MapStep ReadStepFailed(std::error_code error) {
    return {FailureKind::Read, error};
}
MapStep WriteStepFailed(std::error_code error) {
    return {FailureKind::Write, error};
}

// `count` bytes of `source` from `from`, patched, written at `to`.
MapStep CopyRange(platform::OpenFile& source, std::uint64_t from, std::uint64_t count,
                  const std::vector<BytePatch>& patches, platform::ReplacementFile& target,
                  std::uint64_t to) {
    std::vector<std::byte> block(
        static_cast<std::size_t>(std::clamp<std::uint64_t>(count, 1, CopyBlock)));
    for (std::uint64_t done = 0; done < count;) {
        const std::span<std::byte> piece = std::span(block).first(
            static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), count - done)));
        if (const std::error_code error = ReadPatched(source, from + done, piece, patches)) {
            return ReadStepFailed(error);
        }
        if (const std::error_code error = WriteAll(target, to + done, piece)) {
            return WriteStepFailed(error);
        }
        done += piece.size();
    }
    return {};
}

}  // namespace

// The map with a pakfile written anew: where the old one stands when it is
// the map's last lump, otherwise after the map's end (4-byte aligned) with the
// old one left unused, so that no other lump moves. Every entry is copied as
// it is (a stored relabel with its bytes and CRC changed), the textures
// written anew in their new form; then the central directory and the end
// record with the new places, sizes and CRCs; lump 40's place last.
MapWritten MapRun::WriteWithNewPakfile(std::vector<EntryChange>& changes,
                                       platform::ReplacementFile& target) {
    const std::uint64_t size = Container().Size();
    const bool inPlace = PakfileIsLast();
    NewPakfile pakfile{target, inPlace ? pakStart_ : (size + 3) / 4 * 4, 0, false, {}};
    const auto fail = [&](MapStep step) {
        WriteFailed(changes, {step.kind, Path(), step.error});
        return MapWritten::Failed;
    };
    if (const MapStep copied =
            CopyRange(Container().File(), 0, inPlace ? pakStart_ : size, {}, target, 0)) {
        return fail(copied);
    }
    if (const std::error_code error = WriteAll(
            target, size, std::vector<std::byte>(pakfile.base - std::min(pakfile.base, size)))) {
        return fail(WriteStepFailed(error));
    }
    switch (WriteEntries(changes, pakfile)) {
        case MapWritten::Done:
            break;
        case MapWritten::Stopped:
            return MapWritten::Stopped;
        default:
            return MapWritten::Failed;
    }
    if (const MapStep ended = WriteCentralDirectory(pakfile)) {
        return fail(ended);
    }
    return pakfile.anyAnew ? MapWritten::Done : MapWritten::NothingAnew;
}

// Every entry in the order of its local header: as it was (a stored
// relabel's bytes and CRC changed), or written anew. A stop is heard
// between two textures written anew, as between two loose files.
MapWritten MapRun::WriteEntries(std::vector<EntryChange>& changes, NewPakfile& pakfile) {
    std::vector<EntryChange*> changeOf(zip_.entries.size(), nullptr);
    for (EntryChange& change : changes) {
        changeOf[change.entry] = &change;
    }
    std::vector<std::size_t> order(zip_.entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return zip_.entries[a].localOffset < zip_.entries[b].localOffset;
    });
    const std::vector<BytePatch> patches = RelabelPatches(changes);
    pakfile.fields.resize(zip_.entries.size());
    for (const std::size_t i : order) {
        const ZipEntry& entry = zip_.entries[i];
        const PakEntryPlace& place = places_[i];
        EntryChange* change = changeOf[i];
        pakfile.fields[i] = {entry.crc, entry.compressedSize, entry.size, pakfile.end};
        if (change != nullptr && WrittenAnew(*change)) {
            if (StopRequested()) {
                return MapWritten::Stopped;
            }
            EntryAnew anew = MakeAnew(*change);
            if (anew.failure) {
                WriteFailed(changes, std::move(*anew.failure));
                return MapWritten::Failed;
            }
            if (anew.made) {
                if (const std::error_code error = WriteAnew(i, anew, pakfile)) {
                    WriteFailed(changes, {FailureKind::Write, Path(), error});
                    return MapWritten::Failed;
                }
                continue;
            }
        }
        if (change != nullptr && change->Relabels() && !compressed_[i]) {
            pakfile.fields[i].crc = CrcAfterEdits(entry.crc, entry.size, change->edits);
        }
        if (const MapStep copied =
                CopyRange(Container().File(), place.start, place.end - place.start, patches,
                          pakfile.target, pakfile.base + pakfile.end)) {
            WriteFailed(changes, {copied.kind, Path(), copied.error});
            return MapWritten::Failed;
        }
        pakfile.end += place.end - place.start;
    }
    return MapWritten::Done;
}

// A texture written anew: its local header with the new CRC and sizes, its
// bytes as stored.
std::error_code MapRun::WriteAnew(std::size_t entry, const EntryAnew& anew, NewPakfile& pakfile) {
    std::vector<std::byte> header = places_[entry].local;
    const auto stored = static_cast<std::uint32_t>(anew.stored.size());
    SetZipLocalSizes(header, anew.crc, stored, anew.size);
    const std::uint64_t at = pakfile.base + pakfile.end;
    if (const std::error_code error = WriteAll(pakfile.target, at, header)) {
        return error;
    }
    if (const std::error_code error = WriteAll(pakfile.target, at + header.size(), anew.stored)) {
        return error;
    }
    pakfile.fields[entry] = {anew.crc, stored, anew.size, pakfile.end};
    pakfile.end += header.size() + stored;
    pakfile.anyAnew = true;
    return {};
}

// The central directory and the end record, as they were but for the fields
// that moved; then lump 40's place and length.
MapStep MapRun::WriteCentralDirectory(NewPakfile& pakfile) {
    platform::OpenFile& map = Container().File();
    const std::uint64_t endLength = pakEnd_ - (pakStart_ + zip_.endOffset);
    std::vector<std::byte> central(static_cast<std::size_t>(zip_.centralSize + endLength));
    const std::span<std::byte> records =
        std::span(central).first(static_cast<std::size_t>(zip_.centralSize));
    const std::span<std::byte> end = std::span(central).subspan(records.size());
    if (const std::error_code error = ReadFully(map, pakStart_ + zip_.centralOffset, records)) {
        return ReadStepFailed(error);
    }
    if (const std::error_code error = ReadFully(map, pakStart_ + zip_.endOffset, end)) {
        return ReadStepFailed(error);
    }
    const std::uint64_t length = pakfile.end + central.size();
    if (pakfile.base + length > MaxPakfileEnd) {
        return WriteStepFailed(std::make_error_code(std::errc::file_too_large));
    }
    for (std::size_t i = 0; i < zip_.entries.size(); ++i) {
        const PakfileFields& fields = pakfile.fields[i];
        SetZipCentralEntry(
            records, static_cast<std::size_t>(zip_.entries[i].centralOffset - zip_.centralOffset),
            fields.crc, fields.compressedSize, fields.size,
            static_cast<std::uint32_t>(fields.localOffset));
    }
    SetZipEndCentralOffset(end, static_cast<std::uint32_t>(pakfile.end));
    if (const std::error_code error =
            WriteAll(pakfile.target, pakfile.base + pakfile.end, central)) {
        return WriteStepFailed(error);
    }
    const auto place =
        BspLumpPlace(static_cast<std::uint32_t>(pakfile.base), static_cast<std::uint32_t>(length));
    if (const std::error_code error =
            WriteAll(pakfile.target, BspLumpPlaceOffset(map_, BspPakfileLump), place)) {
        return WriteStepFailed(error);
    }
    return {};
}

}  // namespace ostrevel
