#include "form1.h"

#include <shellapi.h>

#include "application.h"
#include "messages.h"
#include "model/folder_selection.h"
#include "model/status_texts.h"
#include "patcher/run/file_errors.h"
#include "settings.h"

namespace ostrevel::app {
namespace {

constexpr UINT_PTR ProgressTimer = 1;
// The progress is shown a few times a second, never per file.
constexpr UINT ProgressInterval = 250;
constexpr wchar_t StopCaption[] = L"Stop";
constexpr wchar_t StoppingCaption[] = L"Stopping...";

// The path as the record shows it: absolute (relative to the current folder
// when it was not), without a trailing backslash but for a drive's root.
std::wstring AbsoluteTarget(const std::wstring& path) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0) {
        return WithoutTrailingBackslash(path);
    }
    std::wstring full(length, L'\0');
    full.resize(::GetFullPathNameW(path.c_str(), length, full.data(), nullptr));
    return WithoutTrailingBackslash(full);
}

}  // namespace

// The taskbar button is the application's window's.
TForm1::TForm1(Application& application)
    : TForm(application), application_(application), taskbar_(application.Handle()) {}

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
    Label1->SetLink(*LinkLabel1);
    LayoutControls();
    SelectDirectoryDialog1->SetFileName(ReadLastFolder());
    ::DragAcceptFiles(Handle(), TRUE);
}

// During a run the button stops it; the file in hand is finished first.
void TForm1::Button1Click(TObject& /*sender*/) {
    if (run_.Running()) {
        StopRun();
        return;
    }
    const std::wstring remembered = SelectDirectoryDialog1->FileName();
    if (!SelectDirectoryDialog1->Execute(Handle())) {
        return;
    }
    // A whole drive declined changes nothing, not even the folder remembered.
    if (!StartRun({SelectDirectoryDialog1->FileName()})) {
        SelectDirectoryDialog1->SetFileName(remembered);
        return;
    }
    WriteLastFolder(SelectDirectoryDialog1->FileName());
}

// The record shown is always the one the status line speaks of: the run
// going on, live, or the last one that ended.
void TForm1::LinkLabel1Click(TObject& /*sender*/) {
    if (!results_) {
        application_.CreateForm(results_, this);
    }
    results_->ShowRecord(record_, runNumber_,
                         run_.Running() ? std::optional(run_.Progress()) : std::nullopt,
                         ButtonOnScreen());
}

RECT TForm1::ButtonOnScreen() const {
    RECT button{};
    ::GetWindowRect(Button1->Handle(), &button);
    return button;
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
    return StartRun(std::move(targets));
}

void TForm1::RunTargetsAtStart(std::vector<std::wstring> targets) {
    pendingTargets_ = std::move(targets);
    ::PostMessageW(Handle(), WM_START_PENDING_RUN, 0, 0);
}

bool TForm1::StartRun(std::vector<std::wstring> targets) {
    for (std::wstring& target : targets) {
        target = AbsoluteTarget(target);
    }
    if (!ConfirmWholeDrives(targets)) {
        return false;
    }
    ++runNumber_;
    knownTotal_ = 0;
    for (const std::wstring& target : targets) {
        const DWORD attributes = ::GetFileAttributesW(target.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            knownTotal_ = 0;
            break;
        }
        ++knownTotal_;
    }
    // The button becomes Stop; its keyboard focus stays.
    Button1->SetCaption(StopCaption);
    Button1->SetEnabled(true);
    shown_ = RunProgress{};
    shownEntries_ = 0;
    // From nothing done, before the worker can have done anything.
    if (knownTotal_ > 0) {
        taskbar_.Value(0, knownTotal_);
    } else {
        taskbar_.Indeterminate();
    }
    run_.Start(std::move(targets), Handle(), WM_RUN_FINISHED);
    record_ = RunRecord{};
    run_.CatchUp(record_);
    ShowStatus();
    if (results_) {
        results_->Refresh(record_, runNumber_, RunProgress{});
    }
    ::SetTimer(Handle(), ProgressTimer, ProgressInterval, nullptr);
    return true;
}

// A drive's root may be picked, dropped or passed by mistake, and holds far
// more than a mod: the user says yes to each before anything is read.
bool TForm1::ConfirmWholeDrives(const std::vector<std::wstring>& targets) {
    for (const std::wstring& target : targets) {
        const std::wstring drive = DriveRootOf(target);
        if (drive.empty()) {
            continue;
        }
        const std::wstring question = WholeDriveQuestion(drive);
        if (::MessageBoxW(Handle(), question.c_str(), application_.Title.c_str(),
                          MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES) {
            return false;
        }
    }
    return true;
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
        default:
            break;
    }
    return TForm::HandleMessage(message, wParam, lParam);
}

void TForm1::OnProgressTimer() {
    if (!run_.Running()) {
        return;
    }
    run_.CatchUp(record_);
    if (run_.Progress() == shown_ && record_.Entries().size() == shownEntries_) {
        return;
    }
    ShowStatus();
    ShowProgressOnTaskbar();
    if (results_) {
        results_->Refresh(record_, runNumber_, shown_);
    }
}

// Files named one by one: each is one part of the whole, and an archive among
// them is done as far as its textures are. Otherwise the archive in hand, on
// its own; a folder's search has no known end.
std::optional<TForm1::Share> TForm1::ShareDone() const {
    const RunProgress progress = run_.Progress();
    const std::int64_t textures = progress.archive.empty() ? 0 : progress.archiveTextures;
    if (knownTotal_ > 0) {
        const std::int64_t before = std::max<std::int64_t>(0, run_.TargetsBegun() - 1);
        if (textures > 0) {
            return Share{before * textures + std::min(progress.archiveChecked, textures),
                         knownTotal_ * textures};
        }
        return Share{std::min(before, knownTotal_), knownTotal_};
    }
    if (textures > 0) {
        return Share{std::min(progress.archiveChecked, textures), textures};
    }
    return std::nullopt;
}

void TForm1::ShowProgressOnTaskbar() {
    const std::optional<Share> share = ShareDone();
    if (record_.Problems() - record_.Count(RecordKind::Skipped) > 0) {
        taskbar_.Error(share ? share->done : 0, share ? share->total : 0);
    } else if (share) {
        taskbar_.Value(share->done, share->total);
    } else {
        taskbar_.Indeterminate();
    }
}

void TForm1::ShowStatus() {
    const bool running = run_.Running();
    shown_ = run_.Progress();
    shownEntries_ = record_.Entries().size();
    std::vector<StatusForm> forms = running ? WorkingForms(record_, shown_) : StatusForms(record_);
    Label1->SetVisible(true);
    LinkLabel1->SetVisible(true);
    // A short tooltip: the status in full and what the run covered.
    Label1->SetHint(JoinPhrases(forms.front().phrases), record_.targets);
    Label1->SetStatus(std::move(forms));
}

void TForm1::OnRunFinished() {
    ::KillTimer(Handle(), ProgressTimer);
    BackgroundRun::Outcome outcome = run_.Finish();
    if (closeWhenStopped_) {
        taskbar_.Clear();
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
    record_ = std::move(outcome.record);
    ShowStatus();
    if (results_) {
        results_->Refresh(record_, runNumber_, std::nullopt);
    }
    // The label says what happened before the report, which is modal, is
    // shown; the taskbar stays red while it is (OnErrorReported clears it).
    // The failure leaves this handler as its exception, for the
    // application's standard error report.
    if (outcome.unexpected || outcome.failure) {
        const std::optional<Share> share = ShareDone();
        taskbar_.Error(share ? share->done : 0, share ? share->total : 0);
        if (outcome.unexpected) {
            std::rethrow_exception(outcome.unexpected);
        }
        RaiseFileError(*outcome.failure);
    }
    taskbar_.Clear();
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

void TForm1::StopRun() {
    run_.RequestStop();
    Button1->SetCaption(StoppingCaption);
    Button1->SetEnabled(false);
    ShowStatus();
}

// Closing during a run lets the work in hand finish: the window stays, saying
// it is stopping, until the worker has stopped, and is destroyed then, so
// that the program never goes on without a window that shows it.
void TForm1::OnCloseRequest() {
    if (run_.Running()) {
        closeWhenStopped_ = true;
        if (!run_.StopWasRequested()) {
            StopRun();
        }
        return;
    }
    ::DestroyWindow(Handle());
}

}  // namespace ostrevel::app
