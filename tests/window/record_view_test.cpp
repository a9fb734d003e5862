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
    EXPECT_EQ(view.RowsText({}), PathString());
}

}  // namespace
}  // namespace ostrevel::app
