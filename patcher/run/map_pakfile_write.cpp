#include <algorithm>
#include <numeric>

#include "map_set_run.h"
#include "patcher/bsp/zip_records.h"
#include "patcher/vtf/byte_copier.h"

namespace ostrevel {
namespace {

constexpr std::uint64_t MaxPakfileEnd = 0xFFFFFFFFU;

// The fields of an entry that its central header gives: as they were, or as
// the entry is written anew.
struct CentralFields {
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::uint64_t localOffset = 0;
};

}  // namespace

// The map with a pakfile written anew: where the old one stands when it is
// the map's last lump, otherwise after the map's end (4-byte aligned) with the
// old one left unused, so that no other lump moves. Every entry is copied as
// it is (a stored relabel with its bytes and CRC changed), the textures
// written anew in their new form; then the central directory and the end
// record with the new places, sizes and CRCs; lump 40's place last.
MapWritten MapRun::WriteWithNewPakfile(std::vector<EntryChange>& changes,
                                       platform::ReplacementFile& target) {
    platform::OpenFile& map = Container().File();
    const std::uint64_t size = Container().Size();
    const bool inPlace = PakfileIsLast();
    const std::uint64_t base = inPlace ? pakStart_ : (size + 3) / 4 * 4;
    const auto fail = [&](FailureKind kind, std::error_code error) {
        WriteFailed(changes, {kind, Path(), error});
        return MapWritten::Failed;
    };
    if (const CopyResult copied = CopyPatched(map, inPlace ? pakStart_ : size, {}, target);
        !copied.Done()) {
        return copied.readError ? fail(FailureKind::Read, copied.readError)
                                : fail(FailureKind::Write, copied.writeError);
    }
    if (const std::error_code error =
            WriteAll(target, size, std::vector<std::byte>(base > size ? base - size : 0))) {
        return fail(FailureKind::Write, error);
    }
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
    std::vector<CentralFields> fields(zip_.entries.size());
    std::uint64_t at = 0;
    bool anyAnew = false;
    std::vector<std::byte> block(1 << 20);
    for (const std::size_t i : order) {
        const ZipEntry& entry = zip_.entries[i];
        const PakEntryPlace& place = places_[i];
        EntryChange* change = changeOf[i];
        fields[i] = {entry.crc, entry.compressedSize, entry.size, at};
        if (change != nullptr && WrittenAnew(*change)) {
            // Between two textures written anew, as between two loose files.
            if (StopRequested()) {
                return MapWritten::Stopped;
            }
            EntryAnew anew = MakeAnew(*change);
            if (anew.failure) {
                WriteFailed(changes, std::move(*anew.failure));
                return MapWritten::Failed;
            }
            if (anew.made) {
                std::vector<std::byte> header = place.local;
                const auto stored = static_cast<std::uint32_t>(anew.stored.size());
                SetZipLocalSizes(header, anew.crc, stored, anew.size);
                if (const std::error_code error = WriteAll(target, base + at, header)) {
                    return fail(FailureKind::Write, error);
                }
                if (const std::error_code error =
                        WriteAll(target, base + at + header.size(), anew.stored)) {
                    return fail(FailureKind::Write, error);
                }
                fields[i] = {anew.crc, stored, anew.size, at};
                at += header.size() + stored;
                anyAnew = true;
                continue;
            }
        }
        if (change != nullptr && change->Relabels() && !compressed_[i]) {
            fields[i].crc = CrcAfterEdits(entry.crc, entry.size, change->edits);
        }
        // As it is, but a stored relabel's bytes and CRC.
        for (std::uint64_t done = 0; done < place.end - place.start;) {
            const std::span<std::byte> piece = std::span(block).first(static_cast<std::size_t>(
                std::min<std::uint64_t>(block.size(), place.end - place.start - done)));
            if (const std::error_code error =
                    ReadPatched(map, place.start + done, piece, patches)) {
                return fail(FailureKind::Read, error);
            }
            if (const std::error_code error = WriteAll(target, base + at + done, piece)) {
                return fail(FailureKind::Write, error);
            }
            done += piece.size();
        }
        at += place.end - place.start;
    }
    // The central directory and the end record, as they were but for the
    // fields that moved.
    const std::uint64_t endLength = pakEnd_ - (pakStart_ + zip_.endOffset);
    std::vector<std::byte> central(static_cast<std::size_t>(zip_.centralSize + endLength));
    const std::span<std::byte> records =
        std::span(central).first(static_cast<std::size_t>(zip_.centralSize));
    if (const std::error_code error = ReadFully(map, pakStart_ + zip_.centralOffset, records)) {
        return fail(FailureKind::Read, error);
    }
    if (const std::error_code error =
            ReadFully(map, pakStart_ + zip_.endOffset,
                      std::span(central).subspan(static_cast<std::size_t>(zip_.centralSize)))) {
        return fail(FailureKind::Read, error);
    }
    const std::uint64_t length = at + central.size();
    if (base + length > MaxPakfileEnd) {
        return fail(FailureKind::Write, std::make_error_code(std::errc::file_too_large));
    }
    for (std::size_t i = 0; i < zip_.entries.size(); ++i) {
        SetZipCentralEntry(
            records, static_cast<std::size_t>(zip_.entries[i].centralOffset - zip_.centralOffset),
            fields[i].crc, fields[i].compressedSize, fields[i].size,
            static_cast<std::uint32_t>(fields[i].localOffset));
    }
    SetZipEndCentralOffset(std::span(central).subspan(static_cast<std::size_t>(zip_.centralSize)),
                           static_cast<std::uint32_t>(at));
    if (const std::error_code error = WriteAll(target, base + at, central)) {
        return fail(FailureKind::Write, error);
    }
    const auto place =
        BspLumpPlace(static_cast<std::uint32_t>(base), static_cast<std::uint32_t>(length));
    if (const std::error_code error =
            WriteAll(target, BspLumpPlaceOffset(map_, BspPakfileLump), place)) {
        return fail(FailureKind::Write, error);
    }
    return anyAnew ? MapWritten::Done : MapWritten::NothingAnew;
}

}  // namespace ostrevel
