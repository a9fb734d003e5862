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
    std::wstring LabelText() { return WindowText(form_->Label1->Handle()); }
    bool LabelVisible() { return ::IsWindowVisible(form_->Label1->Handle()) != FALSE; }

    // Dispatches messages as the program's loop does until `condition` holds;
    // false when it did not within the limit.
    bool PumpUntil(const std::function<bool()>& condition);
    // Clicks Button1 with `picker` driving the folder browser; returns once
    // the click has been handled (the run may still be going on).
    void ClickButton1(std::function<void(HWND browser)> picker);
    // Waits for the run to end: Button1 enabled again.
    bool PumpUntilRunEnds();
    // A whole run: pick `folder`, wait for the end, return the label's text.
    std::wstring RunOver(const std::wstring& folder);

    std::uint8_t VersionByte(const std::string& relative) const;

    // Holds the run's worker after its first file until released, so that a
    // test acts during a run without racing it.
    class HeldRun {
    public:
        explicit HeldRun(app::BackgroundRun& run);
        ~HeldRun();
        HeldRun(const HeldRun&) = delete;
        HeldRun& operator=(const HeldRun&) = delete;
        bool WaitUntilHeld();
        void Release();

    private:
        struct Events {
            platform::UniqueKernelHandle reached{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
            platform::UniqueKernelHandle release{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        };
        std::shared_ptr<Events> events_;
    };

    Watchdog watchdog_{std::chrono::seconds(60)};
    TempTree tree_;
    app::Application application_;
    std::unique_ptr<app::TForm1> form_;
    bool quitPosted_ = false;
};

}  // namespace ostrevel::test
