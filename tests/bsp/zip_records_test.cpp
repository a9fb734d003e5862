#include <gtest/gtest.h>

#include <zlib.h>

#include "bsp_test_writer.h"
#include "patcher/bsp/bsp_map.h"
#include "patcher/bsp/zip_directory.h"
#include "patcher/bsp/zip_records.h"
#include "support/map_pakfile_reader.h"

namespace ostrevel {
namespace {

using test::Bytes;

std::uint32_t Crc(const Bytes& bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A pakfile moved within a map, one entry written anew at its end, as a run
// writes them: every field set through the record writers, the whole read
// back by the tests' own reader of maps.
TEST(ZipRecords, AnEntryWrittenAnewAndAPakfileMovedReadBackWhole) {
    const Bytes first = test::BytesOf("the first entry's bytes");
    const Bytes second = test::BytesOf("the second entry");
    const Bytes zip = test::ZipArchive({{"a.txt", first}, {"b.txt", second}});
    ZipDirectory directory = *FindZipEnd(zip, zip.size()).directory;
    ASSERT_EQ(ReadZipEntries(std::span(zip).subspan(directory.centralOffset, directory.centralSize),
                             directory),
              "");
    // b.txt anew, longer, after a.txt; the directory and the end record moved
    // after it.
    const Bytes anew = test::BytesOf("the second entry, written anew and longer");
    const ZipEntry& b = directory.entries[1];
    Bytes pakfile(zip.begin(), zip.begin() + b.localOffset);
    Bytes local(zip.begin() + b.localOffset, zip.begin() + b.localOffset +
                                                 static_cast<std::ptrdiff_t>(ZipLocalHeaderLength(
                                                     std::span(zip).subspan(b.localOffset))));
    SetZipLocalSizes(local, Crc(anew), static_cast<std::uint32_t>(anew.size()),
                     static_cast<std::uint32_t>(anew.size()));
    const auto newLocal = static_cast<std::uint32_t>(pakfile.size());
    pakfile.insert(pakfile.end(), local.begin(), local.end());
    pakfile.insert(pakfile.end(), anew.begin(), anew.end());
    Bytes central(zip.begin() + static_cast<std::ptrdiff_t>(directory.centralOffset), zip.end());
    SetZipCentralEntry(central, static_cast<std::size_t>(b.centralOffset - directory.centralOffset),
                       Crc(anew), static_cast<std::uint32_t>(anew.size()),
                       static_cast<std::uint32_t>(anew.size()), newLocal);
    SetZipEndCentralOffset(
        std::span(central).subspan(static_cast<std::size_t>(directory.centralSize)),
        static_cast<std::uint32_t>(pakfile.size()));
    pakfile.insert(pakfile.end(), central.begin(), central.end());

    Bytes map = test::BspFile({20, false, pakfile});
    // The pakfile's place: after the map, lump 40 pointing there.
    const auto moved = static_cast<std::uint32_t>(map.size() + 3) / 4 * 4;
    map.resize(moved, std::byte{0});
    map.insert(map.end(), pakfile.begin(), pakfile.end());
    const BspRead read = ReadBspHeader(map, map.size());
    ASSERT_TRUE(read.map);
    const auto place = BspLumpPlace(moved, static_cast<std::uint32_t>(pakfile.size()));
    std::copy(
        place.begin(), place.end(),
        map.begin() + static_cast<std::ptrdiff_t>(BspLumpPlaceOffset(*read.map, BspPakfileLump)));

    const test::MapPakfile back = test::ReadMapPakfile(map);
    EXPECT_EQ(back.problems, std::vector<std::string>{});
    EXPECT_EQ(back.offset, moved);
    ASSERT_EQ(back.entries.size(), 2U);
    EXPECT_EQ(back.Find("a.txt")->data, first);
    EXPECT_EQ(back.Find("b.txt")->data, anew);
    EXPECT_TRUE(back.Find("b.txt")->crcRight);
}

}  // namespace
}  // namespace ostrevel
