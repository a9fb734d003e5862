/*
 * Pins the exact wording and layout of the texts the program shows: the error report, questions
 * about folders, the status during and after a run, the link beside it and the full record. No
 * window or file is involved; the tests fill records and progress values by hand, mostly from
 * tables, and compare the results. Status texts come as a list of forms from the longest to the
 * shortest, each split into phrases and paired with the links that may stand beside it. A change
 * of wording in the model has to be made here as well.
 */
#include <gtest/gtest.h>

#include "model/error_report_text.h"
#include "model/folder_selection.h"
#include "model/run_record.h"
#include "model/status_texts.h"

namespace ostrevel::app {
namespace {

// Common end of each expected report. It opens with two line breaks, which put a blank line
// between the message and the choices.
const PathString Tail = OSTREVEL_PATH(
    "\r\n\r\nPress OK to ignore and risk data corruption.\r\nPress Cancel to kill the program.");

TEST(ErrorReportText, AddsOneFullStopThenTheChoices) {
    // A full stop is added unless the last character is one. In the third case the stop stands
    // before the closing quote, so another is added after it; an empty message gets none, and the
    // report is the tail alone.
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

TEST(WithoutTrailingBackslash, DropsATrailingBackslashExceptAfterADriveColon) {
    // "C:\" keeps its backslash because "C:" alone means the current folder of that drive, not its
    // root. A lone "\" is kept too, since nothing would be left of it, while a share loses its
    // backslash like an ordinary folder.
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
        EXPECT_EQ(WithoutTrailingBackslash(c.folder), c.preselected) << ToUtf8(c.folder);
    }
}

TEST(DriveRootOf, NamesTheRootOfADriveLetterAndNothingElse) {
    const struct {
        PathString path;
        PathString drive;
    } cases[] = {
        {OSTREVEL_PATH("C:\\"), OSTREVEL_PATH("C:\\")},
        {OSTREVEL_PATH("d:\\"), OSTREVEL_PATH("D:\\")},
        {OSTREVEL_PATH("Z:/"), OSTREVEL_PATH("Z:\\")},
        {OSTREVEL_PATH("\\\\?\\E:\\"), OSTREVEL_PATH("E:\\")},
        {OSTREVEL_PATH("C:\\Games"), OSTREVEL_PATH("")},
        {OSTREVEL_PATH("C:\\Games\\"), OSTREVEL_PATH("")},
        {OSTREVEL_PATH("C:"), OSTREVEL_PATH("")},
        {OSTREVEL_PATH("\\\\server\\share\\"), OSTREVEL_PATH("")},
        {OSTREVEL_PATH("1:\\"), OSTREVEL_PATH("")},
        {OSTREVEL_PATH("materials"), OSTREVEL_PATH("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DriveRootOf(c.path), c.drive) << ToUtf8(c.path);
    }
    // The root goes into the question as it is, with its backslash before the question mark.
    EXPECT_EQ(WholeDriveQuestion(OSTREVEL_PATH("C:\\")),
              OSTREVEL_PATH("Lower every VTF texture on the whole drive C:\\?"));
}

// Leaves the other fields at their defaults, which have to mean no archive, no folders searched
// and not stopping, as the tests expect plain "Working" texts from it.
RunProgress Checked(std::int64_t files) {
    RunProgress progress;
    progress.checked = files;
    return progress;
}

// Makes a record with the given number of entries of each kind. The last two counts default to
// zero, so a failed end can be made without a failed entry, as some tests do.
RunRecord Record(RunEnd end, int hexed, int skipped, int unreadable, int notFound = 0,
                 int failed = 0) {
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
    for (int i = 0; i < notFound; ++i) {
        record.Add(RecordKind::NotFound, OSTREVEL_PATH("gone"), "The system cannot find the file");
    }
    for (int i = 0; i < failed; ++i) {
        record.Add(RecordKind::Failed, OSTREVEL_PATH("f.vtf"), "in use by another program");
    }
    return record;
}

TEST(StatusTexts, SayHowTheRunEndedAndEveryCountThatIsNotZero) {
    // The hexed count is given even when it is 0, the others only when they are not. The table has
    // no column for failed entries: "Stopped by an error" comes from the way the run ended.
    const struct {
        RunEnd end;
        int hexed, skipped, unreadable, notFound;
        PathString full;
        PathString shortest;
    } cases[] = {
        {RunEnd::Finished, 0, 0, 0, 0, OSTREVEL_PATH("Finished - 0 files hexed"),
         OSTREVEL_PATH("Finished")},
        {RunEnd::Finished, 1, 2, 3, 0,
         OSTREVEL_PATH("Finished - 1 files hexed, 2 skipped, 3 folders unreadable"),
         OSTREVEL_PATH("Finished")},
        {RunEnd::Stopped, 4, 0, 1, 0, OSTREVEL_PATH("Stopped - 4 files hexed, 1 folder unreadable"),
         OSTREVEL_PATH("Stopped")},
        {RunEnd::Failed, 2, 1, 0, 0,
         OSTREVEL_PATH("Stopped by an error - 2 files hexed, 1 skipped"), OSTREVEL_PATH("Failed")},
        {RunEnd::Finished, 0, 0, 0, 1, OSTREVEL_PATH("Finished - 0 files hexed, 1 not found"),
         OSTREVEL_PATH("Finished")},
    };
    for (const auto& c : cases) {
        const RunRecord record = Record(c.end, c.hexed, c.skipped, c.unreadable, c.notFound);
        EXPECT_EQ(FullStatusText(record), c.full);
        const std::vector<PathString> texts = StatusTexts(record);
        // Stops a list too short to have both a full text and a last word before front and back
        // are compared.
        ASSERT_GE(texts.size(), 2u);
        EXPECT_EQ(texts.front(), c.full);
        EXPECT_EQ(texts.back(), c.shortest);
        // Each shorter form keeps the counts, until the last word.
        for (std::size_t i = 1; i + 1 < texts.size(); ++i) {
            // Starts at the second form and leaves out the last, which is a bare word without
            // counts. The search is for "4 hexed", not "4 files hexed": the shorter forms drop the
            // word "files", and the full text was compared above.
            EXPECT_LT(texts[i].size(), texts[i - 1].size()) << ToUtf8(texts[i]);
            EXPECT_NE(texts[i].find(FromUtf8(std::to_string(c.hexed) + " hexed")), PathString::npos)
                << ToUtf8(texts[i]);
        }
    }
    EXPECT_EQ(WorkingText(Checked(1)), OSTREVEL_PATH("Working - 1 file checked"));
}

TEST(StatusForms, BreakOnlyAfterTheDashAndTheCommas) {
    // The phrases keep their dash or comma, so a line may end after any of them and still read
    // well.
    const std::vector<StatusForm> forms = StatusForms(Record(RunEnd::Failed, 2, 2, 1));
    EXPECT_EQ(
        forms.front().phrases,
        (StatusPhrases{OSTREVEL_PATH("Stopped by an error -"), OSTREVEL_PATH("2 files hexed,"),
                       OSTREVEL_PATH("2 skipped,"), OSTREVEL_PATH("1 folder unreadable")}));
    for (const StatusForm& form : forms) {
        for (const PathString& phrase : form.phrases) {
            EXPECT_FALSE(phrase.empty());
            // Joining puts a space between phrases, so one at the end of a phrase would show up
            // twice.
            EXPECT_NE(phrase.back(), OSTREVEL_PATH(' '));
        }
    }
    // The empty record given first says that no problem has been met so far.
    EXPECT_EQ(JoinPhrases(WorkingForms({}, Checked(12)).front().phrases),
              OSTREVEL_PATH("Working - 12 files checked"));
}

// While a run goes on, the status says what it is doing: files checked and
// folders searched, or the archive in hand and its textures; each shorter
// form keeps what matters most, down to one word.
TEST(WorkingForms, TellTheFoldersSearchedAndTheArchiveInHand) {
    // Shortens the table below. The arguments are files checked, folders searched, archive,
    // textures checked in it, textures it holds, and whether the run is stopping; an empty archive
    // name means none is in hand.
    const auto progress = [](std::int64_t checked, std::int64_t folders, const char* archive,
                             std::int64_t archiveChecked, std::int64_t textures, bool stopping) {
        RunProgress made;
        made.checked = checked;
        made.foldersSearched = folders;
        made.archive = FromUtf8(archive);
        made.archiveChecked = archiveChecked;
        made.archiveTextures = textures;
        made.stopping = stopping;
        return made;
    };
    // Goes in as a full path, while the texts expected below show the file name alone.
    const PathString archive = OSTREVEL_PATH("C:\\mod\\pak01_dir.vpk");
    const struct {
        RunProgress progress;
        // All forms in order, the longest first. The whole list is compared, so a form too many or
        // too few fails as well. With an archive in hand the folders are left out, even in the
        // case where two were searched.
        std::vector<const char*> forms;
    } cases[] = {
        {progress(0, 0, "", 0, 0, false), {"Working - 0 files checked", "Working - 0", "Working"}},
        {progress(0, 12345, "", 0, 0, false),
         {"Working - 0 files checked, 12345 folders searched", "Working - 0 checked, 12345 folders",
          "Working - 0", "Working"}},
        {progress(7, 1, "", 0, 0, true),
         {"Stopping - 7 files checked, 1 folder searched", "Stopping - 7 checked, 1 folder",
          "Stopping - 7", "Stopping"}},
        // The archive's count before it is known.
        {progress(3, 2, ToUtf8(archive).c_str(), 0, 0, false),
         {"Working - in pak01_dir.vpk: 3 files checked", "Working - 3", "Working"}},
        // One archive alone: its textures are all the files checked.
        {progress(1200, 0, ToUtf8(archive).c_str(), 1200, 20000, false),
         {"Working - in pak01_dir.vpk: 1200 of 20000 textures", "Working - 1200 of 20000 textures",
          "Working - 1200 of 20000", "Working - 1200", "Working"}},
        // After other files: the count in all too.
        {progress(3400, 0, ToUtf8(archive).c_str(), 1200, 20000, false),
         {"Working - in pak01_dir.vpk: 1200 of 20000 textures, 3400 files checked",
          "Working - in pak01_dir.vpk: 1200 of 20000 textures", "Working - 1200 of 20000 textures",
          "Working - 1200 of 20000", "Working - 3400", "Working"}},
        {progress(1, 0, "C:\\a.bsp", 1, 1, false),
         {"Working - in a.bsp: 1 of 1 texture", "Working - 1 of 1 texture", "Working - 1 of 1",
          "Working - 1", "Working"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> texts;
        for (const StatusForm& form : WorkingForms({}, c.progress)) {
            texts.push_back(ToUtf8(JoinPhrases(form.phrases)));
        }
        EXPECT_EQ(texts, std::vector<std::string>(c.forms.begin(), c.forms.end()));
        // The plain text is the longest form with its phrases joined, so the two cannot drift
        // apart.
        EXPECT_EQ(ToUtf8(WorkingText(c.progress)), texts.front());
    }
    // A line breaks after the archive's name, never inside it.
    const std::vector<StatusForm> forms =
        WorkingForms({}, progress(3400, 0, ToUtf8(archive).c_str(), 1200, 20000, false));
    EXPECT_EQ(forms.front().phrases,
              (StatusPhrases{OSTREVEL_PATH("Working -"), OSTREVEL_PATH("in pak01_dir.vpk:"),
                             OSTREVEL_PATH("1200 of 20000 textures,"),
                             OSTREVEL_PATH("3400 files checked")}));
}

// The link names what the status beside it leaves out, and only that; it
// never shrinks to a bare count.
TEST(DetailsLink, NamesTheProblemsTheStatusDoesNotCount) {
    const PathString details = OSTREVEL_PATH("Details");
    // Each case lists the links allowed beside the longest and the shortest status. A single kind
    // of problem is named, as in "2 skipped"; several kinds are added up. In the last case the
    // full status already counts the 2 skipped, so the link names the 1 failed, while beside the
    // one word it says 2 + 1 = 3 problems.
    const struct {
        const char* what;
        RunRecord record;
        std::vector<PathString> besideFull;      // the status in full
        std::vector<PathString> besideShortest;  // the status as one word
    } cases[] = {
        {"no problems", Record(RunEnd::Finished, 3, 0, 0), {details}, {details}},
        {"skipped, counted by the status",
         Record(RunEnd::Finished, 4, 2, 0),
         {details},
         {OSTREVEL_PATH("2 skipped - Details"), details}},
        {"a folder unreadable",
         Record(RunEnd::Finished, 0, 0, 1),
         {details},
         {OSTREVEL_PATH("1 folder unreadable - Details"), details}},
        {"not found",
         Record(RunEnd::Finished, 0, 0, 0, 1),
         {details},
         {OSTREVEL_PATH("1 not found - Details"), details}},
        {"the failure that ended the run",
         Record(RunEnd::Failed, 0, 0, 0, 0, 1),
         {OSTREVEL_PATH("1 failed - Details"), details},
         {OSTREVEL_PATH("1 failed - Details"), details}},
        {"a failure and others",
         Record(RunEnd::Failed, 2, 2, 0, 0, 1),
         {OSTREVEL_PATH("1 failed - Details"), details},
         {OSTREVEL_PATH("3 problems - Details"), details}},
    };
    for (const auto& c : cases) {
        const std::vector<StatusForm> forms = StatusForms(c.record);
        // The forms run from long to short, so the front is the full status and the back the
        // single word.
        EXPECT_EQ(forms.front().links, c.besideFull) << c.what;
        EXPECT_EQ(forms.back().links, c.besideShortest) << c.what;
        for (const StatusForm& form : forms) {
            for (const PathString& link : form.links) {
                // However little room there is, the word that says what the link opens has to
                // stay.
                EXPECT_TRUE(link.ends_with(details)) << c.what << ": " << ToUtf8(link);
            }
        }
    }
    // While the run goes on, the status counts no problem.
    EXPECT_EQ(WorkingForms(Record(RunEnd::Finished, 1, 2, 1), Checked(3)).front().links,
              (std::vector<PathString>{OSTREVEL_PATH("3 problems - Details"), details}));
}

// The entries are added in mixed order on purpose, so the expected text shows the sorting: failed,
// unreadable folder, skipped, hexed. Within a kind the order of adding stays, a.vtf before c.vtf.
TEST(RunRecord, ListsProblemsFirstAndCountsBeyondItsLimit) {
    RunRecord record;
    record.end = RunEnd::Failed;
    record.targets = {OSTREVEL_PATH("C:\\mod\\materials"), OSTREVEL_PATH("C:\\one.vtf")};
    // Runs parallel to targets: false makes the line begin with "Folder", true with "File".
    record.fileTargets = {false, true};
    record.Add(RecordKind::Hexed, OSTREVEL_PATH("C:\\mod\\materials\\a.vtf"));
    record.Add(RecordKind::Skipped, OSTREVEL_PATH("C:\\mod\\materials\\b.vtf"), "BC7");
    record.Add(RecordKind::UnreadableFolder, OSTREVEL_PATH("C:\\mod\\materials\\x"),
               "Unable to read folder: Access is denied");
    record.Add(RecordKind::Hexed, OSTREVEL_PATH("C:\\mod\\materials\\c.vtf"));
    record.Add(RecordKind::Failed, OSTREVEL_PATH("C:\\one.vtf"),
               "Unable to open file: in use by another program");
    // The text is the full status, a line for each target, a blank line and then the entries.
    // Fields are separated by tabs, the reason is a third field where there is one, and the last
    // line ends with a break too.
    EXPECT_EQ(
        RecordText(record),
        OSTREVEL_PATH("Stopped by an error - 2 files hexed, 1 skipped, 1 folder unreadable\r\n"
                      "Folder\tC:\\mod\\materials\r\n"
                      "File\tC:\\one.vtf\r\n"
                      "\r\n"
                      "Failed\tC:\\one.vtf\tUnable to open file: in use by another program\r\n"
                      "Unreadable folder\tC:\\mod\\materials\\x\tUnable to read folder: Access is "
                      "denied\r\n"
                      "Skipped\tC:\\mod\\materials\\b.vtf\tBC7\r\n"
                      "Hexed\tC:\\mod\\materials\\a.vtf\r\n"
                      "Hexed\tC:\\mod\\materials\\c.vtf\r\n"));

    RunRecord huge;
    // Goes three past the limit, so the list stops growing while the count goes on.
    for (std::size_t i = 0; i < RunRecord::ListedLimit + 3; ++i) {
        huge.Add(RecordKind::Hexed, OSTREVEL_PATH("a.vtf"));
    }
    EXPECT_EQ(huge.Entries().size(), RunRecord::ListedLimit);
    // The count is signed and the limit is not, so the limit is converted before 3 is added.
    EXPECT_EQ(huge.Count(RecordKind::Hexed), static_cast<std::int64_t>(RunRecord::ListedLimit) + 3);
    EXPECT_TRUE(RecordText(huge).ends_with(OSTREVEL_PATH("a.vtf\r\nand 3 more, not listed\r\n")));
}

// One record plays the run's own, the other the copy being shown. The copy is brought up to date
// from an empty state, then after two more entries and the end, then once more with nothing new.
TEST(RunRecord, CatchesUpWithALaterStateOfTheSameRun) {
    RunRecord worker;
    worker.targets = {OSTREVEL_PATH("C:\\mod")};
    worker.Add(RecordKind::Hexed, OSTREVEL_PATH("a.vtf"));
    RunRecord shown;
    shown.CatchUp(worker);
    worker.Add(RecordKind::Skipped, OSTREVEL_PATH("b.vtf"), "why");
    worker.Add(RecordKind::Failed, OSTREVEL_PATH("c.vtf"), "in use");
    worker.end = RunEnd::Failed;
    shown.CatchUp(worker);
    // A second call with the same state must change nothing; an entry taken twice would make the
    // texts and the problem count below differ.
    shown.CatchUp(worker);
    EXPECT_EQ(shown.targets, worker.targets);
    EXPECT_EQ(shown.end, RunEnd::Failed);
    // Comparing the texts covers the status, the targets, and the entries with their order and
    // reasons in one go.
    EXPECT_EQ(RecordText(shown), RecordText(worker));
    // One skipped and one failed; the hexed file does not count as a problem.
    EXPECT_EQ(shown.Problems(), 2);
}

}  // namespace
}  // namespace ostrevel::app
