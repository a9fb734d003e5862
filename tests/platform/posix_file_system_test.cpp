#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "patcher/hex_file.h"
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
    const std::vector<PathString> found = test::CollectSearch(tree.PathOf("textures"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(HexFile(found[0]));
    EXPECT_EQ(tree.ReadFile("store/real.bin")[8], std::byte{4});
}

}  // namespace
}  // namespace ostrevel
