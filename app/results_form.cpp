#include "results_form.h"

#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>

#include "clipboard.h"
#include "dpi.h"
#include "messages.h"
#include "model/status_texts.h"
#include "model/window_placement.h"
#include "patcher/run/file_failure.h"
#include "platform/failure_reason.h"
#include "platform/win32/unique_handle.h"
#include "settings.h"

namespace ostrevel::app {
namespace {

constexpr int WhatColumn = static_cast<int>(RecordColumn::What);
constexpr int PathColumn = static_cast<int>(RecordColumn::Path);
constexpr int ReasonColumn = static_cast<int>(RecordColumn::Reason);
// The least the Path column shrinks to before the Reason column gives way,
// and the gap between the results window and the main window, in design pixels.
constexpr int MinPathWidth = 160;
constexpr int OwnerGap = 8;
// The commands of the list's context menu, clear of IDOK and IDCANCEL.
constexpr UINT OpenLocationCommand = 0x101;
constexpr UINT CopyPathCommand = 0x102;
constexpr UINT CopyCommand = 0x103;

ScreenRect ToScreenRect(const RECT& rect) {
    return {static_cast<int>(rect.left), static_cast<int>(rect.top), static_cast<int>(rect.right),
            static_cast<int>(rect.bottom)};
}

RECT WorkAreaOf(HWND window) {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    return monitor.rcWork;
}

}  // namespace

std::vector<PublishedField> TResultsForm::PublishedFields() {
    return {Publish("SummaryLabel", SummaryLabel), Publish("ProblemsOnlyBox", ProblemsOnlyBox),
            Publish("RecordList", RecordList),     Publish("CopyButton", CopyButton),
            Publish("SaveButton", SaveButton),     Publish("CloseButton", CloseButton)};
}

std::vector<PublishedMethod> TResultsForm::PublishedMethods() {
    return {{"ProblemsOnlyBoxClick", [this](TObject& sender) { ProblemsOnlyBoxClick(sender); }},
            {"CopyButtonClick", [this](TObject& sender) { CopyButtonClick(sender); }},
            {"SaveButtonClick", [this](TObject& sender) { SaveButtonClick(sender); }},
            {"CloseButtonClick", [this](TObject& sender) { CloseButtonClick(sender); }}};
}

void TResultsForm::OnCreated() {
    RecordList->SetColumns({{L"What"}, {L"Path", true}, {L"Reason"}});
    RecordList->cellText = [this](int row, int column) {
        return row >= 0 && static_cast<std::size_t>(row) < view_.Size()
                   ? view_.Cell(static_cast<std::size_t>(row), static_cast<RecordColumn>(column))
                   : std::wstring();
    };
    RecordList->onColumnClick = [this](int column) { OnColumnClick(column); };
    RecordList->onColumnResized = [this](int column, int width) { OnColumnResized(column, width); };
    RecordList->onActivate = [this](int row) { OpenLocation(row); };
    RecordList->onCopy = [this] { Copy(view_.RowsText(SelectedRows())); };
    RecordList->onSelectionChanged = [this] { selectionChosen_ = true; };
    RecordList->archiveLength = [this](int row) {
        return row >= 0 && static_cast<std::size_t>(row) < view_.Size()
                   ? view_.ArchiveLength(static_cast<std::size_t>(row))
                   : 0;
    };
    RecordList->SetSortArrow(static_cast<int>(sort_.column), sort_.ascending);
    userWidths_ = ReadResultsColumns();
    userWidths_.resize(RecordColumnCount, 0);
}

void TResultsForm::ShowRecord(const RunRecord& record, std::uint64_t run,
                              const std::optional<RunProgress>& progress, const RECT& keepClear) {
    const bool wasHidden = !::IsWindowVisible(hwnd_);
    // Opened, it starts at the first row, wherever it was left.
    if (wasHidden) {
        selectionChosen_ = false;
        showFirstRow_ = true;
    }
    Update(record, run, progress);
    if (wasHidden) {
        PlaceBesideOwner(keepClear);
    }
    Show();
    ::SetActiveWindow(hwnd_);
    ::SetFocus(RecordList->Handle());
}

void TResultsForm::Refresh(const RunRecord& record, std::uint64_t run,
                           const std::optional<RunProgress>& progress) {
    // Hidden, it still lets go of an earlier run's rows, whose record is gone.
    if (::IsWindowVisible(hwnd_) || run != run_) {
        Update(record, run, progress);
    }
}

void TResultsForm::Update(const RunRecord& record, std::uint64_t run,
                          const std::optional<RunProgress>& progress) {
    const bool newRun = run != run_ || record_ == nullptr;
    if (newRun) {
        run_ = run;
        filterChosen_ = false;
        selectionChosen_ = false;
        showFirstRow_ = true;
        reasons_.clear();
        reasonsMeasured_ = 0;
        // The problems first, as every run opens, whatever the last run's sort.
        sort_ = RecordSort{};
        RecordList->SetSortArrow(static_cast<int>(sort_.column), sort_.ascending);
    }
    record_ = &record;
    running_ = progress.has_value();
    // Problems only, by default, once a run that met problems has ended.
    if (!filterChosen_) {
        ProblemsOnlyBox->SetChecked(!progress && record.Problems() > 0);
    }
    std::wstring summary = progress ? WorkingText(*progress) : FullStatusText(record);
    if (record.Unlisted() > 0) {
        summary += L" (the first " + std::to_wstring(record.Entries().size()) + L" listed)";
    }
    SummaryLabel->SetCaption(summary);
    for (; reasonsMeasured_ < record.Entries().size(); ++reasonsMeasured_) {
        reasons_.insert(record.Entries()[reasonsMeasured_].reason);
    }
    Rebuild();
}

// The rows again, for a new sort, filter or a record that has grown. Rows
// the user selected stay selected and the one in focus keeps it; until the
// user chooses, and when nothing chosen is left, the first row is selected
// and focused: the first problem, when there are problems.
void TResultsForm::Rebuild() {
    std::vector<std::size_t> selectedIds;
    std::optional<std::size_t> focusedId;
    if (selectionChosen_) {
        for (const std::size_t row : SelectedRows()) {
            selectedIds.push_back(view_.IdOf(row));
        }
        const int focused = RecordList->FocusedRow();
        if (focused >= 0 && static_cast<std::size_t>(focused) < view_.Size()) {
            focusedId = view_.IdOf(static_cast<std::size_t>(focused));
        }
    }
    const bool atTop = RecordList->TopRow() == 0;
    view_.Show(*record_, sort_, ProblemsOnlyBox->Checked());
    RecordList->SetRowCount(static_cast<int>(view_.Size()));
    // An empty list says why it is empty: only a filter can leave nothing,
    // as the folders and files given are always rows of their own.
    RecordList->SetEmptyText(!ProblemsOnlyBox->Checked() ? std::wstring()
                             : running_
                                 ? L"No problems so far. Clear Problems only to see every row."
                                 : L"No problems. Clear Problems only to see every row.");
    std::vector<int> rows;
    for (const std::size_t id : selectedIds) {
        if (const std::optional<std::size_t> row = view_.RowOf(id)) {
            rows.push_back(static_cast<int>(*row));
        }
    }
    int focused = -1;
    if (focusedId) {
        if (const std::optional<std::size_t> row = view_.RowOf(*focusedId)) {
            focused = static_cast<int>(*row);
        }
    }
    if (rows.empty() && focused < 0) {
        selectionChosen_ = false;
    }
    if (!selectionChosen_ && view_.Size() > 0) {
        rows = {0};
        focused = 0;
    }
    // The first row comes into view when the list is filled for a run, and
    // later unless the user has scrolled away from it.
    RecordList->Select(rows, focused, !selectionChosen_ && (showFirstRow_ || atTop));
    showFirstRow_ = false;
    FitColumns();
}

// What and Reason as wide as their texts, or wider where the user made them
// so: never narrower, so no text of theirs is ever cut. Path as wide as the
// user made it, or taking the rest (at least its minimum), so that no
// horizontal scroll bar is needed while the columns fit the window; what
// they do not fill goes to Reason. Beyond the window, the list scrolls
// sideways, as any list does.
void TResultsForm::FitColumns() {
    const UINT dpi = Dpi();
    const auto userWidth = [&](int column) {
        return Scale(userWidths_[static_cast<std::size_t>(column)], dpi);
    };
    const int what = std::max(userWidth(WhatColumn), FittedWhatWidth());
    int reason = std::max(userWidth(ReasonColumn), FittedReasonWidth());
    const int available = RecordList->AvailableWidth();
    const int path = userWidths_[static_cast<std::size_t>(PathColumn)] > 0
                         ? userWidth(PathColumn)
                         : std::max(Scale(MinPathWidth, dpi), available - what - reason);
    reason = std::max(reason, available - what - path);
    RecordList->SetColumnWidths({what, path, reason});
}

int TResultsForm::NeededListWidth(int paths) const {
    return FittedWhatWidth() + FittedReasonWidth() + Scale(paths * MinPathWidth, Dpi()) +
           ::GetSystemMetrics(SM_CXVSCROLL);
}

int TResultsForm::FittedWhatWidth() const {
    int width = RecordList->WidthToShow(L"What");
    for (const PathString& word : FirstColumnWords()) {
        width = std::max(width, RecordList->WidthToShow(word));
    }
    return width;
}

int TResultsForm::FittedReasonWidth() const {
    int width = RecordList->WidthToShow(L"Reason");
    for (const std::string& text : reasons_) {
        width = std::max(width, RecordList->WidthToShow(FromUtf8(text)));
    }
    return width;
}

void TResultsForm::OnColumnClick(int column) {
    const auto clicked = static_cast<RecordColumn>(column);
    sort_ =
        clicked == sort_.column ? RecordSort{clicked, !sort_.ascending} : RecordSort{clicked, true};
    RecordList->SetSortArrow(column, sort_.ascending);
    Rebuild();
}

// A width the user gives What or Reason is kept, as long as it shows their
// texts whole: a narrower one is forgotten, and the column fitted to its texts
// again. Path takes any width: narrower, it gives Reason what it does not
// take; wider, it first takes what Reason has beyond its texts, then goes
// beyond the window.
void TResultsForm::OnColumnResized(int column, int width) {
    const auto designPixels = [&](int pixels) {
        return std::max(1, ::MulDiv(pixels, static_cast<int>(DesignDpi), static_cast<int>(Dpi())));
    };
    const auto remember = [&](int remembered, int pixels, int least) {
        userWidths_[static_cast<std::size_t>(remembered)] =
            pixels < least ? 0 : designPixels(pixels);
    };
    if (column == PathColumn) {
        const int reason =
            RecordList->AvailableWidth() - RecordList->ColumnWidth(WhatColumn) - width;
        if (reason >= FittedReasonWidth()) {
            remember(ReasonColumn, reason, FittedReasonWidth());
            // Taking the rest gives it this width, unless that is below the
            // least the rest would be given.
            userWidths_[static_cast<std::size_t>(PathColumn)] =
                width < Scale(MinPathWidth, Dpi()) ? designPixels(width) : 0;
        } else {
            userWidths_[static_cast<std::size_t>(ReasonColumn)] = 0;
            userWidths_[static_cast<std::size_t>(PathColumn)] = designPixels(width);
        }
    } else if (column == WhatColumn) {
        remember(WhatColumn, width, FittedWhatWidth());
    } else if (column == ReasonColumn) {
        remember(ReasonColumn, width, FittedReasonWidth());
    }
    WriteResultsColumns(userWidths_);
    // The columns are fitted again once the header has finished its own change.
    ::PostMessageW(hwnd_, WM_FIT_COLUMNS, 0, 0);
}

void TResultsForm::ProblemsOnlyBoxClick(TObject& /*sender*/) {
    filterChosen_ = true;
    Rebuild();
}

std::vector<std::size_t> TResultsForm::SelectedRows() const {
    std::vector<std::size_t> rows;
    for (const int row : RecordList->SelectedRows()) {
        if (row >= 0 && static_cast<std::size_t>(row) < view_.Size()) {
            rows.push_back(static_cast<std::size_t>(row));
        }
    }
    return rows;
}

void TResultsForm::Copy(const std::wstring& text) {
    if (!text.empty()) {
        CopyToClipboard(hwnd_, text);
    }
}

// Explorer opens the folder with the file selected (for a texture inside an
// archive, the archive); for a path that is gone, the nearest folder above it
// that is still there.
void TResultsForm::OpenLocation(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= view_.Size()) {
        return;
    }
    std::wstring path = view_.LocationOf(static_cast<std::size_t>(row));
    while (!path.empty()) {
        if (const UniquePidl item(::ILCreateFromPathW(path.c_str())); item) {
            ::SHOpenFolderAndSelectItems(item.Get(), 0, nullptr, 0);
            return;
        }
        const std::size_t slash = path.find_last_of(L'\\');
        path.resize(slash == std::wstring::npos ? 0 : slash);
    }
}

void TResultsForm::OnEnter() {
    if (::GetFocus() == RecordList->Handle()) {
        OpenLocation(RecordList->FocusedRow());
    }
}

void TResultsForm::OnContextMenu(HWND target, POINT screen, bool byKeyboard) {
    if (target != RecordList->Handle()) {
        return;
    }
    if (byKeyboard) {
        const RECT row = RecordList->RowOnScreen(RecordList->FocusedRow());
        RECT list{};
        ::GetWindowRect(RecordList->Handle(), &list);
        screen = row.bottom > row.top ? POINT{row.left + Scale(16, Dpi()), row.bottom}
                                      : POINT{list.left, list.top};
    }
    const UINT state = SelectedRows().empty() ? MF_GRAYED : MF_ENABLED;
    const UniqueMenu menu(::CreatePopupMenu());
    if (!menu) {
        return;
    }
    ::AppendMenuW(menu.Get(), MF_STRING | state, OpenLocationCommand, L"Open file &location");
    ::AppendMenuW(menu.Get(), MF_STRING | state, CopyPathCommand, L"Copy &path");
    ::AppendMenuW(menu.Get(), MF_STRING | state, CopyCommand, L"&Copy\tCtrl+C");
    ::SetMenuDefaultItem(menu.Get(), OpenLocationCommand, FALSE);
    // The choice comes back as WM_COMMAND once the menu has closed.
    ::TrackPopupMenu(menu.Get(), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RIGHTBUTTON, screen.x, screen.y,
                     0, hwnd_, nullptr);
}

void TResultsForm::OnMenuCommand(UINT id) {
    switch (id) {
        case OpenLocationCommand:
            OpenLocation(RecordList->FocusedRow() >= 0 ? RecordList->FocusedRow()
                         : SelectedRows().empty()      ? -1
                                                       : static_cast<int>(SelectedRows().front()));
            break;
        case CopyPathCommand:
            Copy(view_.PathsText(SelectedRows()));
            break;
        case CopyCommand:
            Copy(view_.RowsText(SelectedRows()));
            break;
        default:
            break;
    }
}

// Where it was last time, when that is still wholly on the screen and clear
// of the button, and wide enough for this run's reasons (else as much wider as
// they need); else beside the main window, at the size it had.
void TResultsForm::PlaceBesideOwner(const RECT& keepClear) {
    const HWND owner = ::GetWindow(hwnd_, GW_OWNER);
    RECT ownerRect{};
    ::GetWindowRect(owner, &ownerRect);
    const ScreenRect work = ToScreenRect(WorkAreaOf(owner));
    RECT current{};
    ::GetWindowRect(hwnd_, &current);
    // The list is anchored to both sides: it grows as the window does.
    const int frame = static_cast<int>(current.right - current.left) - RecordList->AvailableWidth();
    SIZE size{current.right - current.left, current.bottom - current.top};
    if (const std::optional<SavedPlacement> saved = ReadResultsPlacement()) {
        ScreenRect bounds = ToScreenRect(saved->bounds);
        if (saved->dpi == Dpi()) {
            const int wider = std::max(0, NeededListWidth(1) + frame - bounds.Width());
            // Grown to the right, or to the left where the screen ends.
            for (const ScreenRect grown :
                 {ScreenRect{bounds.left, bounds.top, bounds.right + wider, bounds.bottom},
                  ScreenRect{bounds.left - wider, bounds.top, bounds.right, bounds.bottom}}) {
                if (FitsAgain(grown, work, ToScreenRect(keepClear))) {
                    ::SetWindowPos(hwnd_, nullptr, grown.left, grown.top, grown.Width(),
                                   grown.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
                    return;
                }
            }
        }
        const auto scaled = [&](int pixels) {
            return ::MulDiv(pixels, static_cast<int>(Dpi()), static_cast<int>(saved->dpi));
        };
        size = {std::max(scaled(bounds.Width()), NeededListWidth(1) + frame),
                scaled(bounds.Height())};
    } else {
        // The first time, wide enough for every reason and room for the paths.
        size.cx = std::max<LONG>(size.cx, NeededListWidth(2) + frame);
    }
    MINMAXINFO limits{};
    ::SendMessageW(hwnd_, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    const PlacementRequest request{ToScreenRect(ownerRect),
                                   ToScreenRect(keepClear),
                                   work,
                                   static_cast<int>(size.cx),
                                   static_cast<int>(size.cy),
                                   static_cast<int>(limits.ptMinTrackSize.x),
                                   static_cast<int>(limits.ptMinTrackSize.y),
                                   Scale(OwnerGap, Dpi())};
    const ScreenRect placed = PlaceBeside(request);
    ::SetWindowPos(hwnd_, nullptr, placed.left, placed.top, placed.Width(), placed.Height(),
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

void TResultsForm::OnHiding() {
    RECT bounds{};
    if (!::IsIconic(hwnd_) && !::IsZoomed(hwnd_) && ::GetWindowRect(hwnd_, &bounds)) {
        WriteResultsPlacement({bounds, Dpi()});
    }
}

void TResultsForm::CopyButtonClick(TObject& /*sender*/) {
    if (record_ != nullptr) {
        Copy(RecordText(*record_));
    }
}

void TResultsForm::SaveButtonClick(TObject& /*sender*/) {
    if (record_ == nullptr) {
        return;
    }
    std::vector<wchar_t> path(32768, L'\0');
    const wchar_t defaultName[] = L"Ostrevel results.txt";
    std::copy(std::begin(defaultName), std::end(defaultName), path.begin());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = hwnd_;
    dialog.lpstrFilter = L"Text files (*.txt)\0*.txt\0All files\0*.*\0";
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.lpstrDefExt = L"txt";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
    if (!::GetSaveFileNameW(&dialog)) {
        return;
    }
    // UTF-8 with a byte order mark, so that every Notepad reads the paths right.
    const std::string text = "\xEF\xBB\xBF" + ToUtf8(RecordText(*record_));
    const std::wstring file = path.data();
    std::error_code error;
    {
        const platform::UniqueFileHandle handle(::CreateFileW(file.c_str(), GENERIC_WRITE, 0,
                                                              nullptr, CREATE_ALWAYS,
                                                              FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!handle) {
            error = platform::LastSystemError();
        } else if (!::WriteFile(handle.Get(), text.data(), static_cast<DWORD>(text.size()),
                                &written, nullptr)) {
            error = platform::LastSystemError();
        } else if (written != text.size()) {
            error = std::make_error_code(std::errc::no_space_on_device);
        }
    }
    if (error) {
        const FileFailure failure{FailureKind::Write, file, error};
        const std::wstring message =
            failure.NativeMessage() + L":\r\n" + FromUtf8(failure.ReasonText());
        ::MessageBoxW(hwnd_, message.c_str(), L"Ostrevel - Results", MB_OK | MB_ICONERROR);
    }
}

void TResultsForm::CloseButtonClick(TObject& /*sender*/) {
    Hide();
}

LRESULT TResultsForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_FIT_COLUMNS) {
        FitColumns();
        return 0;
    }
    LRESULT result = TForm::HandleMessage(message, wParam, lParam);
    // A new size: Path takes what the other columns leave.
    if (message == WM_SIZE && RecordList != nullptr && RecordList->Handle() != nullptr) {
        FitColumns();
    }
    return result;
}

}  // namespace ostrevel::app
