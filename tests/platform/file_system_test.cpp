#include <gtest/gtest.h>

#include "patcher/file_errors.h"
#include "patcher/hex_file.h"
#include "support/file_holds.h"
#include "support/collect_search.h"
#include "support/temp_tree.h"

namespace ostrevel {
namespace {

using test::TempTree;
using test::VtfFile;


std::string OpenErrorOf(const PathString& path) {
    try {
        HexFile(path);
    } catch (const EFOpenError& error) {
        return error.what();
    }
    return "no error";
}

TEST(NativeFileSystem, AFileHeldByAnotherProgramFailsToOpen) {
    TempTree tree;
    tree.WriteFile("held.vtf", VtfFile(5));
    {
        test::ExclusiveHold hold(tree.At("held.vtf"));
        EXPECT_EQ(OpenErrorOf(tree.PathOf("held.vtf")),
                  "Unable to open file \"" + ToUtf8(tree.PathOf("held.vtf")) + "\"");
    }
    EXPECT_EQ(tree.ReadFile("held.vtf"), VtfFile(5));
    EXPECT_TRUE(HexFile(tree.PathOf("held.vtf"))) << "released, it opens again";
}

TEST(NativeFileSystem, AReadOnlyFileFailsToOpen) {
    OSTREVEL_REQUIRE_ENFORCED_PERMISSIONS();
    TempTree tree;
    tree.WriteFile("locked.vtf", VtfFile(5));
    test::MarkReadOnly(tree.At("locked.vtf"));
    EXPECT_EQ(OpenErrorOf(tree.PathOf("locked.vtf")),
              "Unable to open file \"" + ToUtf8(tree.PathOf("locked.vtf")) + "\"");
    EXPECT_EQ(tree.ReadFile("locked.vtf"), VtfFile(5));
}

TEST(NativeFileSystem, FindsAndPatchesNamesOutsideAscii) {
    TempTree tree;
    // Latin, CJK and a character outside the Basic Multilingual Plane.
    const std::string folder = "d\xC3\xBC" "\xE6\x97\xA5\xE6\x9C\xAC";
    const std::string file = folder + "/t\xC3\xA9" "\xF0\x9F\x98\x80.vtf";
    tree.WriteFile(file, VtfFile(5));
    const std::vector<PathString> found = test::CollectSearch(tree.RootPath());
    ASSERT_EQ(found, std::vector<PathString>{tree.PathOf(file)});
    EXPECT_TRUE(HexFile(found.front()));
    EXPECT_EQ(tree.ReadFile(file)[8], std::byte{4});
}

#ifndef _WIN32
TEST(NativeFileSystem, PassesBytesThatAreNotUtf8Through) {
    TempTree tree;
    const std::string name = "\xFF\xFE.vtf";
    tree.WriteFile(name, VtfFile(5));
    const std::vector<PathString> found = test::CollectSearch(tree.RootPath());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(HexFile(found.front()));
    EXPECT_EQ(tree.ReadFile(name)[8], std::byte{4});
}
#endif

}  // namespace
}  // namespace ostrevel
