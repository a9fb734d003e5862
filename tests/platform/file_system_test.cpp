#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "patcher/run/patch_file.h"
#include "support/file_holds.h"
#include "support/collect_search.h"
#include "support/patch_path.h"
#include "support/temp_tree.h"

namespace ostrevel {
namespace {

using test::TempTree;
using test::VtfFile;

// The message of the open failure, and the reason beside it.
std::string OpenErrorOf(const PathString& path) {
    const PatchOutcome outcome = HexFile(platform::NativeFileSystem(), path, PatchMode::Write);
    if (outcome.result != PatchResult::Failed || outcome.failure.kind != FailureKind::Open) {
        return "no open failure";
    }
    return outcome.failure.Message() + ": " + outcome.failure.ReasonText();
}

std::string Reason(std::error_code error) {
    return platform::DescribeError(error);
}

TEST(NativeFileSystem, AFileHeldByAnotherProgramFailsToOpen) {
    TempTree tree;
    tree.WriteFile("held.vtf", VtfFile(5));
    {
        test::ExclusiveHold hold(tree.At("held.vtf"));
        EXPECT_EQ(OpenErrorOf(tree.PathOf("held.vtf")), "Unable to open file \"" +
                                                            ToUtf8(tree.PathOf("held.vtf")) +
                                                            "\": in use by another program");
    }
    EXPECT_EQ(tree.ReadFile("held.vtf"), VtfFile(5));
    EXPECT_TRUE(Hexed(tree.PathOf("held.vtf"))) << "released, it opens again";
}

TEST(NativeFileSystem, AReadOnlyFileFailsToOpen) {
    OSTREVEL_REQUIRE_ENFORCED_PERMISSIONS();
    TempTree tree;
    tree.WriteFile("locked.vtf", VtfFile(5));
    test::MarkReadOnly(tree.At("locked.vtf"));
#ifdef _WIN32
    const std::string denied = Reason(platform::SystemError(ERROR_ACCESS_DENIED));
#else
    const std::string denied = Reason(std::make_error_code(std::errc::permission_denied));
#endif
    EXPECT_EQ(OpenErrorOf(tree.PathOf("locked.vtf")),
              "Unable to open file \"" + ToUtf8(tree.PathOf("locked.vtf")) + "\": " + denied);
    EXPECT_EQ(tree.ReadFile("locked.vtf"), VtfFile(5));
}

TEST(NativeFileSystem, FindsAndPatchesNamesOutsideAscii) {
    TempTree tree;
    // Latin, CJK and a character outside the Basic Multilingual Plane.
    const std::string folder =
        "d\xC3\xBC"
        "\xE6\x97\xA5\xE6\x9C\xAC";
    const std::string file = folder +
                             "/t\xC3\xA9"
                             "\xF0\x9F\x98\x80.vtf";
    tree.WriteFile(file, VtfFile(5));
    const std::vector<PathString> found = test::CollectSearch(tree.RootPath());
    ASSERT_EQ(found, std::vector<PathString>{tree.PathOf(file)});
    EXPECT_TRUE(Hexed(found.front()));
    EXPECT_EQ(tree.ReadFile(file)[8], std::byte{4});
}

#ifndef _WIN32
TEST(NativeFileSystem, PassesBytesThatAreNotUtf8Through) {
    TempTree tree;
    const std::string name = "\xFF\xFE.vtf";
    tree.WriteFile(name, VtfFile(5));
    const std::vector<PathString> found = test::CollectSearch(tree.RootPath());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(Hexed(found.front()));
    EXPECT_EQ(tree.ReadFile(name)[8], std::byte{4});
}
#endif

}  // namespace
}  // namespace ostrevel

namespace ostrevel {
namespace {

// Both ways of opening a batch, the system's own (io_uring on Linux) and one
// file after the other, must come to the same for every kind of file.
class FileOpenerTable : public ::testing::TestWithParam<bool> {
protected:
    std::unique_ptr<platform::FileOpener> Opener() {
        platform::FileSystem& fileSystem = platform::NativeFileSystem();
        return GetParam() ? fileSystem.CreateFileOpener()
                          : fileSystem.platform::FileSystem::CreateFileOpener();
    }
};

TEST_P(FileOpenerTable, OpensLocksAndReadsEachFileOfABatch) {
    TempTree tree;
    tree.WriteFile("full.vtf", VtfFile(5, 100));
    tree.WriteFile("short.vtf", VtfFile(5, 7));
    tree.WriteFile("held.vtf", VtfFile(5));
    const test::ExclusiveHold hold(tree.At("held.vtf"));
    const std::vector<PathString> paths = {tree.PathOf("full.vtf"), tree.PathOf("short.vtf"),
                                           tree.PathOf("held.vtf"), tree.PathOf("missing.vtf")};
    std::vector<std::array<std::byte, 64>> headers(paths.size());
    std::vector<platform::FileRef> files;
    for (const PathString& path : paths) {
        files.push_back(platform::FileRef::AtPath(path));
    }
    std::vector<platform::BatchedOpen> batch;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        batch.push_back({&files[i], headers[i], {}, {}});
    }
    const auto opener = Opener();
    opener->OpenAndRead(batch);

    EXPECT_EQ(batch[0].opened.status, platform::OpenStatus::Opened);
    EXPECT_EQ(batch[0].headerRead.bytes, 64u);
    EXPECT_TRUE(std::equal(headers[0].begin(), headers[0].end(), VtfFile(5, 100).begin()));
    EXPECT_EQ(batch[1].opened.status, platform::OpenStatus::Opened);
    EXPECT_EQ(batch[1].headerRead.bytes, 7u);
    EXPECT_EQ(batch[2].opened.status, platform::OpenStatus::Failed);
    EXPECT_TRUE(platform::IsInUse(batch[2].opened.error)) << batch[2].opened.error.message();
    EXPECT_EQ(batch[3].opened.status, platform::OpenStatus::Failed);
#ifdef _WIN32
    EXPECT_EQ(batch[3].opened.error, platform::SystemError(ERROR_FILE_NOT_FOUND));
#else
    EXPECT_EQ(batch[3].opened.error, std::errc::no_such_file_or_directory);
#endif

    // The opened file is held with no sharing until it is let go.
    EXPECT_EQ(OpenErrorOf(paths[0]).rfind("Unable to open file", 0), 0u);
    batch.clear();
    opener->FlushCloses();
    EXPECT_TRUE(Hexed(paths[0]));
}

INSTANTIATE_TEST_SUITE_P(Openers, FileOpenerTable, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "SystemOpener" : "OneByOne";
                         });

}  // namespace
}  // namespace ostrevel

namespace ostrevel {
namespace {

// A folder whose listing takes the system several reads: every entry comes
// once, with its kind, and the listing ends without an error.
TEST(NativeFileSystem, ListsAFolderLargerThanOneReadOfIt) {
    TempTree tree;
    std::set<PathString> files;
    const std::string padding(120, 'x');
    for (int i = 0; i < 1200; ++i) {
        const std::string name = padding + std::to_string(i) + ".vtf";
        tree.WriteFile("big/" + name, VtfFile(5));
        files.insert(FromUtf8(name));
    }
    tree.MakeFolder("big/sub");
    platform::FileSystem& fileSystem = platform::NativeFileSystem();
    platform::FolderOpening opened = fileSystem.ListFolder(tree.PathOf("big"));
    ASSERT_TRUE(opened.reader);

    std::set<PathString> listedFiles;
    std::vector<PathString> folders;
    platform::FolderEntry entry;
    while (opened.reader->Next(entry)) {
        if (entry.kind == platform::EntryKind::File) {
            EXPECT_TRUE(listedFiles.insert(entry.name).second) << "listed twice";
        } else if (entry.kind == platform::EntryKind::Folder) {
            folders.push_back(entry.name);
        }
    }
    EXPECT_FALSE(opened.reader->Error());
    EXPECT_EQ(listedFiles, files);
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<PathString>{OSTREVEL_PATH("."), OSTREVEL_PATH(".."),
                                                OSTREVEL_PATH("sub")}));
}

// Files and subfolders are opened by name in the folder the search holds
// open: a folder renamed away and replaced by another of the same name keeps
// leading to the files that were listed, never to the newcomer's.
TEST(NativeFileSystem, OpensByNameInTheFolderHeldOpen) {
    TempTree tree;
    tree.WriteFile("in/a.vtf", VtfFile(5));
    tree.WriteFile("in/sub/b.vtf", VtfFile(5));
    platform::FileSystem& fileSystem = platform::NativeFileSystem();
    platform::FolderOpening opened = fileSystem.ListFolder(tree.PathOf("in"));
    ASSERT_TRUE(opened.reader);
    const std::shared_ptr<const platform::OpenFolder> folder = opened.reader->Folder();
    ASSERT_TRUE(folder) << "this system lists only by path";

    std::filesystem::rename(tree.At("in"), tree.At("moved"));
    tree.WriteFile("in/a.vtf", VtfFile(6));
    tree.WriteFile("in/sub/b.vtf", VtfFile(6));

    platform::FileRef file = platform::FileRef::AtPath(tree.PathOf("in/a.vtf"));
    file.folder = folder;
    file.nameOffset = file.path.size() - 5;
    EXPECT_EQ(HexFile(fileSystem, file, {}).result, PatchResult::Hexed);
    EXPECT_EQ(tree.ReadFile("moved/a.vtf")[8], std::byte{4});
    EXPECT_EQ(tree.ReadFile("in/a.vtf"), VtfFile(6));

    const platform::FolderOpening sub =
        fileSystem.ListSubfolder(*folder, OSTREVEL_PATH("sub"), tree.PathOf("in/sub"));
    ASSERT_TRUE(sub.reader);
    EXPECT_EQ(sub.reader->Identity(),
              fileSystem.ListFolder(tree.PathOf("moved/sub")).reader->Identity());
}

}  // namespace
}  // namespace ostrevel
