#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "background_run.h"
#include "components.h"
#include "form.h"
#include "results_form.h"
#include "status_label.h"
#include "taskbar_progress.h"

namespace ostrevel::app {

class Application;

// The main window: one button that runs a folder (and stops a run), one
// status line with the outcome and a link to the run's whole record. Folders
// and .vtf files dropped onto it, or named on the command line, are run too.
class TForm1 : public TForm {
public:
    explicit TForm1(Application& application);

    std::string_view ClassName() const override { return "TForm1"; }

    TButton* Button1 = nullptr;
    TStatusLabel* Label1 = nullptr;
    TLinkLabel* LinkLabel1 = nullptr;
    TSelectDirectoryDialog* SelectDirectoryDialog1 = nullptr;

    void Button1Click(TObject& sender);
    void LinkLabel1Click(TObject& sender);

    // Runs the folders and files in order, as a drop does; false, with the
    // user told, while a run is going on, and when the user declines to run
    // over a whole drive. Each path is made absolute first.
    bool RunTargets(std::vector<std::wstring> targets);
    // The same once the message loop runs, for the command line.
    void RunTargetsAtStart(std::vector<std::wstring> targets);

    // The run going on or the last one; a window test stands in for the
    // engine through it where the engine does not yet tell what it tests.
    BackgroundRun& CurrentRun() { return run_; }

protected:
    std::vector<PublishedField> PublishedFields() override;
    std::vector<PublishedMethod> PublishedMethods() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnCreated() override;
    void OnCloseRequest() override;
    void OnErrorReported() override { taskbar_.Clear(); }

private:
    // False, with nothing changed, when the user declined a whole drive.
    bool StartRun(std::vector<std::wstring> targets);
    bool ConfirmWholeDrives(const std::vector<std::wstring>& targets);
    void OnProgressTimer();
    void OnRunFinished();
    void OnDropFiles(HDROP drop);
    // Stop and close: the run is asked to stop at once, and the status says so.
    void StopRun();
    // The status line, its link and its tooltip for the record as it stands.
    void ShowStatus();
    void ShowProgressOnTaskbar();
    // How much of the run is done, as the taskbar counts it; empty while
    // that is not known (a folder searched).
    struct Share {
        std::int64_t done = 0;
        std::int64_t total = 0;
    };
    std::optional<Share> ShareDone() const;
    RECT ButtonOnScreen() const;

    Application& application_;
    BackgroundRun run_;
    // The run going on, as far as it has got, or the last run that ended.
    RunRecord record_;
    std::uint64_t runNumber_ = 0;
    // Files named one by one, when that is all the run was given: the total
    // the taskbar's progress counts towards.
    std::int64_t knownTotal_ = 0;
    std::unique_ptr<TResultsForm> results_;
    TaskbarProgress taskbar_;
    std::vector<std::wstring> pendingTargets_;
    std::wstring buttonCaption_;
    // What the status shows of the run going on.
    RunProgress shown_;
    std::size_t shownEntries_ = 0;
    bool closeWhenStopped_ = false;
};

}  // namespace ostrevel::app
