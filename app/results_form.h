#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "components.h"
#include "form.h"
#include "list_view.h"
#include "model/record_view.h"
#include "model/run_record.h"
#include "model/status_texts.h"

namespace ostrevel::app {

// The whole record of a run, finished or going on: its status, and every
// folder and file it was given, hexed, skipped or failed and every folder that
// could not be read or found, problems first, in a list a screen reader reads;
// sorted by a click on a column's header, filtered to the problems, copied or
// saved as text. It opens beside the main window, clear of its button, and
// remembers its size, place and column widths. Closing it only hides it.
class TResultsForm : public TForm {
public:
    explicit TResultsForm(FormHost& host) : TForm(host) {}

    std::string_view ClassName() const override { return "TResultsForm"; }

    TLabel* SummaryLabel = nullptr;
    TCheckBox* ProblemsOnlyBox = nullptr;
    TListView* RecordList = nullptr;
    TButton* CopyButton = nullptr;
    TButton* SaveButton = nullptr;
    TButton* CloseButton = nullptr;

    void ProblemsOnlyBoxClick(TObject& sender);
    void CopyButtonClick(TObject& sender);
    void SaveButtonClick(TObject& sender);
    void CloseButtonClick(TObject& sender);

    // Shows `record` and brings the window up with the list focused; when it
    // was hidden, it opens beside its owner, never over `keepClear` (screen
    // coordinates), wide enough for its reasons. `progress` is how far the
    // run has got while it is still going on, empty once it has ended. The
    // record must stay alive while it is shown; `run` tells one run from the
    // next, and each new run is shown problems first, whatever the sort was.
    void ShowRecord(const RunRecord& record, std::uint64_t run,
                    const std::optional<RunProgress>& progress, const RECT& keepClear);
    // The same while the window is on screen, which stays where it is and as
    // it is (selection, sort, focus) within a run; while it is hidden, only
    // for a new run.
    void Refresh(const RunRecord& record, std::uint64_t run,
                 const std::optional<RunProgress>& progress);

protected:
    std::vector<PublishedField> PublishedFields() override;
    std::vector<PublishedMethod> PublishedMethods() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnCreated() override;
    void OnHiding() override;
    void OnCloseRequest() override { Hide(); }
    void OnEscape() override { Hide(); }
    void OnEnter() override;
    void OnContextMenu(HWND target, POINT screen, bool byKeyboard) override;
    void OnMenuCommand(UINT id) override;

private:
    void Update(const RunRecord& record, std::uint64_t run,
                const std::optional<RunProgress>& progress);
    void Rebuild();
    void FitColumns();
    int FittedWhatWidth() const;
    int FittedReasonWidth() const;
    // The list's width that shows What and Reason whole beside a Path of `paths` minimum widths.
    int NeededListWidth(int paths) const;
    void OnColumnClick(int column);
    void OnColumnResized(int column, int width);
    void PlaceBesideOwner(const RECT& keepClear);
    std::vector<std::size_t> SelectedRows() const;
    void OpenLocation(int row);
    void Copy(const std::wstring& text);

    const RunRecord* record_ = nullptr;
    std::uint64_t run_ = 0;
    RecordView view_;
    RecordSort sort_;
    bool running_ = false;
    bool filterChosen_ = false;  // the user set "Problems only" for this run
    // The user chose rows since the list was last filled for a run; until
    // then the first row is the one selected, whatever comes in.
    bool selectionChosen_ = false;
    bool showFirstRow_ = false;  // the list is filled for a run: its top comes into view
    // Widths the user gave the columns, at 96 DPI; 0: fitted to the content
    // (What, Reason) or taking the rest (Path).
    std::vector<int> userWidths_;
    // The reasons met so far in this run, and how far the record has been read for them.
    std::set<std::string> reasons_;
    std::size_t reasonsMeasured_ = 0;
};

}  // namespace ostrevel::app
