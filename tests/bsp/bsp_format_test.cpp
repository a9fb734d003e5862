/*
 * Checks the BSP header reader and the ZIP directory reader against files built in memory by the
 * test writer. Valid files must give back the offsets, sizes and data that were put in. The
 * refusal tests then damage a few bytes of a fresh copy per case and look for a phrase in the
 * reported problem. The damage offsets are counted from the layout the writer produces, so a
 * change there must be carried over here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "bsp_test_writer.h"
#include "patcher/bsp/bsp_map.h"
#include "patcher/bsp/zip_directory.h"

namespace ostrevel {
namespace {

using test::Bytes;

// Overwrites four bytes in place, lowest byte first: 18 becomes 12 00 00 00 in hex. The caller
// must keep at + 4 within the buffer, as nothing is resized.
void Set32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<std::byte>(value >> (8 * i));
    }
}

TEST(BspHeader, FindsThePakfileInEitherLayoutAndRefusesWhatDoesNotFit) {
    const Bytes pakfile = test::ZipArchive({{"a.vtf", test::VtfFile(5)}});
    for (const bool variant : {false, true}) {
        const Bytes map = test::BspFile({20, variant, pakfile});
        const BspRead read = ReadBspHeader(map, map.size());
        ASSERT_TRUE(read.map) << read.problem;
        EXPECT_EQ(read.map->variantLayout, variant);
        // PakfileOf reads the raw header fields, so the parsed lump is compared with what the file
        // holds and not with numbers fixed in the test.
        const auto [offset, length] = test::PakfileOf(map, variant);
        EXPECT_EQ(read.map->lumps[BspPakfileLump].offset, offset);
        EXPECT_EQ(read.map->lumps[BspPakfileLump].length, length);
    }
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string problem;  // empty: not a VBSP map at all
    };
    // Lump 40's entry starts at 8 + 40 * 16 = 648, with its offset there and its length at 652 in
    // the standard layout. An offset of 16 points into the 1036-byte header, and 100 bytes are too
    // few to hold that header.
    const Case cases[] = {
        {"version 18", [](Bytes& b) { Set32(b, 4, 18); }, "VBSP version 18"},
        {"a lump past the end", [](Bytes& b) { Set32(b, 8 + 40 * 16 + 4, 1 << 30); },
         "lie outside the file"},
        {"a lump inside the header", [](Bytes& b) { Set32(b, 8 + 40 * 16, 16); },
         "lie outside the file"},
        {"a GoldSrc map", [](Bytes& b) { Set32(b, 0, 30); }, ""},
        {"cut short", [](Bytes& b) { b.resize(100); }, "cut short"},
    };
    for (const Case& testCase : cases) {
        Bytes map = test::BspFile({20, false, pakfile});
        testCase.damage(map);
        const BspRead read = ReadBspHeader(map, map.size());
        EXPECT_FALSE(read.map) << testCase.name;
        // Searching for an empty string succeeds in any text, so this check proves nothing for the
        // GoldSrc case; the comparison of the two empty() results below covers it.
        EXPECT_NE(read.problem.find(testCase.problem), std::string::npos)
            << testCase.name << ": " << read.problem;
        EXPECT_EQ(read.problem.empty(), testCase.problem.empty()) << testCase.name;
    }
}

TEST(ZipDirectory, ReadsEveryEntryAndTellsWhereItsDataIs) {
    const Bytes zip =
        test::ZipArchive({{"materials/a.vtf", test::VtfFile(5)}, {"b.txt", test::BytesOf("b")}});
    ZipEndRead end = FindZipEnd(zip, zip.size());
    ASSERT_TRUE(end.directory) << end.problem;
    ZipDirectory directory = *end.directory;
    // Fills directory.entries from the central directory's bytes alone; an empty string means
    // success.
    ASSERT_EQ(ReadZipEntries(std::span(zip).subspan(directory.centralOffset, directory.centralSize),
                             directory),
              "");
    ASSERT_EQ(directory.entries.size(), 2U);
    const ZipEntry& first = directory.entries[0];
    EXPECT_EQ(first.name, "materials/a.vtf");
    EXPECT_EQ(first.size, test::VtfFile(5).size());
    const ZipLocalRead local = CheckZipLocal(std::span(zip).subspan(first.localOffset), first);
    ASSERT_EQ(local.problem, "");
    // dataOffset counts from the local header, so localOffset is added to get a position in the
    // archive. Here the first header is at 0 and takes 30 bytes plus a 15-byte name, which puts
    // the data at 45.
    EXPECT_EQ(Bytes(zip.begin() + static_cast<std::ptrdiff_t>(first.localOffset + local.dataOffset),
                    zip.begin() + static_cast<std::ptrdiff_t>(first.localOffset + local.dataOffset +
                                                              first.size)),
              test::VtfFile(5));
}

TEST(ZipDirectory, RefusesAnArchiveThatDoesNotHoldTogether) {
    const Bytes whole = test::ZipArchive({{"a.vtf", test::VtfFile(5)}});
    // The writer adds no archive comment, so the end record is the last thing in the file.
    const std::size_t endAt = whole.size() - ZipEndSize;
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string problem;
    };
    // Within the end record, byte 12 starts the central directory's size and byte 16 its offset. A
    // size of 20 is less than the 46 fixed bytes of one central header. Byte 14 of the archive is
    // the lowest CRC byte in the first local header, so flipping a bit there leaves the central
    // copy different.
    const Case cases[] = {
        {"no end record", [&](Bytes& b) { b[endAt] = std::byte{0}; }, "no ZIP end record"},
        {"a central directory past its end", [&](Bytes& b) { Set32(b, endAt + 16, 1000); },
         "lies outside it"},
        {"a central header cut short", [&](Bytes& b) { Set32(b, endAt + 12, 20); },
         "does not hold together"},
        {"a local header that disagrees", [&](Bytes& b) { b[14] ^= std::byte{1}; },
         "local and central headers disagree"},
        {"no local header there", [&](Bytes& b) { b[0] = std::byte{0}; },
         "not where the central directory says"},
    };
    for (const Case& testCase : cases) {
        Bytes zip = whole;
        testCase.damage(zip);
        // Keeps the first problem met in the order end record, central directory, local header,
        // since each step needs what the one before it found. Entry 0 is read only after the
        // entries were accepted.
        std::string problem;
        ZipEndRead end = FindZipEnd(zip, zip.size());
        if (!end.directory) {
            problem = end.problem;
        } else {
            ZipDirectory directory = *end.directory;
            problem = ReadZipEntries(
                std::span(zip).subspan(directory.centralOffset, directory.centralSize), directory);
            if (problem.empty()) {
                problem = CheckZipLocal(std::span(zip).subspan(directory.entries[0].localOffset),
                                        directory.entries[0])
                              .problem;
            }
        }
        EXPECT_NE(problem.find(testCase.problem), std::string::npos)
            << testCase.name << ": " << problem;
    }
}

}  // namespace
}  // namespace ostrevel
