#pragma once

#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "background_run.h"
#include "components.h"
#include "form.h"
#include "results_form.h"

namespace ostrevel::app {

// The main window: one button that runs a folder (and stops a run), one label
// with the outcome, a link to the run's whole record. Folders and .vtf files
// dropped onto it, or named on the command line, are run too.
class TForm1 : public TForm {
public:
    explicit TForm1(Application& application) : TForm(application) {}

    std::string_view ClassName() const override { return "TForm1"; }

    TButton* Button1 = nullptr;
    TLabel* Label1 = nullptr;
    TLinkLabel* LinkLabel1 = nullptr;
    TSelectDirectoryDialog* SelectDirectoryDialog1 = nullptr;

    void Button1Click(TObject& sender);
    void LinkLabel1Click(TObject& sender);

    // Runs the folders and files in order, as a drop does; false, with the
    // user told, while a run is going on.
    bool RunTargets(std::vector<std::wstring> targets);
    // The same once the message loop runs, for the command line.
    void RunTargetsAtStart(std::vector<std::wstring> targets);
    // Shows a run's outcome in the label and keeps its record for the results.
    void ShowOutcome(const RunRecord& record);

    bool RunInProgress() const { return run_.Running(); }
    BackgroundRun& Run() { return run_; }
    TResultsForm* Results() const { return results_.get(); }
    const RunRecord& LastRecord() const { return lastRecord_; }

protected:
    std::vector<PublishedField> PublishedFields() override;
    std::vector<PublishedMethod> PublishedMethods() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnCreated() override;

private:
    void StartRun(std::vector<std::wstring> targets);
    void OnProgressTimer();
    void OnRunFinished();
    void OnDropFiles(HDROP drop);
    void OnClose();

    BackgroundRun run_;
    RunRecord lastRecord_;
    std::unique_ptr<TResultsForm> results_;
    std::vector<std::wstring> pendingTargets_;
    std::wstring buttonCaption_;
    std::int64_t shownChecked_ = 0;
    bool closeWhenStopped_ = false;
};

}  // namespace ostrevel::app
