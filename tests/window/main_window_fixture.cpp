#include "main_window_fixture.h"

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
        MSG message{};
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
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

void MainWindow::ClickButton1(std::function<void(HWND browser)> picker) {
    DialogDriver driver(FormWindow(), std::move(picker));
    ::SendMessageW(form_->Button1->Handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(driver.Found()) << "the folder browser did not appear";
}

bool MainWindow::PumpUntilRunEnds() {
    return PumpUntil([&] {
        return !form_->RunInProgress() && ::IsWindowEnabled(form_->Button1->Handle()) &&
               WindowText(form_->Button1->Handle()) == L"Select Folder and Hex VTFs";
    });
}

std::wstring MainWindow::RunOver(const std::wstring& folder) {
    ClickButton1([&](HWND browser) { SelectFolderAndConfirm(browser, folder); });
    EXPECT_TRUE(PumpUntilRunEnds());
    return LabelText();
}

MainWindow::HeldRun::HeldRun(app::BackgroundRun& run) : events_(std::make_shared<Events>()) {
    // The events outlive this object while the worker may still use them.
    run.afterEachFile = [events = events_] {
        ::SetEvent(events->reached.Get());
        ::WaitForSingleObject(events->release.Get(), INFINITE);
    };
}

MainWindow::HeldRun::~HeldRun() {
    Release();
}

bool MainWindow::HeldRun::WaitUntilHeld() {
    return ::WaitForSingleObject(events_->reached.Get(), 30000) == WAIT_OBJECT_0;
}

void MainWindow::HeldRun::Release() {
    ::SetEvent(events_->release.Get());
}

std::uint8_t MainWindow::VersionByte(const std::string& relative) const {
    return std::to_integer<std::uint8_t>(tree_.ReadFile(relative).at(8));
}

}  // namespace ostrevel::test
