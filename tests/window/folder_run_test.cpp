/*
 * Runs the main window from start to finish, by the folder picker or by a drop, and checks what
 * the label says, what the files hold afterwards and, in some tests, which rows the results list.
 * The work goes on beside the window, which learns of progress and the end by messages, so a test
 * starts a run, pumps messages until the state it wants is reached, and then reads. Where a run
 * must be caught midway, a HeldFile or HeldFolder blocks it at a known point, and must be released
 * before its end is waited for. Modal boxes are answered from callbacks, which copy what a box
 * shows before pressing its button.
 */
#include <windows.h>

#include <commctrl.h>
#include <shlobj.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "held_file_system.h"
#include "main_window_fixture.h"
#include "results_list.h"
#include "platform/win32/unique_handle.h"
#include "settings.h"
#include "vpk/vpk_test_writer.h"
#include "vtf/vtf_test_writer.h"

namespace ostrevel::test {
namespace {

using FolderRun = MainWindow;

// The files lie at three depths, so a search that stopped at the first level, or at the second,
// would give a lower count.
TEST_F(FolderRun, HexesEveryFileBelowTheFolderThenFindsNoneLeft) {
    tree_.WriteFile("top.vtf", VtfFile(5));
    tree_.WriteFile("sub/middle.vtf", VtfFile(5));
    tree_.WriteFile("sub/deeper/bottom.vtf", VtfFile(5));

    ClickButton1([&](HWND browser) { SelectFolderAndConfirm(browser, tree_.RootPath()); });
    // The click has started the run; its end comes as a message not yet handled.
    EXPECT_TRUE(LabelVisible());
    EXPECT_EQ(WindowText(Form().Button1->Handle()), L"Stop");
    EXPECT_TRUE(::IsWindowEnabled(Form().Button1->Handle()));
    // Just the start is compared, since progress text may follow "Working" once the run reports
    // some.
    EXPECT_EQ(LabelText().rfind(L"Working", 0), 0u) << LabelText();
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_EQ(LabelText(), L"Finished - 3 files hexed");
    for (const char* file : {"top.vtf", "sub/middle.vtf", "sub/deeper/bottom.vtf"}) {
        EXPECT_EQ(VersionByte(file), 4) << file;
    }
    EXPECT_EQ(Form().SelectDirectoryDialog1->FileName(), tree_.RootPath());

    // The count is of files changed, not of files looked at: all three are at 4 by now, so the
    // same folder gives 0.
    EXPECT_EQ(RunOver(tree_.RootPath()), L"Finished - 0 files hexed");
}

// Cancel is tried in two states: before any run, with no folder remembered, and after one, with a
// result and a folder to lose.
TEST_F(FolderRun, CancelInThePickerChangesNothing) {
    ClickButton1(CancelDialog);
    EXPECT_FALSE(LabelVisible());
    // This is the caption the label starts with. It is hidden here, so its visibility, not its
    // text, tells that nothing has run.
    EXPECT_EQ(LabelText(), L"Working");
    EXPECT_TRUE(Form().SelectDirectoryDialog1->FileName().empty());

    // An empty folder is enough to leave a result in the label and a folder in the dialog.
    tree_.MakeFolder("empty");
    ASSERT_EQ(RunOver(tree_.PathOf("empty")), L"Finished - 0 files hexed");
    ClickButton1(CancelDialog);
    EXPECT_TRUE(LabelVisible());
    EXPECT_EQ(LabelText(), L"Finished - 0 files hexed");
    EXPECT_EQ(Form().SelectDirectoryDialog1->FileName(), tree_.PathOf("empty"));
    EXPECT_TRUE(::IsWindowEnabled(Form().Button1->Handle()));
}

TEST_F(FolderRun, PreselectsTheLastConfirmedFolder) {
    tree_.WriteFile("chosen/one.vtf", VtfFile(5));
    tree_.WriteFile("elsewhere/other.vtf", VtfFile(5));
    ASSERT_EQ(RunOver(tree_.PathOf("chosen")), L"Finished - 1 files hexed");
    // Added after the first run, which has left one.vtf at 4, so two.vtf is the one file in the
    // chosen folder still to be lowered.
    tree_.WriteFile("chosen/two.vtf", VtfFile(5));

    // Confirmed without choosing: the run goes over what the browser preselected.
    ClickButton1([&](HWND browser) { ConfirmWhenShowing(browser, tree_.PathOf("chosen")); });
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_EQ(LabelText(), L"Finished - 1 files hexed");
    EXPECT_EQ(VersionByte("chosen/two.vtf"), 4);
    // The count would also be 1 had the run gone over "elsewhere", so the version bytes tell the
    // two folders apart. A run over the root would have counted 2.
    EXPECT_EQ(VersionByte("elsewhere/other.vtf"), 5);
}

// What the error report shows, read from its controls.
struct Report {
    std::wstring title;
    std::wstring text;
    std::wstring okText;
    std::wstring cancelText;
    LRESULT defaultId = 0;
    // Not owned: it is kept for comparing handles and must not be destroyed here.
    HICON icon = nullptr;
};

// Must be called while the dialog is open, as it reads everything from live controls.
Report ReadReport(HWND dialog) {
    Report report;
    report.title = WindowText(dialog);
    for (HWND label : ChildrenOfClass(dialog, L"Static")) {
        const std::wstring text = WindowText(label);
        // The dialog can have several static controls, the icon's among them; the longest text is
        // taken as the message.
        if (text.size() > report.text.size()) {
            report.text = text;
        }
        // A static control without an icon answers null, which must not overwrite an icon already
        // found.
        if (const auto icon = reinterpret_cast<HICON>(::SendMessageW(label, STM_GETICON, 0, 0))) {
            report.icon = icon;
        }
    }
    report.okText = WindowText(::GetDlgItem(dialog, IDOK));
    report.cancelText = WindowText(::GetDlgItem(dialog, IDCANCEL));
    // The low word is the button's id and the high word a flag that there is one. Without the mask
    // the value would never equal IDOK; with no default button it is 0.
    report.defaultId = LOWORD(::SendMessageW(dialog, DM_GETDEFID, 0, 0));
    return report;
}

// Holds a file open with no sharing, so that the run cannot open it.
platform::UniqueFileHandle Hold(const std::wstring& path) {
    // A share mode of 0 makes further opens fail until the handle is closed, so the caller has to
    // keep the result alive for as long as the file should be locked. A failed open has to be
    // checked by the caller.
    return platform::UniqueFileHandle(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// What goes on after OK is the window, not the run: first.vtf is lowered, the run ends at
// m/locked.vtf, and m/n/after.vtf waits for a new run.
TEST_F(FolderRun, ReportsAFileThatCannotBeOpenedAndGoesOnAfterOk) {
    tree_.WriteFile("first.vtf", VtfFile(5));
    tree_.WriteFile("m/locked.vtf", VtfFile(5));
    tree_.WriteFile("m/n/after.vtf", VtfFile(5));
    const std::wstring locked = tree_.RootPath() + L"\\m\\locked.vtf";
    platform::UniqueFileHandle holder = Hold(locked);
    ASSERT_TRUE(holder);

    ClickButton1([&](HWND browser) { SelectFolderAndConfirm(browser, tree_.RootPath()); });
    // The report comes once the worker has stopped, while the window handles its messages.
    Report report;
    std::wstring labelBehindReport;
    {
        DialogDriver reportDriver(FormWindow(), [&](HWND dialog) {
            report = ReadReport(dialog);
            // Read before OK is pressed, so a label put right only after the answer would be
            // caught.
            labelBehindReport = LabelText();
            ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        });
        // Waiting for the report as well as the end makes a report that never comes fail here,
        // rather than leave empty fields to compare.
        ASSERT_TRUE(PumpUntil([&] { return reportDriver.Found() && !RunInProgress(); }));
    }
    EXPECT_EQ(report.title, ApplicationTitle);
    EXPECT_EQ(report.text, L"Unable to open file \"" + locked +
                               L"\".\r\n\r\nPress OK to ignore and risk data corruption.\r\n"
                               L"Press Cancel to kill the program.");
    EXPECT_EQ(report.okText, L"&OK");
    EXPECT_EQ(report.cancelText, L"Cancel");
    EXPECT_EQ(report.defaultId, IDOK);
    // With a null instance LoadIconW gives the shared system icon, so the same icon means the same
    // handle.
    EXPECT_EQ(report.icon, ::LoadIconW(nullptr, IDI_ERROR));

    // The run stopped at the failing file, and the label says so behind the
    // report already: never "Working" once nothing runs.
    EXPECT_EQ(VersionByte("first.vtf"), 4);
    EXPECT_EQ(VersionByte("m/n/after.vtf"), 5);
    EXPECT_EQ(labelBehindReport, L"Stopped by an error - 1 files hexed");
    EXPECT_TRUE(LabelVisible());
    EXPECT_EQ(LabelText(), L"Stopped by an error - 1 files hexed");
    EXPECT_TRUE(::IsWindowVisible(FormWindow()));
    EXPECT_EQ(WindowText(Form().Button1->Handle()), L"Select Folder and Hex VTFs");

    // The lock has to go before the second run, or that would fail at the same file. It then
    // counts 2, locked.vtf and after.vtf, as first.vtf is at 4 already.
    holder.Reset();
    EXPECT_EQ(RunOver(tree_.RootPath()), L"Finished - 2 files hexed");
    EXPECT_EQ(VersionByte("m/n/after.vtf"), 4);
}

// The first run leaves a count of 2. Were it carried over, or the old label kept, the failed run
// would not read 0.
TEST_F(FolderRun, AFailedRunAfterAGoodOneShowsItsOwnCountNotThePreviousResult) {
    tree_.WriteFile("good/a.vtf", VtfFile(5));
    tree_.WriteFile("good/b.vtf", VtfFile(5));
    ASSERT_EQ(RunOver(tree_.PathOf("good")), L"Finished - 2 files hexed");
    tree_.WriteFile("bad/c.vtf", VtfFile(5));
    platform::UniqueFileHandle holder = Hold(tree_.PathOf("bad/c.vtf"));
    ASSERT_TRUE(holder);

    ClickButton1([&](HWND browser) { SelectFolderAndConfirm(browser, tree_.PathOf("bad")); });
    // Set up after the click but before messages are pumped again. The report is shown while the
    // window handles its messages, so it cannot be missed.
    DialogDriver reportDriver(FormWindow(), [](HWND dialog) {
        ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    });
    ASSERT_TRUE(PumpUntil([&] { return reportDriver.Found() && !RunInProgress(); }));
    EXPECT_EQ(LabelText(), L"Stopped by an error - 0 files hexed");
}

TEST_F(FolderRun, StopEndsTheRunAfterTheFileInHand) {
    tree_.WriteFile("a.vtf", VtfFile(5));
    tree_.WriteFile("b.vtf", VtfFile(5));
    // In place before the drop, so the run cannot get past b.vtf before Stop is pressed. By then
    // a.vtf is done, which gives the count of 1.
    HeldFile held(L"b.vtf");
    Drop({tree_.PathOf("a.vtf"), tree_.PathOf("b.vtf")});
    // Drop need not have started the run when it returns, so the start is waited for before
    // anything that depends on it.
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(held.WaitUntilHeld());

    // By keyboard: the button has the focus and Space presses it.
    ASSERT_EQ(::GetFocus(), Form().Button1->Handle());
    // The same button starts and stops runs. Were it not at "Stop", Space would open the folder
    // picker instead.
    ASSERT_EQ(WindowText(Form().Button1->Handle()), L"Stop");
    ::SendMessageW(Form().Button1->Handle(), WM_KEYDOWN, VK_SPACE, 0);
    ::SendMessageW(Form().Button1->Handle(), WM_KEYUP, VK_SPACE, 0);
    // Released only after the key messages have been handled, so the worker finds the stop request
    // as soon as it goes on.
    held.Release();
    ASSERT_TRUE(PumpUntilRunEnds());

    EXPECT_EQ(LabelText(), L"Stopped - 1 files hexed");
    EXPECT_EQ(VersionByte("a.vtf"), 4);
    EXPECT_EQ(VersionByte("b.vtf"), 5);
    // The button is disabled while a run is stopping, and a disabled window does not keep the
    // keyboard focus. It has to be back for the next key press to work.
    EXPECT_EQ(::GetFocus(), Form().Button1->Handle());
}

TEST_F(FolderRun, ClosingTheWindowDuringARunEndsTheProgramWhenTheRunHasStopped) {
    tree_.WriteFile("a.vtf", VtfFile(5));
    ClickButton1([&](HWND browser) { SelectFolderAndConfirm(browser, tree_.RootPath()); });
    // Holds even if the worker has already finished its single file, because the message that ends
    // the run has not been handled.
    ASSERT_TRUE(RunInProgress());

    ::SendMessageW(FormWindow(), WM_CLOSE, 0, 0);
    // Until the run has ended, the window says it is stopping.
    EXPECT_TRUE(::IsWindowVisible(FormWindow()));
    // The caption has the status in full, whereas LabelText gives the form that fits the window.
    EXPECT_TRUE(Form().Label1->Caption().starts_with(L"Stopping - "))
        << ToUtf8(Form().Label1->Caption());
    // The quit is waited for rather than the end of the run, since the window goes away with it.
    ASSERT_TRUE(PumpUntil([&] { return quitPosted_; }));
    EXPECT_EQ(FormWindow(), nullptr);
    EXPECT_FALSE(RunInProgress());
}

// The question before a run over a whole drive, read from the message box.
struct Question {
    std::wstring title;
    std::wstring text;
    // Taken from the keyboard focus, unlike the report's, and 0 when no control has it.
    LRESULT defaultId = 0;
    bool yesAndNo = false;
};

Question ReadQuestion(HWND box) {
    Question question;
    question.title = WindowText(box);
    for (HWND label : ChildrenOfClass(box, L"Static")) {
        // The texts are joined, so a control without text, such as an icon's, adds nothing, and
        // any unexpected extra text makes the comparison fail.
        question.text += WindowText(label);
    }
    // The button Enter presses: the one with the focus as the box opens.
    GUITHREADINFO thread{};
    // GetGUIThreadInfo fails unless the size is set. On failure the structure stays zeroed, the
    // focus reads as null and the id becomes 0, which matches no button.
    thread.cbSize = sizeof thread;
    ::GetGUIThreadInfo(::GetWindowThreadProcessId(box, nullptr), &thread);
    question.defaultId = thread.hwndFocus != nullptr ? ::GetDlgCtrlID(thread.hwndFocus) : 0;
    question.yesAndNo = ::GetDlgItem(box, IDYES) != nullptr && ::GetDlgItem(box, IDNO) != nullptr;
    return question;
}

// The question the program asks, once the picker has closed.
HWND QuestionOf(HWND owner) {
    // Stays null if the question does not appear in time, so the caller has to check the result.
    HWND box = nullptr;
    WaitFor([&] {
        for (HWND dialog : DialogsOwnedBy(owner)) {
            for (HWND label : ChildrenOfClass(dialog, L"Static")) {
                // Matched by its text, because the picker may be among the window's dialogs too
                // and must not be taken for the question.
                if (WindowText(label).find(L"whole drive") != std::wstring::npos) {
                    box = dialog;
                }
            }
        }
        return box != nullptr;
    });
    return box;
}

// Drive Q:, a folder of the test prefix's own (tests/window/xvfb-wine), so
// that a run that failed to ask would reach nothing else.
class WholeDrive : public MainWindow {
protected:
    void SetUp() override {
        MainWindow::SetUp();
        // The marker has to exist on the drive before anything is written there. Without it the
        // test is skipped, so a real drive Q: is not run over.
        if (::GetFileAttributesW(L"Q:\\ostrevel-test-drive") == INVALID_FILE_ATTRIBUTES) {
            GTEST_SKIP() << "drive Q: is not the tests' own";
        }
        // The bytes and the stream are temporaries of this one statement: the bytes outlive the
        // write, and the stream closes the file at the semicolon, before a run can try to open it.
        std::ofstream(Texture(), std::ios::binary)
            .write(reinterpret_cast<const char*>(VtfFile(5).data()), 64);
    }
    void TearDown() override {
        // With an error code the removal does not throw, and a file that is not there is no error.
        std::error_code ignored;
        std::filesystem::remove(Texture(), ignored);
    }

    // Outside tree_, at the root of the drive itself, so the fixture has to remove it.
    static std::filesystem::path Texture() { return L"Q:\\b.vtf"; }
    static int TextureVersion() {
        // Nine bytes reach offset 8, where the low byte of the minor version is. If the file
        // cannot be read the array stays zero, and 0 matches neither 5 nor 4.
        char header[9] = {};
        std::ifstream(Texture(), std::ios::binary).read(header, 9);
        return header[8];
    }
};

TEST_F(WholeDrive, IsOnlyRunAfterTheUserSaysYes) {
    // Dropped: the question, No by default; No runs nothing.
    Question asked;
    {
        DialogDriver driver(FormWindow(), [&](HWND box) {
            asked = ReadQuestion(box);
            ::SendMessageW(::GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
        });
        Drop({L"Q:\\"});
        // The text is waited for along with the box, so the checks below cannot read a question
        // not yet copied.
        ASSERT_TRUE(PumpUntil([&] { return driver.Found() && !asked.text.empty(); }));
    }
    // Lets the window handle whatever the answer left behind, so a run started in spite of No
    // would show in the checks.
    PumpPending();
    EXPECT_EQ(asked.title, ApplicationTitle);
    EXPECT_EQ(asked.text, L"Lower every VTF texture on the whole drive Q:\\?");
    EXPECT_TRUE(asked.yesAndNo);
    EXPECT_EQ(asked.defaultId, IDNO);
    EXPECT_FALSE(RunInProgress());
    EXPECT_FALSE(LabelVisible());
    EXPECT_EQ(TextureVersion(), 5);

    // Picked: No keeps the folder remembered as it was.
    tree_.WriteFile("kept/a.vtf", VtfFile(5));
    // Gives the picker a remembered folder and the label a result, both of which a No must leave
    // as they are.
    ASSERT_EQ(RunOver(tree_.PathOf("kept")), L"Finished - 1 files hexed");
    // Cleared so that the text from the drop cannot pass for a question asked again.
    asked = {};
    ClickButton1([&](HWND picker) {
        SelectFolderAndConfirm(picker, L"Q:\\");
        // The question comes before ClickButton1 returns, so it is answered from inside the
        // picker's callback. If none comes, the text stays empty and the comparison below fails.
        if (const HWND box = QuestionOf(FormWindow())) {
            asked = ReadQuestion(box);
            ::SendMessageW(::GetDlgItem(box, IDNO), BM_CLICK, 0, 0);
        }
    });
    EXPECT_EQ(asked.text, L"Lower every VTF texture on the whole drive Q:\\?");
    EXPECT_FALSE(RunInProgress());
    EXPECT_EQ(LabelText(), L"Finished - 1 files hexed");
    EXPECT_EQ(Form().SelectDirectoryDialog1->FileName(), tree_.PathOf("kept"));
    // The folder is kept in the saved settings as well as in the dialog, and a refused drive must
    // reach neither.
    EXPECT_EQ(app::ReadLastFolder(), tree_.PathOf("kept"));
    EXPECT_EQ(TextureVersion(), 5);

    // Yes runs over it.
    asked = {};
    {
        DialogDriver driver(FormWindow(), [&](HWND box) {
            asked = ReadQuestion(box);
            ::SendMessageW(::GetDlgItem(box, IDYES), BM_CLICK, 0, 0);
        });
        Drop({L"Q:\\"});
        ASSERT_TRUE(PumpUntil([&] { return driver.Found() && !asked.text.empty(); }));
    }
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_EQ(asked.text, L"Lower every VTF texture on the whole drive Q:\\?");
    EXPECT_EQ(LabelText(), L"Finished - 1 files hexed");
    EXPECT_EQ(TextureVersion(), 4);
}

// A tree with nothing to find, as a drive picked by mistake may be: the run
// is held before the tenth folder, with hundreds still to come.
class EmptyFoldersRun : public MainWindow {
protected:
    // The folders hold no files, so the count of folders is all that can move in the status, and
    // the order in which they are searched makes no difference.
    void SetUp() override {
        MainWindow::SetUp();
        for (int i = 0; i < 600; ++i) {
            tree_.MakeFolder("empty" + std::to_string(i));
        }
    }

    void StartHeld() {
        Drop({tree_.RootPath()});
        ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
        ASSERT_TRUE(held_.WaitUntilHeld());
        // The status has no folder count at this point. A test that needs one has to pump messages
        // until it appears.
        ASSERT_EQ(LabelText(), L"Working - 0 files checked");
    }

    // The dropped folder is the first one opened, so the tenth is the ninth below it: 1 + 8 = 9
    // have been searched when the run is held.
    HeldFolder held_{10};
};

TEST_F(EmptyFoldersRun, StopEndsTheSearchBeforeTheNextFolder) {
    StartHeld();
    ::SendMessageW(Form().Button1->Handle(), BM_CLICK, 0, 0);
    // Read between Stop and Release, while the worker cannot move, so even one folder opened
    // afterwards makes the counts differ.
    const int opened = HeldFolder::FoldersOpened();
    held_.Release();
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_EQ(LabelText(), L"Stopped - 0 files hexed");
    EXPECT_EQ(HeldFolder::FoldersOpened(), opened) << "folders opened after Stop";
}

// The search is a sign of life: the folders searched are counted as it goes.
TEST_F(EmptyFoldersRun, CountsTheFoldersSearchedWhileNothingIsFound) {
    StartHeld();
    // The folder given and eight below it have been listed; the ninth is held.
    ASSERT_TRUE(PumpUntil([&] {
        return Form().Label1->Caption() == L"Working - 0 files checked, 9 folders searched";
    })) << ToUtf8(Form().Label1->Caption());
    // Shown whole, on two lines of the small window.
    EXPECT_EQ(LabelText(), L"Working - 0 files checked, 9 folders searched");
    ::SendMessageW(Form().Button1->Handle(), BM_CLICK, 0, 0);
    // The click is handled at once and the worker is still held, so the count stays at 9 and just
    // the first word changes.
    EXPECT_EQ(Form().Label1->Caption(), L"Stopping - 0 files checked, 9 folders searched");
    held_.Release();
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_EQ(LabelText(), L"Stopped - 0 files hexed");
}

TEST_F(EmptyFoldersRun, ClosingTheWindowEndsTheSearchAndTheProgram) {
    StartHeld();
    ::SendMessageW(FormWindow(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(::IsWindowVisible(FormWindow()));
    EXPECT_TRUE(Form().Label1->Caption().starts_with(L"Stopping - "));
    // Taken after the close and before the release, for the same reason as with Stop.
    const int opened = HeldFolder::FoldersOpened();
    held_.Release();
    ASSERT_TRUE(PumpUntil([&] { return quitPosted_; }));
    EXPECT_EQ(FormWindow(), nullptr);
    EXPECT_EQ(HeldFolder::FoldersOpened(), opened) << "folders opened after the close";
}

// The order dropped, two, three, one, is neither alphabetical nor the order of creation, so
// sorting the targets would show. The file beside the dropped one must stay at 5, as its folder
// was not dropped.
TEST_F(FolderRun, DroppedFoldersAndAFileRunInTheOrderDropped) {
    tree_.WriteFile("one/a.vtf", VtfFile(5));
    tree_.WriteFile("two/sub/b.vtf", VtfFile(5));
    tree_.WriteFile("three/picked.vtf", VtfFile(5));
    tree_.WriteFile("three/beside.vtf", VtfFile(5));
    // The shell's file drops depend on this style, so it is checked apart from what the window
    // does with a drop.
    EXPECT_TRUE(::GetWindowLongPtrW(FormWindow(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);

    const std::vector<std::wstring> dropped{tree_.PathOf("two"), tree_.PathOf("three/picked.vtf"),
                                            tree_.PathOf("one")};
    Drop(dropped);
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(PumpUntilRunEnds());

    EXPECT_EQ(LabelText(), L"Finished - 3 files hexed");
    EXPECT_EQ(VersionByte("three/beside.vtf"), 5);
    OpenDetails();
    std::vector<std::wstring> targets;
    std::vector<std::wstring> hexed;
    // Rows that name no target all go to the second list, so an unexpected one, such as a failure,
    // breaks the comparison with the three files hexed.
    for (const Row& row : RowsOf(ResultsList())) {
        (row.what == L"Folder" || row.what == L"File" ? targets : hexed).push_back(row.path);
    }
    EXPECT_EQ(targets, dropped);
    EXPECT_EQ(hexed, (std::vector<std::wstring>{tree_.PathOf("two") + L"\\sub\\b.vtf",
                                                tree_.PathOf("three/picked.vtf"),
                                                tree_.PathOf("one") + L"\\a.vtf"}));
}

// A dropped archive is the request to change it; one inside a dropped folder
// is left alone.
TEST_F(FolderRun, ADroppedArchiveHasItsTexturesLoweredAndAFoldersArchiveIsLeftAlone) {
    // The same set is written twice, so the two archives differ only in how the run comes to them:
    // one dropped itself, one found in a dropped folder.
    VpkTestSet set;
    set.entries = {{"materials/a.vtf", VtfFile(5, 100), false, 0, 0},
                   {"materials/b.vtf", VtfFile(5, 100), false, 0, 16}};
    WriteVpk(tree_, "dropped/pak01_dir.vpk", set);
    WriteVpk(tree_, "folder/pak01_dir.vpk", set);
    tree_.WriteFile("folder/loose.vtf", VtfFile(5));

    const std::vector<std::wstring> dropped{tree_.PathOf("dropped/pak01_dir.vpk"),
                                            tree_.PathOf("folder")};
    Drop(dropped);
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(PumpUntilRunEnds());

    // Two textures in the dropped archive and the loose file make 3. Going into the folder's
    // archive as well would make 5.
    EXPECT_EQ(LabelText(), L"Finished - 3 files hexed");
    EXPECT_EQ(VpkEntryBytes(tree_, "dropped/pak01_dir.vpk", "materials/b.vtf")[8], std::byte{4});
    EXPECT_EQ(VpkProblems(tree_, "dropped/pak01_dir.vpk"), std::vector<std::string>{});
    // The whole entry is compared, not just its version byte, so any change inside the archive
    // shows.
    EXPECT_EQ(VpkEntryBytes(tree_, "folder/pak01_dir.vpk", "materials/a.vtf"), VtfFile(5, 100));
    OpenDetails();
    std::vector<std::wstring> hexed;
    std::vector<Row> passedOver;
    for (const Row& row : RowsOf(ResultsList())) {
        if (row.what == L"Hexed") {
            hexed.push_back(row.path);
        } else if (row.what == L"Passed over") {
            passedOver.push_back(row);
        }
    }
    // A texture in an archive is listed as the archive's path, a colon and the name inside with
    // its forward slashes; a loose file has a plain Windows path.
    EXPECT_EQ(hexed, (std::vector<std::wstring>{
                         tree_.PathOf("dropped/pak01_dir.vpk") + L":materials/a.vtf",
                         tree_.PathOf("dropped/pak01_dir.vpk") + L":materials/b.vtf",
                         tree_.PathOf("folder") + L"\\loose.vtf"}));
    // The folder's archive left alone is said, with what to do about it.
    EXPECT_EQ(passedOver, (std::vector<Row>{{L"Passed over", tree_.PathOf("folder"),
                                             L"1 archive not searched (drop it to lower the "
                                             L"textures inside)"}}));
}

TEST_F(FolderRun, ADropDuringARunIsRefusedAndSaysWhy) {
    tree_.WriteFile("a.vtf", VtfFile(5));
    tree_.WriteFile("b.vtf", VtfFile(5));
    tree_.WriteFile("later/c.vtf", VtfFile(5));
    // Keeps the first run going while the second drop arrives. Without it two small files could be
    // finished before the drop, which would then be accepted.
    HeldFile held(L"b.vtf");
    Drop({tree_.PathOf("a.vtf"), tree_.PathOf("b.vtf")});
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(held.WaitUntilHeld());

    std::wstring refusal;
    {
        DialogDriver driver(FormWindow(), [&](HWND dialog) {
            for (HWND label : ChildrenOfClass(dialog, L"Static")) {
                refusal += WindowText(label);
            }
            ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        });
        Drop({tree_.PathOf("later")});
        // The refusal has to be read and answered while the first run is still held, so the box is
        // waited for before the release.
        ASSERT_TRUE(PumpUntil([&] { return driver.Found() && !refusal.empty(); }));
    }
    EXPECT_NE(refusal.find(L"A run is going on"), std::wstring::npos) << refusal;
    held.Release();
    ASSERT_TRUE(PumpUntilRunEnds());
    // The count covers a.vtf and b.vtf. With c.vtf still at 5 after the end, the refused drop was
    // not put off until the run was over.
    EXPECT_EQ(LabelText(), L"Finished - 2 files hexed");
    EXPECT_EQ(VersionByte("later/c.vtf"), 5);
}

}  // namespace
}  // namespace ostrevel::test
