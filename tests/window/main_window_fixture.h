#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "application.h"
#include "form1.h"
#include "platform/win32/unique_handle.h"
#include "support/temp_tree.h"
#include "window_driver.h"

namespace ostrevel::test {

inline constexpr wchar_t ApplicationTitle[] = L"Ostrevel - 7.5 to 7.4";

// The real application object and the real Form1, built from the description
// that the test program embeds like Ostrevel.exe does, and shown.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override;

    app::TForm1& Form() { return *form_; }
    HWND FormWindow() { return form_->Handle(); }
    // The status as one line, wherever the label breaks it.
    std::wstring LabelText() {
        std::wstring text = WindowText(form_->Label1->Handle());
        for (std::size_t at; (at = text.find(L"\r\n")) != std::wstring::npos;) {
            text.replace(at, 2, L" ");
        }
        return text;
    }
    std::wstring LinkText() { return form_->LinkLabel1->Caption(); }
    bool LabelVisible() { return ::IsWindowVisible(form_->Label1->Handle()) != FALSE; }

    // Dispatches messages as the program's loop does until `condition` holds;
    // false when it did not within the limit.
    bool PumpUntil(const std::function<bool()>& condition);
    // Dispatches what the queue holds now.
    void PumpPending();
    // A key as the program's loop meets it: posted to `target` and dispatched
    // as Application::Run does, dialog keys included, with Shift held or not.
    void TypeKey(HWND target, WPARAM key, bool shift = false);
    // Alt and a letter, as TranslateMessage delivers them.
    void TypeAccessKey(HWND target, wchar_t letter);
    // Clicks Button1 with `picker` driving the folder browser; returns once
    // the click has been handled (the run may still be going on).
    void ClickButton1(std::function<void(HWND browser)> picker);
    // Whether a run is going on: Button1 is Stop then, and only then.
    bool RunInProgress() { return WindowText(form_->Button1->Handle()) == L"Stop"; }
    // Waits for the run to end: Button1 enabled again.
    bool PumpUntilRunEnds();
    // A whole run: pick `folder`, wait for the end, return the label's text.
    std::wstring RunOver(const std::wstring& folder);

    std::uint8_t VersionByte(const std::string& relative) const;
    // Moves the window to `dpi` as Windows does when it crosses to another monitor.
    void ChangeDpi(UINT dpi);
    // Answers the error report that a failing run ends with, once the run has ended.
    void RunUntilReportAnswered();

    // The results window, once Details has created it; null before.
    HWND ResultsWindow();
    HWND ResultsList() { return ChildOf(ResultsWindow(), L"SysListView32"); }
    // A control of a window (its own child) by its class and, when given, its text.
    static HWND ChildOf(HWND window, const wchar_t* className, const wchar_t* text = nullptr);
    // Opens the results as a user does: the Details link, by keyboard.
    void OpenDetails();
    // A drop of folders and files onto the window, as Explorer delivers it.
    void Drop(const std::vector<std::wstring>& paths);

    Watchdog watchdog_{std::chrono::seconds(60)};
    TempTree tree_;
    app::Application application_;
    std::unique_ptr<app::TForm1> form_;
    bool quitPosted_ = false;
};

}  // namespace ostrevel::test
