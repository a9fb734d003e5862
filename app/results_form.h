#pragma once

#include <string>
#include <vector>

#include "components.h"
#include "form.h"
#include "model/run_record.h"

namespace ostrevel::app {

// The whole record of the last run: its status, the folders and files it was
// given, and every file hexed, skipped or failed and every folder that could
// not be read, in a list a screen reader reads; copied or saved as text.
// Closing it only hides it.
class TResultsForm : public TForm {
public:
    explicit TResultsForm(Application& application) : TForm(application) {}

    std::string_view ClassName() const override { return "TResultsForm"; }

    TLabel* SummaryLabel = nullptr;
    TListView* RecordList = nullptr;
    TButton* CopyButton = nullptr;
    TButton* SaveButton = nullptr;
    TButton* CloseButton = nullptr;

    void CopyButtonClick(TObject& sender);
    void SaveButtonClick(TObject& sender);
    void CloseButtonClick(TObject& sender);

    // Shows the record, in front of `owner`, with the list focused.
    void ShowRecord(const RunRecord& record, HWND owner);
    // Writes the record as text; false when the file cannot be written.
    bool SaveTo(const std::wstring& path) const;

protected:
    std::vector<PublishedField> PublishedFields() override;
    std::vector<PublishedMethod> PublishedMethods() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnEscape() override;

private:
    std::wstring CellText(int row, int column) const;

    RunRecord record_;
    bool columnsSet_ = false;
};

}  // namespace ostrevel::app
