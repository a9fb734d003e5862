#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "main_window_fixture.h"
#include "patcher/run/file_errors.h"
#include "platform/win32/unique_handle.h"
#include "results_list.h"
#include "vtf/vtf_test_writer.h"
#include "window_tests.h"

namespace ostrevel::test {
namespace {

struct Child {
    platform::UniqueKernelHandle process;
    DWORD id = 0;
};

Child Start(const std::wstring& program, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &info)) {
        ADD_FAILURE() << "cannot start the program, error " << ::GetLastError();
        return {};
    }
    ::CloseHandle(info.hThread);
    return {platform::UniqueKernelHandle(info.hProcess), info.dwProcessId};
}

DWORD ExitCodeOf(const Child& child) {
    if (::WaitForSingleObject(child.process.Get(), 30000) != WAIT_OBJECT_0) {
        ::TerminateProcess(child.process.Get(), 99);
        ADD_FAILURE() << "the program did not end";
        return 99;
    }
    DWORD code = 99;
    ::GetExitCodeProcess(child.process.Get(), &code);
    return code;
}

HWND VisibleWindowOf(DWORD processId, const wchar_t* className) {
    struct Search {
        DWORD processId;
        const wchar_t* className;
        HWND found;
    } search{processId, className, nullptr};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            if (owner == s->processId && ::IsWindowVisible(window) &&
                ClassOf(window) == s->className) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

class Program : public ::testing::Test {
protected:
    Watchdog watchdog_{std::chrono::seconds(60)};
};

TEST_F(Program, StartsWithItsWindowAndEndsWithExitCodeZeroWhenItIsClosed) {
    Child child = Start(HostPath(OSTREVEL_EXE_UNIX_PATH), L"");
    ASSERT_TRUE(child.process);
    HWND form = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (form = VisibleWindowOf(child.id, L"TForm1")) != nullptr; }));

    RECT window{};
    ::GetWindowRect(form, &window);
    EXPECT_EQ(window.left, 274);
    EXPECT_EQ(window.top, 130);
    const RECT client = ClientRectOf(form);
    EXPECT_EQ(client.right, 228);
    EXPECT_EQ(client.bottom, 83);
    EXPECT_EQ(WindowText(form), ApplicationTitle);
    const HWND owner = ::GetWindow(form, GW_OWNER);
    EXPECT_EQ(WindowText(owner), ApplicationTitle);
    EXPECT_TRUE(::IsWindowVisible(owner));
    const auto labels = ChildrenOfClass(form, L"Static");
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_FALSE(::IsWindowVisible(labels.front()));

    ::PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_EQ(ExitCodeOf(child), 0u);
}

std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

// The child's main window once its label reads `status`; null when it never did.
HWND FormShowing(const Child& child, const std::wstring& status) {
    HWND form = nullptr;
    const bool shown = WaitFor([&] {
        form = VisibleWindowOf(child.id, L"TForm1");
        if (form == nullptr) {
            return false;
        }
        const auto labels = ChildrenOfClass(form, L"Static");
        if (labels.empty()) {
            return false;
        }
        // The status as one line, wherever it broke.
        std::wstring text = WindowText(labels.front());
        for (std::size_t at; (at = text.find(L"\r\n")) != std::wstring::npos;) {
            text.replace(at, 2, L" ");
        }
        return text == status;
    });
    return shown ? form : nullptr;
}

using Restart = MainWindow;

TEST_F(Restart, RunsTheFoldersAndFilesOnItsCommandLine) {
    tree_.WriteFile("folder/a.vtf", VtfFile(5));
    tree_.WriteFile("loose/b.vtf", VtfFile(5));
    tree_.WriteFile("loose/c.vtf", VtfFile(5));
    Child child = Start(HostPath(OSTREVEL_EXE_UNIX_PATH), Quoted(tree_.PathOf("folder")) + L" " +
                                                              Quoted(tree_.PathOf("loose/b.vtf")));
    ASSERT_TRUE(child.process);
    const HWND form = FormShowing(child, L"Finished - 2 files hexed");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(VersionByte("folder/a.vtf"), 4);
    EXPECT_EQ(VersionByte("loose/b.vtf"), 4);
    EXPECT_EQ(VersionByte("loose/c.vtf"), 5);
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_EQ(ExitCodeOf(child), 0u);
}

TEST_F(Restart, ReadsAFolderEndingInABackslashAndReportsAMissingOneAsNotFound) {
    tree_.WriteFile("mod/materials/a.vtf", VtfFile(5));
    // As "%~dp0" or a drive root gives it: the backslash right before the quote.
    Child child =
        Start(HostPath(OSTREVEL_EXE_UNIX_PATH),
              Quoted(tree_.PathOf("mod/materials") + L"\\") + L" " + Quoted(tree_.PathOf("gone")));
    ASSERT_TRUE(child.process);
    const HWND form = FormShowing(child, L"Finished - 1 files hexed, 1 not found");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(VersionByte("mod/materials/a.vtf"), 4);
    const auto links = ChildrenOfClass(form, L"SysLink");
    ASSERT_EQ(links.size(), 1u);
    // The status counts what was not found: the link need not say it again.
    EXPECT_EQ(WindowText(links.front()), L"<a>Details</a>");
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_EQ(ExitCodeOf(child), 0u);
}

TEST_F(Restart, RecordsARelativePathAsTheAbsolutePathItNames) {
    tree_.WriteFile("rel/a.vtf", VtfFile(5));
    wchar_t previous[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(::SetCurrentDirectoryW(tree_.RootPath().c_str()));
    Form().RunTargetsAtStart({L"rel\\"});
    const bool ran = PumpUntil([&] { return RunInProgress(); }) && PumpUntilRunEnds();
    ::SetCurrentDirectoryW(previous);
    ASSERT_TRUE(ran);
    OpenDetails();
    const std::vector<Row> rows = RowsOf(ResultsList());
    EXPECT_EQ(rows, (std::vector<Row>{{L"Hexed", tree_.PathOf("rel/a.vtf"), L""},
                                      {L"Folder", tree_.PathOf("rel"), L""}}));
}

TEST_F(Restart, PreselectsTheFolderConfirmedBeforeTheRestart) {
    tree_.WriteFile("kept/a.vtf", VtfFile(5));
    ASSERT_EQ(RunOver(tree_.PathOf("kept")), L"Finished - 1 files hexed");
    tree_.WriteFile("kept/b.vtf", VtfFile(5));

    Child child = Start(HostPath(OSTREVEL_EXE_UNIX_PATH), L"");
    ASSERT_TRUE(child.process);
    HWND form = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (form = VisibleWindowOf(child.id, L"TForm1")) != nullptr; }));
    const auto buttons = ChildrenOfClass(form, L"Button");
    ASSERT_EQ(buttons.size(), 1u);
    {
        // Confirmed without choosing: the run goes over what the browser preselected.
        DialogDriver driver(
            form, [&](HWND browser) { ConfirmWhenShowing(browser, tree_.PathOf("kept")); });
        ::PostMessageW(buttons.front(), BM_CLICK, 0, 0);
    }
    EXPECT_NE(FormShowing(child, L"Finished - 1 files hexed"), nullptr);
    EXPECT_EQ(VersionByte("kept/b.vtf"), 4);
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_EQ(ExitCodeOf(child), 0u);
}

class ErrorReportAnswer : public Program, public ::testing::WithParamInterface<const wchar_t*> {};

TEST_P(ErrorReportAnswer, EndsTheProcessAtOnceWithExitCodeZero) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    Child child = Start(self, std::wstring(ErrorReportChildOption) + GetParam());
    ASSERT_TRUE(child.process);
    EXPECT_EQ(ExitCodeOf(child), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, ErrorReportAnswer,
                         ::testing::Values(L"cancel", L"escape", L"close"));

}  // namespace

int RunErrorReportChild(const std::wstring& answer) {
    app::Application application;
    application.Title = ApplicationTitle;
    application.Initialize();
    std::unique_ptr<app::TForm1> form;
    application.CreateForm(form);
    application.ShowMainForm();
    DialogDriver driver(form->Handle(), [&](HWND dialog) {
        if (answer == L"cancel") {
            ::SendMessageW(::GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
        } else if (answer == L"escape") {
            ::PostMessageW(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
        } else {
            ::PostMessageW(dialog, WM_CLOSE, 0, 0);
        }
    });
    application.HandleException(EFOpenError(L"C:\\textures\\locked.vtf"));
    // Only reached when the report let the program go on.
    return 3;
}

}  // namespace ostrevel::test
