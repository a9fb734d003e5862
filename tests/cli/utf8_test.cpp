#include <gtest/gtest.h>

#include "cli/utf8.h"

namespace ostrevel::cli {
namespace {

TEST(Utf8, TellsValidTextFromBytesThatAreNot) {
    const std::string_view valid[] = {
        "", "a.vtf", "mat\xC3\xA9riaux", "\xE6\x9D\x90", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
    const std::string_view invalid[] = {"\xFF",     "a\xE6\x9D",        "\xED\xA0\x80",
                                        "\xC0\xAF", "\xF4\x90\x80\x80", "\x80"};
    for (const std::string_view text : valid) {
        EXPECT_TRUE(IsValidUtf8(text)) << text;
    }
    for (const std::string_view text : invalid) {
        EXPECT_FALSE(IsValidUtf8(text)) << text;
    }
}

struct Wtf8Case {
    const char* name;
    std::u16string units;
    std::string_view bytes;
};

const Wtf8Case Wtf8Cases[] = {
    {"Ascii", {u'a', u'.', u'v'}, "a.v"},
    {"TwoAndThreeBytes", {0x00E9, 0x6750}, "\xC3\xA9\xE6\x9D\x90"},
    {"PairIsOneCodePoint", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
    {"LoneHighSurrogate",
     {u'a', 0xD800, u'b'},
     "a\xED\xA0\x80"
     "b"},
    {"HighSurrogateAtTheEnd", {u'a', 0xDBFF}, "a\xED\xAF\xBF"},
    {"LoneLowSurrogate", {0xDC00}, "\xED\xB0\x80"},
    {"PairInTheWrongOrder", {0xDE00, 0xD83D}, "\xED\xB8\x80\xED\xA0\xBD"},
};

class Wtf8Table : public ::testing::TestWithParam<Wtf8Case> {};

TEST_P(Wtf8Table, GivesEveryUtf16NameOneByteForm) {
    EXPECT_EQ(Wtf8FromUtf16(GetParam().units), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Names, Wtf8Table, ::testing::ValuesIn(Wtf8Cases),
                         [](const ::testing::TestParamInfo<Wtf8Case>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace ostrevel::cli
