/*
 * Checks how a finished run's status text, its link and long paths are fitted into limited space.
 * The placement tests turn forms of a status into an ordered list of choices, lay them out in an
 * area and compare the lines, link and positions that come back. The elision tests shorten paths
 * to a given width and check that file names survive and that cuts fall between whole characters.
 * The last test limits a multi-line hint by characters and lines instead of pixels. Wherever
 * pixels matter, the code under test measures text through one fixed-width function, so each
 * expected value can be worked out by counting characters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "model/status_hint.h"
#include "model/status_layout.h"
#include "model/text_elision.h"

namespace ostrevel::app {
namespace {

// Ten pixels a character.
int WidthOf(const PathString& text) {
    // Counts the string's storage units, so a character stored in several units is wider than ten
    // pixels. The width of a joined text is the sum of its parts, with each joining space adding
    // ten.
    return static_cast<int>(text.size()) * 10;
}

// Designed at 80,56 in a 228 by 83 client area, between margins of 16; lines
// of 15, a gap of 8 before the link.
const StatusArea Area{80, 56, 16, 212, 79, 15, 8};

// "Done" is 40 wide and ends at 120; with the gap of 8 the link may start at 128. "Details" is 70
// wide and ends at the right edge, so it starts at 142 and both fit on the designed line.
TEST(PlaceStatus, KeepsTheDesignedPlaceWhenStatusAndLinkFitThere) {
    const StatusPlacement placed =
        PlaceStatus({{{OSTREVEL_PATH("Done")}, OSTREVEL_PATH("Details")}}, Area, WidthOf);
    EXPECT_EQ(placed.lines, std::vector<PathString>{OSTREVEL_PATH("Done")});
    EXPECT_EQ(placed.left, 80);
    EXPECT_EQ(placed.top, 56);
    EXPECT_EQ(placed.link, OSTREVEL_PATH("Details"));
    EXPECT_EQ(placed.linkLeft, 212 - 70);
    EXPECT_EQ(placed.linkTop, 56);
}

// The first line, "Finished - 4 files hexed,", is 250 wide and the whole status 350. From the left
// margin, 300 pixels hold the last line with the long link (90 + 8 + 190 = 288), while 260 hold
// only the short one (168). At 384 the status fits on one line but no link fits beside it, and at
// 584 everything does (548).
TEST(PlaceStatus, BreaksOnlyBetweenPhrasesAndPutsTheLinkWhereItFits) {
    const StatusPhrases finished{OSTREVEL_PATH("Finished -"), OSTREVEL_PATH("4 files hexed,"),
                                 OSTREVEL_PATH("2 skipped")};
    const struct {
        const char* what;
        StatusArea area;
        std::vector<PathString> lines;
        PathString link;
        // Two lines of 15 must end at the bottom, 79, so the text moves up from 56 to 49 and its
        // second line, or a link below it, sits at 64.
        int top, linkTop;
    } cases[] = {
        {"two phrases a line, the link beside the last",
         StatusArea{80, 56, 16, 316, 79, 15, 8},
         {OSTREVEL_PATH("Finished - 4 files hexed,"), OSTREVEL_PATH("2 skipped")},
         OSTREVEL_PATH("2 skipped - Details"),
         49,
         64},
        {"the short link where the long one needs a third line",
         StatusArea{80, 56, 16, 276, 79, 15, 8},
         {OSTREVEL_PATH("Finished - 4 files hexed,"), OSTREVEL_PATH("2 skipped")},
         OSTREVEL_PATH("Details"),
         49,
         64},
        {"the status on one line, the link below",
         StatusArea{16, 56, 16, 400, 79, 15, 8},
         {OSTREVEL_PATH("Finished - 4 files hexed, 2 skipped")},
         OSTREVEL_PATH("2 skipped - Details"),
         49,
         64},
        {"all on one line",
         StatusArea{16, 56, 16, 600, 79, 15, 8},
         {OSTREVEL_PATH("Finished - 4 files hexed, 2 skipped")},
         OSTREVEL_PATH("2 skipped - Details"),
         56,
         56},
    };
    for (const auto& c : cases) {
        const StatusPlacement placed = PlaceStatus(
            StatusChoices(
                {{finished, {OSTREVEL_PATH("2 skipped - Details"), OSTREVEL_PATH("Details")}}}),
            c.area, WidthOf);
        EXPECT_EQ(placed.lines, c.lines) << c.what;
        EXPECT_EQ(placed.link, c.link) << c.what;
        EXPECT_EQ(placed.top, c.top) << c.what;
        EXPECT_EQ(placed.linkTop, c.linkTop) << c.what;
        // The link is aligned to the right edge whichever text was chosen, so its left edge
        // depends on its width.
        EXPECT_EQ(placed.linkLeft + placed.linkWidth, c.area.right) << c.what;
        for (const PathString& line : placed.lines) {
            EXPECT_LE(placed.left + WidthOf(line), c.area.right) << c.what;
        }
        // The text is whole: the lines are the phrases in order.
        EXPECT_EQ(JoinPhrases(placed.lines), JoinPhrases(finished)) << c.what;
    }
}

TEST(PlaceStatus, GivesWayToAShorterFormWhenAPhraseOrThirdLineWouldBeNeeded) {
    const std::vector<PathString> details{OSTREVEL_PATH("Details")};
    const std::vector<StatusForm> forms{
        {{OSTREVEL_PATH("Finished -"), OSTREVEL_PATH("10000 files hexed,"),
          OSTREVEL_PATH("1000 skipped,"), OSTREVEL_PATH("3 folders unreadable")},
         details},
        {{OSTREVEL_PATH("10000 hexed,"), OSTREVEL_PATH("3 unreadable")}, details},
        {{OSTREVEL_PATH("Finished")}, details}};
    // The area is 246 wide from its margin. In the first form "Finished - 10000 files hexed,"
    // needs 290, and its phrases cannot share lines well enough to make two. The second form needs
    // 250 on one line, so it breaks into two lines of 120 each.
    const StatusPlacement placed =
        PlaceStatus(StatusChoices(forms), StatusArea{80, 56, 16, 262, 79, 15, 8}, WidthOf);
    EXPECT_EQ(placed.lines, (std::vector<PathString>{OSTREVEL_PATH("10000 hexed,"),
                                                     OSTREVEL_PATH("3 unreadable")}));
    // The last line with its link needs 120 + 8 + 70 = 198, but only 182 pixels lie between 80 and
    // 262, so the text starts at the margin instead.
    EXPECT_EQ(placed.left, 16);

    // Nothing fits: the shortest forms, on one line.
    const StatusPlacement tiny =
        PlaceStatus(StatusChoices(forms), StatusArea{0, 0, 0, 30, 15, 15, 8}, WidthOf);
    // Only 30 pixels are available for texts 80 and 70 wide. The last choice is still returned
    // whole, so a caller must expect a placement that overflows its area.
    EXPECT_EQ(tiny.lines, std::vector<PathString>{OSTREVEL_PATH("Finished")});
    EXPECT_EQ(tiny.link, OSTREVEL_PATH("Details"));
}

// The order of the choices is the order of preference: placement takes an earlier one that fits
// before a later one. Changing this order changes what users see even when the layout arithmetic
// stays the same.
TEST(StatusChoices, KeepTheStatusWholeThenPreferALinkNamingTheProblems) {
    const PathString named = OSTREVEL_PATH("2 problems - Details");
    const PathString details = OSTREVEL_PATH("Details");
    const std::vector<StatusForm> forms{
        {{OSTREVEL_PATH("Stopped by an error -"), OSTREVEL_PATH("4 files hexed,"),
          OSTREVEL_PATH("1 skipped")},
         {OSTREVEL_PATH("1 failed - Details"), details}},
        {{OSTREVEL_PATH("Failed -"), OSTREVEL_PATH("4 hexed,"), OSTREVEL_PATH("1 skipped")},
         {OSTREVEL_PATH("1 failed - Details"), details}},
        {{OSTREVEL_PATH("4 hexed,"), OSTREVEL_PATH("1 skipped")},
         {OSTREVEL_PATH("1 failed - Details"), details}},
        {{OSTREVEL_PATH("Failed")}, {named, details}}};
    std::vector<std::pair<PathString, PathString>> order;
    for (const StatusChoice& choice : StatusChoices(forms)) {
        order.emplace_back(JoinPhrases(choice.status), choice.link);
    }
    // Stops the test on a wrong count, because the indexing below would otherwise read past the
    // end of the list.
    ASSERT_EQ(order.size(), 2u + 1u + 3u * 2u);
    // The whole status with each text of its link, the plain one last.
    EXPECT_EQ(order[0], std::pair(JoinPhrases(forms[0].phrases), forms[0].links[0]));
    EXPECT_EQ(order[1], std::pair(JoinPhrases(forms[0].phrases), details));
    // Then the shorter form that still tells the end, with what it leaves out.
    EXPECT_EQ(order[2], std::pair(JoinPhrases(forms[1].phrases), forms[1].links[0]));
    // The last word names every problem, beside its own link.
    EXPECT_EQ(order[order.size() - 2], std::pair(JoinPhrases(forms[3].phrases), named));
    EXPECT_EQ(order.back(), std::pair(JoinPhrases(forms[3].phrases), details));

    // 330 pixels wide: the full status fits only with the plain link, and
    // keeps its words.
    const StatusPlacement placed =
        PlaceStatus(StatusChoices(forms), StatusArea{80, 56, 16, 346, 79, 15, 8}, WidthOf);
    // The full status takes two lines, 210 and 240 wide. Beside the second, the naming link would
    // need 240 + 8 + 180 = 428, but the plain one needs 318 and fits within 330.
    EXPECT_EQ(JoinPhrases(placed.lines), JoinPhrases(forms[0].phrases));
    EXPECT_EQ(placed.link, details);
}

// The path is 39 characters, 390 pixels, so 400 leaves it alone. At 300 there is room for 30
// characters: 16 from the start, three dots and the 11 of "\wall01.vtf". The beginning is used up
// before the name loses its front, and the three dots remain even at width 0.
TEST(ElideMiddle, KeepsTheFileNameAndTheBeginning) {
    const PathString path = OSTREVEL_PATH("C:\\games\\mod\\materials\\brick\\wall01.vtf");
    const struct {
        int width;
        PathString shown;
    } cases[] = {
        {1000, path},
        {400, path},
        {300, OSTREVEL_PATH("C:\\games\\mod\\mat...\\wall01.vtf")},
        {150, OSTREVEL_PATH("C...\\wall01.vtf")},
        {140, OSTREVEL_PATH("...\\wall01.vtf")},
        {100, OSTREVEL_PATH("...l01.vtf")},
        {0, OSTREVEL_PATH("...")},
    };
    for (const auto& c : cases) {
        const PathString shown = ElideMiddle(path, c.width, WidthOf);
        EXPECT_EQ(shown, c.shown) << c.width;
    }
}

// A text made of pieces, each one character as a reader sees it, and where
// the pieces meet: the only places it may be cut.
struct Pieces {
    PathString text;
    std::vector<std::size_t> bounds;
};

// The bounds start at 0 and end at the text's size, so both ends count as places to cut. They are
// measured after conversion, in the units of the path string, which lets the same cases hold for
// UTF-8 and UTF-16: the pieces a, b, c give 0, 1, 2, 3.
Pieces Join(const std::vector<std::string>& utf8) {
    Pieces joined{PathString(), {0}};
    for (const std::string& piece : utf8) {
        joined.text += FromUtf8(piece);
        joined.bounds.push_back(joined.text.size());
    }
    return joined;
}

TEST(CutPoints, NeverSplitASurrogatePairAUtf8SequenceOrACharacterFromItsMarks) {
    const std::vector<std::vector<std::string>> cases = {
        {"a", "b", "c"},
        {"e\xCC\x81", "x", "\xD0\xB9"},                         // e and an acute accent; Cyrillic
        {"\xF0\x9F\x98\x80", "b"},                              // an emoji beyond U+FFFF
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "c"},              // with a skin tone
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", "."},  // joined by U+200D
        {"\xE2\x9C\x88\xEF\xB8\x8F", "\xE6\x9D\x90"},           // a variation selector; CJK
        {"\xE3\x81\x8B\xE3\x82\x99", "a"},                      // a kana and its voicing mark
    };
    for (const std::vector<std::string>& pieces : cases) {
        const Pieces joined = Join(pieces);
        EXPECT_EQ(CutPoints(joined.text), joined.bounds) << ToUtf8(joined.text);
    }
}

// Whatever the width, what is shown is the path's start and end, each cut
// where a character ends, around one ellipsis.
TEST(ElideMiddle, CutsOnlyBetweenWholeCharacters) {
    const Pieces path = Join({"C",
                              ":",
                              "\\",
                              "m",
                              "o",
                              "d",
                              "\\",
                              "e\xCC\x81",
                              "t",
                              "e\xCC\x81",
                              "\\",
                              "\xF0\x9F\x98\x80",
                              "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",
                              "\\",
                              "a",
                              "\xF0\x9F\x98\x80",
                              "e\xCC\x81",
                              ".",
                              "v",
                              "t",
                              "f"});
    const PathString ellipsis = Ellipsis;
    // Steps by the width of one storage unit, so every budget that falls inside a multi-unit
    // character is tried too.
    for (int width = 0; width <= static_cast<int>(path.text.size()) * 10; width += 10) {
        const PathString shown = ElideMiddle(path.text, width, WidthOf);
        if (shown == path.text) {
            continue;
        }
        // The path has a single dot of its own, so three in a row can only come from the
        // shortening. What stands before and after them gives the two cut positions in the
        // original path.
        const std::size_t at = shown.find(ellipsis);
        ASSERT_NE(at, PathString::npos) << width;
        const std::size_t tail = shown.size() - at - ellipsis.size();
        const std::size_t from = path.text.size() - tail;
        EXPECT_EQ(shown.substr(0, at), path.text.substr(0, at)) << width;
        EXPECT_EQ(shown.substr(at + ellipsis.size()), path.text.substr(from)) << width;
        // Both cuts must be listed bounds. At a width where only the ellipsis is left they are 0
        // and the text's size, which are bounds as well.
        EXPECT_TRUE(std::ranges::count(path.bounds, at) == 1 &&
                    std::ranges::count(path.bounds, from) == 1)
            << "split a character at width " << width << ": " << ToUtf8(shown);
    }
}

// The archive's own name stays whatever the width; its folder gives way
// first, then the texture's folders, then the front of the texture's name.
TEST(ElideArchiveEntry, KeepsTheArchivesNameAndTheTexturesName) {
    const PathString archive = OSTREVEL_PATH("C:\\games\\mod\\pak01_dir.vpk");
    const PathString text = archive + OSTREVEL_PATH(":materials/brick/wall01.vtf");
    const struct {
        int width;
        PathString shown;
    } cases[] = {
        {1000, text},
        {500, OSTREVEL_PATH("C:\\gam...\\pak01_dir.vpk:materials/brick/wall01.vtf")},
        {440, OSTREVEL_PATH("...\\pak01_dir.vpk:materials/brick/wall01.vtf")},
        {430, OSTREVEL_PATH("...\\pak01_dir.vpk:materials/b.../wall01.vtf")},
        {320, OSTREVEL_PATH("...\\pak01_dir.vpk:.../wall01.vtf")},
        {300, OSTREVEL_PATH("...\\pak01_dir.vpk:...all01.vtf")},
        {0, OSTREVEL_PATH("...\\pak01_dir.vpk:...")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ElideArchiveEntry(text, archive.size(), c.width, WidthOf), c.shown) << c.width;
    }
    // A file on disk is shortened as any path is.
    EXPECT_EQ(ElideArchiveEntry(archive, 0, 200, WidthOf), ElideMiddle(archive, 200, WidthOf));
}

TEST(StatusHint, ListsEveryTargetThatFitsAndCountsTheRest) {
    std::vector<PathString> targets;
    for (int i = 0; i < 50; ++i) {
        targets.push_back(OSTREVEL_PATH("C:\\mods\\folder") + FromUtf8(std::to_string(i)));
    }
    const PathString status = OSTREVEL_PATH("Finished - 0 files hexed");
    EXPECT_EQ(StatusHint(status, {targets[0], targets[1]}, 1023, 40),
              status + OSTREVEL_PATH("\r\nC:\\mods\\folder0\r\nC:\\mods\\folder1"));

    // The pairs make different limits bind. With 40 lines, 38 targets fit well under 1023
    // characters and 12 are counted; 300 characters run out long before 100 lines; 10 lines leave
    // room for 8 targets.
    for (const auto& [maxChars, maxLines] : {std::pair<std::size_t, std::size_t>{1023, 40},
                                             std::pair<std::size_t, std::size_t>{300, 100},
                                             std::pair<std::size_t, std::size_t>{5000, 10}}) {
        const PathString hint = StatusHint(status, targets, maxChars, maxLines);
        EXPECT_LE(hint.size(), maxChars);
        std::vector<PathString> lines;
        for (std::size_t start = 0;;) {
            const std::size_t end = hint.find(OSTREVEL_PATH("\r\n"), start);
            // On the last line the search returns npos, and substr clamps the huge length to the
            // end of the text.
            lines.push_back(hint.substr(start, end - start));
            if (end == PathString::npos) {
                break;
            }
            start = end + 2;
        }
        EXPECT_LE(lines.size(), maxLines);
        // Whole lines: the status, the first targets in order, then the count of the rest.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), status);
        // The status and the count are not targets. The check for three lines above keeps this
        // unsigned subtraction from wrapping.
        const std::size_t listed = lines.size() - 2;
        for (std::size_t i = 0; i < listed; ++i) {
            EXPECT_EQ(lines[i + 1], targets[i]);
        }
        EXPECT_EQ(lines.back(), OSTREVEL_PATH("and ") + FromUtf8(std::to_string(50 - listed)) +
                                    OSTREVEL_PATH(" more"));
    }
}

}  // namespace
}  // namespace ostrevel::app
