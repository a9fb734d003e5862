#include <windows.h>

#include "held_file_system.h"
#include "main_window_fixture.h"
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

}  // namespace
}  // namespace ostrevel::test
