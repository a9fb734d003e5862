#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "archive_test_support.h"
#include "patcher/run/folder_run.h"
#include "patcher/run/run_targets.h"
#include "patcher/vpk/vpk_directory.h"
#include "support/file_holds.h"
#include "support/forwarding_file_system.h"
#include "support/refused_swap.h"
#include "support/temp_tree.h"
#include "vpk/vpk_test_writer.h"
#include "vtf/vtf_74_reader.h"
#include "vtf/vtf_test_writer.h"

namespace ostrevel {
namespace {

using test::ArchiveRecorder;
using test::Bytes;
using test::TempTree;
using test::VpkTestEntry;
using test::VpkTestSet;

class VpkRunTest : public ::testing::Test {
protected:
    static constexpr const char* Name = "pak01_dir.vpk";

    // Every place the bytes a relabel changes can live: an archive (from its
    // first byte, or after preload bytes that stop short of them), the
    // preload bytes in the tree (all of them, or the version byte alone, the
    // flags in the archive), the directory file's own data; a second
    // archive; and what is left alone: a texture at 7.4, a material.
    VpkTestSet Set(std::uint32_t version) const {
        VpkTestSet set;
        set.version = version;
        set.chunkSize = 64;  // entries across chunks
        set.entries = {
            {"materials/a.vtf", test::SrgbTexture(), false, 0, 0},
            {"materials/b.vtf", test::PlainTexture(2), false, 0, 4},
            {"materials/c.vtf", test::SrgbTexture(), false, 1, 16},
            {"materials/d.vtf", test::PlainTexture(3), true, 0, 0},
            {"materials/e.vtf", test::SrgbTexture(), false, 1, 200},
            {"materials/old.vtf", test::LoweredLoose(test::PlainTexture(4)), false, 1, 0},
            {"materials/e.vmt", test::BytesOf("\"UnlitGeneric\" {}"), false, 0, 0},
        };
        return set;
    }

    RunSummary Run(platform::FileSystem& fileSystem, ArchiveRecorder& recorder,
                   PatchMode mode = PatchMode::Write, const char* name = Name) {
        return test::RunNamedArchive(fileSystem, tree.PathOf(name), mode, recorder);
    }
    RunSummary Run(ArchiveRecorder& recorder, PatchMode mode = PatchMode::Write,
                   const char* name = Name) {
        return Run(platform::NativeFileSystem(), recorder, mode, name);
    }

    std::string Inner(const std::string& path, const char* name = Name) const {
        return ToUtf8(tree.PathOf(name)) + ":" + path;
    }

    // Each entry of the set on disk as the 7.4 engine reader and the tests'
    // reader of VPKs see it: textures lowered as the loose file is, every
    // other entry as it was, every checksum right.
    void ExpectLowered(const VpkTestSet& set, const char* name = Name) {
        EXPECT_EQ(test::VpkProblems(tree, name), std::vector<std::string>{});
        for (const VpkTestEntry& entry : set.entries) {
            const Bytes now = test::VpkEntryBytes(tree, name, entry.path);
            if (!entry.path.ends_with(".vtf")) {
                EXPECT_EQ(now, entry.data) << entry.path;
                continue;
            }
            const bool lowered = static_cast<unsigned>(entry.data[8]) > 4;
            EXPECT_EQ(now, lowered ? test::LoweredLoose(entry.data) : entry.data) << entry.path;
            const test::Read74Result read = test::Read74(now);
            EXPECT_TRUE(read.loaded) << entry.path << ": " << read.refusal;
        }
    }

    TempTree tree;
};

TEST_F(VpkRunTest, LowersEveryTextureWhereItsBytesLiveAndKeepsEveryChecksum) {
    for (const std::uint32_t version : {1U, 2U}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const VpkTestSet set = Set(version);
        test::WriteVpk(tree, Name, set);
        const Bytes archive0 = tree.ReadFile("pak01_000.vpk");

        ArchiveRecorder recorder;
        const RunSummary totals = Run(recorder);
        EXPECT_EQ(recorder.Said(), (std::vector<std::string>{
                                       "hexed " + Inner("materials/a.vtf"),
                                       "hexed " + Inner("materials/b.vtf"),
                                       "hexed " + Inner("materials/c.vtf"),
                                       "hexed " + Inner("materials/d.vtf"),
                                       "hexed " + Inner("materials/e.vtf"),
                                   }));
        EXPECT_EQ(totals.checked, 6) << "every texture is counted as checked, the material not";
        ExpectLowered(set);
        // In archive 0 only the header bytes of a.vtf and b.vtf changed, in
        // place: nothing added.
        const Bytes after = tree.ReadFile("pak01_000.vpk");
        ASSERT_EQ(after.size(), archive0.size());
        const auto changed =
            std::count_if(after.begin(), after.end(),
                          [&, i = 0U](std::byte byte) mutable { return byte != archive0[i++]; });
        EXPECT_GE(changed, 2);
        EXPECT_LE(changed, 8);

        ArchiveRecorder again;
        EXPECT_EQ(Run(again).HexedCount, 0) << "a second run finds nothing to do";
        EXPECT_EQ(again.Said(), std::vector<std::string>{});
    }
}

TEST_F(VpkRunTest, ADryRunPredictsTheRunAndWritesNothing) {
    for (const std::uint32_t version : {1U, 2U}) {
        VpkTestSet set = Set(version);
        set.entries.push_back({"materials/sky.vtf", test::CubeMapTexture(), false, 1, 0});
        test::WriteVpk(tree, Name, set);
        const auto before = test::FilesIn(tree);
        ArchiveRecorder dry;
        const RunSummary predicted = Run(dry, PatchMode::DryRun);
        EXPECT_EQ(test::FilesIn(tree), before);
        ArchiveRecorder real;
        const RunSummary done = Run(real);
        EXPECT_EQ(dry.Said(), real.Said());
        EXPECT_EQ(predicted.unusedArchiveBytes, done.unusedArchiveBytes);
        EXPECT_EQ(real.hexed.size(), 6U);
    }
}

// A texture written anew (a conversion, or a relabel whose bytes lie in two
// files of the set) is added after what the last archive holds, its entry
// pointed there; the old bytes stay where they were, unused, and are counted.
TEST_F(VpkRunTest, WritesTexturesAnewAfterWhatTheLastArchiveHolds) {
    const Bytes cube = test::CubeMapTexture();
    const Bytes split = test::SrgbTexture();  // version byte in the tree, flags in the archive
    for (const std::uint32_t version : {1U, 2U}) {
        SCOPED_TRACE("version " + std::to_string(version));
        VpkTestSet set;
        set.version = version;
        set.chunkSize = 1000;
        set.entries = {{"materials/sky.vtf", cube, false, 0, 16},
                       {"materials/split.vtf", split, false, 0, 12},
                       {"materials/a.vtf", test::PlainTexture(), false, 1, 0}};
        test::WriteVpk(tree, Name, set);
        const auto before = test::FilesIn(tree);

        ArchiveRecorder recorder;
        const RunSummary totals = Run(recorder);
        EXPECT_EQ(recorder.hexed, (std::vector<std::string>{Inner("materials/sky.vtf"),
                                                            Inner("materials/split.vtf"),
                                                            Inner("materials/a.vtf")}));
        EXPECT_EQ(totals.unusedArchiveBytes, cube.size() + split.size());
        ExpectLowered(set);
        EXPECT_EQ(tree.ReadFile("pak01_000.vpk"), before.at("pak01_000.vpk"))
            << "the old bytes stay where they were, unused";
        const Bytes last = tree.ReadFile("pak01_001.vpk");
        const Bytes added = test::LoweredLoose(cube);
        ASSERT_EQ(last.size(), before.at("pak01_001.vpk").size() + added.size() + split.size());

        ArchiveRecorder again;
        EXPECT_EQ(Run(again).HexedCount, 0);
    }
}

// A VPK that holds its data itself: the textures written anew go after that
// data, in the directory file written anew, by way of a file with no name.
TEST_F(VpkRunTest, WritesTexturesAnewInsideASingleFileVpk) {
    for (const std::uint32_t version : {1U, 2U}) {
        SCOPED_TRACE("version " + std::to_string(version));
        VpkTestSet set;
        set.version = version;
        set.entries = {{"materials/sky.vtf", test::CubeMapTexture(), true, 0, 16},
                       {"materials/a.vtf", test::SrgbTexture(), true, 0, 0},
                       {"materials/b.vmt", test::BytesOf("\"UnlitGeneric\" {}"), true, 0, 0}};
        test::WriteVpk(tree, "single.vpk", set);
        ArchiveRecorder recorder;
        const RunSummary totals = Run(recorder, PatchMode::Write, "single.vpk");
        EXPECT_EQ(recorder.hexed.size(), 2U);
        EXPECT_EQ(totals.unusedArchiveBytes, set.entries[0].data.size());
        ExpectLowered(set, "single.vpk");
        EXPECT_EQ(test::NamesIn(tree.Root()), std::vector<PathString>{OSTREVEL_PATH("single.vpk")})
            << "nothing left beside it";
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
    set.entries = {{"materials/a.vtf", test::PlainTexture(), false, 0, 0},
                   {"materials/broken.vtf", test::WriteTestVtf(damaged), false, 0, 0}};
    test::WriteVpk(tree, Name, set);
    const Bytes archive = tree.ReadFile("pak01_000.vpk");

    ArchiveRecorder recorder;
    const RunSummary totals = Run(recorder);
    ASSERT_EQ(recorder.skipped.size(), 1U);
    EXPECT_EQ(recorder.skipped.front().rfind(Inner("materials/broken.vtf") + ": ", 0), 0U)
        << recorder.skipped.front();
    EXPECT_EQ(recorder.hexed, std::vector<std::string>{Inner("materials/a.vtf")});
    EXPECT_EQ(totals.unusedArchiveBytes, 0U);
    EXPECT_EQ(tree.ReadFile("pak01_000.vpk").size(), archive.size());
    EXPECT_EQ(test::VpkProblems(tree, Name), std::vector<std::string>{});
}

// A run killed between the archives and the swap of the directory leaves
// textures lowered in an archive, their version byte and flags written in
// one piece, whose CRC is that of their bytes before. The next run tells
// them from damage and finishes the directory; damage it leaves as it is.
TEST_F(VpkRunTest, FinishesWhatAKilledRunLeftAndLeavesDamageAlone) {
    for (const std::uint32_t version : {1U, 2U}) {
        SCOPED_TRACE("version " + std::to_string(version));
        VpkTestSet set;
        set.version = version;
        set.chunkSize = 64;
        set.entries = {{"materials/a.vtf", test::SrgbTexture(), false, 0, 0},
                       {"materials/b.vtf", test::PlainTexture(), false, 0, 0},
                       {"materials/damaged.vtf", test::PlainTexture(5), false, 0, 0}};
        test::WriteVpk(tree, Name, set);
        Bytes archive = tree.ReadFile("pak01_000.vpk");
        // a.vtf and b.vtf as the killed run left them; damaged.vtf at 7.4 but
        // another byte changed too, as no run of ours changes it.
        std::size_t at = 0;
        for (const VpkTestEntry& entry : set.entries) {
            Bytes lowered = test::LoweredLoose(entry.data);
            if (entry.path == "materials/damaged.vtf") {
                lowered[40] ^= std::byte{1};
            }
            std::copy(lowered.begin(), lowered.end(),
                      archive.begin() + static_cast<std::ptrdiff_t>(at));
            at += entry.data.size();
        }
        tree.WriteFile("pak01_000.vpk", archive);

        ArchiveRecorder recorder;
        Run(recorder);
        EXPECT_EQ(recorder.hexed,
                  (std::vector<std::string>{Inner("materials/a.vtf"), Inner("materials/b.vtf")}));
        const std::vector<std::string> problems = test::VpkProblems(tree, Name);
        ASSERT_FALSE(problems.empty()) << "the damage stays visible";
        for (const std::string& problem : problems) {
            EXPECT_EQ(problem.find("a.vtf"), std::string::npos) << problem;
            EXPECT_EQ(problem.find("b.vtf"), std::string::npos) << problem;
        }
        EXPECT_EQ(test::VpkEntryBytes(tree, Name, "materials/a.vtf"),
                  test::LoweredLoose(set.entries[0].data));
    }
}

// The swap of the directory refused as another program's change: the bytes
// already written to the archives are put back, and the directory is theirs.
TEST_F(VpkRunTest, ARefusedSwapPutsTheArchivesBytesBack) {
    VpkTestSet set = Set(2);
    set.entries.push_back({"materials/sky.vtf", test::CubeMapTexture(), false, 0, 0});
    test::WriteVpk(tree, Name, set);
    const auto before = test::FilesIn(tree);
    test::RefusedSwap refusing;
    ArchiveRecorder recorder;
    const RunSummary totals = Run(refusing, recorder);
    EXPECT_EQ(recorder.failed,
              std::vector<std::string>{
                  "Another program changed file \"" + ToUtf8(tree.PathOf(Name)) + "\": " +
                  FileFailure({}, {}, platform::Reason::ModifiedDuringChange).ReasonText()});
    EXPECT_TRUE(recorder.hexed.empty());
    EXPECT_EQ(totals.failed, 1);
    EXPECT_EQ(test::FilesIn(tree), before) << "nothing of the run is left";
}

// A stop asked for while an archive is written: the texture in hand is
// finished, no other begins, and all that was written is put back; the run
// counts nothing as lowered. Between textures written anew, and between
// textures lowered where they lie.
TEST_F(VpkRunTest, AStopWhileAnArchiveIsWrittenPutsBackWhatWasWritten) {
    // The stop comes with the first byte written to an archive.
    struct StopAtFirstWrite final : test::ForwardingFileSystem {
        class Writes final : public test::ForwardingOpenFile {
        public:
            Writes(std::unique_ptr<platform::OpenFile> inner, ArchiveRecorder& recorder)
                : ForwardingOpenFile(std::move(inner)), recorder_(recorder) {}
            platform::InPlaceResult WriteInPlace(std::uint64_t offset,
                                                 std::span<const std::byte> data) override {
                recorder_.stop = true;
                return inner_->WriteInPlace(offset, data);
            }

        private:
            ArchiveRecorder& recorder_;
        };
        explicit StopAtFirstWrite(ArchiveRecorder& recorder) : recorder_(recorder) {}
        std::unique_ptr<platform::OpenFile> WrapOpened(
            std::unique_ptr<platform::OpenFile> file) override {
            return std::make_unique<Writes>(std::move(file), recorder_);
        }
        ArchiveRecorder& recorder_;
    };
    const std::vector<std::pair<const char*, std::vector<VpkTestEntry>>> cases = {
        {"written anew",
         {{"materials/a.vtf", test::PlainTexture(), false, 0, 0},
          {"materials/sky1.vtf", test::CubeMapTexture(), false, 0, 0},
          {"materials/sky2.vtf", test::CubeMapTexture(), false, 0, 0}}},
        {"lowered where they lie",
         {{"materials/a.vtf", test::PlainTexture(1), false, 0, 0},
          {"materials/b.vtf", test::SrgbTexture(), false, 0, 0},
          {"materials/c.vtf", test::PlainTexture(3), false, 0, 0}}},
    };
    for (const auto& [name, entries] : cases) {
        SCOPED_TRACE(name);
        VpkTestSet set;
        set.entries = entries;
        test::WriteVpk(tree, Name, set);
        const auto before = test::FilesIn(tree);
        ArchiveRecorder recorder;
        StopAtFirstWrite stopping(recorder);
        const RunSummary totals = Run(stopping, recorder);
        EXPECT_TRUE(recorder.stop);
        EXPECT_EQ(recorder.Said(), std::vector<std::string>{});
        EXPECT_EQ(totals.HexedCount, 0);
        EXPECT_EQ(test::FilesIn(tree), before);
    }
}

TEST_F(VpkRunTest, AnArchiveHeldByAnotherProgramIsOneFailureAndTheRestIsLowered) {
    const VpkTestSet set = Set(1);
    test::WriteVpk(tree, Name, set);
    const auto before = test::FilesIn(tree);
    {
        test::ExclusiveHold hold(tree.At("pak01_001.vpk"));
        ArchiveRecorder recorder;
        Run(recorder);
        ASSERT_EQ(recorder.failed.size(), 1U)
            << "one row for the archive, not one for each texture in it";
        EXPECT_EQ(recorder.failed[0].rfind(
                      "Unable to open file \"" + ToUtf8(tree.PathOf("pak01_001.vpk")) + "\": ", 0),
                  0U)
            << recorder.failed[0];
        EXPECT_EQ(recorder.hexed.size(), 3U) << "the other archive's textures are lowered";
    }
    EXPECT_EQ(test::VpkProblems(tree, Name), std::vector<std::string>{});
    EXPECT_EQ(tree.ReadFile("pak01_001.vpk"), before.at("pak01_001.vpk"));
}

TEST_F(VpkRunTest, FolderRunsTakeArchivesOnlyWhenAsked) {
    test::WriteVpk(tree, Name, Set(1));
    tree.WriteFile("loose.vtf", test::PlainTexture());
    // A numbered archive is reached through its directory file, never opened
    // on its own: one that a game holds is no failure of the run.
    tree.WriteFile("other_000.vpk", test::BytesOf("an archive's data"));
    tree.WriteFile("other_1000.vpk", test::BytesOf("an archive's data"));
    test::ExclusiveHold held(tree.At("other_000.vpk"));
    for (const bool archives : {false, true}) {
        ArchiveRecorder recorder;
        RunSummary totals;
        RunOptions options;
        options.mode = PatchMode::DryRun;
        options.archives = archives;
        RunFolder(platform::NativeFileSystem(), tree.RootPath(), options, recorder, totals);
        EXPECT_EQ(totals.HexedCount, archives ? 6 : 1) << archives;
        EXPECT_EQ(totals.archivesNotSearched, archives ? 0 : 1) << archives;
        EXPECT_EQ(recorder.skipped, std::vector<std::string>{});
        EXPECT_EQ(recorder.failed, std::vector<std::string>{});
    }
    // A VPK named on its own is the request to change it.
    ArchiveRecorder recorder;
    RunSummary totals;
    const std::vector<PathString> paths{tree.PathOf(Name)};
    RunTargets(platform::NativeFileSystem(), LookUpTargets(platform::NativeFileSystem(), paths), {},
               recorder, totals);
    EXPECT_EQ(totals.HexedCount, 5);
}

}  // namespace
}  // namespace ostrevel
