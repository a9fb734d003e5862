#include "window_driver.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace ostrevel::test {

Watchdog::Watchdog(std::chrono::seconds limit)
    : done_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_([this, limit] {
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
          if (::WaitForSingleObject(done_, static_cast<DWORD>(ms)) == WAIT_TIMEOUT) {
              const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
              std::fprintf(stderr, "\n%s.%s did not finish within %lld s: a dialog never came?\n",
                           test != nullptr ? test->test_suite_name() : "?",
                           test != nullptr ? test->name() : "?",
                           static_cast<long long>(limit.count()));
              std::fflush(stderr);
              ::TerminateProcess(::GetCurrentProcess(), 2);
          }
      }) {}

Watchdog::~Watchdog() {
    ::SetEvent(done_);
    thread_.join();
    ::CloseHandle(done_);
}

// WM_GETTEXT rather than GetWindowText: only the message reaches the text of
// an edit box in another process.
std::wstring WindowText(HWND window) {
    const auto length = static_cast<std::size_t>(::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(length + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

std::wstring ClassOf(HWND window) {
    wchar_t name[256] = {};
    ::GetClassNameW(window, name, 256);
    return name;
}

RECT ClientRectOf(HWND window) {
    RECT rect{};
    ::GetClientRect(window, &rect);
    return rect;
}

RECT RectInParent(HWND child) {
    RECT rect{};
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(nullptr, ::GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

std::vector<HWND> DialogsOwnedBy(HWND owner) {
    struct Search {
        HWND owner;
        std::vector<HWND> found;
    } search{owner, {}};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (::GetWindow(window, GW_OWNER) == s->owner && ::IsWindowVisible(window) &&
                ClassOf(window) == L"#32770") {
                s->found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<HWND> WindowsOfThisProcess(const wchar_t* className) {
    struct Search {
        const wchar_t* className;
        std::vector<HWND> found;
    } search{className, {}};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            if (process == ::GetCurrentProcessId() && ClassOf(window) == s->className) {
                s->found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::vector<HWND> ChildrenOfClass(HWND parent, const wchar_t* className) {
    struct Search {
        const wchar_t* className;
        std::vector<HWND> found;
    } search{className, {}};
    ::EnumChildWindows(
        parent,
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (::lstrcmpiW(ClassOf(window).c_str(), s->className) == 0) {
                s->found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

DialogDriver::DialogDriver(HWND owner, std::function<void(HWND dialog)> action)
    : thread_([this, owner, action = std::move(action)] {
          HWND dialog = nullptr;
          WaitFor([&] {
              const std::vector<HWND> dialogs = DialogsOwnedBy(owner);
              dialog = dialogs.empty() ? nullptr : dialogs.front();
              return dialog != nullptr;
          });
          if (dialog != nullptr) {
              found_ = true;
              action(dialog);
          }
      }) {}

DialogDriver::~DialogDriver() {
    thread_.join();
}

namespace {

// The picker's box that names the folder to pick: edt1 in Wine's dialog, the
// edit inside cmb13 in Windows'.
HWND FolderBox(HWND picker) {
    if (const HWND edit = ::GetDlgItem(picker, 0x480)) {
        return edit;
    }
    const HWND combo = ::GetDlgItem(picker, 0x47c);
    return combo != nullptr ? ::FindWindowExW(combo, nullptr, L"Edit", nullptr) : nullptr;
}

bool Names(HWND picker, const std::wstring& folder) {
    const HWND box = FolderBox(picker);
    return box != nullptr && ::lstrcmpiW(WindowText(box).c_str(), folder.c_str()) == 0;
}

void PressOk(HWND dialog) {
    ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
}

}  // namespace

void SelectFolderAndConfirm(HWND picker, const std::wstring& folder) {
    // The picker names the folder it shows once it shows it; the folder is
    // typed after that, so that it is not overwritten.
    WaitFor([&] {
        const HWND box = FolderBox(picker);
        return box != nullptr && !WindowText(box).empty();
    });
    ::SetWindowTextW(FolderBox(picker), folder.c_str());
    PressOk(picker);
}

void ConfirmWhenShowing(HWND picker, const std::wstring& folder) {
    WaitFor([&] { return Names(picker, folder); });
    PressOk(picker);
}

void CancelDialog(HWND dialog) {
    ::SendMessageW(::GetDlgItem(dialog, IDCANCEL), BM_CLICK, 0, 0);
}

std::wstring HostPath(const char* unixPath) {
    std::wstring path = L"Z:";
    for (const char* c = unixPath; *c != '\0'; ++c) {
        path += *c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(*c));
    }
    return path;
}

}  // namespace ostrevel::test
