#include <gtest/gtest.h>

#include "platform/command_line.h"

namespace ostrevel::platform {
namespace {

TEST(SplitCommandLine, ReadsQuotedPathsWithATrailingBackslashAsTheFolderTheyName) {
    const struct {
        PathString commandLine;
        std::vector<PathString> arguments;
    } cases[] = {
        {OSTREVEL_PATH("Ostrevel.exe"), {}},
        {OSTREVEL_PATH("\"C:\\Program Files\\Ostrevel.exe\"   "), {}},
        {OSTREVEL_PATH("Ostrevel.exe \"Z:\\mod\\materials\\\""),
         {OSTREVEL_PATH("Z:\\mod\\materials\\")}},
        {OSTREVEL_PATH("Ostrevel.exe \"D:\\\" \"E:\\\""),
         {OSTREVEL_PATH("D:\\"), OSTREVEL_PATH("E:\\")}},
        {OSTREVEL_PATH("\"C:\\a b\\Ostrevel.exe\" \"C:\\my mod\\a.vtf\"\tC:\\other \"\""),
         {OSTREVEL_PATH("C:\\my mod\\a.vtf"), OSTREVEL_PATH("C:\\other")}},
        {OSTREVEL_PATH("Ostrevel.exe C:\\\"my mod\"\\x \\\\server\\share\\"),
         {OSTREVEL_PATH("C:\\my mod\\x"), OSTREVEL_PATH("\\\\server\\share\\")}},
        {OSTREVEL_PATH("Ostrevel.exe \"unclosed folder\\"), {OSTREVEL_PATH("unclosed folder\\")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitCommandLine(c.commandLine), c.arguments) << ToUtf8(c.commandLine);
    }
}

}  // namespace
}  // namespace ostrevel::platform
