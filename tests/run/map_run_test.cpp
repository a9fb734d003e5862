#include <gtest/gtest.h>

#include <zlib.h>

#include "archive_test_support.h"
#include "bsp/bsp_test_writer.h"
#include "support/map_pakfile_reader.h"
#include "patcher/bsp/zip_directory.h"
#include "patcher/bsp/zip_lzma.h"
#include "patcher/run/map_run.h"
#include "patcher/run/patch_file.h"
#include "support/refused_swap.h"
#include "support/temp_tree.h"
#include "vtf/vtf_test_writer.h"

namespace ostrevel {
namespace {

using test::Bytes;
using test::TempTree;
using test::VtfFile;

using Recorder = test::ArchiveRecorder;

// The entries of the map's pakfile as they are now, read by the tests' own
// reader of maps: each decoded, with whether its CRC is that of its bytes,
// and nothing wrong with the pakfile but `allowed` (of entries written so on
// purpose).
std::map<std::string, test::PakfileEntry> PackedIn(const Bytes& map, std::size_t allowed = 0) {
    const test::MapPakfile pakfile = test::ReadMapPakfile(map);
    EXPECT_LE(pakfile.problems.size(), allowed) << pakfile.problems.front();
    std::map<std::string, test::PakfileEntry> packed;
    for (const test::PakfileEntry& entry : pakfile.entries) {
        packed[entry.name] = entry;
    }
    return packed;
}

class MapRunTest : public ::testing::Test {
protected:
    RunSummary Run(Recorder& recorder, PatchMode mode = PatchMode::Write,
                   platform::FileSystem& fileSystem = platform::NativeFileSystem()) {
        RunSummary totals;
        RunOptions options;
        options.mode = mode;
        RunMap(fileSystem, tree.PathOf("de_test.bsp"), options, recorder, totals, false);
        return totals;
    }
    std::string Inner(const std::string& name) const {
        return ToUtf8(tree.PathOf("de_test.bsp")) + ":" + name;
    }
    TempTree tree;
};

TEST_F(MapRunTest, LowersStoredTexturesAndTheirCrcsAndNothingElse) {
    const std::vector<test::ZipTestEntry> entries = {
        {"materials/a.vtf", test::SrgbTexture()},
        {"materials/b.vmt", test::BytesOf("\"UnlitGeneric\" {}")},
        {"materials/lzma.vtf", VtfFile(5, 100), ZipLzma},
        {"materials/old.vtf", test::LoweredLoose(test::PlainTexture())},
    };
    for (const bool variant : {false, true}) {
        SCOPED_TRACE(variant ? "variant layout" : "standard layout");
        const Bytes map = test::BspFile({20, variant, test::ZipArchive(entries)});
        tree.WriteFile("de_test.bsp", map);

        Recorder dry;
        Run(dry, PatchMode::DryRun);
        EXPECT_EQ(tree.ReadFile("de_test.bsp"), map);
        Recorder recorder;
        const RunSummary totals = Run(recorder);
        EXPECT_EQ(recorder.Said(), dry.Said());
        EXPECT_EQ(recorder.hexed, std::vector<std::string>{Inner("materials/a.vtf")});
        EXPECT_EQ(recorder.skipped,
                  (std::vector<std::string>{Inner("materials/lzma.vtf") +
                                            ": its LZMA header is not the one ZIP archives have"}));
        EXPECT_EQ(totals.checked, 3);

        const Bytes after = tree.ReadFile("de_test.bsp");
        ASSERT_EQ(after.size(), map.size());
        const auto [offset, length] = test::PakfileOf(map, variant);
        for (std::size_t i = 0; i < map.size(); ++i) {
            if (i < offset || i >= offset + length) {
                ASSERT_EQ(after[i], map[i]) << "byte " << i << " outside the pakfile";
            }
        }
        // lzma.vtf is written with a header that is no LZMA one.
        for (const auto& [name, packed] : PackedIn(after, 1)) {
            EXPECT_TRUE(packed.crcRight || name == "materials/lzma.vtf") << name;
        }
        EXPECT_EQ(PackedIn(after, 1).at("materials/a.vtf").data,
                  test::LoweredLoose(test::SrgbTexture()));
    }
}

// LZMA textures: each decoded, lowered or converted as the loose file is and
// encoded again with its own properties and end marker, or none; one that
// needs nothing is copied as it is. The pakfile is written anew.
TEST_F(MapRunTest, LzmaTexturesAreDecodedLoweredAndEncodedAgain) {
    const Bytes old = test::LoweredLoose(test::PlainTexture());
    const std::vector<test::ZipTestEntry> entries = {
        test::LzmaZipEntry("materials/srgb.vtf", test::SrgbTexture(), false),
        test::LzmaZipEntry("materials/sky.vtf", test::CubeMapTexture(), true),
        test::LzmaZipEntry("materials/old.vtf", old, true),
        {"materials/a.vtf", test::PlainTexture()},
    };
    for (const bool last : {true, false}) {
        SCOPED_TRACE(last ? "pakfile last" : "a lump after the pakfile");
        const Bytes map = test::BspFile({20, false, test::ZipArchive(entries), last});
        tree.WriteFile("de_test.bsp", map);
        Recorder dry;
        Run(dry, PatchMode::DryRun);
        EXPECT_EQ(tree.ReadFile("de_test.bsp"), map);
        Recorder recorder;
        Run(recorder);
        EXPECT_EQ(recorder.Said(), dry.Said());
        EXPECT_EQ(recorder.hexed,
                  (std::vector<std::string>{Inner("materials/srgb.vtf"), Inner("materials/sky.vtf"),
                                            Inner("materials/a.vtf")}));
        const Bytes after = tree.ReadFile("de_test.bsp");
        const auto packed = PackedIn(after);
        for (const auto& [name, entry] : packed) {
            EXPECT_TRUE(entry.decoded && entry.crcRight) << name;
        }
        const auto decoded = [&](const std::string& name) { return packed.at(name).data; };
        EXPECT_EQ(decoded("materials/srgb.vtf"), test::LoweredLoose(test::SrgbTexture()));
        EXPECT_EQ(decoded("materials/sky.vtf"), test::LoweredLoose(test::CubeMapTexture()));
        EXPECT_EQ(decoded("materials/old.vtf"), old);
        EXPECT_EQ(packed.at("materials/a.vtf").data, test::LoweredLoose(test::PlainTexture()));

        Recorder again;
        Run(again);
        EXPECT_EQ(again.Said(), std::vector<std::string>{});
        EXPECT_EQ(tree.ReadFile("de_test.bsp"), after) << "a second run changes nothing";
    }
}

// An LZMA texture that turns out, once decoded, to need nothing or to be
// left alone: the map is not written with a new pakfile for nothing; the
// stored textures' relabels are made where they lie.
TEST_F(MapRunTest, WhenNoTextureNeedsWritingAnewThePakfileStaysWhereItIs) {
    test::TestVtf unknown;
    unknown.flags = 0;
    unknown.format = 999;  // no format any reader knows
    const std::vector<test::ZipTestEntry> entries = {
        test::LzmaZipEntry("materials/unknown.vtf", test::WriteTestVtf(unknown), true),
        {"materials/a.vtf", test::PlainTexture()},
    };
    const Bytes map = test::BspFile({20, false, test::ZipArchive(entries), false});
    tree.WriteFile("de_test.bsp", map);
    Recorder recorder;
    Run(recorder);
    ASSERT_EQ(recorder.skipped.size(), 1U);
    EXPECT_EQ(recorder.skipped.front().rfind(Inner("materials/unknown.vtf") + ": ", 0), 0U);
    EXPECT_EQ(recorder.hexed, std::vector<std::string>{Inner("materials/a.vtf")});
    const Bytes after = tree.ReadFile("de_test.bsp");
    EXPECT_EQ(after.size(), map.size());
    EXPECT_EQ(test::PakfileOf(after, false), test::PakfileOf(map, false));
}

// A texture whose size changes: the pakfile written anew. Where it is the
// map's last lump, where it stands (the map does not carry two); otherwise
// after the map's end, which lump 40 then names, no other byte of the map
// changed, the old pakfile included.
TEST_F(MapRunTest, AConvertedTextureGetsANewPakfileWhereNoOtherLumpMoves) {
    const Bytes cube = test::CubeMapTexture();
    const Bytes expected = test::LoweredLoose(cube);
    for (const bool variant : {false, true}) {
        for (const bool last : {true, false}) {
            SCOPED_TRACE(std::string(variant ? "variant layout" : "standard layout") +
                         (last ? ", pakfile last" : ", a lump after the pakfile"));
            const Bytes map = test::BspFile(
                {20, variant,
                 test::ZipArchive({{"materials/a.vtf", test::PlainTexture()},
                                   {"materials/sky.vtf", cube},
                                   {"materials/b.vmt", test::BytesOf("\"UnlitGeneric\" {}")}}),
                 last});
            tree.WriteFile("de_test.bsp", map);
            Recorder dry;
            Run(dry, PatchMode::DryRun);
            EXPECT_EQ(tree.ReadFile("de_test.bsp"), map);
            Recorder recorder;
            Run(recorder);
            EXPECT_EQ(recorder.hexed, dry.hexed);
            EXPECT_EQ(recorder.hexed, (std::vector<std::string>{Inner("materials/a.vtf"),
                                                                Inner("materials/sky.vtf")}));
            const Bytes after = tree.ReadFile("de_test.bsp");
            const auto [oldOffset, oldLength] = test::PakfileOf(map, variant);
            const auto [offset, length] = test::PakfileOf(after, variant);
            if (last) {
                EXPECT_EQ(offset, oldOffset);
                EXPECT_EQ(after.size(), std::size_t{offset} + length);
            } else {
                EXPECT_GE(offset, map.size());
                EXPECT_EQ(offset % 4, 0U);
            }
            const std::size_t entry = 8 + 40 * 16 + (variant ? 4 : 0);
            const std::size_t kept = last ? oldOffset : map.size();
            for (std::size_t i = 0; i < kept; ++i) {
                if (i < entry || i >= entry + 8) {
                    ASSERT_EQ(after[i], map[i]) << "byte " << i << " of the map as it was";
                }
            }
            const auto packed = PackedIn(after);
            for (const auto& [name, entryBytes] : packed) {
                EXPECT_TRUE(entryBytes.crcRight) << name;
            }
            EXPECT_EQ(packed.at("materials/sky.vtf").data, expected);
            EXPECT_EQ(packed.at("materials/a.vtf").data, test::LoweredLoose(test::PlainTexture()));
            EXPECT_EQ(packed.at("materials/b.vmt").data, test::BytesOf("\"UnlitGeneric\" {}"));
        }
    }
}

// Two entries over the same bytes, as no packer writes them: lowering one
// would leave the other's CRC wrong.
TEST_F(MapRunTest, LeavesAVersionByteThatIsAlsoAnotherEntrysByte) {
    Bytes zip = test::ZipArchive({{"a.vtf", VtfFile(5, 100)}, {"b.vtf", VtfFile(5, 100)}});
    ZipDirectory directory = *FindZipEnd(zip, zip.size()).directory;
    ReadZipEntries(std::span(zip).subspan(directory.centralOffset, directory.centralSize),
                   directory);
    // b.vtf's central entry points at a.vtf's local header, its name changed to match.
    const std::size_t second = directory.entries[1].centralOffset;
    for (std::size_t i = 0; i < 4; ++i) {
        zip[second + 42 + i] = std::byte{0};
    }
    zip[second + ZipCentralHeaderSize] = std::byte{'a'};
    tree.WriteFile("de_test.bsp", test::BspFile({20, false, zip}));
    const Bytes before = tree.ReadFile("de_test.bsp");
    Recorder recorder;
    Run(recorder);
    const std::string reason = ": its bytes are also those of another entry of the map";
    EXPECT_EQ(recorder.skipped,
              (std::vector<std::string>{Inner("a.vtf") + reason, Inner("a.vtf") + reason}));
    EXPECT_EQ(tree.ReadFile("de_test.bsp"), before);
}

// The swap refused as another program's change: the map is as it was.
TEST_F(MapRunTest, ARefusedSwapLeavesTheMapAsItWas) {
    tree.WriteFile("de_test.bsp",
                   test::BspFile({20, false, test::ZipArchive({{"a.vtf", VtfFile(5, 100)}})}));
    const Bytes before = tree.ReadFile("de_test.bsp");
    test::RefusedSwap refusing;
    Recorder recorder;
    const RunSummary totals = Run(recorder, PatchMode::Write, refusing);
    EXPECT_EQ(recorder.failed,
              std::vector<std::string>{
                  "Another program changed file \"" + ToUtf8(tree.PathOf("de_test.bsp")) + "\": " +
                  FileFailure({}, {}, platform::Reason::ModifiedDuringChange).ReasonText()});
    EXPECT_TRUE(recorder.hexed.empty());
    EXPECT_EQ(totals.failed, 1);
    EXPECT_EQ(tree.ReadFile("de_test.bsp"), before);
    EXPECT_EQ(test::NamesIn(tree.Root()), std::vector<PathString>{OSTREVEL_PATH("de_test.bsp")});
}

TEST_F(MapRunTest, AMapWhosePakfileIsCompressedIsSkippedWhole) {
    Bytes compressed = test::BytesOf("LZMA");
    compressed.resize(64);
    tree.WriteFile("de_test.bsp", test::BspFile({20, false, compressed}));
    Recorder recorder;
    Run(recorder);
    EXPECT_EQ(recorder.skipped,
              std::vector<std::string>{
                  ToUtf8(tree.PathOf("de_test.bsp")) +
                  ": its pakfile lump is itself compressed, which this program does not read"});
}

}  // namespace
}  // namespace ostrevel
