#include "form1.h"

#include <shellapi.h>

#include "application.h"
#include "messages.h"
#include "settings.h"

namespace ostrevel::app {
namespace {

constexpr UINT_PTR ProgressTimer = 1;
// The count of checked files is shown a few times a second, never per file.
constexpr UINT ProgressInterval = 250;
// The label leaves the Details link and a gap free at its right, in design pixels.
constexpr int LinkReserve = 48;
constexpr wchar_t StopCaption[] = L"Stop";

}  // namespace

std::vector<PublishedField> TForm1::PublishedFields() {
    return {Publish("Button1", Button1), Publish("Label1", Label1),
            Publish("LinkLabel1", LinkLabel1),
            Publish("SelectDirectoryDialog1", SelectDirectoryDialog1)};
}

std::vector<PublishedMethod> TForm1::PublishedMethods() {
    return {{"Button1Click", [this](TObject& sender) { Button1Click(sender); }},
            {"LinkLabel1Click", [this](TObject& sender) { LinkLabel1Click(sender); }}};
}

void TForm1::OnCreated() {
    buttonCaption_ = Button1->Caption();
    Label1->SetReservedRight(LinkReserve);
    SelectDirectoryDialog1->SetFileName(ReadLastFolder());
    ::DragAcceptFiles(Handle(), TRUE);
}

// During a run the button stops it; the file in hand is finished first.
void TForm1::Button1Click(TObject& /*sender*/) {
    if (run_.Running()) {
        run_.RequestStop();
        Button1->SetEnabled(false);
        return;
    }
    if (!SelectDirectoryDialog1->Execute(Handle())) {
        return;
    }
    WriteLastFolder(SelectDirectoryDialog1->FileName());
    StartRun({SelectDirectoryDialog1->FileName()});
}

void TForm1::LinkLabel1Click(TObject& /*sender*/) {
    if (!results_) {
        application_.CreateForm(results_);
    }
    results_->ShowRecord(lastRecord_, Handle());
}

bool TForm1::RunTargets(std::vector<std::wstring> targets) {
    if (targets.empty()) {
        return false;
    }
    if (run_.Running()) {
        ::MessageBoxW(Handle(),
                      L"A run is going on. Drop the folders and files again when it has ended, "
                      L"or press Stop first.",
                      application_.Title.c_str(), MB_OK | MB_ICONINFORMATION);
        return false;
    }
    StartRun(std::move(targets));
    return true;
}

void TForm1::RunTargetsAtStart(std::vector<std::wstring> targets) {
    pendingTargets_ = std::move(targets);
    ::PostMessageW(Handle(), WM_START_PENDING_RUN, 0, 0);
}

void TForm1::StartRun(std::vector<std::wstring> targets) {
    Label1->SetVisible(true);
    Label1->SetCaption(L"Working");
    Label1->SetHint({});
    // The button becomes Stop; its keyboard focus stays.
    Button1->SetCaption(StopCaption);
    Button1->SetEnabled(true);
    shownChecked_ = 0;
    run_.Start(std::move(targets), Handle(), WM_RUN_FINISHED);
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
        case WM_START_PENDING_RUN:
            RunTargets(std::move(pendingTargets_));
            pendingTargets_.clear();
            return 0;
        case WM_DROPFILES:
            OnDropFiles(reinterpret_cast<HDROP>(wParam));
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
        Label1->SetCaption(L"Working - " + std::to_wstring(checked) + L" files checked",
                           {L"Working - " + std::to_wstring(checked), L"Working"});
    }
}

void TForm1::OnRunFinished() {
    ::KillTimer(Handle(), ProgressTimer);
    BackgroundRun::Outcome outcome = run_.Finish();
    if (closeWhenStopped_) {
        ::DestroyWindow(Handle());
        return;
    }
    const bool hadFocus = ::GetFocus() == Button1->Handle();
    Button1->SetCaption(buttonCaption_);
    Button1->SetEnabled(true);
    // A Stop that disabled the button took the keyboard focus from it; it gets
    // it back unless the user has moved on to another window.
    const HWND focus = ::GetFocus();
    if (!hadFocus && ::GetActiveWindow() == Handle() && (focus == nullptr || focus == Handle())) {
        ::SetFocus(Button1->Handle());
    }
    ShowOutcome(outcome.record);
    // The label says what happened before the report, which is modal, is shown.
    if (!outcome.errorMessage.empty()) {
        application_.ShowException(outcome.errorMessage);
    }
}

void TForm1::ShowOutcome(const RunRecord& record) {
    lastRecord_ = record;
    const std::vector<std::wstring> texts = StatusTexts(record);
    Label1->SetVisible(true);
    Label1->SetCaption(texts.front(), {texts.begin() + 1, texts.end()});
    // A short tooltip: the status in full and what the run covered.
    std::wstring hint = texts.front();
    for (const std::wstring& target : record.targets) {
        hint += L"\r\n" + target;
    }
    Label1->SetHint(hint);
    LinkLabel1->SetVisible(true);
    if (results_ && ::IsWindowVisible(results_->Handle())) {
        results_->ShowRecord(lastRecord_, Handle());
    }
}

// Several folders and files run as one run, in the order the drop lists them.
void TForm1::OnDropFiles(HDROP drop) {
    std::vector<std::wstring> targets;
    const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        std::wstring path(::DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
        path.resize(::DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
        targets.push_back(std::move(path));
    }
    ::DragFinish(drop);
    RunTargets(std::move(targets));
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
