#include <gtest/gtest.h>

#include "cli/cli_options.h"

namespace ostrevel::cli {
namespace {

struct ParseCase {
    const char* name;
    std::vector<PathString> args;
    // Expected, when the arguments are valid.
    bool valid;
    unsigned jobs = 0;
    bool dryRun = false;
    bool verbose = false;
    bool print0 = false;
    std::vector<PathString> targets = {};
    const char* errorPart = "";  // when invalid: part of the message
    bool json = false;
};

#define P(text) PathString(OSTREVEL_PATH(text))

const ParseCase ParseCases[] = {
    {"JobsSeparate", {P("-j"), P("4"), P("d")}, true, 4, false, false, false, {P("d")}},
    {"JobsAttached", {P("-j4"), P("d")}, true, 4, false, false, false, {P("d")}},
    {"JobsLong", {P("--jobs"), P("8"), P("d")}, true, 8, false, false, false, {P("d")}},
    {"JobsLongEquals", {P("--jobs=2"), P("d")}, true, 2, false, false, false, {P("d")}},
    {"JobsLimit", {P("-j64"), P("d")}, true, 64, false, false, false, {P("d")}},
    {"JobsZero", {P("-j0"), P("d")}, false, 0, false, false, false, {}, "from 1 to 64"},
    {"JobsTooMany", {P("-j65"), P("d")}, false, 0, false, false, false, {}, "from 1 to 64"},
    {"JobsNotANumber", {P("--jobs=x"), P("d")}, false, 0, false, false, false, {}, "'x'"},
    {"JobsMissing", {P("d"), P("-j")}, false, 0, false, false, false, {}, "needs a number"},
    {"GroupedShortOptions", {P("-nv"), P("d")}, true, 0, true, true, false, {P("d")}},
    {"Print0Short", {P("-0"), P("d")}, true, 0, false, false, true, {P("d")}},
    {"Print0Long", {P("--print0"), P("d")}, true, 0, false, false, true, {P("d")}},
    {"DoubleDashEndsOptions",
     {P("--"), P("-n"), P("--jobs=2")},
     true,
     0,
     false,
     false,
     false,
     {P("-n"), P("--jobs=2")}},
    {"LoneDashIsAFolder", {P("-")}, true, 0, false, false, false, {P("-")}},
    {"UnknownShort", {P("-x"), P("d")}, false, 0, false, false, false, {}, "'-x'"},
    {"UnknownLong", {P("--fast"), P("d")}, false, 0, false, false, false, {}, "'--fast'"},
    {"QuietWithVerbose", {P("-qv"), P("d")}, false, 0, false, false, false, {}, "together"},
    {"JsonQuietDryRun",
     {P("--json"), P("-qn"), P("d")},
     true,
     0,
     true,
     false,
     false,
     {P("d")},
     "",
     true},
    {"JsonAndPrint0", {P("-0"), P("--json")}, false, 0, false, false, false, {}, "--print0"},
    {"JsonAndVerbose", {P("--json"), P("-v")}, false, 0, false, false, false, {}, "--verbose"},
    {"NoFolder", {P("-n")}, false, 0, false, false, false, {}, "no FOLDER or FILE"},
};

#undef P

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, ReadsEverySpellingAndRefusesTheRest) {
    const ParseCase& expected = GetParam();
    const ParseResult parsed = ParseCliOptions(expected.args);
    ASSERT_EQ(parsed.options.has_value(), expected.valid) << parsed.error;
    if (!expected.valid) {
        EXPECT_NE(parsed.error.find(expected.errorPart), std::string::npos) << parsed.error;
        return;
    }
    const CliOptions& options = *parsed.options;
    EXPECT_EQ(options.jobs, expected.jobs);
    EXPECT_EQ(options.dryRun, expected.dryRun);
    EXPECT_EQ(options.verbose, expected.verbose);
    EXPECT_EQ(options.print0, expected.print0);
    EXPECT_EQ(options.json, expected.json);
    EXPECT_EQ(options.targets, expected.targets);
}

INSTANTIATE_TEST_SUITE_P(Arguments, ParseTable, ::testing::ValuesIn(ParseCases),
                         [](const ::testing::TestParamInfo<ParseCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
}  // namespace ostrevel::cli
