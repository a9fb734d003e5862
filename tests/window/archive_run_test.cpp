#include <windows.h>

#include <commctrl.h>

#include <map>

#include "held_file_system.h"
#include "main_window_fixture.h"
#include "platform/win32/unique_handle.h"
#include "results_list.h"
#include "vpk/vpk_test_writer.h"
#include "vtf/vtf_test_writer.h"

namespace ostrevel::test {
namespace {

// A dropped VPK whose textures are in its numbered archive; the run is held
// as it opens that archive, that is inside the archive, for as long as the
// test needs.
class ArchiveRun : public MainWindow {
protected:
    static constexpr int Textures = 4;

    void SetUp() override {
        MainWindow::SetUp();
        VpkTestSet set;
        for (int i = 0; i < Textures; ++i) {
            set.entries.push_back(
                {"materials/t" + std::to_string(i) + ".vtf", VtfFile(5, 100), false, 0, 0});
        }
        WriteVpk(tree_, "pak01_dir.vpk", set);
    }

    void StartHeld() {
        Drop({tree_.PathOf("pak01_dir.vpk")});
        ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
        ASSERT_TRUE(held_.WaitUntilHeld());
        ASSERT_TRUE(PumpUntil([&] { return Status().starts_with(L"Working - in pak01_dir.vpk:"); }))
            << ToUtf8(Status());
    }

    // The status in full, whatever form of it the window has room for.
    std::wstring Status() { return Form().Label1->Caption(); }
    HWND Button() { return Form().Button1->Handle(); }

    // How many of the set's textures are at 7.4 now.
    int Lowered() {
        int lowered = 0;
        for (int i = 0; i < Textures; ++i) {
            const Bytes bytes =
                VpkEntryBytes(tree_, "pak01_dir.vpk", "materials/t" + std::to_string(i) + ".vtf");
            lowered += bytes.at(8) == std::byte{4} ? 1 : 0;
        }
        return lowered;
    }

    HeldFile held_{L"pak01_000.vpk"};
};

// Stop is taken at once: the button and the status say so while the work in
// hand ends, and the status then counts what the set holds lowered, no more.
TEST_F(ArchiveRun, StopSaysStoppingAtOnceAndCountsOnlyWhatWasLowered) {
    StartHeld();
    ::SendMessageW(Button(), BM_CLICK, 0, 0);
    EXPECT_EQ(WindowText(Button()), L"Stopping...");
    EXPECT_FALSE(::IsWindowEnabled(Button()));
    EXPECT_TRUE(Status().starts_with(L"Stopping - ")) << ToUtf8(Status());
    EXPECT_TRUE(LabelText().starts_with(L"Stopping")) << ToUtf8(LabelText());

    held_.Release();
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_EQ(LabelText(), L"Stopped - " + std::to_wstring(Lowered()) + L" files hexed");
    EXPECT_EQ(VpkProblems(tree_, "pak01_dir.vpk"), std::vector<std::string>{});
    EXPECT_EQ(WindowText(Button()), L"Select Folder and Hex VTFs");
}

// The window stays, saying it is stopping, until the run has ended; only then
// does it go, and the program with it.
TEST_F(ArchiveRun, ClosingKeepsTheWindowUntilTheRunHasEndedAndThenEndsTheProgram) {
    StartHeld();
    ::SendMessageW(FormWindow(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindowVisible(FormWindow()));
    EXPECT_TRUE(Status().starts_with(L"Stopping - ")) << ToUtf8(Status());
    EXPECT_FALSE(::IsWindowEnabled(Button()));
    // A second close while it stops changes nothing.
    ::SendMessageW(FormWindow(), WM_CLOSE, 0, 0);
    PumpPending();
    EXPECT_TRUE(::IsWindowVisible(FormWindow()));
    EXPECT_FALSE(quitPosted_);

    held_.Release();
    ASSERT_TRUE(PumpUntil([&] { return quitPosted_; }));
    EXPECT_EQ(FormWindow(), nullptr);
    EXPECT_EQ(VpkProblems(tree_, "pak01_dir.vpk"), std::vector<std::string>{});
}

// The engine tells how far it is inside an archive; the test stands in for
// it with the run held inside the archive, as the engine would call.
TEST_F(ArchiveRun, ShowsTheTexturesCheckedInTheArchive) {
    StartHeld();
    Form().CurrentRun().OnArchiveProgress(2, 5);
    ASSERT_TRUE(PumpUntil([&] {
        return Status() == L"Working - in pak01_dir.vpk: 2 of 5 textures";
    })) << ToUtf8(Status());
    // It fits the small window whole, at its designed size.
    EXPECT_EQ(LabelText(), Status());
    held_.Release();
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_TRUE(LabelText().starts_with(L"Finished - ")) << ToUtf8(LabelText());
}

// What the list is given to draw in the Path column, by row, while it paints.
std::map<int, std::wstring> DrawnPaths(HWND results, HWND list) {
    std::map<int, std::wstring> drawn;
    const SUBCLASSPROC spy = [](HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                UINT_PTR /*id*/, DWORD_PTR data) -> LRESULT {
        const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
        if (message == WM_NOTIFY &&
            reinterpret_cast<const NMHDR*>(lParam)->code == LVN_GETDISPINFOW) {
            const LVITEMW& item = reinterpret_cast<const NMLVDISPINFOW*>(lParam)->item;
            if (item.iSubItem == 1 && (item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr) {
                (*reinterpret_cast<std::map<int, std::wstring>*>(data))[item.iItem] = item.pszText;
            }
        }
        return result;
    };
    ::SetWindowSubclass(results, spy, 1, reinterpret_cast<DWORD_PTR>(&drawn));
    ::InvalidateRect(list, nullptr, TRUE);
    ::UpdateWindow(list);
    ::RemoveWindowSubclass(results, spy, 1);
    return drawn;
}

// However narrow the Path column, a texture inside an archive is drawn with
// the archive's name and the texture's; the folders give way.
TEST_F(MainWindow, DrawsAnArchivesTexturesWithTheArchivesNameWhateverTheWidth) {
    const std::string folder = "a folder with a rather long name/and another one below it/";
    VpkTestSet set;
    set.entries = {{"materials/a long folder of textures/more folders/brick01.vtf", VtfFile(5, 100),
                    false, 0, 0}};
    WriteVpk(tree_, folder + "pak01_dir.vpk", set);
    Drop({tree_.PathOf(folder + "pak01_dir.vpk")});
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(PumpUntilRunEnds());
    ASSERT_EQ(LabelText(), L"Finished - 1 files hexed");
    OpenDetails();
    const HWND list = ResultsList();
    const std::vector<Row> rows = RowsOf(list);
    ASSERT_EQ(rows.front().what, L"Hexed");
    ASSERT_TRUE(
        rows.front().path.ends_with(L"pak01_dir.vpk:materials/a long folder of "
                                    L"textures/more folders/brick01.vtf"))
        << ToUtf8(rows.front().path);

    for (const int width : {400, 300, 250}) {
        // As the user drags the divider after Path.
        ListView_SetColumnWidth(list, 1, width);
        PumpPending();
        const std::wstring drawn = DrawnPaths(ResultsWindow(), list)[0];
        EXPECT_NE(drawn, rows.front().path) << width << ": not shortened, nothing shown";
        EXPECT_NE(drawn.find(L"\\pak01_dir.vpk:"), std::wstring::npos) << ToUtf8(drawn);
        EXPECT_TRUE(drawn.ends_with(L"/brick01.vtf")) << ToUtf8(drawn);
    }
}

// A numbered archive that another program holds is one failure, naming it,
// not one per texture inside it.
TEST_F(ArchiveRun, ANumberedArchiveHeldByAnotherProgramIsOneFailedRow) {
    held_.Release();
    const std::wstring member = tree_.PathOf("pak01_000.vpk");
    platform::UniqueFileHandle holder(::CreateFileW(member.c_str(), GENERIC_READ, 0, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    Drop({tree_.PathOf("pak01_dir.vpk")});
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    RunUntilReportAnswered();
    EXPECT_EQ(LabelText(), L"Stopped by an error - 0 files hexed");
    OpenDetails();
    const std::vector<Row> rows = RowsOf(ResultsList());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].what, L"Failed");
    EXPECT_EQ(rows[0].path, member);
    EXPECT_TRUE(rows[0].reason.starts_with(L"Unable to open file: ")) << ToUtf8(rows[0].reason);
    holder.Reset();
    EXPECT_EQ(Lowered(), 0);
    EXPECT_EQ(VpkProblems(tree_, "pak01_dir.vpk"), std::vector<std::string>{});
}

// Archives dropped that cannot be run say why: a numbered part of a set, a
// damaged map, a file named like a map that is none.
TEST_F(ArchiveRun, ArchivesDroppedThatCannotBeRunSayWhy) {
    held_.Release();
    Bytes damaged = BytesOf("VBSP");
    damaged.insert(damaged.end(), {std::byte{20}, std::byte{0}, std::byte{0}, std::byte{0}});
    damaged.resize(24, std::byte{0});
    tree_.WriteFile("damaged.bsp", damaged);
    tree_.WriteFile("notes.bsp", BytesOf("plain text, named like a map"));
    const std::vector<std::wstring> dropped{tree_.PathOf("pak01_000.vpk"),
                                            tree_.PathOf("damaged.bsp"), tree_.PathOf("notes.bsp")};
    Drop(dropped);
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_EQ(LabelText(), L"Finished - 0 files hexed, 1 skipped");
    OpenDetails();
    EXPECT_EQ(RowsOf(ResultsList()),
              (std::vector<Row>{
                  {L"Skipped", dropped[1], L"damaged map: its header is cut short"},
                  {L"Unchanged", dropped[0],
                   L"a numbered part of a VPK; drop or name pak01_dir.vpk instead"},
                  {L"Unchanged", dropped[2], L"not a VBSP map"},
              }));
    EXPECT_EQ(Lowered(), 0);
}

}  // namespace
}  // namespace ostrevel::test
