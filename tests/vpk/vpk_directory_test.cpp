/*
 * Tests the program's MD5, its CRC and its VPK directory parser. The checksum tests compare with
 * published digests, with zlib and with a full recalculation. The directory tests write a set into
 * a temporary folder through VpkTree::Written, read the file back and parse it, then either
 * compare the entries with what was put in or damage the bytes and look for a matching problem.
 * Most of the damage is placed by offsets from a parse of the intact file, so it follows the
 * layout that was written.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>

#include "patcher/vpk/md5.h"
#include "patcher/vpk/vpk_checksums.h"
#include "patcher/vpk/vpk_directory.h"
#include "vpk_test_writer.h"

namespace ostrevel {
namespace {

using test::Bytes;
using test::TempTree;

std::string Hex(const Md5Digest& digest) {
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (const std::byte b : digest) {
        text += digits[static_cast<unsigned>(b) >> 4];
        text += digits[static_cast<unsigned>(b) & 15];
    }
    return text;
}

TEST(Md5, GivesTheDigestsOfItsDefinitionWhateverThePieces) {
    // RFC 1321's test suite.
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, expected] : cases) {
        const Bytes bytes = test::BytesOf(text);
        EXPECT_EQ(Hex(Md5Of(bytes)), expected) << text;
        // Fed in uneven pieces across the 64-byte blocks, empty ones between.
        Md5 pieces;
        // 64 is no multiple of 7, so in the 80-byte text the piece at 63 covers bytes 63 to 69 and
        // straddles the block boundary. The empty text gets no Add at all and tests Finish alone.
        for (std::size_t at = 0; at < bytes.size(); at += 7) {
            pieces.Add(std::span(bytes).subspan(at, std::min<std::size_t>(7, bytes.size() - at)));
            pieces.Add({});
        }
        EXPECT_EQ(Hex(pieces.Finish()), expected) << text << " in pieces";
    }
}

TEST(VpkCrc, AChangedByteGivesTheCrcOfTheChangedBytes) {
    for (const std::size_t length : {9U, 64U, 1000U, 70000U}) {
        Bytes data(length);
        for (std::size_t i = 0; i < length; ++i) {
            // 31 is odd, so each run of 256 bytes holds all 256 values and neighbouring bytes
            // differ.
            data[i] = static_cast<std::byte>(i * 31 + 7);
        }
        const std::uint32_t before = VpkCrcOf(data);
        EXPECT_EQ(before, ::crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                  static_cast<uInt>(data.size())));
        // The first byte, one near the start and the last; with 9 bytes, position 8 is already the
        // last.
        for (const std::size_t position : {std::size_t{0}, std::size_t{8}, length - 1}) {
            const std::byte difference{0x01};
            Bytes changed = data;
            changed[position] ^= difference;
            // The function gets the old CRC, the length, the position and the XOR of the old and
            // new byte, but not the data. Its answer must equal a CRC taken over the changed copy.
            EXPECT_EQ(VpkCrcAfterChange(before, length, position, difference), VpkCrcOf(changed))
                << length << " bytes, at " << position;
        }
    }
}

// Builds the three little-endian fields alone, 12 bytes. `treeSize` is merely claimed: no tree
// follows.
Bytes Header(std::uint32_t version, std::uint32_t treeSize) {
    Bytes bytes;
    for (const std::uint32_t value : {VpkSignature, version, treeSize}) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::byte>(value >> (8 * i)));
        }
    }
    return bytes;
}

class VpkTree : public ::testing::Test {
protected:
    // Goes through the disk, so the parser sees the bytes as a file holds them. The name ends in
    // _dir.vpk because numbered archives belong to such a name.
    Bytes Written(const test::VpkTestSet& set) {
        test::WriteVpk(tree, "pak01_dir.vpk", set);
        return tree.ReadFile("pak01_dir.vpk");
    }
    TempTree tree;
};

TEST_F(VpkTree, ReadsEveryEntryWhereverItsBytesAre) {
    test::VpkTestSet set;
    // The four ways an entry can be stored: wholly in an archive, 16 preload bytes with the other
    // 84 in an archive, in the directory file, and all 23 bytes as preload.
    set.entries = {
        {"materials/a.vtf", test::VtfFile(5, 100), false, 0, 0},
        {"materials/b.vtf", test::VtfFile(5, 100), false, 1, 16},
        {"c.vtf", test::VtfFile(5, 50), true, 0, 0},
        {"materials/d.vmt", test::BytesOf("\"LightmappedGeneric\" {}"), false, 0, 23},
    };
    for (const std::uint32_t version : {1U, 2U}) {
        set.version = version;
        const Bytes file = Written(set);
        const VpkParse parsed = ParseVpkDirectory(file, file.size());
        ASSERT_TRUE(parsed.directory) << parsed.problem;
        const VpkDirectory& directory = *parsed.directory;
        EXPECT_EQ(directory.version, version);
        ASSERT_EQ(directory.entries.size(), 4U);
        for (const test::VpkTestEntry& expected : set.entries) {
            // Looked up by path, since the tree groups files by extension and folder and need not
            // keep the order of the list above.
            const auto found =
                std::find_if(directory.entries.begin(), directory.entries.end(),
                             [&](const VpkEntry& entry) { return entry.path == expected.path; });
            ASSERT_NE(found, directory.entries.end()) << expected.path;
            EXPECT_EQ(found->Size(), expected.data.size()) << expected.path;
            EXPECT_EQ(found->preloadSize, expected.preload) << expected.path;
            EXPECT_EQ(found->InDirectory(), expected.inDirectory) << expected.path;
            EXPECT_EQ(test::VpkEntryBytes(tree, "pak01_dir.vpk", expected.path), expected.data);
        }
        EXPECT_TRUE(test::VpkProblems(tree, "pak01_dir.vpk").empty());
    }
}

// What a damaged or hostile directory gives: a problem, never a read past
// what it holds.
TEST_F(VpkTree, RefusesADirectoryThatDoesNotHoldTogether) {
    test::VpkTestSet set;
    set.entries = {{"m/a.vtf", test::VtfFile(5), false, 0, 8}, {"b.vtf", test::VtfFile(5), true}};
    const Bytes whole = Written(set);
    // Dereferenced without a check: the test relies on the intact file parsing. `first` and
    // `embedded` below refer into this object, so it has to stay in scope.
    const VpkDirectory directory = *ParseVpkDirectory(whole, whole.size()).directory;
    const std::size_t treeEnd = directory.headerSize + directory.treeSize;
    // Told apart by path, not by position. `first` has 8 preload bytes in the tree, `embedded` has
    // its data in the directory file.
    const VpkEntry& first =
        directory.entries[0].path == "m/a.vtf" ? directory.entries[0] : directory.entries[1];
    const VpkEntry& embedded =
        &first == &directory.entries[0] ? directory.entries[1] : directory.entries[0];
    // `damage` changes a copy of the intact file; `problem` is a part of the message that the
    // parser must then give.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::string problem;
    };
    const auto set32 = [](Bytes& bytes, std::uint64_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes[static_cast<std::size_t>(at) + static_cast<std::size_t>(i)] =
                static_cast<std::byte>(value >> (8 * i));
        }
    };
    // In the header, the version is at byte 4 and the tree size at byte 8. In an entry, counted
    // from its CRC, the preload size is at 4, the data offset at 8 and the end mark at 16. Tree
    // sizes count from the end of the header, so a cut at a file position subtracts
    // VpkHeaderSizeV1. Taking 3 bytes off the tree drops the empty strings that end its name,
    // folder and extension lists.
    const Case cases[] = {
        {"version 3", [&](Bytes& b) { set32(b, 4, 3); }, "VPK version 3"},
        {"a tree longer than the file", [&](Bytes& b) { set32(b, 8, 100000); },
         "goes past the end of the file"},
        {"a tree without its last terminators",
         [&](Bytes& b) { set32(b, 8, static_cast<std::uint32_t>(treeEnd - 3 - VpkHeaderSizeV1)); },
         "does not end where its format says"},
        {"an entry without its terminator",
         [&](Bytes& b) { b[static_cast<std::size_t>(first.crcOffset) + 16] = std::byte{0}; },
         "does not end where its format says"},
        {"preload bytes past the tree",
         [&](Bytes& b) {
             // The two bytes make 0x7FFF, or 32767 preload bytes, far more than this small tree
             // holds.
             b[static_cast<std::size_t>(first.crcOffset) + 4] = std::byte{0xFF};
             b[static_cast<std::size_t>(first.crcOffset) + 5] = std::byte{0x7F};
         },
         "go past the end of its tree"},
        {"data in the directory past its end",
         [&](Bytes& b) { set32(b, embedded.crcOffset + 8, 1000000); },
         "goes past the end of its directory file"},
        {"a tree cut inside an entry",
         [&](Bytes& b) {
             // Ends the tree 6 bytes into the record, after the CRC and the preload size and
             // before the archive index.
             set32(b, 8, static_cast<std::uint32_t>(first.crcOffset + 6 - VpkHeaderSizeV1));
         },
         "ends inside the entry"},
    };
    for (const Case& testCase : cases) {
        // A fresh copy for each case, so that the damages do not add up.
        Bytes damaged = whole;
        testCase.damage(damaged);
        const VpkParse parsed = ParseVpkDirectory(damaged, damaged.size());
        EXPECT_FALSE(parsed.directory) << testCase.name;
        EXPECT_NE(parsed.problem.find(testCase.problem), std::string::npos)
            << testCase.name << ": \"" << parsed.problem << "\"";
    }
    const Bytes notVpk = test::BytesOf("not an archive at all");
    EXPECT_FALSE(ReadVpkHeader(notVpk, notVpk.size()).facts);
    EXPECT_TRUE(ReadVpkHeader(notVpk, notVpk.size()).problem.empty()) << "left alone, not damaged";
    // Claims a tree of 5 bytes where the file ends with its header.
    const Bytes shortTree = Header(1, 5);
    EXPECT_FALSE(ParseVpkDirectory(shortTree, shortTree.size()).directory);
}

TEST_F(VpkTree, Version2SectionsAreCheckedAgainstTheFile) {
    test::VpkTestSet set;
    set.version = 2;
    set.entries = {{"a.vtf", test::VtfFile(5), false, 0}};
    Bytes file = Written(set);
    ASSERT_TRUE(ParseVpkDirectory(file, file.size()).directory);
    // Changes the low byte of a four-byte size. The version 2 header keeps this size at byte 20
    // and the signature's at byte 24.
    file[20] = std::byte{47};  // the other checksums' size
    EXPECT_NE(ParseVpkDirectory(file, file.size()).problem.find("sizes its format has"),
              std::string::npos);
    // Put back first, so that the signature's size is the one thing wrong in the next parse.
    file[20] = std::byte{48};
    file[24] = std::byte{200};  // a signature that the file does not hold
    EXPECT_NE(ParseVpkDirectory(file, file.size()).problem.find("past the end of the file"),
              std::string::npos);
}

}  // namespace
}  // namespace ostrevel
