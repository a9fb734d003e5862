#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "patcher/run/folder_run.h"
#include "patcher/run/patch_file.h"
#include "support/patch_path.h"
#include "support/collect_search.h"
#include "support/temp_tree.h"

namespace ostrevel {
namespace {

using test::TempTree;

TEST(PosixFileSystem, PassesOverAPipeNamedLikeATexture) {
    TempTree tree;
    const std::string pipe = tree.At("pipe.vtf").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    tree.WriteFile("real.vtf", test::VtfFile(5));

    EXPECT_EQ(test::CollectSearch(tree.RootPath()), std::vector{tree.PathOf("real.vtf")})
        << "the pipe was listed";

    // Even when handed the pipe directly, the open neither blocks nor writes.
    auto result = std::async(std::launch::async, [&] { return Hexed(pipe); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "opening the pipe blocked";
    EXPECT_FALSE(result.get());
}

TEST(PosixFileSystem, FollowsALinkToAFile) {
    TempTree tree;
    tree.WriteFile("store/real.bin", test::VtfFile(5));
    tree.MakeFolder("textures");
    std::filesystem::create_symlink(tree.At("store/real.bin"), tree.At("textures/link.vtf"));
    const std::vector<PathString> found = test::CollectSearch(tree.PathOf("textures"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(Hexed(found[0]));
    EXPECT_EQ(tree.ReadFile("store/real.bin")[8], std::byte{4});
}

// Another program that has the file open, even without a lock, keeps it from
// being changed: a write lease is refused while any other descriptor is open.
TEST(PosixFileSystem, AFileOpenElsewhereIsInUseBeforeAChange) {
    TempTree tree;
    tree.WriteFile("t.vtf", test::VtfFile(5));
    platform::FileSystem& fileSystem = platform::NativeFileSystem();
    {
        std::ifstream reader(tree.At("t.vtf"));
        auto file = fileSystem.OpenExclusive(platform::FileRef::AtPath(tree.PathOf("t.vtf"))).file;
        ASSERT_NE(file, nullptr);
        const platform::SharingGuard guard = file->GuardAgainstSharing();
        if (guard == platform::SharingGuard::Unknown) {
            GTEST_SKIP() << "this file system or user has no write leases";
        }
        EXPECT_EQ(guard, platform::SharingGuard::InUse);
    }
    auto file = fileSystem.OpenExclusive(platform::FileRef::AtPath(tree.PathOf("t.vtf"))).file;
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GuardAgainstSharing(), platform::SharingGuard::Exclusive);
}

// Folders are opened by name in their parent: a path far beyond the system's
// limit for one call is searched and patched like any other.
TEST(PosixFileSystem, PatchesFilesBelowPathsLongerThanTheSystemLimit) {
    TempTree tree;
    const std::string name(200, 'n');
    int folder = ::open(tree.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    std::size_t length = tree.Root().string().size();
    while (length <= 2 * PATH_MAX) {
        ASSERT_EQ(::mkdirat(folder, name.c_str(), 0755), 0);
        const int next = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(folder);
        ASSERT_GE(next, 0);
        folder = next;
        length += name.size() + 1;
    }
    const test::Bytes content = test::VtfFile(5);
    const int file = ::openat(folder, "deep.vtf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(file);

    struct Counter final : RunObserver {
        void OnFailed(const FileFailure& failure) override {
            failures.push_back(failure.Message());
        }
        std::vector<std::string> failures;
    } observer;
    RunSummary totals;
    RunFolder(platform::NativeFileSystem(), tree.RootPath(), {PatchMode::Write, true}, observer,
              totals);

    EXPECT_EQ(totals.HexedCount, 1);
    EXPECT_TRUE(observer.failures.empty()) << observer.failures.front();
    std::byte version{};
    const int reread = ::openat(folder, "deep.vtf", O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::pread(reread, &version, 1, 8), 1);
    EXPECT_EQ(version, std::byte{4});
    ::close(reread);
    // The tree's own removal cannot reach this deep by path either.
    const std::string removal = "rm -rf '" + tree.Root().string() + "'";
    ::close(folder);
    EXPECT_EQ(std::system(removal.c_str()), 0);
}

}  // namespace
}  // namespace ostrevel
