#include "main_window_fixture.h"

namespace ostrevel::test {

void MainWindow::SetUp() {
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
    return PumpUntil(
        [&] { return !form_->RunInProgress() && ::IsWindowEnabled(form_->Button1->Handle()); });
}

std::wstring MainWindow::RunOver(const std::wstring& folder) {
    ClickButton1([&](HWND browser) { SelectFolderAndConfirm(browser, folder); });
    EXPECT_TRUE(PumpUntilRunEnds());
    return LabelText();
}

std::uint8_t MainWindow::VersionByte(const std::string& relative) const {
    return std::to_integer<std::uint8_t>(tree_.ReadFile(relative).at(8));
}

}  // namespace ostrevel::test
