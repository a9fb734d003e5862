#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "patcher/folder_search.h"
#include "patcher/hex_file.h"
#include "support/temp_tree.h"

namespace ostrevel {
namespace {

using test::TempTree;

TEST(PosixFileSystem, PassesOverAPipeNamedLikeATexture) {
    TempTree tree;
    const std::string pipe = tree.At("pipe.vtf").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    tree.WriteFile("real.vtf", test::VtfFile(5));

    FolderSearch search(platform::NativeFileSystem(), tree.RootPath());
    PathString path;
    ASSERT_TRUE(search.Next(path));
    EXPECT_EQ(path, tree.PathOf("real.vtf"));
    EXPECT_FALSE(search.Next(path)) << "the pipe was listed";

    // Even when handed the pipe directly, the open neither blocks nor writes.
    auto result = std::async(std::launch::async, [&] { return HexFile(pipe); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "opening the pipe blocked";
    EXPECT_FALSE(result.get());
}

TEST(PosixFileSystem, FollowsALinkToAFile) {
    TempTree tree;
    tree.WriteFile("store/real.bin", test::VtfFile(5));
    tree.MakeFolder("textures");
    std::filesystem::create_symlink(tree.At("store/real.bin"), tree.At("textures/link.vtf"));
    FolderSearch search(platform::NativeFileSystem(), tree.PathOf("textures"));
    PathString path;
    ASSERT_TRUE(search.Next(path));
    EXPECT_TRUE(HexFile(path));
    EXPECT_EQ(tree.ReadFile("store/real.bin")[8], std::byte{4});
}

}  // namespace
}  // namespace ostrevel
