#include <gtest/gtest.h>

#include "model/record_view.h"

namespace ostrevel::app {
namespace {

// A run over one folder that met every kind, in this order.
RunRecord MixedRun() {
    RunRecord record;
    record.targets = {OSTREVEL_PATH("C:\\mod")};
    record.Add(RecordKind::Hexed, OSTREVEL_PATH("C:\\mod\\b.vtf"));
    record.Add(RecordKind::Skipped, OSTREVEL_PATH("C:\\mod\\Z.vtf"), "cube map layout");
    record.Add(RecordKind::UnreadableFolder, OSTREVEL_PATH("C:\\mod\\locked"),
               "Unable to read folder: Access is denied");
    record.Add(RecordKind::Hexed, OSTREVEL_PATH("C:\\mod\\a.vtf"));
    record.Add(RecordKind::Skipped, OSTREVEL_PATH("C:\\mod\\c.vtf"), "Bad chunk");
    record.Add(RecordKind::Failed, OSTREVEL_PATH("C:\\mod\\x.vtf"),
               "Unable to open file: in use by another program");
    record.Add(RecordKind::NotFound, OSTREVEL_PATH("C:\\gone"), "File not found");
    return record;
}

std::vector<PathString> Column(const RecordView& view, RecordColumn column) {
    std::vector<PathString> cells;
    for (std::size_t row = 0; row < view.Size(); ++row) {
        cells.push_back(view.Cell(row, column));
    }
    return cells;
}

TEST(RecordView, SortsProblemsFirstOrByAColumnKeepingTheOrderMetForTies) {
    const RunRecord record = MixedRun();
    const struct {
        RecordSort sort;
        RecordColumn shown;
        std::vector<PathString> cells;
    } cases[] = {
        {{RecordColumn::What, true},
         RecordColumn::Path,
         {OSTREVEL_PATH("C:\\mod\\x.vtf"), OSTREVEL_PATH("C:\\mod\\locked"),
          OSTREVEL_PATH("C:\\gone"), OSTREVEL_PATH("C:\\mod\\Z.vtf"),
          OSTREVEL_PATH("C:\\mod\\c.vtf"), OSTREVEL_PATH("C:\\mod\\b.vtf"),
          OSTREVEL_PATH("C:\\mod\\a.vtf"), OSTREVEL_PATH("C:\\mod")}},
        {{RecordColumn::What, false},
         RecordColumn::What,
         {OSTREVEL_PATH("Folder"), OSTREVEL_PATH("Hexed"), OSTREVEL_PATH("Hexed"),
          OSTREVEL_PATH("Skipped"), OSTREVEL_PATH("Skipped"), OSTREVEL_PATH("Not found"),
          OSTREVEL_PATH("Unreadable folder"), OSTREVEL_PATH("Failed")}},
        {{RecordColumn::Path, true},
         RecordColumn::Path,
         {OSTREVEL_PATH("C:\\gone"), OSTREVEL_PATH("C:\\mod"), OSTREVEL_PATH("C:\\mod\\a.vtf"),
          OSTREVEL_PATH("C:\\mod\\b.vtf"), OSTREVEL_PATH("C:\\mod\\c.vtf"),
          OSTREVEL_PATH("C:\\mod\\locked"), OSTREVEL_PATH("C:\\mod\\x.vtf"),
          OSTREVEL_PATH("C:\\mod\\Z.vtf")}},
        // Equal (empty) reasons keep the default order among themselves.
        {{RecordColumn::Reason, false},
         RecordColumn::Path,
         {OSTREVEL_PATH("C:\\mod\\locked"), OSTREVEL_PATH("C:\\mod\\x.vtf"),
          OSTREVEL_PATH("C:\\gone"), OSTREVEL_PATH("C:\\mod\\Z.vtf"),
          OSTREVEL_PATH("C:\\mod\\c.vtf"), OSTREVEL_PATH("C:\\mod\\b.vtf"),
          OSTREVEL_PATH("C:\\mod\\a.vtf"), OSTREVEL_PATH("C:\\mod")}},
    };
    for (const auto& c : cases) {
        RecordView view;
        view.Show(record, c.sort, false);
        EXPECT_EQ(Column(view, c.shown), c.cells)
            << static_cast<int>(c.sort.column) << (c.sort.ascending ? " up" : " down");
    }
}

TEST(RecordView, ProblemsOnlyLeavesOutFilesHexedAndTheTargets) {
    const RunRecord record = MixedRun();
    RecordView view;
    view.Show(record, {}, true);
    EXPECT_EQ(Column(view, RecordColumn::What),
              (std::vector<PathString>{OSTREVEL_PATH("Failed"), OSTREVEL_PATH("Unreadable folder"),
                                       OSTREVEL_PATH("Not found"), OSTREVEL_PATH("Skipped"),
                                       OSTREVEL_PATH("Skipped")}));
    EXPECT_EQ(view.Cell(0, RecordColumn::Reason),
              OSTREVEL_PATH("Unable to open file: in use by another program"));
}

// What a run given a folder, an archive and a file met besides problems: a
// file that needed nothing, what the folder's search passed over, and the
// textures of an archive.
RunRecord RunWithArchive() {
    RunRecord record;
    record.targets = {OSTREVEL_PATH("C:\\mod"), OSTREVEL_PATH("C:\\pak01_dir.vpk"),
                      OSTREVEL_PATH("C:\\old.vtf")};
    record.fileTargets = {false, true, true};
    record.Add(RecordKind::Hexed, OSTREVEL_PATH("C:\\mod\\a.vtf"));
    record.Add(RecordKind::PassedOver, OSTREVEL_PATH("C:\\mod"),
               "2 archives not searched (drop them to lower the textures inside)");
    record.Add(RecordKind::Hexed, OSTREVEL_PATH("C:\\pak01_dir.vpk"), {}, "materials/b.vtf");
    record.Add(RecordKind::Skipped, OSTREVEL_PATH("C:\\pak01_dir.vpk"), "image format 72",
               "materials/c.vtf");
    record.Add(RecordKind::Unchanged, OSTREVEL_PATH("C:\\old.vtf"), "already 7.4");
    return record;
}

TEST(RecordView, ShowsWhatNeededNothingOrWasPassedOverAfterTheProblemsEvenWithProblemsOnly) {
    const RunRecord record = RunWithArchive();
    for (const bool problemsOnly : {false, true}) {
        RecordView view;
        view.Show(record, {}, problemsOnly);
        std::vector<PathString> expected{OSTREVEL_PATH("Skipped"), OSTREVEL_PATH("Unchanged"),
                                         OSTREVEL_PATH("Passed over")};
        if (!problemsOnly) {
            for (const char* more : {"Hexed", "Hexed", "Folder", "File", "File"}) {
                expected.push_back(FromUtf8(more));
            }
        }
        EXPECT_EQ(Column(view, RecordColumn::What), expected) << problemsOnly;
        EXPECT_EQ(view.Cell(1, RecordColumn::Reason), OSTREVEL_PATH("already 7.4"));
    }
    EXPECT_EQ(record.Problems(), 1) << "needing nothing is no problem";
}

// A texture inside an archive shows as ARCHIVE:entry, knows how much of that
// is the archive, and is found on disk as the archive.
TEST(RecordView, NamesAnArchivesTextureByTheArchiveAndItsEntry) {
    const RunRecord record = RunWithArchive();
    RecordView view;
    view.Show(record, {}, false);
    ASSERT_EQ(view.Cell(0, RecordColumn::Path), OSTREVEL_PATH("C:\\pak01_dir.vpk:materials/c.vtf"));
    EXPECT_EQ(view.ArchiveLength(0), PathString(OSTREVEL_PATH("C:\\pak01_dir.vpk")).size());
    EXPECT_EQ(view.LocationOf(0), OSTREVEL_PATH("C:\\pak01_dir.vpk"));
    ASSERT_EQ(view.Cell(1, RecordColumn::Path), OSTREVEL_PATH("C:\\old.vtf"));
    EXPECT_EQ(view.ArchiveLength(1), 0u);
    EXPECT_EQ(view.LocationOf(1), OSTREVEL_PATH("C:\\old.vtf"));
    EXPECT_EQ(view.ArchiveLength(6), 0u) << "a target";
}

TEST(RecordView, KeepsARowsIdAcrossSortsAndAGrowingRecord) {
    RunRecord record = MixedRun();
    RecordView view;
    view.Show(record, {RecordColumn::Path, true}, false);
    const std::size_t id = view.IdOf(3);
    const PathString path = view.PathOf(3);
    record.Add(RecordKind::Failed, OSTREVEL_PATH("C:\\mod\\0.vtf"), "in use");
    view.Show(record, {RecordColumn::What, true}, false);
    ASSERT_TRUE(view.RowOf(id).has_value());
    EXPECT_EQ(view.PathOf(*view.RowOf(id)), path);
    view.Show(record, {}, true);
    EXPECT_FALSE(view.RowOf(id).has_value()) << "a file hexed is not a problem";
}

TEST(RecordView, CopiesRowsAsTabSeparatedLinesOrTheirPaths) {
    const RunRecord record = MixedRun();
    RecordView view;
    view.Show(record, {}, false);
    EXPECT_EQ(
        view.RowsText({0, 5, 7}),
        OSTREVEL_PATH("Failed\tC:\\mod\\x.vtf\tUnable to open file: in use by another program\r\n"
                      "Hexed\tC:\\mod\\b.vtf\r\n"
                      "Folder\tC:\\mod\r\n"));
    EXPECT_EQ(view.PathsText({0, 5}), OSTREVEL_PATH("C:\\mod\\x.vtf\r\nC:\\mod\\b.vtf\r\n"));
    // One path alone, as pasting it into a console must not run it.
    EXPECT_EQ(view.PathsText({5}), OSTREVEL_PATH("C:\\mod\\b.vtf"));
    EXPECT_EQ(view.RowsText({}), PathString());
}

}  // namespace
}  // namespace ostrevel::app
