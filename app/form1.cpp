#include "form1.h"

#include "patcher/run/status_text.h"

namespace ostrevel::app {
namespace {

constexpr UINT WM_RUN_FINISHED = WM_APP + 1;
constexpr UINT_PTR ProgressTimer = 1;
// The count of checked files is shown a few times a second, never per file.
constexpr UINT ProgressInterval = 250;

}  // namespace

std::vector<PublishedField> TForm1::PublishedFields() {
    return {Publish("Button1", Button1), Publish("Label1", Label1),
            Publish("SelectDirectoryDialog1", SelectDirectoryDialog1)};
}

std::vector<PublishedMethod> TForm1::PublishedMethods() {
    return {{"Button1Click", [this](TObject& sender) { Button1Click(sender); }}};
}

void TForm1::Button1Click(TObject& /*sender*/) {
    if (run_.Running()) {
        return;
    }
    if (!SelectDirectoryDialog1->Execute(Handle())) {
        return;
    }
    Label1->SetVisible(true);
    StartRun(SelectDirectoryDialog1->FileName());
}

void TForm1::StartRun(const std::wstring& folder) {
    captionBeforeRun_ = Label1->Caption();
    Label1->SetCaption(L"Working");
    Label1->SetHint({});
    // One run at a time.
    Button1->SetEnabled(false);
    shownChecked_ = 0;
    run_.Start(folder, Handle(), WM_RUN_FINISHED);
    ::SetTimer(Handle(), ProgressTimer, ProgressInterval, nullptr);
}

LRESULT TForm1::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam == ProgressTimer) {
                OnProgressTimer();
                return 0;
            }
            break;
        case WM_RUN_FINISHED:
            OnRunFinished();
            return 0;
        case WM_CLOSE:
            OnClose();
            return 0;
        default:
            break;
    }
    return TForm::HandleMessage(message, wParam, lParam);
}

void TForm1::OnProgressTimer() {
    const std::int64_t checked = run_.Checked();
    if (checked != shownChecked_) {
        shownChecked_ = checked;
        Label1->SetCaption(L"Working - " + std::to_wstring(checked) + L" files checked");
    }
}

void TForm1::OnRunFinished() {
    ::KillTimer(Handle(), ProgressTimer);
    BackgroundRun::Outcome outcome = run_.Finish();
    if (closeWhenStopped_) {
        ::DestroyWindow(Handle());
        return;
    }
    Button1->SetEnabled(true);
    // Disabling the button took the keyboard focus from it; it gets it back
    // unless the user has moved on to another window.
    const HWND focus = ::GetFocus();
    if (::GetActiveWindow() == Handle() && (focus == nullptr || focus == Handle())) {
        ::SetFocus(Button1->Handle());
    }
    if (outcome.error) {
        // A failed run shows no count: the label goes back to what it showed before.
        Label1->SetCaption(captionBeforeRun_);
        std::rethrow_exception(outcome.error);
    }
    const RunSummary& summary = outcome.summary;
    Label1->SetCaption(FromUtf8(StatusText(summary.HexedCount, summary.skipped,
                                             summary.unreadableFolders)));
    Label1->SetHint(outcome.skipped.TipText());
}

// Closing during a run lets the current file finish; the window goes away at
// once and is destroyed when the worker has stopped.
void TForm1::OnClose() {
    if (run_.Running()) {
        closeWhenStopped_ = true;
        run_.RequestStop();
        ::ShowWindow(Handle(), SW_HIDE);
        return;
    }
    ::DestroyWindow(Handle());
}

}  // namespace ostrevel::app
