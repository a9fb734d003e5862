#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ostrevel::test {

using namespace std::chrono_literals;

// Ends the test program when a test hangs, e.g. on a dialog that never came:
// a modal loop cannot be left from the test's own thread.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    HANDLE done_;
    std::thread thread_;
};

std::wstring WindowText(HWND window);
std::wstring ClassOf(HWND window);
RECT ClientRectOf(HWND window);
// The window's rectangle in its parent's client coordinates.
RECT RectInParent(HWND child);

// The visible top-level dialogs (#32770) that `owner` owns.
std::vector<HWND> DialogsOwnedBy(HWND owner);
std::vector<HWND> WindowsOfThisProcess(const wchar_t* className);
std::vector<HWND> ChildrenOfClass(HWND parent, const wchar_t* className);

// Waits on a thread of its own for the first visible dialog that `owner`
// owns, then hands it to `action` on that thread: the test's thread is inside
// the dialog's modal loop by then.
class DialogDriver {
public:
    DialogDriver(HWND owner, std::function<void(HWND dialog)> action);
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    bool Found() const { return found_.load(); }

private:
    std::atomic<bool> found_{false};
    std::thread thread_;
};

// Polls `condition` until it holds, for at most `limit`; true when it held.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s);

// The folder picker's actions, called from a DialogDriver.
void SelectFolderAndConfirm(HWND picker, const std::wstring& folder);
// Confirms once the picker names `folder` as the one it would pick, without
// choosing it.
void ConfirmWhenShowing(HWND picker, const std::wstring& folder);
void CancelDialog(HWND dialog);

// A Unix path of the build as Wine sees it.
std::wstring HostPath(const char* unixPath);

}  // namespace ostrevel::test
