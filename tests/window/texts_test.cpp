#include <gtest/gtest.h>

#include "model/error_report_text.h"
#include "model/folder_selection.h"
#include "model/run_record.h"
#include "model/status_layout.h"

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

RunRecord Record(RunEnd end, int hexed, int skipped, int unreadable) {
    RunRecord record;
    record.end = end;
    for (int i = 0; i < hexed; ++i) {
        record.Add(RecordKind::Hexed, OSTREVEL_PATH("h.vtf"));
    }
    for (int i = 0; i < skipped; ++i) {
        record.Add(RecordKind::Skipped, OSTREVEL_PATH("s.vtf"), "compressed image data");
    }
    for (int i = 0; i < unreadable; ++i) {
        record.Add(RecordKind::UnreadableFolder, OSTREVEL_PATH("u"), "folder could not be read");
    }
    return record;
}

TEST(StatusTexts, SayHowTheRunEndedAndEveryCountThatIsNotZero) {
    const struct {
        RunEnd end;
        int hexed, skipped, unreadable;
        PathString full;
        PathString shortest;
    } cases[] = {
        {RunEnd::Finished, 0, 0, 0, OSTREVEL_PATH("Finished - 0 files hexed"),
         OSTREVEL_PATH("Finished")},
        {RunEnd::Finished, 1, 2, 3,
         OSTREVEL_PATH("Finished - 1 files hexed, 2 skipped, 3 folders unreadable"),
         OSTREVEL_PATH("Finished")},
        {RunEnd::Stopped, 4, 0, 1, OSTREVEL_PATH("Stopped - 4 files hexed, 1 folders unreadable"),
         OSTREVEL_PATH("Stopped")},
        {RunEnd::Failed, 2, 1, 0, OSTREVEL_PATH("Stopped by an error - 2 files hexed, 1 skipped"),
         OSTREVEL_PATH("Failed")},
    };
    for (const auto& c : cases) {
        const RunRecord record = Record(c.end, c.hexed, c.skipped, c.unreadable);
        EXPECT_EQ(FullStatusText(record), c.full);
        const std::vector<PathString> texts = StatusTexts(record);
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts.front(), c.full);
        EXPECT_EQ(texts.back(), c.shortest);
        // Each shorter form keeps the counts, until the last word.
        for (std::size_t i = 1; i + 1 < texts.size(); ++i) {
            EXPECT_LT(texts[i].size(), texts[i - 1].size()) << ToUtf8(texts[i]);
            EXPECT_NE(texts[i].find(FromUtf8(std::to_string(c.hexed) + " hexed")), PathString::npos)
                << ToUtf8(texts[i]);
        }
    }
}

TEST(RunRecord, ListsEntriesInOrderAndCountsBeyondItsLimit) {
    RunRecord record;
    record.end = RunEnd::Failed;
    record.targets = {OSTREVEL_PATH("C:\\mod\\materials"), OSTREVEL_PATH("C:\\one.vtf")};
    record.Add(RecordKind::Hexed, OSTREVEL_PATH("C:\\mod\\materials\\a.vtf"));
    record.Add(RecordKind::Skipped, OSTREVEL_PATH("C:\\mod\\materials\\b.vtf"), "BC7");
    record.Add(RecordKind::UnreadableFolder, OSTREVEL_PATH("C:\\mod\\materials\\x"),
               "folder could not be read");
    record.Add(RecordKind::Failed, OSTREVEL_PATH("C:\\one.vtf"),
               "Unable to open file \"C:\\one.vtf\"");
    EXPECT_EQ(
        RecordText(record),
        OSTREVEL_PATH("Stopped by an error - 1 files hexed, 1 skipped, 1 folders unreadable\r\n"
                      "Run over\tC:\\mod\\materials\r\n"
                      "Run over\tC:\\one.vtf\r\n"
                      "\r\n"
                      "Hexed\tC:\\mod\\materials\\a.vtf\r\n"
                      "Skipped\tC:\\mod\\materials\\b.vtf\tBC7\r\n"
                      "Unreadable folder\tC:\\mod\\materials\\x\tfolder could not be read\r\n"
                      "Failed\tC:\\one.vtf\tUnable to open file \"C:\\one.vtf\"\r\n"));

    RunRecord huge;
    for (std::size_t i = 0; i < RunRecord::ListedLimit + 3; ++i) {
        huge.Add(RecordKind::Hexed, OSTREVEL_PATH("a.vtf"));
    }
    EXPECT_EQ(huge.Entries().size(), RunRecord::ListedLimit);
    EXPECT_EQ(huge.Count(RecordKind::Hexed), static_cast<std::int64_t>(RunRecord::ListedLimit) + 3);
    EXPECT_TRUE(RecordText(huge).ends_with(OSTREVEL_PATH("a.vtf\r\nand 3 more, not listed\r\n")));
}

// Ten pixels a character; wrapping breaks at spaces, as the static control does.
int WidthOf(const PathString& text) {
    return static_cast<int>(text.size()) * 10;
}

int LinesOf(const PathString& text, int width) {
    int lines = 1;
    int used = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(OSTREVEL_PATH(' '), start);
        if (end == PathString::npos) {
            end = text.size();
        }
        const int word = static_cast<int>(end - start) * 10;
        if (word > width) {
            return 99;
        }
        if (used > 0 && used + 10 + word > width) {
            ++lines;
            used = word;
        } else {
            used += (used > 0 ? 10 : 0) + word;
        }
        start = end + 1;
    }
    return lines;
}

TEST(PlaceStatus, ShowsTheLongestTextThatFitsWholeOnOneOrTwoLines) {
    // Designed at 80,56 in a 228 by 83 client area, between margins of 16.
    const StatusArea area{80, 56, 16, 212, 83, 15};
    const struct {
        std::vector<PathString> texts;
        StatusPlacement placed;
    } cases[] = {
        {{OSTREVEL_PATH("Finished")}, {OSTREVEL_PATH("Finished"), 80, 56, 80, 1}},
        {{OSTREVEL_PATH("Finished - 0 hexed")},
         {OSTREVEL_PATH("Finished - 0 hexed"), 32, 56, 180, 1}},
        {{OSTREVEL_PATH("Finished - 10000 files hexed, 1000")},
         {OSTREVEL_PATH("Finished - 10000 files hexed, 1000"), 16, 53, 196, 2}},
        {{OSTREVEL_PATH("Finished - 10000 files hexed, 1000 skipped, 3 folders"),
          OSTREVEL_PATH("10000 hexed")},
         {OSTREVEL_PATH("10000 hexed"), 80, 56, 110, 1}},
        {{OSTREVEL_PATH("Finished - 12345678901234567890")},
         {OSTREVEL_PATH("Finished - 12345678901234567890"), 16, 56, 196, 1}},
    };
    for (const auto& c : cases) {
        const StatusPlacement placed = PlaceStatus(c.texts, area, WidthOf, LinesOf);
        EXPECT_EQ(placed.text, c.placed.text);
        EXPECT_EQ(placed.left, c.placed.left) << ToUtf8(placed.text);
        EXPECT_EQ(placed.top, c.placed.top) << ToUtf8(placed.text);
        EXPECT_EQ(placed.width, c.placed.width) << ToUtf8(placed.text);
        EXPECT_EQ(placed.lines, c.placed.lines) << ToUtf8(placed.text);
    }
}

}  // namespace
}  // namespace ostrevel::app
