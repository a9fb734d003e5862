// A conversion's safety through HexFile: on any failure before the swap
// nothing changes and nothing is left behind; what a new file would lose
// (another name, its owner) makes the file a skip; the dry run meets what the
// real run meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>

#include "support/case_name.h"
#include "patcher/run/patch_file.h"
#include "patcher/run/vtf_name.h"
#include "support/forwarding_file_system.h"
#include "support/patch_path.h"
#include "support/temp_tree.h"
#include "vtf_test_writer.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

namespace ostrevel::test {
namespace {

Bytes CubeMapFile() {
    TestVtf vtf;
    vtf.format = Dxt1;
    vtf.width = 64;
    vtf.height = 64;
    vtf.mips = 7;
    vtf.after = {KeyValueResource("after")};
    return WriteTestVtf(vtf);
}

enum class Fault { CreateFails, WriteFails, WriteOutOfMemory, CommitFails };

// The native file system with one failure injected into the replacement. It
// notes the folder's content at the moment of the failure.
class FaultyFileSystem final : public ForwardingFileSystem {
public:
    FaultyFileSystem(Fault fault, std::uint64_t failAt, std::filesystem::path folder)
        : fault_(fault), failAt_(failAt), folder_(std::move(folder)) {}

    platform::ReplacementStart CreateReplacement(const platform::FileRef& file,
                                                 platform::OpenFile& original) override {
        if (fault_ == Fault::CreateFails) {
            return {nullptr, {}, std::make_error_code(std::errc::permission_denied)};
        }
        platform::ReplacementStart start = native_.CreateReplacement(file, original);
        if (start.file) {
            start.file = std::make_unique<Replacement>(*this, std::move(start.file));
        }
        return start;
    }

    const std::vector<PathString>& NamesAtFault() const { return namesAtFault_; }

private:
    class Replacement final : public platform::ReplacementFile {
    public:
        Replacement(FaultyFileSystem& owner, std::unique_ptr<platform::ReplacementFile> inner)
            : owner_(owner), inner_(std::move(inner)) {}

        platform::IoResult WriteAt(std::uint64_t offset, std::span<const std::byte> data) override {
            if (offset + data.size() > owner_.failAt_) {
                if (owner_.fault_ == Fault::WriteFails) {
                    owner_.namesAtFault_ = NamesIn(owner_.folder_);
                    return {0, std::make_error_code(std::errc::no_space_on_device)};
                }
                if (owner_.fault_ == Fault::WriteOutOfMemory) {
                    // As a buffer the conversion needed could not be had.
                    owner_.namesAtFault_ = NamesIn(owner_.folder_);
                    throw std::bad_alloc();
                }
            }
            return inner_->WriteAt(offset, data);
        }
        platform::CommitResult Commit(std::unique_ptr<platform::OpenFile> original) override {
            if (owner_.fault_ == Fault::CommitFails) {
                owner_.namesAtFault_ = NamesIn(owner_.folder_);
                return {platform::CommitStatus::Failed,
                        std::make_error_code(std::errc::no_space_on_device),
                        {},
                        {}};
            }
            return inner_->Commit(std::move(original));
        }

    private:
        FaultyFileSystem& owner_;
        std::unique_ptr<platform::ReplacementFile> inner_;
    };

    Fault fault_;
    std::uint64_t failAt_;
    std::filesystem::path folder_;
    std::vector<PathString> namesAtFault_;
};

struct FaultCase {
    const char* name;
    Fault fault;
    std::uint64_t failAt;
    std::error_code reason;
};

void PrintTo(const FaultCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

const std::error_code NoSpace = std::make_error_code(std::errc::no_space_on_device);

const FaultCase FaultCases[] = {
    {"CreateFails", Fault::CreateFails, 0, std::make_error_code(std::errc::permission_denied)},
    {"FirstWriteFails", Fault::WriteFails, 0, NoSpace},
    {"WriteInImageDataFails", Fault::WriteFails, 1000, NoSpace},
    {"LastWriteFails", Fault::WriteFails, CubeMapFile().size(), NoSpace},
    {"OutOfMemoryInImageData", Fault::WriteOutOfMemory, 1000, platform::OutOfMemoryError()},
    {"CommitFails", Fault::CommitFails, 0, NoSpace},
};

class FailureBeforeSwap : public testing::TestWithParam<FaultCase> {};

TEST_P(FailureBeforeSwap, LeavesOriginalAndNoTemporaryFile) {
    TempTree tree;
    const Bytes original = CubeMapFile();
    tree.WriteFile("sky.vtf", original);
    FaultyFileSystem fileSystem(GetParam().fault, GetParam().failAt, tree.Root());
    const PathString path = tree.PathOf("sky.vtf");

    const PatchOutcome outcome = HexFile(fileSystem, path, PatchMode::Write);
    ASSERT_EQ(outcome.result, PatchResult::Failed);
    EXPECT_EQ(outcome.failure.Message(), "Unable to write file \"" + ToUtf8(path) + "\"");
    EXPECT_EQ(outcome.failure.reason, GetParam().reason);

    EXPECT_EQ(tree.ReadFile("sky.vtf"), original);
    EXPECT_EQ(NamesIn(tree.Root()), std::vector<PathString>{OSTREVEL_PATH("sky.vtf")});
    if (GetParam().fault != Fault::CreateFails) {
        // The new file sat beside the original under a name no search picks
        // up, or, where the system allows, under no name at all.
        const std::vector<PathString>& names = fileSystem.NamesAtFault();
        EXPECT_EQ(std::count(names.begin(), names.end(), OSTREVEL_PATH("sky.vtf")), 1);
        for (const PathString& name : names) {
            EXPECT_EQ(MatchesVtfMask(name), name == OSTREVEL_PATH("sky.vtf")) << ToUtf8(name);
        }
#ifdef __linux__
        EXPECT_EQ(names.size(), 1u) << "the new file had a name while it was written";
#endif
    }
    // The original is no longer held: a second run converts it.
    EXPECT_EQ(HexFile(platform::NativeFileSystem(), path, PatchMode::Write).result,
              PatchResult::Hexed);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailureBeforeSwap, testing::ValuesIn(FaultCases),
                         CaseName<FaultCase>);

// The same rule on every system: a file with a second name is not replaced
// by a new file, which would split the two names.
TEST(Conversion, ASecondHardLinkMakesItASkip) {
    TempTree tree_;
    platform::FileSystem& fileSystem_ = platform::NativeFileSystem();
    tree_.WriteFile("a.vtf", CubeMapFile());
    std::filesystem::create_hard_link(tree_.At("a.vtf"), tree_.At("b.bin"));

    for (const PatchMode mode : {PatchMode::DryRun, PatchMode::Write}) {
        const PatchOutcome outcome = HexFile(fileSystem_, tree_.PathOf("a.vtf"), mode);
        EXPECT_EQ(outcome.result, PatchResult::Skipped);
        EXPECT_NE(outcome.skipReason.find("hard links"), std::string::npos) << outcome.skipReason;
    }
    EXPECT_EQ(tree_.ReadFile("b.bin"), CubeMapFile());
    EXPECT_EQ(NamesIn(tree_.Root()).size(), 2u);
}

// A link's file lives under its own name, where the search of its own folder
// converts it; through the link it is left alone rather than replaced from a
// folder that is not its own. The same rule on every system, dry run or not.
TEST(Conversion, ThroughALinkTheFileIsSkipped) {
    TempTree tree_;
    platform::FileSystem& fileSystem_ = platform::NativeFileSystem();
    tree_.WriteFile("real.vtf", CubeMapFile());
    std::error_code error;
    std::filesystem::create_symlink(tree_.At("real.vtf"), tree_.At("link.vtf"), error);
    if (error) {
        GTEST_SKIP() << "no symbolic links here: " << error.message();
    }

    for (const PatchMode mode : {PatchMode::DryRun, PatchMode::Write}) {
        const PatchOutcome outcome = HexFile(fileSystem_, tree_.PathOf("link.vtf"), mode);
        EXPECT_EQ(outcome.result, PatchResult::Skipped);
        EXPECT_NE(outcome.skipReason.find("symbolic link"), std::string::npos)
            << outcome.skipReason;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(tree_.At("link.vtf")));
    EXPECT_EQ(tree_.ReadFile("real.vtf"), CubeMapFile());
}

#ifndef _WIN32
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

    // The dry run meets what the real run meets, writing nothing.
    for (const PatchMode mode : {PatchMode::DryRun, PatchMode::Write}) {
        const PatchOutcome outcome =
            HexFile(platform::NativeFileSystem(), tree.PathOf("locked/sky.vtf"), mode);
        ASSERT_EQ(outcome.result, PatchResult::Failed);
        EXPECT_EQ(outcome.failure.kind, FailureKind::Write);
        EXPECT_EQ(outcome.failure.reason, std::errc::permission_denied);
    }

    EXPECT_EQ(tree.ReadFile("locked/sky.vtf"), original);
    EXPECT_EQ(NamesIn(tree.At("locked")), std::vector<PathString>{"sky.vtf"});
}

// A converted file is a new file in the old one's place: it must carry the
// owner, group, access rights and extended attributes (ACLs are among them)
// of the old one.
TEST(Conversion, KeepsOwnerModeAndExtendedAttributes) {
    TempTree tree;
    tree.WriteFile("sky.vtf", CubeMapFile());
    const std::string path = tree.At("sky.vtf").string();
    const char value[] = "kept";
    if (::setxattr(path.c_str(), "user.ostrevel-test", value, sizeof value, 0) != 0) {
        GTEST_SKIP() << "this file system has no user extended attributes";
    }
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);

    EXPECT_EQ(
        HexFile(platform::NativeFileSystem(), tree.PathOf("sky.vtf"), PatchMode::Write).result,
        PatchResult::Hexed);

    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "not converted";
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    char read[16] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.ostrevel-test", read, sizeof read),
              static_cast<ssize_t>(sizeof value));
    EXPECT_STREQ(read, value);
}

// Run by someone who may write the file but cannot give a new file its owner:
// the file is left as it is, with the reason.
TEST(Conversion, WhenTheOwnerCannotBeKeptTheFileIsSkipped) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file to another owner";
    }
    TempTree tree;
    tree.WriteFile("sky.vtf", CubeMapFile());
    const std::string path = tree.At("sky.vtf").string();
    ASSERT_EQ(::chown(path.c_str(), 65534, ::getgid()), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(tree.Root().c_str(), 0777), 0);
    // The same run as a user in the file's group, not its owner.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(::getgid()) != 0 || ::setuid(65533) != 0) {
            std::_Exit(3);
        }
        const PatchOutcome outcome =
            HexFile(platform::NativeFileSystem(), tree.PathOf("sky.vtf"), PatchMode::Write);
        std::_Exit(outcome.result == PatchResult::Skipped &&
                           outcome.skipReason.find("owner") != std::string::npos
                       ? 0
                       : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(tree.ReadFile("sky.vtf"), CubeMapFile());
    EXPECT_EQ(NamesIn(tree.Root()).size(), 1u);
}

#endif

}  // namespace
}  // namespace ostrevel::test
