#include "main_window_fixture.h"

#include <shlobj.h>

#include <cstring>

#include "dpi.h"
#include "settings.h"

namespace ostrevel::test {

void MainWindow::SetUp() {
    // Each test starts as on a first start: no folder remembered.
    ::RegDeleteTreeW(HKEY_CURRENT_USER, app::SettingsKey);
    application_.Title = ApplicationTitle;
    application_.Initialize();
    application_.CreateForm(form_);
    application_.ShowMainForm();
}

bool MainWindow::PumpUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // One message at a time: a state that one message starts and a later
        // one ends (a short run) is seen in between.
        MSG message{};
        while (!condition() && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quitPosted_ = true;
            } else {
                application_.ProcessMessage(message);
            }
        }
        if (!condition()) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
    }
    return true;
}

void MainWindow::PumpPending() {
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            quitPosted_ = true;
        } else {
            application_.ProcessMessage(message);
        }
    }
}

void MainWindow::TypeKey(HWND target, WPARAM key, bool shift) {
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    keys[VK_SHIFT] = shift ? 0x80 : 0;
    ::SetKeyboardState(keys);
    ::PostMessageW(target, WM_KEYDOWN, key, 1);
    ::PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001));
    PumpPending();
    keys[VK_SHIFT] = 0;
    ::SetKeyboardState(keys);
}

void MainWindow::TypeAccessKey(HWND target, wchar_t letter) {
    // Bit 29: Alt is down.
    ::PostMessageW(target, WM_SYSCHAR, letter, static_cast<LPARAM>(0x20000001));
    PumpPending();
}

void MainWindow::ClickButton1(std::function<void(HWND browser)> picker) {
    DialogDriver driver(FormWindow(), std::move(picker));
    ::SendMessageW(form_->Button1->Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(driver.Found()) << "the folder browser did not appear";
}

bool MainWindow::PumpUntilRunEnds() {
    return PumpUntil([&] {
        return ::IsWindowEnabled(form_->Button1->Handle()) &&
               WindowText(form_->Button1->Handle()) == L"Select Folder and Hex VTFs";
    });
}

std::wstring MainWindow::RunOver(const std::wstring& folder) {
    ClickButton1([&](HWND browser) { SelectFolderAndConfirm(browser, folder); });
    EXPECT_TRUE(PumpUntilRunEnds());
    return LabelText();
}

HWND MainWindow::ResultsWindow() {
    for (HWND window : WindowsOfThisProcess(L"TResultsForm")) {
        if (::GetWindow(window, GW_OWNER) == FormWindow()) {
            return window;
        }
    }
    return nullptr;
}

HWND MainWindow::ChildOf(HWND window, const wchar_t* className, const wchar_t* text) {
    for (HWND child : ChildrenOfClass(window, className)) {
        // The window's own controls, not those inside them (a list's note).
        if (::GetParent(child) == window && (text == nullptr || WindowText(child) == text)) {
            return child;
        }
    }
    return nullptr;
}

void MainWindow::OpenDetails() {
    const HWND link = Form().LinkLabel1->Handle();
    ASSERT_TRUE(::IsWindowVisible(link));
    ::SetFocus(link);
    ::SendMessageW(link, WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_NE(ResultsWindow(), nullptr);
    ASSERT_TRUE(::IsWindowVisible(ResultsWindow()));
}

// DROPFILES followed by the wide paths, each ended by a zero, and one more
// zero. The window frees it with DragFinish.
void MainWindow::Drop(const std::vector<std::wstring>& paths) {
    std::wstring list;
    for (const std::wstring& path : paths) {
        list += path + L'\0';
    }
    list += L'\0';
    const std::size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    const HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    auto* files = static_cast<DROPFILES*>(::GlobalLock(memory));
    files->pFiles = sizeof(DROPFILES);
    files->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(files) + sizeof(DROPFILES), list.data(),
                list.size() * sizeof(wchar_t));
    ::GlobalUnlock(memory);
    ::PostMessageW(FormWindow(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
}

void MainWindow::ChangeDpi(UINT dpi) {
    RECT window{};
    ::GetWindowRect(FormWindow(), &window);
    const SIZE size = app::WindowSizeForClient({app::Scale(228, dpi), app::Scale(83, dpi)},
                                               WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW, dpi);
    RECT suggested{window.left, window.top, window.left + size.cx, window.top + size.cy};
    ::SendMessageW(FormWindow(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                   reinterpret_cast<LPARAM>(&suggested));
}

void MainWindow::RunUntilReportAnswered() {
    DialogDriver reportDriver(FormWindow(), [](HWND dialog) {
        ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    });
    EXPECT_TRUE(PumpUntil([&] { return reportDriver.Found() && !RunInProgress(); }));
}

std::uint8_t MainWindow::VersionByte(const std::string& relative) const {
    return std::to_integer<std::uint8_t>(tree_.ReadFile(relative).at(8));
}

}  // namespace ostrevel::test
