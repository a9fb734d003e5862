/*
 * Runs RunFolder over real temporary trees and checks the totals, the calls its observer gets and
 * the bytes left on disk. Recorder collects what was hexed or failed and also answers whether to
 * stop, from state that its own callbacks update. The failure tests share a three-file tree whose
 * middle file can be held, so a stop or failure there has one file before it and one after it. The
 * rest covers a repeated run, files named like the run's own, and the wording of the status text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "patcher/run/folder_run.h"
#include "patcher/run/status_text.h"
#include "support/file_holds.h"
#include "support/temp_tree.h"

namespace ostrevel {
namespace {

using test::TempTree;
using test::VtfFile;

// A stop has two sources: a failure, which sets stopped for good when stopAtFailure is on, and a
// number of checked files. With the defaults neither applies.
class Recorder final : public RunObserver {
public:
    void OnHexed(const RunItem& item) override { hexed.push_back(item.Display()); }
    void OnFailed(const FileFailure& failure) override {
        failed.push_back(failure.Message());
        stopped = stopped || stopAtFailure;
    }
    // With stopAfter at 1 the answer turns true after one OnChecked, as 1 >= 1. A negative
    // stopAfter switches the count off, while 0 would ask for a stop before any file is checked.
    bool StopRequested() override { return stopped || (stopAfter >= 0 && checks >= stopAfter); }
    void OnChecked(const RunSummary&) override { ++checks; }

    std::vector<PathString> hexed;
    std::vector<std::string> failed;
    int checks = 0;
    int stopAfter = -1;
    bool stopAtFailure = false;
    bool stopped = false;
};

// Pre-order fixes the order across folders: first.vtf, then middle/held.vtf,
// then middle/last/last.vtf.
class FolderRunFailure : public ::testing::Test {
protected:
    void SetUp() override {
        tree.WriteFile("first.vtf", VtfFile(5));
        tree.WriteFile("middle/held.vtf", VtfFile(5));
        tree.WriteFile("middle/last/last.vtf", VtfFile(5));
    }
    TempTree tree;
};

// first.vtf is hexed, then held.vtf cannot be opened and OnFailed latches the stop, so checked
// ends at 2 and last.vtf keeps its bytes.
TEST_F(FolderRunFailure, AnObserverThatStopsAtAFailureEndsTheRunThere) {
    test::ExclusiveHold hold(tree.At("middle/held.vtf"));
    Recorder recorder;
    recorder.stopAtFailure = true;
    RunSummary totals;
    RunFolder(platform::NativeFileSystem(), tree.RootPath(), {}, recorder, totals);
    EXPECT_EQ(recorder.failed,
              std::vector<std::string>{"Unable to open file \"" +
                                       ToUtf8(tree.PathOf("middle/held.vtf")) + "\""});
    EXPECT_EQ(totals.checked, 2) << "the failing file is counted as checked";
    EXPECT_EQ(totals.failed, 1);
    // Byte 8 of a VTF header is the low byte of the minor version, which the run lowers to 4.
    EXPECT_EQ(tree.ReadFile("first.vtf")[8], std::byte{4}) << "earlier files keep their change";
    EXPECT_EQ(tree.ReadFile("middle/last/last.vtf"), VtfFile(5)) << "later files are not looked at";
    EXPECT_EQ(recorder.hexed, std::vector<PathString>{tree.PathOf("first.vtf")});
}

TEST_F(FolderRunFailure, ContinuesPastFailuresWhenAskedAndCountsThem) {
    test::ExclusiveHold hold(tree.At("middle/held.vtf"));
    Recorder recorder;
    RunSummary totals;
    RunFolder(platform::NativeFileSystem(), tree.RootPath(), {}, recorder, totals);
    EXPECT_EQ(totals.checked, 3);
    // The two files around the held one; the held file is checked and failed but not hexed.
    EXPECT_EQ(totals.HexedCount, 2);
    EXPECT_EQ(totals.failed, 1);
    EXPECT_EQ(recorder.failed,
              std::vector<std::string>{"Unable to open file \"" +
                                       ToUtf8(tree.PathOf("middle/held.vtf")) + "\""});
    EXPECT_EQ(tree.ReadFile("middle/last/last.vtf")[8], std::byte{4});
}

TEST_F(FolderRunFailure, AStopRequestEndsTheRunBetweenFiles) {
    Recorder recorder;
    recorder.stopAfter = 1;
    RunSummary totals;
    RunFolder(platform::NativeFileSystem(), tree.RootPath(), {}, recorder, totals);
    EXPECT_EQ(totals.checked, 1);
    // Nothing holds this file here, so its unchanged bytes come from the stop after first.vtf.
    EXPECT_EQ(tree.ReadFile("middle/held.vtf"), VtfFile(5));
}

TEST(FolderRun, CountsTheFilesChangedAndASecondRunChangesNone) {
    TempTree tree;
    tree.WriteFile("a.vtf", VtfFile(5));
    tree.WriteFile("one/b.vtf", VtfFile(5));
    tree.WriteFile("one/two/c.VTF", VtfFile(5));
    // This file, already at 4, and notes.vtf, which is no texture, match by name and count as
    // checked without being hexed: 5 checked, 3 hexed.
    tree.WriteFile("one/old.vtf", VtfFile(4));
    tree.WriteFile("one/notes.vtf", test::BytesOf("not a texture, but named like one"));

    // Both passes use the same tree, so the second meets the first one's output and expects 0. The
    // recorder and totals are new in each pass to keep the counts apart.
    for (const std::int64_t expected : {3, 0}) {
        Recorder recorder;
        RunSummary totals;
        RunFolder(platform::NativeFileSystem(), tree.RootPath(), {}, recorder, totals);
        EXPECT_EQ(totals.checked, 5);
        EXPECT_EQ(totals.HexedCount, expected);
    }
}

// Files that only look like what a run makes (the names of its temporaries
// and of an original it keeps, hours old, nobody holding them) are somebody
// else's: a run that writes leaves every one of them as it was.
TEST(FolderRun, LeavesFilesThatLookLikeItsOwn) {
    TempTree tree;
    const std::vector<std::string> lookalikes = {
        ".ostrevel-0123456789abcdef.tmp", "~ostrevel-0123456789abcdef.tmp",
        "a.vtf.ostrevel-original", "sub/.ostrevel-fedcba9876543210.tmp"};
    tree.WriteFile("a.vtf", VtfFile(5));
    tree.WriteFile("sub/b.vtf", VtfFile(5));
    const auto twoHoursAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    for (const std::string& name : lookalikes) {
        // The text includes the name, so content moved from one lookalike to another would show as
        // well.
        tree.WriteFile(name, test::BytesOf("a user's file: " + name));
        std::filesystem::last_write_time(tree.At(name), twoHoursAgo);
    }

    Recorder recorder;
    RunSummary totals;
    RunFolder(platform::NativeFileSystem(), tree.RootPath(), {}, recorder, totals);

    // Shows that the run did write; without that, untouched lookalikes would prove little.
    EXPECT_EQ(totals.HexedCount, 2);
    for (const std::string& name : lookalikes) {
        EXPECT_EQ(tree.ReadFile(name), test::BytesOf("a user's file: " + name)) << name;
    }
}

// "N files hexed" keeps its wording for every count; the words around it
// follow English plurals.
TEST(StatusText, NamesHowTheRunEndedAndEveryCountThatIsNotZero) {
    const struct {
        RunEnding ending;
        // The counts stand in the order hexed, skipped, failed, folders unreadable, not found, as
        // the row {3, 2, 1, 1, 1} shows.
        StatusCounts counts;
        const char* text;
    } cases[] = {
        {RunEnding::Finished, {1, 0, 0, 0, 0}, "Finished - 1 files hexed"},
        {RunEnding::Finished, {1234567, 0, 0, 0, 0}, "Finished - 1234567 files hexed"},
        {RunEnding::Finished, {0, 0, 1, 0, 0}, "Finished - 0 files hexed, 1 failed"},
        {RunEnding::Finished, {0, 0, 0, 2, 0}, "Finished - 0 files hexed, 2 folders unreadable"},
        {RunEnding::Finished,
         {3, 2, 1, 1, 1},
         "Finished - 3 files hexed, 2 skipped, 1 failed, 1 folder unreadable, 1 not found"},
        {RunEnding::Stopped, {4, 0, 0, 1, 0}, "Stopped - 4 files hexed, 1 folder unreadable"},
        // The head names the failure that ended the run.
        {RunEnding::StoppedByError,
         {1, 1, 1, 0, 0},
         "Stopped by an error - 1 files hexed, 1 skipped"},
        {RunEnding::DryRun, {0, 0, 0, 0, 0}, "Dry run - 0 files would be hexed"},
        {RunEnding::DryRun, {1, 0, 2, 0, 0}, "Dry run - 1 file would be hexed, 2 failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusText(c.ending, c.counts), c.text);
    }
    EXPECT_EQ(FilesChecked(1), "1 file checked");
    EXPECT_EQ(FilesChecked(0), "0 files checked");
}

}  // namespace
}  // namespace ostrevel
