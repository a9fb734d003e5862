#include <gtest/gtest.h>

#include "model/error_report_text.h"
#include "model/folder_selection.h"
#include "model/skipped_files.h"

namespace ostrevel::app {
namespace {

const PathString Tail = OSTREVEL_PATH(
    "\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Cancel to kill the program.");

TEST(ErrorReportText, AddsOneFullStopThenTheChoices) {
    const struct {
        PathString message;
        PathString firstLine;
    } cases[] = {
        {OSTREVEL_PATH("Unable to open file \"C:\\a\\b.vtf\""),
         OSTREVEL_PATH("Unable to open file \"C:\\a\\b.vtf\".")},
        {OSTREVEL_PATH("Already ends in one."), OSTREVEL_PATH("Already ends in one.")},
        {OSTREVEL_PATH("Unable to open file \"C:\\a.\""),
         OSTREVEL_PATH("Unable to open file \"C:\\a.\".")},
        {OSTREVEL_PATH(""), OSTREVEL_PATH("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ErrorReportText(c.message), c.firstLine + Tail);
    }
}

TEST(FolderToPreselect, DropsATrailingBackslashExceptAfterADriveColon) {
    const struct {
        PathString folder;
        PathString preselected;
    } cases[] = {
        {OSTREVEL_PATH("C:\\Games\\Textures\\"), OSTREVEL_PATH("C:\\Games\\Textures")},
        {OSTREVEL_PATH("C:\\Games\\Textures"), OSTREVEL_PATH("C:\\Games\\Textures")},
        {OSTREVEL_PATH("C:\\"), OSTREVEL_PATH("C:\\")},
        {OSTREVEL_PATH("\\\\server\\share\\"), OSTREVEL_PATH("\\\\server\\share")},
        {OSTREVEL_PATH("\\"), OSTREVEL_PATH("\\")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderToPreselect(c.folder), c.preselected) << ToUtf8(c.folder);
    }
}

PathString NumberedPath(int i) {
    return OSTREVEL_PATH("C:\\t\\") + FromUtf8(std::to_string(i)) + OSTREVEL_PATH(".vtf");
}

SkippedFiles Skipping(int count) {
    SkippedFiles skipped;
    for (int i = 1; i <= count; ++i) {
        skipped.Add(NumberedPath(i), "compressed image data");
    }
    return skipped;
}

TEST(SkippedFiles, NothingSkippedGivesNoTip) {
    EXPECT_EQ(Skipping(0).Count(), 0);
    EXPECT_TRUE(Skipping(0).TipText().empty());
}

TEST(SkippedFiles, ListsEachFileWithItsReason) {
    const SkippedFiles skipped = Skipping(2);
    EXPECT_EQ(skipped.Count(), 2);
    EXPECT_EQ(skipped.TipText(), OSTREVEL_PATH("C:\\t\\1.vtf: compressed image data\r\n"
                                               "C:\\t\\2.vtf: compressed image data"));
}

TEST(SkippedFiles, ListsTheFirstTwentyThenHowManyMore) {
    const struct {
        int count;
        std::size_t lines;
        PathString lastLine;
    } cases[] = {
        {20, 20, NumberedPath(20) + OSTREVEL_PATH(": compressed image data")},
        {21, 21, OSTREVEL_PATH("and 1 more")},
        {1000, 21, OSTREVEL_PATH("and 980 more")},
    };
    for (const auto& c : cases) {
        const PathString tip = Skipping(c.count).TipText();
        std::size_t lines = 1;
        for (std::size_t at = tip.find(OSTREVEL_PATH("\r\n")); at != PathString::npos;
             at = tip.find(OSTREVEL_PATH("\r\n"), at + 2)) {
            ++lines;
        }
        EXPECT_EQ(lines, c.lines) << c.count;
        EXPECT_TRUE(tip.ends_with(OSTREVEL_PATH("\n") + c.lastLine)) << c.count;
        EXPECT_EQ(Skipping(c.count).Count(), c.count);
    }
}

TEST(SkippedFiles, ListsFewerLongLinesToStayWithinWhatATooltipShows) {
    SkippedFiles skipped;
    const PathString folder = OSTREVEL_PATH("C:\\") + PathString(300, OSTREVEL_PATH('x'));
    for (int i = 0; i < 25; ++i) {
        skipped.Add(folder + NumberedPath(i), "compressed image data");
    }
    const PathString tip = skipped.TipText();
    EXPECT_LE(tip.size(), SkippedFiles::TipTextLimit);
    // Two lines of 336 characters fit; a third and the count of the rest would not.
    EXPECT_EQ(tip.find(folder), 0u);
    EXPECT_TRUE(tip.ends_with(OSTREVEL_PATH("\r\nand 23 more"))) << ToUtf8(tip);
}

}  // namespace
}  // namespace ostrevel::app
