#include <gtest/gtest.h>

#include "cli/path_display.h"

namespace ostrevel::cli {
namespace {

struct DisplayCase {
    const char* name;
    std::string_view text;
    const char* shown;
};

const DisplayCase DisplayCases[] = {
    {"Plain", "a/b.vtf", "a/b.vtf"},
    {"Utf8KeptAsItIs", "mat\xC3\xA9riaux/\xE6\x9D\x90.vtf", "mat\xC3\xA9riaux/\xE6\x9D\x90.vtf"},
    {"NewlineTabReturn", "a\nb\tc\rd.vtf", "a\\nb\\tc\\rd.vtf"},
    {"OtherControls", std::string_view("a\0\x1B[31m\x7F.vtf", 12), "a\\x00\\x1b[31m\\x7f.vtf"},
    {"InvalidBytes", "c\xFF\xC3.vtf", "c\\xff\\xc3.vtf"},
    {"OverlongAndSurrogate", "\xC0\xAF\xED\xA0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
    {"C1ControlSteersTerminals",
     "a\xC2\x9B"
     "1m",
     "a\\xc2\\x9b1m"},
    {"TruncatedSequenceAtTheEnd", "a\xE6\x9D", "a\\xe6\\x9d"},
    {"Backslash", "a\\nb", "a\\\\nb"},
};

class DisplayTable : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTable, ShowsEveryNameOnOneReadableLine) {
    EXPECT_EQ(EscapeForDisplay(GetParam().text, true), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Names, DisplayTable, ::testing::ValuesIn(DisplayCases),
                         [](const ::testing::TestParamInfo<DisplayCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(EscapeForDisplay, LeavesWindowsSeparatorsAlone) {
    EXPECT_EQ(EscapeForDisplay("C:\\textures\\a.vtf", false), "C:\\textures\\a.vtf");
}

}  // namespace
}  // namespace ostrevel::cli
