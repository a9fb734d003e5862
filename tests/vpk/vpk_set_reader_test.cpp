#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "support/md5_sum.h"
#include "support/vpk_set_reader.h"
#include "vpk_test_writer.h"

// The tests' own VPK reader: what the tests' writer writes it reads back
// whole, and each kind of damage it names.
namespace ostrevel::test {
namespace {

TEST(Md5Sum, GivesTheDigestsOfItsDefinition) {
    // RFC 1321's test suite.
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, expected] : suite) {
        EXPECT_EQ(HexOf(Md5SumOf(BytesOf(text))), expected) << text;
    }
    // Around the sizes where the length no longer fits the last block, as
    // Python's hashlib gives them.
    const std::pair<std::size_t, std::string> sizes[] = {
        {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
        {63, "a62f6d59e837867693f042f5b8f5a236"},  {64, "7160b8fb5e9e4023d549c3971fbaeead"},
        {65, "70bd662e7aefbda85a0f7244167b7897"},  {119, "e84905d4214f4d1ca56c2cdcc152b143"},
        {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
    };
    for (const auto& [size, expected] : sizes) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<std::byte>(i * 7 + 3);
        }
        EXPECT_EQ(HexOf(Md5SumOf(bytes)), expected) << size << " bytes";
    }
}

// No two entries alike, so bytes read from the wrong place show.
Bytes Pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::byte>(seed * 37 + i * 11 + 1);
    }
    return bytes;
}

constexpr std::uint16_t InDirectory = 0x7FFF;
constexpr const char* Name = "pak01_dir.vpk";

// Every place an entry's bytes can be: a numbered archive, preload bytes and
// an archive, the directory file's data, preload bytes alone, preload bytes
// and the directory's data; no folder. Archive 1 holds bravo, then charlie.
VpkTestSet SampleSet(std::uint32_t version) {
    VpkTestSet set;
    set.version = version;
    set.chunkSize = 64;
    if (version == 2) {
        set.signature = {std::byte{3},  {}, {}, {}, std::byte{'k'}, std::byte{'e'}, std::byte{'y'},
                         std::byte{4},  {}, {}, {}, std::byte{'s'}, std::byte{'i'}, std::byte{'g'},
                         std::byte{'n'}};
    }
    set.entries = {
        {"materials/alpha.vtf", Pattern(100, 1), false, 0, 0},
        {"materials/bravo.vmt", Pattern(40, 2), false, 1, 16},
        {"materials/sub/charlie.vtf", Pattern(150, 3), false, 1, 0},
        {"readme.txt", Pattern(30, 4), true, 0, 0},
        {"scripts/delta.txt", Pattern(20, 5), true, 0, 20},
        {"materials/echo.vtf", Pattern(70, 6), true, 0, 10},
    };
    return set;
}

TEST(VpkSetReader, ReadsBackWholeWhatTheTestsWriterWrote) {
    VpkTestSet single = SampleSet(2);
    std::erase_if(single.entries, [](const VpkTestEntry& entry) { return !entry.inDirectory; });
    const std::pair<std::string, VpkTestSet> sets[] = {
        {Name, SampleSet(1)},
        {Name, SampleSet(2)},
        {"single.vpk", single},
    };
    for (const auto& [name, written] : sets) {
        SCOPED_TRACE(name + ", version " + std::to_string(written.version));
        TempTree tree;
        WriteVpk(tree, name, written);
        const VpkSet read = ReadVpkSet(tree.At(name));
        EXPECT_EQ(read.version, written.version);
        EXPECT_EQ(read.problems, std::vector<std::string>{});
        ASSERT_EQ(read.entries.size(), written.entries.size());
        for (const VpkTestEntry& expected : written.entries) {
            const VpkSetEntry* entry = read.Find(expected.path);
            ASSERT_NE(entry, nullptr) << expected.path;
            EXPECT_EQ(entry->data, expected.data) << expected.path;
            EXPECT_TRUE(entry->crcRight) << expected.path;
            EXPECT_EQ(entry->preloadSize, expected.preload) << expected.path;
            EXPECT_EQ(entry->archive, expected.inDirectory ? InDirectory : expected.archive);
            EXPECT_EQ(entry->length, expected.data.size() - expected.preload) << expected.path;
        }
    }
    EXPECT_EQ(ReadVpkSet(TempTree().At(Name)).problems,
              std::vector<std::string>{"pak01_dir.vpk cannot be read"});
}

// Where the tests damage a set: the fields of the directory file as its
// header gives them.
struct Layout {
    explicit Layout(const Bytes& file) : file_(file) {}
    std::uint32_t Field(std::size_t at) const {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            value |= static_cast<std::uint32_t>(file_[at + i]) << (8 * i);
        }
        return value;
    }
    std::size_t HeaderSize() const { return Field(4) == 2 ? 28 : 12; }
    std::size_t DataOffset() const { return HeaderSize() + Field(8); }
    std::size_t ChunksOffset() const { return DataOffset() + Field(12); }
    std::size_t OtherMd5sOffset() const { return ChunksOffset() + Field(16); }
    std::size_t SignatureOffset() const { return OtherMd5sOffset() + 48; }
    // The 18-byte record that follows a file name in the tree.
    std::size_t RecordOf(const std::string& name) const {
        const Bytes key = BytesOf(name + '\0');
        const auto found = std::search(file_.begin(), file_.end(), key.begin(), key.end());
        EXPECT_NE(found, file_.end()) << name;
        return static_cast<std::size_t>(found - file_.begin()) + key.size();
    }

private:
    const Bytes& file_;
};

void Flip(const TempTree& tree, const std::string& name,
          const std::function<std::size_t(const Layout&)>& where) {
    Bytes file = tree.ReadFile(name);
    file[where(Layout(file))] ^= std::byte{0x5A};
    tree.WriteFile(name, file);
}

void Resize(const TempTree& tree, const std::string& name, std::size_t size) {
    Bytes file = tree.ReadFile(name);
    file.resize(size);
    tree.WriteFile(name, file);
}

struct VpkDamage {
    std::string what;
    std::uint32_t version;
    std::function<void(const TempTree&)> apply;
    // The beginning of each problem the reader must give, in its order.
    std::vector<std::string> problems;
};

const std::string WholeFileMd5 = "the MD5 of the whole file is not the one the directory keeps";

std::vector<VpkDamage> VpkDamages() {
    const auto archiveByte = [](const TempTree& tree) {
        Flip(tree, "pak01_000.vpk", [](const Layout&) { return 5; });
    };
    const auto crcByte = [](const TempTree& tree) {
        Flip(tree, Name, [](const Layout& at) { return at.RecordOf("alpha"); });
    };
    const auto cutArchive = [](const TempTree& tree) { Resize(tree, "pak01_001.vpk", 164); };
    const auto removeArchive = [](const TempTree& tree) {
        std::filesystem::remove(tree.At("pak01_001.vpk"));
    };
    const std::string alphaCrc = "materials/alpha.vtf: its CRC is ";
    const std::string charliePast =
        "materials/sub/charlie.vtf: its bytes 24 to 174 run past the end of pak01_001.vpk (164 "
        "bytes)";
    const std::string missing = ": its archive pak01_001.vpk is missing";
    return {
        {"a flipped byte of an entry's data", 1, archiveByte, {alphaCrc}},
        {"a flipped byte of an entry's data",
         2,
         archiveByte,
         {alphaCrc,
          "the MD5 chunk of archive 0 at bytes 0 to 64: its MD5 is not that of "
          "pak01_000.vpk's bytes"}},
        {"a flipped byte of the data in the directory file",
         2,
         [](const TempTree& tree) {
             Flip(tree, Name, [](const Layout& at) { return at.DataOffset(); });
         },
         {"readme.txt: its CRC is ", WholeFileMd5}},
        {"a flipped preload byte",
         2,
         [](const TempTree& tree) {
             Flip(tree, Name, [](const Layout& at) { return at.RecordOf("bravo") + 18; });
         },
         {"materials/bravo.vmt: its CRC is ",
          "the MD5 of the tree is not the one the directory keeps", WholeFileMd5}},
        {"a flipped byte of a CRC", 1, crcByte, {alphaCrc}},
        {"a flipped byte of a CRC",
         2,
         crcByte,
         {alphaCrc, "the MD5 of the tree is not the one the directory keeps", WholeFileMd5}},
        {"a record's terminator",
         1,
         [](const TempTree& tree) {
             Flip(tree, Name, [](const Layout& at) { return at.RecordOf("alpha") + 16; });
         },
         {"materials/alpha.vtf: its record ends with 0xFFA5, not 0xFFFF"}},
        {"a flipped byte of a chunk's MD5",
         2,
         [](const TempTree& tree) {
             Flip(tree, Name, [](const Layout& at) { return at.ChunksOffset() + 12; });
         },
         {"the MD5 chunk of archive 0 at bytes 0 to 64: its MD5 is not that of pak01_000.vpk's "
          "bytes",
          "the MD5 of the archive MD5 section is not the one the directory keeps", WholeFileMd5}},
        {"a flipped byte of the tree's MD5",
         2,
         [](const TempTree& tree) {
             Flip(tree, Name, [](const Layout& at) { return at.OtherMd5sOffset(); });
         },
         {"the MD5 of the tree is not the one the directory keeps", WholeFileMd5}},
        {"a flipped byte of the archive section's MD5",
         2,
         [](const TempTree& tree) {
             Flip(tree, Name, [](const Layout& at) { return at.OtherMd5sOffset() + 16; });
         },
         {"the MD5 of the archive MD5 section is not the one the directory keeps", WholeFileMd5}},
        {"a flipped byte of the whole file's MD5",
         2,
         [](const TempTree& tree) {
             Flip(tree, Name, [](const Layout& at) { return at.OtherMd5sOffset() + 47; });
         },
         {WholeFileMd5}},
        {"an entry past its archive's end", 1, cutArchive, {charliePast}},
        {"an entry past its archive's end",
         2,
         cutArchive,
         {charliePast,
          "the MD5 chunk of archive 1 at bytes 128 to 174: runs past the end of pak01_001.vpk "
          "(164 bytes)"}},
        {"a missing archive",
         1,
         removeArchive,
         {"materials/bravo.vmt" + missing, "materials/sub/charlie.vtf" + missing}},
        {"a missing archive",
         2,
         removeArchive,
         {"materials/bravo.vmt" + missing, "materials/sub/charlie.vtf" + missing,
          "the MD5 chunk of archive 1 at bytes 0 to 64" + missing,
          "the MD5 chunk of archive 1 at bytes 64 to 128" + missing,
          "the MD5 chunk of archive 1 at bytes 128 to 174" + missing}},
        {"a byte after the last section",
         2,
         [](const TempTree& tree) { Resize(tree, Name, tree.ReadFile(Name).size() + 1); },
         {"the header's sections add up to "}},
        {"a signature section that is not a key and a signature",
         2,
         [](const TempTree& tree) {
             Flip(tree, Name, [](const Layout& at) { return at.SignatureOffset(); });
         },
         {"the signature section is not a key and a signature"}},
        {"a tree larger than the file",
         1,
         [](const TempTree& tree) { Flip(tree, Name, [](const Layout&) { return 11; }); },
         {"the tree's "}},
        {"not a VPK",
         1,
         [](const TempTree& tree) { Flip(tree, Name, [](const Layout&) { return 0; }); },
         {"pak01_dir.vpk is not a VPK directory file"}},
    };
}

TEST(VpkSetReader, NamesEachDamage) {
    for (const VpkDamage& damage : VpkDamages()) {
        SCOPED_TRACE(damage.what + ", version " + std::to_string(damage.version));
        TempTree tree;
        WriteVpk(tree, Name, SampleSet(damage.version));
        damage.apply(tree);
        const std::vector<std::string> problems = ReadVpkSet(tree.At(Name)).problems;
        ASSERT_EQ(problems.size(), damage.problems.size()) << ::testing::PrintToString(problems);
        for (std::size_t i = 0; i < problems.size(); ++i) {
            EXPECT_EQ(problems[i].substr(0, damage.problems[i].size()), damage.problems[i]);
        }
    }
}

TEST(VpkSetReader, GivesTheBytesOfADamagedEntryAsTheyAre) {
    TempTree tree;
    WriteVpk(tree, Name, SampleSet(1));
    Flip(tree, "pak01_000.vpk", [](const Layout&) { return 5; });
    const VpkSet read = ReadVpkSet(tree.At(Name));
    const VpkSetEntry* alpha = read.Find("materials/alpha.vtf");
    ASSERT_NE(alpha, nullptr);
    EXPECT_FALSE(alpha->crcRight);
    Bytes expected = Pattern(100, 1);
    expected[5] ^= std::byte{0x5A};
    EXPECT_EQ(alpha->data, expected);
    EXPECT_TRUE(read.Find("materials/bravo.vmt")->crcRight);
}

}  // namespace
}  // namespace ostrevel::test
