// The swap on Windows when the calls that move files fail part of the way:
// whatever fails, the file that held the name is under its name again or
// under the kept name the result gives, and nothing but the new file is ever
// deleted.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "platform/win32/win32_replacement.h"
#include "support/case_name.h"
#include "support/temp_tree.h"

namespace ostrevel::test {
namespace {

using platform::CommitStatus;

const Bytes OldContent = BytesOf("the texture as it was");
const Bytes NewContent = BytesOf("the texture as the run writes it");
const Bytes TheirContent = BytesOf("another program's save");

enum class ReplaceStep {
    Works,
    FailsBeforeMoving,            // a sharing violation: nothing moved
    FailsAfterMovingTheOriginal,  // ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
    WorksAfterTheirSave,          // another program saved over the name first
};

// ReplaceFileW and MoveFileExW as Windows does them, each call doing what
// the script says in its turn; a call past the script works.
class ScriptedSwap final : public platform::SwapCalls {
public:
    ScriptedSwap(std::vector<ReplaceStep> replaces, std::vector<bool> moves)
        : replaces_(std::move(replaces)), moves_(std::move(moves)) {}

    bool Replace(const PathString& replaced, const PathString& replacement,
                 const PathString* backup) override {
        const ReplaceStep step =
            replaceCalls_ < replaces_.size() ? replaces_[replaceCalls_] : ReplaceStep::Works;
        ++replaceCalls_;
        switch (step) {
            case ReplaceStep::FailsBeforeMoving:
                ::SetLastError(ERROR_SHARING_VIOLATION);
                return false;
            case ReplaceStep::FailsAfterMovingTheOriginal:
                EXPECT_TRUE(::MoveFileExW(replaced.c_str(), backup->c_str(), 0));
                ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
                return false;
            case ReplaceStep::WorksAfterTheirSave: {
                const PathString part = replaced + L".part";
                WriteWhole(part, TheirContent);
                EXPECT_TRUE(
                    ::MoveFileExW(part.c_str(), replaced.c_str(), MOVEFILE_REPLACE_EXISTING));
                break;
            }
            case ReplaceStep::Works:
                break;
        }
        return platform::NativeSwap().Replace(replaced, replacement, backup);
    }

    bool Move(const PathString& from, const PathString& to) override {
        const bool works = moveCalls_ >= moves_.size() || moves_[moveCalls_];
        ++moveCalls_;
        if (!works) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
        return platform::NativeSwap().Move(from, to);
    }

private:
    static void WriteWhole(const PathString& path, const Bytes& content) {
        const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        EXPECT_TRUE(::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                                nullptr));
        ::CloseHandle(file);
    }

    std::vector<ReplaceStep> replaces_;
    std::vector<bool> moves_;
    std::size_t replaceCalls_ = 0;
    std::size_t moveCalls_ = 0;
};

struct SwapCase {
    const char* name;
    std::vector<ReplaceStep> replaces;
    std::vector<bool> moves;
    CommitStatus status;
    Bytes atName;  // empty: nothing has the name
    Bytes kept;    // what "a.vtf.ostrevel-original" holds; empty: it does not exist
};

void PrintTo(const SwapCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

const SwapCase SwapCases[] = {
    {"ReplaceWorks", {ReplaceStep::Works}, {}, CommitStatus::Committed, NewContent, {}},
    // The moves by hand finish what ReplaceFileW began.
    {"ReplaceMovedTheOriginalThenFailed",
     {ReplaceStep::FailsAfterMovingTheOriginal},
     {},
     CommitStatus::Committed,
     NewContent,
     {}},
    {"ReplaceAndTheNewFilesMoveFailed",
     {ReplaceStep::FailsAfterMovingTheOriginal},
     {false},
     CommitStatus::Failed,
     OldContent,
     {}},
    // The original cannot take its name back: it stays under the kept name.
    {"ReplaceAndEveryMoveFailed",
     {ReplaceStep::FailsAfterMovingTheOriginal},
     {false, false},
     CommitStatus::Failed,
     {},
     OldContent},
    {"NothingCouldMove",
     {ReplaceStep::FailsBeforeMoving},
     {false},
     CommitStatus::Failed,
     OldContent,
     {}},
    // Their save went under the name after the original was let go: it goes
    // back there, or, when it cannot, stays under the kept name.
    {"TheirSaveGoesBack",
     {ReplaceStep::WorksAfterTheirSave},
     {},
     CommitStatus::ChangedByOthers,
     TheirContent,
     {}},
    {"TheirSaveCannotGoBack",
     {ReplaceStep::WorksAfterTheirSave, ReplaceStep::FailsBeforeMoving},
     {},
     CommitStatus::ChangedByOthers,
     NewContent,
     TheirContent},
};

class SwapWhenMovesFail : public testing::TestWithParam<SwapCase> {};

TEST_P(SwapWhenMovesFail, KeepsEveryFileUnderItsNameOrTheKeptName) {
    TempTree tree;
    tree.WriteFile("a.vtf", OldContent);
    const PathString path = tree.PathOf("a.vtf");
    const platform::FileRef file = platform::FileRef::AtPath(path);
    platform::FileSystem& fileSystem = platform::NativeFileSystem();
    std::unique_ptr<platform::OpenFile> original = fileSystem.OpenExclusive(file).file;
    ASSERT_NE(original, nullptr);
    ScriptedSwap calls(GetParam().replaces, GetParam().moves);
    platform::ReplacementStart started = platform::CreateWin32Replacement(file, *original, calls);
    ASSERT_NE(started.file, nullptr);
    ASSERT_EQ(started.file->WriteAt(0, NewContent).bytes, NewContent.size());

    const platform::CommitResult committed = started.file->Commit(std::move(original));
    started.file.reset();

    EXPECT_EQ(committed.status, GetParam().status) << committed.error.message();
    std::vector<PathString> expectedNames;
    if (!GetParam().atName.empty()) {
        expectedNames.push_back(L"a.vtf");
        EXPECT_EQ(tree.ReadFile("a.vtf"), GetParam().atName);
    }
    if (!GetParam().kept.empty()) {
        expectedNames.push_back(L"a.vtf.ostrevel-original");
        EXPECT_EQ(tree.ReadFile("a.vtf.ostrevel-original"), GetParam().kept);
        EXPECT_EQ(committed.keptOriginal, path + L".ostrevel-original");
    } else {
        EXPECT_EQ(committed.keptOriginal, PathString());
    }
    EXPECT_EQ(NamesIn(tree.Root()), expectedNames);
}

INSTANTIATE_TEST_SUITE_P(Win32Swap, SwapWhenMovesFail, testing::ValuesIn(SwapCases),
                         CaseName<SwapCase>);

// A kept original of an earlier failure keeps its name: the next swap's
// original waits under a name of its own.
TEST(Win32Swap, AnEarlierKeptOriginalIsNeverTakenOver) {
    TempTree tree;
    tree.WriteFile("a.vtf", OldContent);
    tree.WriteFile("a.vtf.ostrevel-original", BytesOf("kept by an earlier run"));
    const platform::FileRef file = platform::FileRef::AtPath(tree.PathOf("a.vtf"));
    std::unique_ptr<platform::OpenFile> original =
        platform::NativeFileSystem().OpenExclusive(file).file;
    ASSERT_NE(original, nullptr);
    ScriptedSwap calls({ReplaceStep::FailsAfterMovingTheOriginal}, {false, false});
    platform::ReplacementStart started = platform::CreateWin32Replacement(file, *original, calls);
    ASSERT_NE(started.file, nullptr);
    ASSERT_EQ(started.file->WriteAt(0, NewContent).bytes, NewContent.size());

    const platform::CommitResult committed = started.file->Commit(std::move(original));

    EXPECT_EQ(committed.status, CommitStatus::Failed);
    EXPECT_EQ(committed.keptOriginal, tree.PathOf("a.vtf") + L".ostrevel-original-2");
    EXPECT_EQ(tree.ReadFile("a.vtf.ostrevel-original"), BytesOf("kept by an earlier run"));
    EXPECT_EQ(tree.ReadFile("a.vtf.ostrevel-original-2"), OldContent);
}

}  // namespace
}  // namespace ostrevel::test
