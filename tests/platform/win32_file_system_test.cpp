/*
 * Checks the Windows side of searching and opening files against real temporary trees: which
 * attributes hide a folder or file from the search, and whether very long or non-ANSI paths can be
 * found and then patched. The search tests compare the paths CollectSearch returns with those the
 * tree built, and two of them feed a found path straight into Hexed, so the form the search
 * reports must also be one that opens. A table at the end covers the conversion to extended-length
 * paths by itself.
 */
#include <gtest/gtest.h>

#include "patcher/run/patch_file.h"
#include "platform/win32/long_path.h"
#include "support/patch_path.h"
#include "support/file_holds.h"
#include "support/collect_search.h"
#include "support/temp_tree.h"

namespace ostrevel {
namespace {

using test::TempTree;
using test::VtfFile;

TEST(Win32FileSystem, SkipsHiddenAndSystemFolders) {
    TempTree tree;
    tree.WriteFile("hidden/a.vtf", VtfFile(5));
    tree.WriteFile("system/b.vtf", VtfFile(5));
    tree.WriteFile("plain/c.vtf", VtfFile(5));
    // The mark goes on the folder alone; the texture inside stays ordinary, so its absence from
    // the result comes from the folder being skipped.
    test::MarkHidden(tree.At("hidden"));
    test::MarkSystem(tree.At("system"));
    EXPECT_EQ(test::CollectSearch(tree.RootPath()),
              std::vector<PathString>{tree.PathOf("plain/c.vtf")});
}

TEST(Win32FileSystem, FindsHiddenSystemAndReadOnlyFiles) {
    TempTree tree;
    tree.WriteFile("h.vtf", VtfFile(5));
    tree.WriteFile("s.vtf", VtfFile(5));
    tree.WriteFile("r.vtf", VtfFile(5));
    test::MarkHidden(tree.At("h.vtf"));
    test::MarkSystem(tree.At("s.vtf"));
    test::MarkReadOnly(tree.At("r.vtf"));
    EXPECT_EQ(test::CollectSearch(tree.RootPath()).size(), 3u);
}

TEST(Win32FileSystem, HandlesPathsLongerThan260Characters) {
    TempTree tree;
    // Each folder name is 61 characters, well under the 255 allowed for one name. Six of them with
    // separators make 372, and "long.vtf" brings the relative path to 380.
    const std::string segment(60, 'L');
    std::string relative;
    for (int i = 0; i < 6; ++i) {
        relative += segment + std::to_string(i) + "/";
    }
    relative += "long.vtf";
    tree.WriteFile(relative, VtfFile(5));
    const PathString expected = tree.PathOf(relative);
    ASSERT_GT(expected.size(), 300u);

    const std::vector<PathString> found = test::CollectSearch(tree.RootPath());
    ASSERT_EQ(found, std::vector<PathString>{expected}) << "the path shown keeps its plain form";
    EXPECT_TRUE(Hexed(found.front()));
    // Byte 8 begins the minor version in a VTF header, so 4 shows that the file at the long path
    // was itself changed.
    EXPECT_EQ(tree.ReadFile(relative)[8], std::byte{4});
}

TEST(Win32FileSystem, OpensNamesOutsideTheCurrentCodePage) {
    TempTree tree;
    // Greek, Cyrillic and CJK together fit no single ANSI code page.
    const std::string relative = "\xCE\xB1\xD0\xB6\xE4\xB8\xAD/\xE6\x9D\x90\xCE\xB2.vtf";
    tree.WriteFile(relative, VtfFile(5));
    const std::vector<PathString> found = test::CollectSearch(tree.RootPath());
    ASSERT_EQ(found, std::vector<PathString>{tree.PathOf(relative)});
    EXPECT_TRUE(Hexed(found.front()));
}

struct ExtendedCase {
    const wchar_t* plain;
    const wchar_t* extended;
};

class ExtendedLengthPathTable : public ::testing::TestWithParam<ExtendedCase> {};

TEST_P(ExtendedLengthPathTable, PrefixesWithoutChangingThePath) {
    EXPECT_EQ(platform::ToExtendedLengthPath(GetParam().plain), GetParam().extended);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ExtendedLengthPathTable,
    ::testing::Values(ExtendedCase{L"C:\\games\\a.vtf", L"\\\\?\\C:\\games\\a.vtf"},
                      ExtendedCase{L"C:\\", L"\\\\?\\C:\\"},
                      ExtendedCase{L"\\\\server\\share\\a.vtf",
                                   L"\\\\?\\UNC\\server\\share\\a.vtf"},
                      ExtendedCase{L"\\\\?\\C:\\x", L"\\\\?\\C:\\x"},
                      ExtendedCase{L"C:\\games\\..\\b/c.vtf", L"\\\\?\\C:\\b\\c.vtf"}));

}  // namespace
}  // namespace ostrevel
