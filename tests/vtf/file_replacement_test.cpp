// The safe replacement of a converted file: written beside the original,
// swapped in whole, and on any failure before the swap nothing changes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "case_name.h"
#include "patcher/file_errors.h"
#include "patcher/hex_file.h"
#include "patcher/vtf_name.h"
#include "support/temp_tree.h"
#include "vtf_test_writer.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace ostrevel::test {
namespace {

std::vector<PathString> NamesIn(const std::filesystem::path& folder) {
    std::vector<PathString> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().native());
    }
    return names;
}

Bytes CubeMapFile() {
    TestVtf vtf;
    vtf.format = Dxt1;
    vtf.width = 64;
    vtf.height = 64;
    vtf.mips = 7;
    vtf.after = {KeyValueResource("after")};
    return WriteTestVtf(vtf);
}

enum class Fault { CreateFails, WriteFails, CommitFails };

// The native file system with one failure injected into the replacement. It
// notes the folder's content at the moment of the failure.
class FaultyFileSystem final : public platform::FileSystem {
public:
    FaultyFileSystem(Fault fault, std::uint64_t failAt, std::filesystem::path folder)
        : fault_(fault), failAt_(failAt), folder_(std::move(folder)) {}

    std::unique_ptr<platform::DirectoryReader> OpenDirectory(const PathString& path) override {
        return native_.OpenDirectory(path);
    }
    platform::OpenResult OpenExclusive(const PathString& path) override {
        return native_.OpenExclusive(path);
    }
    platform::PathKind KindOfPath(const PathString& path) override {
        return native_.KindOfPath(path);
    }
    std::unique_ptr<platform::ReplacementFile> CreateReplacement(const PathString& path) override {
        if (fault_ == Fault::CreateFails) {
            return nullptr;
        }
        return std::make_unique<Replacement>(*this, native_.CreateReplacement(path));
    }

    const std::vector<PathString>& NamesAtFault() const { return namesAtFault_; }

private:
    class Replacement final : public platform::ReplacementFile {
    public:
        Replacement(FaultyFileSystem& owner, std::unique_ptr<platform::ReplacementFile> inner)
            : owner_(owner), inner_(std::move(inner)) {}

        std::size_t WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
            if (owner_.fault_ == Fault::WriteFails && offset + data.size() > owner_.failAt_) {
                owner_.namesAtFault_ = NamesIn(owner_.folder_);
                return 0;
            }
            return inner_->WriteAt(offset, data);
        }
        bool Commit(std::unique_ptr<platform::OpenFile> original) override {
            if (owner_.fault_ == Fault::CommitFails) {
                owner_.namesAtFault_ = NamesIn(owner_.folder_);
                return false;
            }
            return inner_->Commit(std::move(original));
        }

    private:
        FaultyFileSystem& owner_;
        std::unique_ptr<platform::ReplacementFile> inner_;
    };

    platform::FileSystem& native_ = platform::NativeFileSystem();
    Fault fault_;
    std::uint64_t failAt_;
    std::filesystem::path folder_;
    std::vector<PathString> namesAtFault_;
};

struct FaultCase {
    const char* name;
    Fault fault;
    std::uint64_t failAt;
};

void PrintTo(const FaultCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

const FaultCase FaultCases[] = {
    {"CreateFails", Fault::CreateFails, 0},
    {"FirstWriteFails", Fault::WriteFails, 0},
    {"WriteInImageDataFails", Fault::WriteFails, 1000},
    {"LastWriteFails", Fault::WriteFails, CubeMapFile().size()},
    {"CommitFails", Fault::CommitFails, 0},
};

class FailureBeforeSwap : public testing::TestWithParam<FaultCase> {};

TEST_P(FailureBeforeSwap, LeavesOriginalAndNoTemporaryFile) {
    TempTree tree;
    const Bytes original = CubeMapFile();
    tree.WriteFile("sky.vtf", original);
    FaultyFileSystem fileSystem(GetParam().fault, GetParam().failAt, tree.Root());
    const PathString path = tree.PathOf("sky.vtf");

    try {
        PatchFile(fileSystem, path, PatchMode::Write);
        FAIL() << "no error";
    } catch (const EWriteError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to write file \"" + ToUtf8(path) + "\"");
    }

    EXPECT_EQ(tree.ReadFile("sky.vtf"), original);
    EXPECT_EQ(NamesIn(tree.Root()), std::vector<PathString>{OSTREVEL_PATH("sky.vtf")});
    if (GetParam().fault != Fault::CreateFails) {
        // The new file sat beside the original under a name no search picks up.
        ASSERT_EQ(fileSystem.NamesAtFault().size(), 2u);
        for (const PathString& name : fileSystem.NamesAtFault()) {
            EXPECT_EQ(MatchesVtfMask(name), name == OSTREVEL_PATH("sky.vtf")) << ToUtf8(name);
        }
    }
    // The original is no longer held: a second run converts it.
    EXPECT_EQ(PatchFile(platform::NativeFileSystem(), path, PatchMode::Write).result,
              PatchResult::Hexed);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailureBeforeSwap, testing::ValuesIn(FaultCases),
                         CaseName<FaultCase>);

// The native replacement on its own.
class NativeReplacement : public testing::Test {
protected:
    platform::FileSystem& fileSystem_ = platform::NativeFileSystem();
    TempTree tree_;
    const Bytes newContent_ = BytesOf("new content");

    std::unique_ptr<platform::ReplacementFile> StartWith(const std::string& name) {
        auto replacement = fileSystem_.CreateReplacement(tree_.PathOf(name));
        if (replacement != nullptr) {
            EXPECT_EQ(replacement->WriteAt(0, newContent_), newContent_.size());
        }
        return replacement;
    }
};

TEST_F(NativeReplacement, CommitSwapsInTheNewContent) {
    tree_.WriteFile("a.vtf", BytesOf("old"));
    auto replacement = StartWith("a.vtf");
    ASSERT_NE(replacement, nullptr);

    EXPECT_TRUE(replacement->Commit(fileSystem_.OpenExclusive(tree_.PathOf("a.vtf")).file));

    EXPECT_EQ(tree_.ReadFile("a.vtf"), newContent_);
    EXPECT_EQ(NamesIn(tree_.Root()), std::vector<PathString>{OSTREVEL_PATH("a.vtf")});
}

TEST_F(NativeReplacement, DroppedWithoutCommitLeavesNothing) {
    tree_.WriteFile("a.vtf", BytesOf("old"));
    StartWith("a.vtf").reset();

    EXPECT_EQ(tree_.ReadFile("a.vtf"), BytesOf("old"));
    EXPECT_EQ(NamesIn(tree_.Root()), std::vector<PathString>{OSTREVEL_PATH("a.vtf")});
}

TEST_F(NativeReplacement, FailedSwapRemovesTheNewFile) {
    tree_.WriteFile("a.vtf", BytesOf("old"));
    auto replacement = StartWith("a.vtf");
    ASSERT_NE(replacement, nullptr);
    // Something else took the name in the meantime: a folder cannot be replaced.
    std::filesystem::remove(tree_.At("a.vtf"));
    tree_.WriteFile("a.vtf/inside", BytesOf("x"));

    EXPECT_FALSE(replacement->Commit(nullptr));

    EXPECT_EQ(NamesIn(tree_.Root()), std::vector<PathString>{OSTREVEL_PATH("a.vtf")});
    EXPECT_EQ(tree_.ReadFile("a.vtf/inside"), BytesOf("x"));
}

TEST_F(NativeReplacement, MissingOriginalCannotBeReplaced) {
    EXPECT_EQ(fileSystem_.CreateReplacement(tree_.PathOf("missing.vtf")), nullptr);
    EXPECT_TRUE(NamesIn(tree_.Root()).empty());
}

#ifdef _WIN32
TEST_F(NativeReplacement, KeepsAttributes) {
    tree_.WriteFile("a.vtf", BytesOf("old"));
    const PathString path = tree_.PathOf("a.vtf");
    ASSERT_TRUE(::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    ASSERT_NE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << "not stored";
    auto replacement = StartWith("a.vtf");
    ASSERT_NE(replacement, nullptr);

    EXPECT_TRUE(replacement->Commit(nullptr));

    EXPECT_NE(::GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
    EXPECT_EQ(tree_.ReadFile("a.vtf"), newContent_);
}
#else
TEST_F(NativeReplacement, KeepsPermissions) {
    tree_.WriteFile("a.vtf", BytesOf("old"));
    using std::filesystem::perms;
    const perms mode =
        perms::owner_read | perms::owner_write | perms::group_read | perms::others_read;
    std::filesystem::permissions(tree_.At("a.vtf"), mode);
    auto replacement = StartWith("a.vtf");
    ASSERT_NE(replacement, nullptr);

    EXPECT_TRUE(replacement->Commit(nullptr));

    EXPECT_EQ(std::filesystem::status(tree_.At("a.vtf")).permissions(), mode);
}

// The failure a user meets: the texture is writable, its folder is not, so no
// new file can be made beside it.
TEST(ReadOnlyFolder, FailsBeforeTheSwapAndLeavesTheOriginal) {
    TempTree tree;
    const Bytes original = CubeMapFile();
    tree.WriteFile("locked/sky.vtf", original);
    using std::filesystem::perms;
    std::filesystem::permissions(tree.At("locked"), perms::owner_read | perms::owner_exec);
    {
        std::ofstream probe(tree.At("locked/probe"));
        if (probe) {
            std::filesystem::remove(tree.At("locked/probe"));
            if (std::getenv("OSTREVEL_REQUIRE_UNPRIVILEGED") != nullptr) {
                FAIL() << "folder permissions are not enforced";
            }
            GTEST_SKIP() << "folder permissions are not enforced for this user";
        }
    }

    EXPECT_THROW(
        PatchFile(platform::NativeFileSystem(), tree.PathOf("locked/sky.vtf"), PatchMode::Write),
        EWriteError);

    EXPECT_EQ(tree.ReadFile("locked/sky.vtf"), original);
    EXPECT_EQ(NamesIn(tree.At("locked")), std::vector<PathString>{"sky.vtf"});
}

TEST_F(NativeReplacement, ThroughALinkReplacesTheFileItLeadsTo) {
    tree_.WriteFile("real.vtf", CubeMapFile());
    std::filesystem::create_symlink(tree_.At("real.vtf"), tree_.At("link.vtf"));

    EXPECT_EQ(PatchFile(fileSystem_, tree_.PathOf("link.vtf"), PatchMode::Write).result,
              PatchResult::Hexed);

    EXPECT_TRUE(std::filesystem::is_symlink(tree_.At("link.vtf")));
    EXPECT_EQ(tree_.ReadFile("real.vtf")[8], std::byte{4});
    EXPECT_GT(tree_.ReadFile("real.vtf").size(), CubeMapFile().size());
}
#endif

}  // namespace
}  // namespace ostrevel::test
