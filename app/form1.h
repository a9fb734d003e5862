#pragma once

#include <string>
#include <vector>

#include "background_run.h"
#include "components.h"
#include "form.h"

namespace ostrevel::app {

// The main window: one button that runs a folder, one label with the outcome.
class TForm1 : public TForm {
public:
    explicit TForm1(Application& application) : TForm(application) {}

    std::string_view ClassName() const override { return "TForm1"; }

    TButton* Button1 = nullptr;
    TLabel* Label1 = nullptr;
    TSelectDirectoryDialog* SelectDirectoryDialog1 = nullptr;

    void Button1Click(TObject& sender);

    bool RunInProgress() const { return run_.Running(); }

protected:
    std::vector<PublishedField> PublishedFields() override;
    std::vector<PublishedMethod> PublishedMethods() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void StartRun(const std::wstring& folder);
    void OnProgressTimer();
    void OnRunFinished();
    void OnClose();

    BackgroundRun run_;
    std::wstring captionBeforeRun_;
    std::int64_t shownChecked_ = 0;
    bool closeWhenStopped_ = false;
};

}  // namespace ostrevel::app
