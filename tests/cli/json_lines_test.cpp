#include <gtest/gtest.h>

#include "cli/json_lines.h"

namespace ostrevel::cli {
namespace {

struct StringCase {
    const char* name;
    std::string_view text;
    std::string_view json;
};

// U+FFFD, as it stands for an ill-formed part.
#define FFFD "\xEF\xBF\xBD"

const StringCase StringCases[] = {
    {"Plain", "a/b.vtf", R"("a/b.vtf")"},
    {"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
    {"ShortEscapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
    {"OtherControls", std::string_view("\0\x01\x1b[\x1f", 5), R"("\u0000\u0001\u001b[\u001f")"},
    {"Del", "a\x7f", R"("a\u007f")"},
    {"NonAsciiKept", "mat\xC3\xA9riaux/\xE6\x9D\x90 \xF0\x9F\x98\x80",
     "\"mat\xC3\xA9riaux/\xE6\x9D\x90 \xF0\x9F\x98\x80\""},
    {"C1ControlsEscaped", "\xC2\x80\xC2\x9B\xC2\x9F\xC2\xA0", "\"\\u0080\\u009b\\u009f\xC2\xA0\""},
    {"LineAndParagraphSeparators", "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAA",
     "\"\\u2028\\u2029\xE2\x80\xAA\""},
    {"InvalidBytes", "c\xFF\xFE.vtf", "\"c" FFFD FFFD ".vtf\""},
    {"TruncatedSequenceIsOneReplacement", "a\xE6\x9D", "\"a" FFFD "\""},
    {"TruncatedSequenceBeforeAscii", "\xF0\x9F\x98z", "\"" FFFD "z\""},
    {"SurrogateBytesEach", "\xED\xA0\x80", "\"" FFFD FFFD FFFD "\""},
    {"OverlongEach", "\xC0\xAF", "\"" FFFD FFFD "\""},
    {"AboveU10FFFFEach", "\xF4\x90\x80\x80", "\"" FFFD FFFD FFFD FFFD "\""},
    {"LoneContinuationThenValid", "\x80\xC3\xA9", "\"" FFFD "\xC3\xA9\""},
};

#undef FFFD

class JsonStringTable : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTable, EscapesWhatJsonAndTerminalsNeedAndReplacesWhatIsNotUtf8) {
    EXPECT_EQ(JsonString(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonStringTable, ::testing::ValuesIn(StringCases),
                         [](const ::testing::TestParamInfo<StringCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(Base64, EncodesEveryLengthAndEveryByte) {
    struct Case {
        std::string_view bytes;
        const char* encoded;
    };
    // The first six from RFC 4648; then bytes that reach both ends of the
    // alphabet and a NUL.
    const Case cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\xFB\xFF\x00", 3), "+/8A"},
        {"/tmp/\xFF\xFE.vtf", "L3RtcC///i52dGY="},
    };
    for (const Case& testCase : cases) {
        EXPECT_EQ(Base64(testCase.bytes), testCase.encoded) << testCase.encoded;
    }
}

TEST(JsonObject, WritesFieldsInOrderOnOneLine) {
    EXPECT_EQ(JsonObject().Line(), "{}\n");
    const std::string line = JsonObject()
                                 .AddString("event", "failed")
                                 .AddString("path", "a\nb")
                                 .AddNumber("errno", 13)
                                 .AddNumber("big", -9007199254740993)
                                 .AddBool("dry_run", true)
                                 .AddBool("interrupted", false)
                                 .AddBytes("path_bytes", "\xFF")
                                 .Line();
    EXPECT_EQ(line, R"({"event":"failed","path":"a\nb","errno":13,"big":-9007199254740993,)"
                    R"("dry_run":true,"interrupted":false,"path_bytes":"/w=="})"
                    "\n");
}

}  // namespace
}  // namespace ostrevel::cli
