// The native replacement on its own: a new file written beside the original
// takes its place in one step, on the file that was read, or not at all.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/case_name.h"
#include "platform/file_system.h"
#include "support/temp_tree.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ostrevel::test {
namespace {

// The native replacement on its own.
class NativeReplacement : public testing::Test {
protected:
    // Both handles travel together because Commit needs the original handed back to it, so a test
    // must keep it open until then. Either pointer may be null after a failed start.
    struct Started {
        std::unique_ptr<platform::OpenFile> original;
        platform::ReplacementStart replacement;
    };

    platform::FileSystem& fileSystem_ = platform::NativeFileSystem();
    TempTree tree_;
    const Bytes newContent_ = BytesOf("new content");

    // The original opened as a run opens it, and its replacement written.
    Started StartWith(const std::string& name) {
        // A failure is recorded with ADD_FAILURE since gtest's ASSERT macros cannot be used in a
        // function that returns a value. The caller then meets a null replacement.file, which its
        // own ASSERT_NE turns into a stop.
        Started started;
        const PathString path = tree_.PathOf(name);
        started.original = fileSystem_.OpenExclusive(platform::FileRef::AtPath(path)).file;
        if (started.original == nullptr) {
            ADD_FAILURE() << "cannot open " << name;
            return started;
        }
        started.replacement =
            fileSystem_.CreateReplacement(platform::FileRef::AtPath(path), *started.original);
        if (started.replacement.file != nullptr) {
            EXPECT_EQ(started.replacement.file->WriteAt(0, newContent_).bytes, newContent_.size());
        }
        return started;
    }
};

TEST_F(NativeReplacement, CommitSwapsInTheNewContent) {
    tree_.WriteFile("a.vtf", BytesOf("old"));
    Started started = StartWith("a.vtf");
    ASSERT_NE(started.replacement.file, nullptr);

    // Commit takes ownership of the original, so after this call the test holds no handle on it
    // and can read the name again.
    EXPECT_EQ(started.replacement.file->Commit(std::move(started.original)).status,
              platform::CommitStatus::Committed);

    EXPECT_EQ(tree_.ReadFile("a.vtf"), newContent_);
    // The whole folder is compared, not just the one name, so a temporary file left beside the
    // original would fail the test.
    EXPECT_EQ(NamesIn(tree_.Root()), std::vector<PathString>{OSTREVEL_PATH("a.vtf")});
}

TEST_F(NativeReplacement, DroppedWithoutCommitLeavesNothing) {
    tree_.WriteFile("a.vtf", BytesOf("old"));
    // Only the replacement is reset here. The original closes when the temporary Started dies at
    // the end of this statement, before the file is read back.
    StartWith("a.vtf").replacement.file.reset();

    EXPECT_EQ(tree_.ReadFile("a.vtf"), BytesOf("old"));
    EXPECT_EQ(NamesIn(tree_.Root()), std::vector<PathString>{OSTREVEL_PATH("a.vtf")});
}

TEST_F(NativeReplacement, NameTakenByAFolderMeanwhileIsLeftToIt) {
    tree_.WriteFile("a.vtf", BytesOf("old"));
    Started started = StartWith("a.vtf");
    ASSERT_NE(started.replacement.file, nullptr);
#ifdef _WIN32
    started.original.reset();  // a file held without sharing cannot be deleted
#endif
    // The name has to be free first: writing "a.vtf/inside" makes a folder called a.vtf where the
    // file was.
    std::filesystem::remove(tree_.At("a.vtf"));
    tree_.WriteFile("a.vtf/inside", BytesOf("x"));

    // Any status but Committed will do. On Windows the original was released above, so Commit
    // receives a null pointer there, while elsewhere it still gets the open file.
    EXPECT_NE(started.replacement.file->Commit(std::move(started.original)).status,
              platform::CommitStatus::Committed);
    // Dropped before the listing, so that the new file shows up there only if it is really left
    // behind.
    started.replacement.file.reset();

    EXPECT_EQ(NamesIn(tree_.Root()), std::vector<PathString>{OSTREVEL_PATH("a.vtf")});
    EXPECT_EQ(tree_.ReadFile("a.vtf/inside"), BytesOf("x"));
}

#ifdef _WIN32
TEST_F(NativeReplacement, KeepsAttributes) {
    tree_.WriteFile("a.vtf", BytesOf("old"));
    const PathString path = tree_.PathOf("a.vtf");
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    // Checks that the attribute took hold before the swap; otherwise the check after it would
    // prove nothing about keeping it.
    ASSERT_NE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << "not stored";
    Started started = StartWith("a.vtf");
    ASSERT_NE(started.replacement.file, nullptr);

    EXPECT_EQ(started.replacement.file->Commit(std::move(started.original)).status,
              platform::CommitStatus::Committed);

    EXPECT_NE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(tree_.ReadFile("a.vtf"), newContent_);
}
#else
TEST_F(NativeReplacement, KeepsPermissions) {
    tree_.WriteFile("a.vtf", BytesOf("old"));
    using std::filesystem::perms;
    // This is mode 0644, set explicitly so that the result does not depend on the umask of whoever
    // runs the tests.
    const perms mode =
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    std::filesystem::permissions(tree_.At("a.vtf"), mode);
    Started started = StartWith("a.vtf");
    ASSERT_NE(started.replacement.file, nullptr);

    EXPECT_EQ(started.replacement.file->Commit(std::move(started.original)).status,
              platform::CommitStatus::Committed);

    // Equality catches an added permission bit as well as a lost one.
    EXPECT_EQ(std::filesystem::status(tree_.At("a.vtf")).permissions(), mode);
}

// What somebody else does to the name between the read and the swap: the
// swap acts on the file read, in the folder read, or not at all, and touches
// nothing else.
struct NameChange {
    const char* name;
    // Runs after the new content is written and before Commit. The rows use lambdas without
    // captures, which convert to plain function pointers, so the tree comes in as an argument.
    void (*change)(const TempTree& tree);
    // What reading "in/a.vtf" gives after the commit, with links followed, so it may be the
    // content of a file elsewhere.
    Bytes (*expectedAtName)();
    platform::CommitStatus expected;
};

// The first two rows put a different file under the name, and the swap must refuse. In the last
// the file keeps its name inside its folder and only the path to the folder changes, so the swap
// goes through.
const NameChange NameChanges[] = {
    {"SwappedForALinkToAFileOutside",
     [](const TempTree& tree) {
         std::filesystem::remove(tree.At("in/a.vtf"));
         std::filesystem::create_symlink(tree.At("victim"), tree.At("in/a.vtf"));
     },
     [] { return BytesOf("victim"); }, platform::CommitStatus::ChangedByOthers},
    {"ReplacedByAnEditorsSave",
     [](const TempTree& tree) {
         tree.WriteFile("in/a.vtf.part", BytesOf("saved"));
         std::filesystem::rename(tree.At("in/a.vtf.part"), tree.At("in/a.vtf"));
     },
     [] { return BytesOf("saved"); }, platform::CommitStatus::ChangedByOthers},
    {"FolderSwappedForALink",
     [](const TempTree& tree) {
         // The folder that was read lives on as "moved", while "in/a.vtf" now leads to
         // "elsewhere/a.vtf". A swap that resolved the path again would overwrite that file.
         std::filesystem::rename(tree.At("in"), tree.At("moved"));
         std::filesystem::create_symlink(tree.At("elsewhere"), tree.At("in"));
     },
     [] { return BytesOf("elsewhere"); }, platform::CommitStatus::Committed},
};

// gtest finds this by argument-dependent lookup and prints the row's name instead of the raw bytes
// of the struct.
void PrintTo(const NameChange& testCase, std::ostream* out) {
    *out << testCase.name;
}

class SwapAfterNameChange : public testing::TestWithParam<NameChange> {};

TEST_P(SwapAfterNameChange, LeavesTheNameToWhoeverChangedIt) {
    TempTree tree;
    tree.WriteFile("in/a.vtf", BytesOf("old"));
    tree.WriteFile("victim", BytesOf("victim"));
    tree.WriteFile("elsewhere/a.vtf", BytesOf("elsewhere"));
    platform::FileSystem& fileSystem = platform::NativeFileSystem();
    // Found by the search, so that the swap works in the folder that was read.
    platform::FileRef file;
    {
        auto opened = fileSystem.ListFolder(tree.PathOf("in"));
        ASSERT_NE(opened.reader, nullptr);
        file.folder = opened.reader->Folder();
    }
    file.path = tree.PathOf("in/a.vtf");
    // "a.vtf" is five characters long, so the offset lands on its first letter, just past the last
    // separator.
    file.nameOffset = file.path.size() - 5;
    auto original = fileSystem.OpenExclusive(file).file;
    ASSERT_NE(original, nullptr);
    auto replacement = fileSystem.CreateReplacement(file, *original).file;
    ASSERT_NE(replacement, nullptr);
    ASSERT_EQ(replacement->WriteAt(0, BytesOf("converted")).bytes, 9u);

    GetParam().change(tree);

    EXPECT_EQ(replacement->Commit(std::move(original)).status, GetParam().expected);
    replacement.reset();
    EXPECT_EQ(tree.ReadFile("in/a.vtf"), GetParam().expectedAtName());
    // Stays the same only if nothing was written through the link that took the name.
    EXPECT_EQ(tree.ReadFile("victim"), BytesOf("victim"));
    EXPECT_EQ(tree.ReadFile("elsewhere/a.vtf"), BytesOf("elsewhere"));
    if (GetParam().expected == platform::CommitStatus::Committed) {
        // The commit landed in the folder that was read, found under its new name.
        EXPECT_EQ(tree.ReadFile("moved/a.vtf"), BytesOf("converted"));
    }
    // Looks for leftover temporary files by a part of their name. In the folder row "in" is a
    // link, so both turns list the same folder.
    for (const char* folder : {"in", "elsewhere"}) {
        for (const PathString& name : NamesIn(tree.At(folder))) {
            EXPECT_EQ(name.find(".ostrevel-"), PathString::npos) << folder << "/" << name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Races, SwapAfterNameChange, testing::ValuesIn(NameChanges),
                         CaseName<NameChange>);

#endif

}  // namespace
}  // namespace ostrevel::test
