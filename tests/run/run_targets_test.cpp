#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "patcher/run/run_targets.h"
#include "support/temp_tree.h"

namespace ostrevel {
namespace {

using test::TempTree;
using test::VtfFile;

// Everything a run says, in the order it says it.
class Recorder final : public RunObserver {
public:
    void OnTarget(const Target& target) override {
        said.push_back("target " + ToUtf8(target.path));
    }
    void OnHexed(const RunItem& item) override {
        said.push_back("hexed " + ToUtf8(item.Display()));
    }
    void OnSkipped(const RunItem& item, const std::string& reason) override {
        said.push_back("skipped " + ToUtf8(item.Display()) + ": " + reason);
    }
    void OnFailed(const FileFailure& failure) override {
        said.push_back(std::string(failure.kind == FailureKind::Folder ? "folder " : "failed ") +
                       ToUtf8(failure.path));
    }
    bool StopRequested() override { return stopAfterTargets >= 0 && targets() > stopAfterTargets; }

    int targets() const {
        int count = 0;
        for (const std::string& line : said) {
            count += line.rfind("target ", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    std::vector<std::string> said;
    int stopAfterTargets = -1;
};

class Targets : public ::testing::Test {
protected:
    void SetUp() override {
        tree.WriteFile("folder/in.vtf", VtfFile(5));
        tree.WriteFile("loose.VTF", VtfFile(5));
        tree.WriteFile("notes.txt", test::BytesOf("not a texture"));
    }
    std::string P(const char* relative) { return ToUtf8(tree.PathOf(relative)); }
    TempTree tree;
};

TEST_F(Targets, EachPathIsLookedAtOnceAndNamedByWhatItIs) {
    struct Case {
        const char* path;
        TargetKind kind;
        bool file;
    };
    const Case cases[] = {
        {"folder", TargetKind::Folder, false},
        {"loose.VTF", TargetKind::Texture, true},
        {"notes.txt", TargetKind::NotATexture, true},
        {"gone", TargetKind::NotFound, false},
        {"gone.vtf", TargetKind::NotFound, true},
        {"notes.txt/under.vtf", TargetKind::NotFound, true},
    };
    for (const Case& testCase : cases) {
        const std::vector<PathString> paths{tree.PathOf(testCase.path)};
        const std::vector<Target> targets = LookUpTargets(platform::NativeFileSystem(), paths);
        ASSERT_EQ(targets.size(), 1U);
        EXPECT_EQ(targets[0].path, paths[0]);
        EXPECT_EQ(targets[0].kind, testCase.kind) << testCase.path;
        EXPECT_EQ(IsFileTarget(targets[0]), testCase.file) << testCase.path;
        EXPECT_EQ(static_cast<bool>(targets[0].error), testCase.kind == TargetKind::NotFound)
            << testCase.path;
    }
}

TEST_F(Targets, RunsEachInOrderAndTellsTheObserverBeforeEach) {
    const std::vector<PathString> paths{tree.PathOf("loose.VTF"), tree.PathOf("gone"),
                                        tree.PathOf("notes.txt"), tree.PathOf("folder")};
    for (const unsigned workers : {1U, 4U}) {
        tree.WriteFile("folder/in.vtf", VtfFile(5));
        tree.WriteFile("loose.VTF", VtfFile(5));
        Recorder recorder;
        RunSummary totals;
        RunOptions options;
        options.workerCount = workers;
        RunTargets(platform::NativeFileSystem(), LookUpTargets(platform::NativeFileSystem(), paths),
                   options, recorder, totals);
        EXPECT_EQ(recorder.said, (std::vector<std::string>{
                                     "target " + P("loose.VTF"),
                                     "hexed " + P("loose.VTF"),
                                     "target " + P("gone"),
                                     "target " + P("notes.txt"),
                                     "skipped " + P("notes.txt") + ": not a .vtf file",
                                     "target " + P("folder"),
                                     "hexed " + P("folder/in.vtf"),
                                 }))
            << workers << " workers";
        EXPECT_EQ(totals.HexedCount, 2);
        EXPECT_EQ(totals.skipped, 1);
        EXPECT_EQ(tree.ReadFile("loose.VTF"), VtfFile(4));
    }
}

TEST_F(Targets, AStopRequestStartsNoFurtherTarget) {
    const std::vector<PathString> paths{tree.PathOf("loose.VTF"), tree.PathOf("folder")};
    Recorder recorder;
    recorder.stopAfterTargets = 0;
    RunSummary totals;
    RunTargets(platform::NativeFileSystem(), LookUpTargets(platform::NativeFileSystem(), paths), {},
               recorder, totals);
    EXPECT_EQ(recorder.said, std::vector<std::string>{"target " + P("loose.VTF")})
        << "the file in hand is not started after the stop either";
    EXPECT_EQ(tree.ReadFile("loose.VTF"), VtfFile(5));
    EXPECT_EQ(tree.ReadFile("folder/in.vtf"), VtfFile(5));
}

#ifndef _WIN32
// A folder on the way that this user may not enter: the system will not say
// whether the path exists, so that is not "not found" but a failure with the
// system's reason; a texture's name is still taken as a texture, which its
// open then reports.
TEST_F(Targets, APathTheSystemWillNotLookAtIsUnreadableWithItsReason) {
    tree.WriteFile("closed/inner/x.vtf", VtfFile(5));
    using std::filesystem::perms;
    std::filesystem::permissions(tree.At("closed"), perms::none);
    struct Restore {
        TempTree& tree;
        ~Restore() { std::filesystem::permissions(tree.At("closed"), perms::owner_all); }
    } restore{tree};
    std::error_code probe;
    if (std::filesystem::exists(tree.At("closed/inner"), probe)) {
        if (std::getenv("OSTREVEL_REQUIRE_UNPRIVILEGED") != nullptr) {
            FAIL() << "folder permissions are not enforced";
        }
        GTEST_SKIP() << "folder permissions are not enforced for this user";
    }
    const std::vector<PathString> paths{tree.PathOf("closed/inner"),
                                        tree.PathOf("closed/inner/x.vtf")};
    const std::vector<Target> targets = LookUpTargets(platform::NativeFileSystem(), paths);
    ASSERT_EQ(targets.size(), 2U);
    EXPECT_EQ(targets[0].kind, TargetKind::Unreadable);
    EXPECT_EQ(targets[0].error, std::errc::permission_denied);
    EXPECT_EQ(targets[1].kind, TargetKind::Texture);

    Recorder recorder;
    RunSummary totals;
    RunTargets(platform::NativeFileSystem(), targets, {}, recorder, totals);
    EXPECT_EQ(recorder.said, (std::vector<std::string>{
                                 "target " + P("closed/inner"),
                                 "folder " + P("closed/inner"),
                                 "target " + P("closed/inner/x.vtf"),
                                 "failed " + P("closed/inner/x.vtf"),
                             }));
    EXPECT_EQ(totals.unreadableFolders, 1);
    EXPECT_EQ(totals.failed, 1);
}
#endif

}  // namespace
}  // namespace ostrevel
