/*
 * Checks the tests' pakfile reader against maps made in memory. Sample entries go through the
 * archive writer and the map writer, and the reader must give them back without a problem. For
 * damage, a table supplies an edit, made either to the entries before the archive is written or to
 * the finished map, and the beginnings of the problems expected. An edit before writing leaves
 * headers that fit the damaged data; one after it can set the bytes and the headers at odds.
 */
#include <gtest/gtest.h>

#include <LzmaEnc.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "bsp_test_writer.h"
#include "support/map_pakfile_reader.h"

// The tests' own pakfile reader: what the tests' writer writes it reads back
// whole in both layouts of the lump table, and each kind of damage it names.
namespace ostrevel::test {
namespace {

constexpr std::uint16_t Stored = 0;
// Only a label here: the sample entry that carries it holds plain text, which the reader must list
// without decoding.
constexpr std::uint16_t Deflate = 8;
constexpr std::uint16_t Lzma = 14;
// Bit 1 of the general purpose flags, which for method 14 says that the stream ends with a marker.
constexpr std::uint16_t EndMarkerFlag = 2;

// Bytes that compress: runs, text, and a varying part.
Bytes Compressible(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        // In each 64 bytes the first 40 are one letter and the other 24 the low byte of i * seed.
        // With seed 1, bytes 0 to 39 are 'b', byte 40 is 40, and byte 64 starts a run of 'c'.
        bytes[i] = static_cast<std::byte>(i % 64 < 40 ? 'a' + (i / 64 + seed) % 26 : i * seed);
    }
    return bytes;
}

void* Allocate(void*, std::size_t size) {
    return std::malloc(size);
}
void Release(void*, void* address) {
    std::free(address);
}

// A ZIP entry's LZMA data, encoded by the LZMA SDK: the SDK's version, the
// properties' size and the properties, then the stream.
Bytes LzmaEntryData(const Bytes& data, bool endMarker) {
    CLzmaEncProps properties;
    // Must come before the dictionary size is set, since it fills the whole structure with
    // defaults.
    LzmaEncProps_Init(&properties);
    properties.dictSize = 1 << 16;
    // Room for data that does not shrink, and for the marker of an empty input: 3000 bytes get
    // 4756, none get 256.
    Bytes stream(data.size() + data.size() / 2 + 256);
    // Goes in as the buffer's capacity and comes out as the number of bytes written; codedSize
    // works the same way.
    SizeT streamSize = stream.size();
    Byte coded[LZMA_PROPS_SIZE];
    SizeT codedSize = LZMA_PROPS_SIZE;
    ISzAlloc allocator = {&Allocate, &Release};
    const SRes result =
        LzmaEncode(reinterpret_cast<Byte*>(stream.data()), &streamSize,
                   reinterpret_cast<const Byte*>(data.data()), data.size(), &properties, coded,
                   &codedSize, endMarker ? 1 : 0, nullptr, &allocator, &allocator);
    EXPECT_EQ(result, SZ_OK);
    // The properties' size is a 16-bit little-endian number, hence the zero after it. The five
    // coded bytes that follow are the properties byte and the dictionary size.
    Bytes entry = {std::byte{9}, std::byte{22}, std::byte{LZMA_PROPS_SIZE}, std::byte{0}};
    for (const Byte b : coded) {
        entry.push_back(static_cast<std::byte>(b));
    }
    // Only the bytes the encoder wrote; the rest of the buffer is unused room.
    entry.insert(entry.end(), stream.begin(),
                 stream.begin() + static_cast<std::ptrdiff_t>(streamSize));
    return entry;
}

// Stored, LZMA with and without an end marker, an empty LZMA entry, and one
// in a method this reader does not decode.
std::vector<ZipTestEntry> SampleEntries() {
    const Bytes bravo = Compressible(3000, 1);
    const Bytes charlie = Compressible(5000, 2);
    // The LZMA entries also carry their plain bytes, from which the headers' CRC and size come.
    // Bravo has an end marker and the flag for it, charlie neither; the damage cases rely on that
    // difference.
    return {
        {"materials/alpha.vtf", Compressible(120, 3), Stored},
        {"materials/bravo.vtf", LzmaEntryData(bravo, true), Lzma, bravo, EndMarkerFlag},
        {"materials/charlie.vtf", LzmaEntryData(charlie, false), Lzma, charlie},
        {"materials/empty.vmt", LzmaEntryData({}, true), Lzma, Bytes{}, EndMarkerFlag},
        {"readme.txt", BytesOf("not really deflated"), Deflate, BytesOf("readme")},
    };
}

TEST(MapPakfileReader, ReadsBackWholeWhatTheTestsWriterWrote) {
    for (const bool variant : {false, true}) {
        for (const bool last : {true, false}) {
            SCOPED_TRACE(std::string(variant ? "variant layout" : "standard layout") +
                         (last ? ", pakfile last" : ", a lump after the pakfile"));
            const std::vector<ZipTestEntry> entries = SampleEntries();
            const Bytes map = BspFile({20, variant, ZipArchive(entries), last});
            const MapPakfile read = ReadMapPakfile(map);
            EXPECT_EQ(read.problems, std::vector<std::string>{});
            EXPECT_EQ(read.variantLayout, variant);
            EXPECT_EQ(std::pair(read.offset, read.length), PakfileOf(map, variant));
            ASSERT_EQ(read.entries.size(), entries.size());
            for (const ZipTestEntry& expected : entries) {
                const PakfileEntry* entry = read.Find(expected.name);
                ASSERT_NE(entry, nullptr) << expected.name;
                EXPECT_EQ(entry->method, expected.method) << expected.name;
                EXPECT_EQ(entry->flags, expected.flags) << expected.name;
                // The entry marked as deflated is still listed, with its method and flags, but
                // stays undecoded with its CRC unconfirmed. That alone is not a problem to the
                // reader, as the empty list above requires.
                const bool decodes = expected.method != Deflate;
                EXPECT_EQ(entry->decoded, decodes) << expected.name;
                EXPECT_EQ(entry->crcRight, decodes) << expected.name;
                if (decodes) {
                    // Stored entries have no separate decoded bytes, so their data is itself what
                    // the reader must return.
                    EXPECT_EQ(entry->data, expected.decoded.value_or(expected.data));
                }
            }
        }
    }
}

TEST(MapPakfileReader, AMapWithoutAPakfileHasNoEntries) {
    for (const bool variant : {false, true}) {
        // An empty pakfile leaves lump 40 with length 0, which the reader must take as no archive
        // rather than as one without its end record.
        const MapPakfile read = ReadMapPakfile(BspFile({20, variant, {}}));
        EXPECT_EQ(read.variantLayout, variant);
        EXPECT_EQ(read.length, 0U);
        EXPECT_TRUE(read.entries.empty());
        EXPECT_EQ(read.problems, std::vector<std::string>{});
    }
}

// Where the tests damage a pakfile. Local headers come first, in the order
// written; each name's first appearance is in its local header, its last in
// the central directory.
struct Pakfile {
    // A reference, so the const methods below can still change the map. The lump table is read
    // anew on each call: after an edit to lump 40's entry, Start and End give the edited values.
    Bytes& map;
    bool variant;

    std::size_t Start() const { return PakfileOf(map, variant).first; }
    std::size_t End() const { return Start() + PakfileOf(map, variant).second; }
    std::size_t LocalOf(const std::string& name) const {
        // The name must be in the map. The search begins at the pakfile, and a local header has 30
        // fixed bytes before its name, so stepping back 30 gives the header's start.
        const Bytes key = BytesOf(name);
        const auto found = std::search(map.begin() + static_cast<std::ptrdiff_t>(Start()),
                                       map.end(), key.begin(), key.end());
        return static_cast<std::size_t>(found - map.begin()) - 30;
    }
    std::size_t CentralOf(const std::string& name) const {
        // The last match is the central directory's copy, since the directory follows the local
        // headers and data. A central header has 46 fixed bytes before the name.
        const Bytes key = BytesOf(name);
        const auto found = std::find_end(map.begin(), map.end(), key.begin(), key.end());
        return static_cast<std::size_t>(found - map.begin()) - 46;
    }
    // Holds for local headers without an extra field, where the data directly follows the name.
    std::size_t DataOf(const std::string& name) const { return LocalOf(name) + 30 + name.size(); }
    // XOR with a value other than zero always changes the byte. A method of 0 becomes 0x5A, the 90
    // that one expected problem names.
    void Flip(std::size_t at) const { map[at] ^= std::byte{0x5A}; }
    std::uint32_t Get32(std::size_t at) const {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value |= static_cast<std::uint32_t>(map[at + i]) << (8 * i);
        }
        return value;
    }
    void Put32(std::size_t at, std::uint32_t value) const {
        for (std::size_t i = 0; i < 4; ++i) {
            map[at + i] = static_cast<std::byte>(value >> (8 * i));
        }
    }
};

// One row of the damage table. A row sets one of the two functions and leaves the other empty,
// which the test skips.
struct MapDamage {
    std::string what;
    // On the entries before they are written, on the map after.
    std::function<void(std::vector<ZipTestEntry>&)> entries;
    std::function<void(const Pakfile&)> bytes;
    // The beginning of each problem the reader must give, in its order.
    std::vector<std::string> problems;
};

ZipTestEntry& Named(std::vector<ZipTestEntry>& entries, const std::string& name) {
    // The name must be among the entries, as the result is dereferenced unchecked. The reference
    // lasts until the vector reallocates.
    return *std::find_if(entries.begin(), entries.end(),
                         [&](const ZipTestEntry& entry) { return entry.name == name; });
}

std::vector<MapDamage> MapDamages() {
    const std::string alpha = "materials/alpha.vtf";
    const std::string bravo = "materials/bravo.vtf";
    const std::string charlie = "materials/charlie.vtf";
    // The lambdas capture the names by value, because they run after this function has returned
    // and its strings are gone.
    return {
        {"a flipped byte of stored data",
         nullptr,
         [=](const Pakfile& zip) { zip.Flip(zip.DataOf(alpha) + 7); },
         {alpha + ": its CRC is "}},
        {"a CRC wrong in both headers",
         nullptr,
         [=](const Pakfile& zip) {
             // The CRC is at offset 14 of a local header and 16 of a central one. The same flip in
             // both keeps them equal, so only the comparison with the data can fail.
             zip.Flip(zip.LocalOf(alpha) + 14);
             zip.Flip(zip.CentralOf(alpha) + 16);
         },
         {alpha + ": its CRC is "}},
        {"a flipped byte of LZMA data",
         nullptr,
         [=](const Pakfile& zip) {
             // Offset 20 of the central header is the compressed size, so this hits the middle of
             // the stream. How the decoding then fails depends on the bytes, so only the entry's
             // name is expected.
             zip.Flip(zip.DataOf(charlie) + zip.Get32(zip.CentralOf(charlie) + 20) / 2);
         },
         {charlie + ": "}},
        {"a local CRC the central directory does not have",
         nullptr,
         [=](const Pakfile& zip) { zip.Flip(zip.LocalOf(alpha) + 14); },
         {alpha + ": the local header's CRC is "}},
        {"a local method the central directory does not have",
         nullptr,
         [=](const Pakfile& zip) { zip.Flip(zip.LocalOf(alpha) + 8); },
         {alpha + ": the local header's method is 90, the central directory's 0"}},
        {"a local name the central directory does not have",
         nullptr,
         [=](const Pakfile& zip) { zip.map[zip.LocalOf(alpha) + 30] = std::byte{'M'}; },
         {alpha + ": its local header names it Materials/alpha.vtf"}},
        {"data past the lump",
         nullptr,
         [=](const Pakfile& zip) {
             // One byte more than remains between the data's start and the lump's end, the
             // smallest size that does not fit. It goes into both headers so that they still
             // agree.
             const auto past = static_cast<std::uint32_t>(zip.End() - zip.DataOf(alpha) + 1);
             zip.Put32(zip.LocalOf(alpha) + 18, past);
             zip.Put32(zip.CentralOf(alpha) + 20, past);
         },
         {alpha + ": its data (bytes "}},
        {"an LZMA stream cut short",
         [=](std::vector<ZipTestEntry>& entries) {
             Bytes& data = Named(entries, bravo).data;
             // Cut before the archive is written, so the headers give the shorter compressed size
             // and only the stream itself is incomplete.
             data.resize(data.size() / 2);
         },
         nullptr,
         {bravo + ": its LZMA stream "}},
        {"LZMA properties that are not valid",
         [=](std::vector<ZipTestEntry>& entries) {
             // Byte 4 is the properties byte, after the version and the properties' size. Valid
             // values end at 224, which is 9 * 5 * 5 - 1.
             Named(entries, bravo).data[4] = std::byte{255};
         },
         nullptr,
         {bravo + ": its LZMA properties are not valid"}},
        {"bytes after an LZMA stream",
         [=](std::vector<ZipTestEntry>& entries) {
             Bytes& data = Named(entries, charlie).data;
             data.insert(data.end(), 3, std::byte{0x77});
         },
         nullptr,
         {charlie + ": 3 bytes follow its LZMA stream"}},
        {"an end marker the flags do not announce",
         [=](std::vector<ZipTestEntry>& entries) { Named(entries, bravo).flags = 0; },
         nullptr,
         {bravo + ": its LZMA stream ends with a marker its flags do not announce"}},
        {"an end marker the flags announce and the stream lacks",
         [=](std::vector<ZipTestEntry>& entries) { Named(entries, charlie).flags = EndMarkerFlag; },
         nullptr,
         {charlie + ": its flags announce an end marker its LZMA stream lacks"}},
        {"a lump 40 cut short",
         nullptr,
         [](const Pakfile& zip) {
             // The lump table starts at byte 8 with 16 bytes a lump, so lump 40's entry is at 648.
             // Its length is at 652 in the standard layout and at 656 in the variant one.
             const std::size_t lengthAt = 8 + 40 * 16 + (zip.variant ? 8 : 4);
             zip.Put32(lengthAt, PakfileOf(zip.map, zip.variant).second - 1);
         },
         {"the pakfile has no end of central directory record at its end"}},
        {"a central directory past its end record",
         nullptr,
         [](const Pakfile& zip) {
             // The end record is 22 bytes when it has no comment, and its offset 16 holds where
             // the central directory starts. One more there makes the directory run a byte into
             // the record.
             const std::size_t centralOffsetAt = zip.End() - 22 + 16;
             zip.Put32(centralOffsetAt, zip.Get32(centralOffsetAt) + 1);
         },
         {"the central directory (bytes "}},
        {"a lump outside the map",
         nullptr,
         [](const Pakfile& zip) { zip.Put32(8 + 1 * 16 + (zip.variant ? 8 : 4), 0x7FFFFFFF); },
         {"the lump table fits neither layout: a lump lies outside the map"}},
        {"not a map",
         nullptr,
         [](const Pakfile& zip) { zip.map[0] = std::byte{'I'}; },
         {"not a map: no VBSP header"}},
    };
}

TEST(MapPakfileReader, NamesEachDamage) {
    for (const MapDamage& damage : MapDamages()) {
        for (const bool variant : {false, true}) {
            SCOPED_TRACE(damage.what + (variant ? ", variant layout" : ", standard layout"));
            // Made afresh for each layout, since a damage function changes the entries in place.
            std::vector<ZipTestEntry> entries = SampleEntries();
            if (damage.entries) {
                damage.entries(entries);
            }
            Bytes map = BspFile({20, variant, ZipArchive(entries)});
            if (damage.bytes) {
                // Runs last, because the offsets it works with exist only once the map is written.
                damage.bytes(Pakfile{map, variant});
            }
            const std::vector<std::string> problems = ReadMapPakfile(map).problems;
            // An assertion rather than an expectation: the loop indexes both lists by the same i.
            // An extra problem fails the case as much as a missing one.
            ASSERT_EQ(problems.size(), damage.problems.size())
                << ::testing::PrintToString(problems);
            for (std::size_t i = 0; i < problems.size(); ++i) {
                // Only the beginning is compared, so CRC values and byte ranges later in a message
                // need not be spelled out in the table.
                EXPECT_EQ(problems[i].substr(0, damage.problems[i].size()), damage.problems[i]);
            }
        }
    }
}

}  // namespace
}  // namespace ostrevel::test
