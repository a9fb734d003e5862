#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "patcher/run/patch_file.h"
#include "patcher/run/run_targets.h"
#include "patcher/run/vpk_run.h"
#include "patcher/vpk/vpk_directory.h"
#include "support/file_holds.h"
#include "support/refused_swap.h"
#include "support/temp_tree.h"
#include "vpk/vpk_test_writer.h"
#include "vtf/vtf_test_writer.h"

namespace ostrevel {
namespace {

using test::Bytes;
using test::TempTree;
using test::VpkTestEntry;
using test::VpkTestSet;
using test::VtfFile;

class Recorder final : public RunObserver {
public:
    void OnHexed(const RunItem& item) override { hexed.push_back(ToUtf8(item.Display())); }
    void OnSkipped(const RunItem& item, const std::string& reason) override {
        skipped.push_back(ToUtf8(item.Display()) + ": " + reason);
    }
    void OnFailed(const FileFailure& failure) override {
        failed.push_back(failure.Message() + ": " + failure.ReasonText());
    }
    std::vector<std::string> hexed, skipped, failed;
};

Bytes Lowered(Bytes bytes) {
    bytes[8] = std::byte{4};
    return bytes;
}

Bytes CubeMap() {
    test::TestVtf vtf;
    vtf.format = test::Dxt1;
    vtf.width = 64;
    vtf.height = 64;
    vtf.mips = 7;
    vtf.after = {test::KeyValueResource("after")};
    return test::WriteTestVtf(vtf);
}

class VpkRunTest : public ::testing::Test {
protected:
    static constexpr const char* Name = "pak01_dir.vpk";

    // Every kind of place a version byte can live: an archive (from its
    // first byte, or after preload bytes that stop short of it), the preload
    // bytes in the tree, the directory file's own data; a second archive; and
    // what is left alone: a texture at 7.4, a material.
    VpkTestSet Set(std::uint32_t version) const {
        VpkTestSet set;
        set.version = version;
        set.chunkSize = 64;  // entries across chunks
        set.entries = {
            {"materials/a.vtf", VtfFile(5, 100), false, 0, 0},
            {"materials/b.vtf", VtfFile(5, 100), false, 0, 4},
            {"materials/c.vtf", VtfFile(5, 100), false, 1, 16},
            {"materials/d.vtf", VtfFile(5, 100), true, 0, 0},
            {"materials/old.vtf", VtfFile(4, 100), false, 1, 0},
            {"materials/e.vmt", test::BytesOf("\"UnlitGeneric\" {}"), false, 0, 0},
        };
        return set;
    }

    RunSummary Run(platform::FileSystem& fileSystem, Recorder& recorder,
                   PatchMode mode = PatchMode::Write, const char* name = Name) {
        RunSummary totals;
        RunOptions options;
        options.mode = mode;
        RunVpk(fileSystem, tree.PathOf(name), options, recorder, totals, true);
        return totals;
    }
    RunSummary Run(Recorder& recorder, PatchMode mode = PatchMode::Write) {
        return Run(platform::NativeFileSystem(), recorder, mode);
    }

    std::string Inner(const std::string& path) const {
        return ToUtf8(tree.PathOf(Name)) + ":" + path;
    }

    std::map<std::string, Bytes> Files() const {
        std::map<std::string, Bytes> files;
        for (const PathString& name : test::NamesIn(tree.Root())) {
            files[ToUtf8(name)] = tree.ReadFile(ToUtf8(name));
        }
        return files;
    }

    TempTree tree;
};

TEST_F(VpkRunTest, LowersEveryTextureWhereItsVersionByteLivesAndKeepsEveryChecksum) {
    for (const std::uint32_t version : {1U, 2U}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const VpkTestSet set = Set(version);
        test::WriteVpk(tree, Name, set);
        const Bytes archive0 = tree.ReadFile("pak01_000.vpk");

        Recorder recorder;
        const RunSummary totals = Run(recorder);
        EXPECT_EQ(recorder.hexed,
                  (std::vector<std::string>{Inner("materials/a.vtf"), Inner("materials/b.vtf"),
                                            Inner("materials/c.vtf"), Inner("materials/d.vtf")}));
        EXPECT_TRUE(recorder.failed.empty()) << recorder.failed.front();
        EXPECT_EQ(totals.HexedCount, 4);
        EXPECT_EQ(totals.checked, 5) << "every texture is counted as checked, the material not";
        for (const VpkTestEntry& entry : set.entries) {
            const bool texture = entry.path.ends_with(".vtf");
            EXPECT_EQ(test::VpkEntryBytes(tree, Name, entry.path),
                      texture ? Lowered(entry.data) : entry.data)
                << entry.path;
        }
        EXPECT_EQ(test::VpkProblems(tree, Name), std::vector<std::string>{});
        // Only the version bytes of a.vtf and b.vtf changed in that archive.
        const Bytes after = tree.ReadFile("pak01_000.vpk");
        ASSERT_EQ(after.size(), archive0.size());
        std::vector<std::byte> changedFrom;
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i] != archive0[i]) {
                EXPECT_EQ(after[i], std::byte{4}) << "at " << i;
                changedFrom.push_back(archive0[i]);
            }
        }
        EXPECT_EQ(changedFrom, (std::vector<std::byte>{std::byte{5}, std::byte{5}}));

        Recorder again;
        EXPECT_EQ(Run(again).HexedCount, 0) << "a second run finds nothing to do";
    }
}

TEST_F(VpkRunTest, ADryRunPredictsTheRunAndWritesNothing) {
    test::WriteVpk(tree, Name, Set(2));
    const auto before = Files();
    Recorder dry;
    Run(dry, PatchMode::DryRun);
    EXPECT_EQ(Files(), before);
    Recorder real;
    Run(real);
    EXPECT_EQ(dry.hexed, real.hexed);
    EXPECT_EQ(dry.skipped, real.skipped);
}

TEST_F(VpkRunTest, LeavesAloneWhatItCannotChangeWithTheReason) {
    struct Case {
        const char* name;
        const char* file;
        VpkTestSet set;
        std::vector<std::string> skipped;
    };
    VpkTestSet signedSet = Set(2);
    signedSet.signature = test::BytesOf("\x04\0\0\0keys\x03\0\0\0sig");
    const Case cases[] = {
        {"signed",
         Name,
         signedSet,
         {ToUtf8(tree.PathOf(Name)) +
          ": the VPK is signed, and any change would invalidate its signature"}},
    };
    for (const Case& testCase : cases) {
        test::WriteVpk(tree, testCase.file, testCase.set);
        const auto before = Files();
        Recorder recorder;
        Run(platform::NativeFileSystem(), recorder, PatchMode::Write, testCase.file);
        EXPECT_EQ(recorder.skipped, testCase.skipped) << testCase.name;
        EXPECT_TRUE(recorder.hexed.empty()) << testCase.name;
        EXPECT_EQ(Files(), before) << testCase.name;
    }
}

// What a conversion writes, as the loose file's conversion writes it.
Bytes ConvertedLoose(const Bytes& original) {
    TempTree loose;
    loose.WriteFile("t.vtf", original);
    PatchOptions options;
    EXPECT_EQ(HexFile(platform::NativeFileSystem(),
                      platform::FileRef::AtPath(loose.PathOf("t.vtf")), options)
                  .result,
              PatchResult::Hexed);
    return loose.ReadFile("t.vtf");
}

TEST_F(VpkRunTest, ConvertsATextureAfterWhatTheLastArchiveHolds) {
    const Bytes cube = CubeMap();
    const Bytes expected = ConvertedLoose(cube);
    ASSERT_NE(expected.size(), cube.size());
    for (const std::uint32_t version : {1U, 2U}) {
        SCOPED_TRACE("version " + std::to_string(version));
        VpkTestSet set;
        set.version = version;
        set.chunkSize = 1000;
        set.entries = {{"materials/sky.vtf", cube, false, 0, 16},
                       {"materials/a.vtf", VtfFile(5, 100), false, 1, 0}};
        test::WriteVpk(tree, Name, set);
        const auto before = Files();

        Recorder dry;
        EXPECT_EQ(Run(dry, PatchMode::DryRun).unusedArchiveBytes, cube.size());
        EXPECT_EQ(Files(), before);
        Recorder recorder;
        const RunSummary totals = Run(recorder);
        EXPECT_EQ(recorder.hexed, dry.hexed);
        EXPECT_EQ(recorder.hexed,
                  (std::vector<std::string>{Inner("materials/sky.vtf"), Inner("materials/a.vtf")}));
        EXPECT_EQ(totals.unusedArchiveBytes, cube.size());
        EXPECT_EQ(test::VpkEntryBytes(tree, Name, "materials/sky.vtf"), expected);
        EXPECT_EQ(test::VpkEntryBytes(tree, Name, "materials/a.vtf"), Lowered(VtfFile(5, 100)));
        EXPECT_EQ(test::VpkProblems(tree, Name), std::vector<std::string>{});
        EXPECT_EQ(tree.ReadFile("pak01_000.vpk"), before.at("pak01_000.vpk"))
            << "the old bytes stay where they were, unused";
        const Bytes last = tree.ReadFile("pak01_001.vpk");
        ASSERT_EQ(last.size(), before.at("pak01_001.vpk").size() + expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(),
                               last.end() - static_cast<std::ptrdiff_t>(expected.size())));

        Recorder again;
        EXPECT_EQ(Run(again).HexedCount, 0);
    }
}

// A VPK that holds its data itself: the converted texture goes after that
// data, in the directory file written anew.
TEST_F(VpkRunTest, ConvertsATextureInsideASingleFileVpk) {
    const Bytes cube = CubeMap();
    const Bytes expected = ConvertedLoose(cube);
    for (const std::uint32_t version : {1U, 2U}) {
        SCOPED_TRACE("version " + std::to_string(version));
        VpkTestSet set;
        set.version = version;
        set.entries = {{"materials/sky.vtf", cube, true, 0, 16},
                       {"materials/a.vtf", VtfFile(5, 100), true, 0, 0},
                       {"materials/b.vmt", test::BytesOf("\"UnlitGeneric\" {}"), true, 0, 0}};
        test::WriteVpk(tree, "single.vpk", set);
        Recorder recorder;
        const RunSummary totals =
            Run(platform::NativeFileSystem(), recorder, PatchMode::Write, "single.vpk");
        EXPECT_EQ(recorder.hexed.size(), 2U);
        EXPECT_EQ(totals.unusedArchiveBytes, cube.size());
        EXPECT_EQ(test::VpkEntryBytes(tree, "single.vpk", "materials/sky.vtf"), expected);
        EXPECT_EQ(test::VpkEntryBytes(tree, "single.vpk", "materials/a.vtf"),
                  Lowered(VtfFile(5, 100)));
        EXPECT_EQ(test::VpkEntryBytes(tree, "single.vpk", "materials/b.vmt"),
                  test::BytesOf("\"UnlitGeneric\" {}"));
        EXPECT_EQ(test::VpkProblems(tree, "single.vpk"), std::vector<std::string>{});
        EXPECT_EQ(test::NamesIn(tree.Root()), std::vector<PathString>{OSTREVEL_PATH("single.vpk")});
    }
}

// A conversion that meets damaged data half-way is a skip, and nothing of
// what it wrote stays in the archive.
TEST_F(VpkRunTest, AConversionThatMeetsDamagedDataLeavesTheArchiveAsItWas) {
    test::TestVtf damaged;
    damaged.flags = 0;
    damaged.minor = 6;
    damaged.width = 64;
    damaged.height = 64;
    damaged.mips = 3;
    test::TestCompression compression;
    compression.alterCompressed = [](std::vector<Bytes>& chunks) {
        // The smallest mip's chunk, written last, cut short.
        chunks.front().resize(chunks.front().size() / 2);
    };
    damaged = test::Compressed(damaged, compression);
    VpkTestSet set;
    set.entries = {{"materials/a.vtf", VtfFile(5, 100), false, 0, 0},
                   {"materials/broken.vtf", test::WriteTestVtf(damaged), false, 0, 0}};
    test::WriteVpk(tree, Name, set);
    const Bytes archive = tree.ReadFile("pak01_000.vpk");

    Recorder recorder;
    const RunSummary totals = Run(recorder);
    ASSERT_EQ(recorder.skipped.size(), 1U);
    EXPECT_EQ(recorder.skipped.front().rfind(Inner("materials/broken.vtf") + ": ", 0), 0U)
        << recorder.skipped.front();
    EXPECT_EQ(recorder.hexed, std::vector<std::string>{Inner("materials/a.vtf")});
    EXPECT_EQ(totals.unusedArchiveBytes, 0U);
    EXPECT_EQ(tree.ReadFile("pak01_000.vpk").size(), archive.size());
    EXPECT_EQ(test::VpkProblems(tree, Name), std::vector<std::string>{});
}

// Two entries over the same bytes, as no packing tool writes them: lowering
// one would leave the other's CRC wrong.
TEST_F(VpkRunTest, LeavesAVersionByteThatIsAlsoAnotherEntrysByte) {
    VpkTestSet set;
    set.entries = {{"a.vtf", VtfFile(5, 100), false, 0, 0},
                   {"b.vtf", VtfFile(5, 100), false, 0, 0},
                   {"c.vtf", VtfFile(5, 100), false, 0, 0}};
    test::WriteVpk(tree, Name, set);
    Bytes directory = tree.ReadFile(Name);
    const VpkDirectory parsed = *ParseVpkDirectory(directory, directory.size()).directory;
    // b.vtf's data pointed at a.vtf's.
    const auto b = std::find_if(parsed.entries.begin(), parsed.entries.end(),
                                [](const VpkEntry& entry) { return entry.path == "b.vtf"; });
    std::fill_n(directory.begin() + static_cast<std::ptrdiff_t>(b->crcOffset + 8), 4, std::byte{0});
    tree.WriteFile(Name, directory);
    ASSERT_EQ(test::VpkProblems(tree, Name), std::vector<std::string>{});
    const auto before = Files();

    Recorder recorder;
    Run(recorder);
    const std::string reason = ": its bytes are also those of another entry of the VPK";
    EXPECT_EQ(recorder.skipped,
              (std::vector<std::string>{Inner("a.vtf") + reason, Inner("b.vtf") + reason}));
    EXPECT_EQ(recorder.hexed, std::vector<std::string>{Inner("c.vtf")});
    EXPECT_EQ(test::VpkProblems(tree, Name), std::vector<std::string>{});
    EXPECT_EQ(test::VpkEntryBytes(tree, Name, "a.vtf"), VtfFile(5, 100));
}

TEST_F(VpkRunTest, FinishesWhatARunStoppedBetweenTheArchiveAndTheDirectoryLeft) {
    for (const std::uint32_t version : {1U, 2U}) {
        SCOPED_TRACE("version " + std::to_string(version));
        test::WriteVpk(tree, Name, Set(version));
        // The archive's byte written, the directory not yet swapped.
        Bytes archive = tree.ReadFile("pak01_000.vpk");
        const Bytes signature = test::BytesOf("VTF");
        const auto first = std::search(archive.begin(), archive.end(), signature.begin(),
                                       signature.end());  // a.vtf's, whole in this archive
        ASSERT_NE(first, archive.end());
        first[8] = std::byte{4};
        tree.WriteFile("pak01_000.vpk", archive);
        ASSERT_FALSE(test::VpkProblems(tree, Name).empty());

        Recorder recorder;
        Run(recorder);
        EXPECT_EQ(recorder.hexed.front(), Inner("materials/a.vtf"));
        EXPECT_EQ(recorder.hexed.size(), 4U);
        EXPECT_EQ(test::VpkProblems(tree, Name), std::vector<std::string>{});
    }
}

// The swap of the directory refused as another program's change: the bytes
// already written to the archives are put back, and the directory is theirs.
TEST_F(VpkRunTest, ARefusedSwapPutsTheArchivesBytesBack) {
    VpkTestSet set = Set(2);
    set.entries.push_back({"materials/sky.vtf", CubeMap(), false, 0, 0});
    test::WriteVpk(tree, Name, set);
    const auto before = Files();
    test::RefusedSwap refusing;
    Recorder recorder;
    const RunSummary totals = Run(refusing, recorder);
    EXPECT_EQ(recorder.failed,
              std::vector<std::string>{
                  "Another program changed file \"" + ToUtf8(tree.PathOf(Name)) + "\": " +
                  FileFailure({}, {}, platform::Reason::ModifiedDuringChange).ReasonText()});
    EXPECT_TRUE(recorder.hexed.empty());
    EXPECT_EQ(totals.failed, 1);
    EXPECT_EQ(Files(), before) << "nothing of the run is left";
}

TEST_F(VpkRunTest, AnArchiveHeldByAnotherProgramIsAFailureAndNothingChanges) {
    test::WriteVpk(tree, Name, Set(1));
    const auto before = Files();
    {
        test::ExclusiveHold hold(tree.At("pak01_001.vpk"));
        Recorder recorder;
        Run(recorder);
        ASSERT_EQ(recorder.failed.size(), 1U)
            << "one row for the archive, not one for each of c.vtf and old.vtf";
        EXPECT_NE(recorder.failed[0].find("pak01_001.vpk"), std::string::npos)
            << recorder.failed[0];
        EXPECT_EQ(recorder.hexed.size(), 3U) << "the other archive's textures are lowered";
    }
    EXPECT_NE(Files(), before);
    EXPECT_EQ(test::VpkProblems(tree, Name), std::vector<std::string>{});
    EXPECT_EQ(tree.ReadFile("pak01_001.vpk"), before.at("pak01_001.vpk"));
}

TEST_F(VpkRunTest, FolderRunsTakeArchivesOnlyWhenAsked) {
    test::WriteVpk(tree, Name, Set(1));
    tree.WriteFile("loose.vtf", VtfFile(5));
    // A numbered archive is reached through its directory file, never opened
    // on its own: one that a game holds is no failure of the run.
    tree.WriteFile("other_000.vpk", test::BytesOf("an archive's data"));
    test::ExclusiveHold held(tree.At("other_000.vpk"));
    for (const bool archives : {false, true}) {
        Recorder recorder;
        RunSummary totals;
        RunOptions options;
        options.mode = PatchMode::DryRun;
        options.archives = archives;
        RunFolder(platform::NativeFileSystem(), tree.RootPath(), options, recorder, totals);
        // The numbered archives are no VPK directories: left alone, not counted.
        EXPECT_EQ(totals.HexedCount, archives ? 5 : 1) << archives;
        EXPECT_EQ(totals.checked, archives ? 6 : 1) << archives;
        EXPECT_TRUE(recorder.skipped.empty());
        EXPECT_TRUE(recorder.failed.empty()) << recorder.failed.front();
    }
    // A VPK named on its own is the request to change it.
    Recorder recorder;
    RunSummary totals;
    const std::vector<PathString> paths{tree.PathOf(Name)};
    RunTargets(platform::NativeFileSystem(), LookUpTargets(platform::NativeFileSystem(), paths), {},
               recorder, totals);
    EXPECT_EQ(totals.HexedCount, 4);
}

}  // namespace
}  // namespace ostrevel
