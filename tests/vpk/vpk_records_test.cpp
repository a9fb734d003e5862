#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "patcher/vpk/vpk_directory.h"
#include "patcher/vpk/vpk_records.h"
#include "support/temp_tree.h"
#include "support/vpk_set_reader.h"
#include "vpk_test_writer.h"

namespace ostrevel {
namespace {

using test::Bytes;

// The records a run writes into a directory, read back by the tests' own
// reader of VPK sets: each as set, every other entry and byte as it was.
TEST(VpkRecords, SplicedRecordsReadBackAsSetAndNothingElseChanges) {
    test::TempTree tree;
    test::VpkTestSet set;
    set.entries = {{"a.vtf", test::BytesOf("first entry's bytes"), false, 0, 4},
                   {"dir/b.vmt", test::BytesOf("second entry"), false, 0, 0},
                   {"c.txt", test::BytesOf("kept in the directory"), true, 0, 3}};
    test::WriteVpk(tree, "pak01_dir.vpk", set);
    const Bytes file = tree.ReadFile("pak01_dir.vpk");
    const VpkDirectory directory = *ParseVpkDirectory(file, file.size()).directory;
    const auto entry = [&](const std::string& path) -> const VpkEntry& {
        return *std::find_if(directory.entries.begin(), directory.entries.end(),
                             [&](const VpkEntry& each) { return each.path == path; });
    };
    const test::VpkSet before = test::ReadVpkSet(tree.At("pak01_dir.vpk"));

    // a.vtf moved, wholly, to archive 0 after what it holds; b.vmt's CRC set
    // anew; one preload byte of c.txt changed.
    Bytes archive = tree.ReadFile("pak01_000.vpk");
    const Bytes moved = test::BytesOf("first entry's bytes");
    const auto offset = static_cast<std::uint32_t>(archive.size());
    archive.insert(archive.end(), moved.begin(), moved.end());
    tree.WriteFile("pak01_000.vpk", archive);
    const std::uint32_t crc = before.Find("a.vtf")->crc;
    const std::byte changed{'K'};
    std::vector<VpkTreeSplice> splices = {
        VpkRecordSplice(entry("a.vtf"), crc, 0, offset, static_cast<std::uint32_t>(moved.size())),
        VpkCrcSplice(entry("dir/b.vmt"), 0x12345678),
        VpkPreloadSplice(entry("c.txt"), 0, {&changed, 1}),
    };
    Bytes rewritten = VpkHeadWithSplices(
        directory,
        std::span(file).first(static_cast<std::size_t>(directory.InDirectoryDataOffset())), splices,
        0, 0);
    rewritten.insert(rewritten.end(),
                     file.begin() + static_cast<std::ptrdiff_t>(directory.InDirectoryDataOffset()),
                     file.end());
    tree.WriteFile("pak01_dir.vpk", rewritten);

    const test::VpkSet after = test::ReadVpkSet(tree.At("pak01_dir.vpk"));
    ASSERT_EQ(after.entries.size(), 3U);
    const test::VpkSetEntry& a = *after.Find("a.vtf");
    EXPECT_EQ(a.preloadSize, 0);
    EXPECT_EQ(a.offset, offset);
    EXPECT_EQ(a.data, moved);
    EXPECT_TRUE(a.crcRight);
    EXPECT_EQ(after.Find("dir/b.vmt")->crc, 0x12345678U);
    EXPECT_EQ(after.Find("dir/b.vmt")->data, before.Find("dir/b.vmt")->data);
    Bytes c = before.Find("c.txt")->data;
    c[0] = changed;
    EXPECT_EQ(after.Find("c.txt")->data, c);
    // Only the CRCs the splices left wrong: b.vmt's, set on purpose, and
    // c.txt's, whose byte changed.
    EXPECT_EQ(after.problems.size(), 2U);
}

TEST(VpkRecords, EntryAndChunkRecordsHaveTheFormatsLayout) {
    const auto entry = VpkEntryRecord(0x04030201, 0x0605, 0x0807, 0x0C0B0A09, 0x100F0E0D);
    const Bytes expectedEntry = {std::byte{1},    std::byte{2},   std::byte{3},  std::byte{4},
                                 std::byte{5},    std::byte{6},   std::byte{7},  std::byte{8},
                                 std::byte{9},    std::byte{10},  std::byte{11}, std::byte{12},
                                 std::byte{13},   std::byte{14},  std::byte{15}, std::byte{16},
                                 std::byte{0xFF}, std::byte{0xFF}};
    EXPECT_EQ(Bytes(entry.begin(), entry.end()), expectedEntry);
    Md5Digest md5{};
    md5.fill(std::byte{0xAB});
    const auto chunk = VpkChunkHashRecord(1, 2, 3, md5);
    Bytes expectedChunk(VpkChunkHashSize, std::byte{0xAB});
    for (std::size_t field = 0; field < 3; ++field) {
        expectedChunk[field * 4] = static_cast<std::byte>(field + 1);
        std::fill_n(expectedChunk.begin() + static_cast<std::ptrdiff_t>(field * 4 + 1), 3,
                    std::byte{0});
    }
    EXPECT_EQ(Bytes(chunk.begin(), chunk.end()), expectedChunk);
}

}  // namespace
}  // namespace ostrevel
