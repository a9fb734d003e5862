#include <windows.h>

#include <commctrl.h>

#include "main_window_fixture.h"
#include "model/skipped_files.h"
#include "platform/win32/unique_handle.h"
#include "vtf/vtf_test_writer.h"

namespace ostrevel::test {
namespace {

using FolderRun = MainWindow;

TEST_F(FolderRun, HexesEveryFileBelowTheFolderThenFindsNoneLeft) {
    tree_.WriteFile("top.vtf", VtfFile(5));
    tree_.WriteFile("sub/middle.vtf", VtfFile(5));
    tree_.WriteFile("sub/deeper/bottom.vtf", VtfFile(5));

    ClickButton1([&](HWND browser) { SelectFolderAndConfirm(browser, tree_.RootPath()); });
    // The click has started the run; its end comes as a message not yet handled.
    EXPECT_TRUE(LabelVisible());
    EXPECT_FALSE(::IsWindowEnabled(Form().Button1->Handle()));
    EXPECT_EQ(LabelText().rfind(L"Working", 0), 0u) << LabelText();
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_EQ(LabelText(), L"Finished - 3 files hexed");
    for (const char* file : {"top.vtf", "sub/middle.vtf", "sub/deeper/bottom.vtf"}) {
        EXPECT_EQ(VersionByte(file), 4) << file;
    }
    EXPECT_EQ(Form().SelectDirectoryDialog1->FileName(), tree_.RootPath());

    EXPECT_EQ(RunOver(tree_.RootPath()), L"Finished - 0 files hexed");
}

TEST_F(FolderRun, CancelInThePickerChangesNothing) {
    ClickButton1(CancelDialog);
    EXPECT_FALSE(LabelVisible());
    EXPECT_EQ(LabelText(), L"Working");
    EXPECT_TRUE(Form().SelectDirectoryDialog1->FileName().empty());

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
    tree_.WriteFile("chosen/two.vtf", VtfFile(5));

    // Confirmed without choosing: the run goes over what the browser preselected.
    ClickButton1([&](HWND browser) { ConfirmWhenShowing(browser, tree_.PathOf("chosen")); });
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_EQ(LabelText(), L"Finished - 1 files hexed");
    EXPECT_EQ(VersionByte("chosen/two.vtf"), 4);
    EXPECT_EQ(VersionByte("elsewhere/other.vtf"), 5);
}

// What the error report shows, read from its controls.
struct Report {
    std::wstring title;
    std::wstring text;
    std::wstring okText;
    std::wstring cancelText;
    LRESULT defaultId = 0;
    HICON icon = nullptr;
};

Report ReadReport(HWND dialog) {
    Report report;
    report.title = WindowText(dialog);
    for (HWND label : ChildrenOfClass(dialog, L"Static")) {
        const std::wstring text = WindowText(label);
        if (text.size() > report.text.size()) {
            report.text = text;
        }
        if (const auto icon = reinterpret_cast<HICON>(::SendMessageW(label, STM_GETICON, 0, 0))) {
            report.icon = icon;
        }
    }
    report.okText = WindowText(::GetDlgItem(dialog, IDOK));
    report.cancelText = WindowText(::GetDlgItem(dialog, IDCANCEL));
    report.defaultId = LOWORD(::SendMessageW(dialog, DM_GETDEFID, 0, 0));
    return report;
}

TEST_F(FolderRun, ReportsAFileThatCannotBeOpenedAndGoesOnAfterOk) {
    tree_.WriteFile("first.vtf", VtfFile(5));
    tree_.WriteFile("m/locked.vtf", VtfFile(5));
    tree_.WriteFile("m/n/after.vtf", VtfFile(5));
    const std::wstring locked = tree_.RootPath() + L"\\m\\locked.vtf";
    platform::UniqueFileHandle holder(::CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);

    ClickButton1([&](HWND browser) { SelectFolderAndConfirm(browser, tree_.RootPath()); });
    // The report comes once the worker has stopped, while the window handles its messages.
    Report report;
    {
        DialogDriver reportDriver(FormWindow(), [&](HWND dialog) {
            report = ReadReport(dialog);
            ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        });
        ASSERT_TRUE(PumpUntil([&] { return reportDriver.Found() && !Form().RunInProgress(); }));
    }
    EXPECT_EQ(report.title, ApplicationTitle);
    EXPECT_EQ(report.text, L"Unable to open file \"" + locked +
                               L"\".\r\n\r\nPress OK to ignore and risk data corruption.\r\n"
                               L"Press Cancel to kill the program.");
    EXPECT_EQ(report.okText, L"&OK");
    EXPECT_EQ(report.cancelText, L"Cancel");
    EXPECT_EQ(report.defaultId, IDOK);
    EXPECT_EQ(report.icon, ::LoadIconW(nullptr, IDI_ERROR));

    // The run stopped at the failing file and the label shows no count.
    EXPECT_EQ(VersionByte("first.vtf"), 4);
    EXPECT_EQ(VersionByte("m/n/after.vtf"), 5);
    EXPECT_TRUE(LabelVisible());
    EXPECT_EQ(LabelText(), L"Working");
    EXPECT_TRUE(::IsWindowVisible(FormWindow()));

    holder.Reset();
    EXPECT_EQ(RunOver(tree_.RootPath()), L"Finished - 2 files hexed");
    EXPECT_EQ(VersionByte("m/n/after.vtf"), 4);
}

TEST_F(FolderRun, AFailedLaterRunKeepsThePreviousStatusText) {
    tree_.WriteFile("a.vtf", VtfFile(5));
    ASSERT_EQ(RunOver(tree_.RootPath()), L"Finished - 1 files hexed");
    tree_.WriteFile("b.vtf", VtfFile(5));
    platform::UniqueFileHandle holder(::CreateFileW(tree_.PathOf("b.vtf").c_str(), GENERIC_READ, 0,
                                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                    nullptr));
    ASSERT_TRUE(holder);

    ClickButton1([&](HWND browser) { SelectFolderAndConfirm(browser, tree_.RootPath()); });
    DialogDriver reportDriver(FormWindow(), [](HWND dialog) {
        ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    });
    ASSERT_TRUE(PumpUntil([&] { return reportDriver.Found() && !Form().RunInProgress(); }));
    EXPECT_EQ(LabelText(), L"Finished - 1 files hexed");
}

TEST_F(FolderRun, ClosingTheWindowDuringARunEndsTheProgramWhenTheRunHasStopped) {
    tree_.WriteFile("a.vtf", VtfFile(5));
    ClickButton1([&](HWND browser) { SelectFolderAndConfirm(browser, tree_.RootPath()); });
    ASSERT_TRUE(Form().RunInProgress());

    ::SendMessageW(FormWindow(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindowVisible(FormWindow()));
    ASSERT_TRUE(PumpUntil([&] { return quitPosted_; }));
    EXPECT_EQ(FormWindow(), nullptr);
    EXPECT_FALSE(Form().RunInProgress());
}

// The tooltip text that the label's tooltip holds for the label.
std::wstring HintOf(HWND label) {
    const HWND tip = ::FindWindowExW(nullptr, nullptr, TOOLTIPS_CLASSW, nullptr);
    std::wstring text(8192, L'\0');
    for (HWND window = tip; window != nullptr;
         window = ::FindWindowExW(nullptr, window, TOOLTIPS_CLASSW, nullptr)) {
        if (::GetWindow(window, GW_OWNER) != ::GetParent(label)) {
            continue;
        }
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = ::GetParent(label);
        tool.uId = reinterpret_cast<UINT_PTR>(label);
        tool.lpszText = text.data();
        ::SendMessageW(window, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
        return text.c_str();
    }
    return {};
}

std::vector<std::wstring> LinesOf(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos;
         start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

TEST_F(FolderRun, CountsSkippedFilesAndListsThemOnHovering) {
    tree_.WriteFile("plain.vtf", VtfFile(5));
    TestVtf newerFormat;
    newerFormat.flags = 0;
    newerFormat.format = Bc7;
    for (int i = 0; i < 22; ++i) {
        tree_.WriteFile("bc7/" + std::to_string(i) + ".vtf", WriteTestVtf(newerFormat));
    }

    EXPECT_EQ(RunOver(tree_.RootPath()), L"Finished - 1 files hexed, 22 skipped");
    // The static control tells the tooltip about the pointer only with SS_NOTIFY.
    EXPECT_TRUE(::GetWindowLongPtrW(Form().Label1->Handle(), GWL_STYLE) & SS_NOTIFY);
    // As many of the first twenty as a tooltip can show, then the count of the rest.
    const std::wstring hint = HintOf(Form().Label1->Handle());
    EXPECT_LE(hint.size(), app::SkippedFiles::TipTextLimit);
    const std::vector<std::wstring> lines = LinesOf(hint);
    ASSERT_GE(lines.size(), 2u);
    ASSERT_LE(lines.size(), 21u);
    const std::size_t listed = lines.size() - 1;
    const std::wstring folder = tree_.RootPath() + L"\\bc7\\";
    for (std::size_t i = 0; i < listed; ++i) {
        EXPECT_EQ(lines[i].rfind(folder, 0), 0u) << lines[i];
        EXPECT_TRUE(lines[i].ends_with(L".vtf: image format BC7 exists only in VTF 7.6 and later"))
            << lines[i];
    }
    EXPECT_EQ(lines.back(), L"and " + std::to_wstring(22 - listed) + L" more");

    tree_.MakeFolder("nothing");
    EXPECT_EQ(RunOver(tree_.PathOf("nothing")), L"Finished - 0 files hexed");
    EXPECT_EQ(HintOf(Form().Label1->Handle()), L"");
}

}  // namespace
}  // namespace ostrevel::test
