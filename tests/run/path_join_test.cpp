/*
 * Checks how a folder and a file name become one path, and how separators are rewritten to the
 * system's own. The join cases are a table run through one parameterized test, with a separate
 * list for each system because the two disagree on what counts as a separator.
 */
#include <gtest/gtest.h>

#include "patcher/run/path_join.h"

namespace ostrevel {
namespace {

struct JoinCase {
    PathString folder;
    PathString expected;  // the folder joined with the name "n.vtf"
};

class JoinPathTable : public ::testing::TestWithParam<JoinCase> {};

TEST_P(JoinPathTable, RemovesTrailingSeparatorsAndAddsExactlyOne) {
    EXPECT_EQ(JoinPath(GetParam().folder, OSTREVEL_PATH("n.vtf")), GetParam().expected);
}

#ifdef _WIN32
// Both slashes count as trailing separators here, and the one added is a backslash. A drive root
// keeps its first separator as written, so D:/ gives D:/n.vtf; stripped bare, D:n.vtf would be
// relative to that drive's current folder.
INSTANTIATE_TEST_SUITE_P(
    Windows, JoinPathTable,
    ::testing::Values(JoinCase{L"C:\\games", L"C:\\games\\n.vtf"},
                      JoinCase{L"C:\\games\\\\", L"C:\\games\\n.vtf"},
                      JoinCase{L"C:\\games/", L"C:\\games\\n.vtf"},
                      JoinCase{L"C:\\", L"C:\\n.vtf"},  // a drive root keeps its own
                      JoinCase{L"C:\\\\\\", L"C:\\n.vtf"}, JoinCase{L"D:/", L"D:/n.vtf"},
                      JoinCase{L"\\\\server\\share\\", L"\\\\server\\share\\n.vtf"},
                      JoinCase{L"relative", L"relative\\n.vtf"}));
#else
// A backslash is an ordinary character here, so back\slash still gets a slash added.
INSTANTIATE_TEST_SUITE_P(Posix, JoinPathTable,
                         ::testing::Values(JoinCase{"/games", "/games/n.vtf"},
                                           JoinCase{"/games///", "/games/n.vtf"},
                                           JoinCase{"/", "/n.vtf"},  // the root keeps its own
                                           JoinCase{"///", "/n.vtf"},
                                           JoinCase{"relative/", "relative/n.vtf"},
                                           JoinCase{"back\\slash", "back\\slash/n.vtf"}));
#endif

TEST(WithPreferredSeparators, WritesEachSeparatorAsTheSystemsOwn) {
#ifdef _WIN32
    EXPECT_EQ(WithPreferredSeparators(L"C:/mod\\materials/"), L"C:\\mod\\materials\\");
    // Separators are replaced one for one, not merged, so the leading pair that marks a network
    // share survives.
    EXPECT_EQ(WithPreferredSeparators(L"//server/share"), L"\\\\server\\share");
#else
    // A backslash is part of a name.
    EXPECT_EQ(WithPreferredSeparators("/mod\\x/y"), "/mod\\x/y");
#endif
}

}  // namespace
}  // namespace ostrevel
