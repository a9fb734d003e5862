#include "window_driver.h"

#include <gtest/gtest.h>
#include <shlobj.h>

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

std::wstring LastComponent(const std::wstring& folder) {
    const std::size_t slash = folder.find_last_of(L'\\');
    return slash == std::wstring::npos ? folder : folder.substr(slash + 1);
}

// The browser's edit box shows the name of the folder selected in its tree.
bool ShowsFolder(HWND browser, const std::wstring& folder) {
    for (HWND edit : ChildrenOfClass(browser, L"Edit")) {
        if (::lstrcmpiW(WindowText(edit).c_str(), LastComponent(folder).c_str()) == 0) {
            return true;
        }
    }
    return false;
}

void PressOk(HWND dialog) {
    ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
}

}  // namespace

void SelectFolderAndConfirm(HWND browser, const std::wstring& folder) {
    // Wine's browser ignores a selection made before it is on screen, and
    // fills its tree lazily: the selection is repeated until the tree shows it.
    WaitFor([&] {
        ::SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(folder.c_str()));
        return ShowsFolder(browser, folder);
    });
    PressOk(browser);
}

void ConfirmWhenShowing(HWND browser, const std::wstring& folder) {
    WaitFor([&] { return ShowsFolder(browser, folder); });
    PressOk(browser);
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
