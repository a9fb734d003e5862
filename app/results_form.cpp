#include "results_form.h"

#include <commdlg.h>

#include <cstring>

#include "application.h"
#include "platform/win32/unique_handle.h"

namespace ostrevel::app {

std::vector<PublishedField> TResultsForm::PublishedFields() {
    return {Publish("SummaryLabel", SummaryLabel), Publish("RecordList", RecordList),
            Publish("CopyButton", CopyButton), Publish("SaveButton", SaveButton),
            Publish("CloseButton", CloseButton)};
}

std::vector<PublishedMethod> TResultsForm::PublishedMethods() {
    return {{"CopyButtonClick", [this](TObject& sender) { CopyButtonClick(sender); }},
            {"SaveButtonClick", [this](TObject& sender) { SaveButtonClick(sender); }},
            {"CloseButtonClick", [this](TObject& sender) { CloseButtonClick(sender); }}};
}

// The rows: first what the run was given, then what it met, in order.
std::wstring TResultsForm::CellText(int row, int column) const {
    const auto targets = static_cast<int>(record_.targets.size());
    if (row < targets) {
        return column == 0   ? L"Run over"
               : column == 1 ? record_.targets[static_cast<std::size_t>(row)]
                             : std::wstring();
    }
    const auto index = static_cast<std::size_t>(row - targets);
    if (index >= record_.Entries().size()) {
        return {};
    }
    const RecordEntry& entry = record_.Entries()[index];
    switch (column) {
        case 0:
            return KindText(entry.kind);
        case 1:
            return entry.path;
        default:
            return FromUtf8(entry.reason);
    }
}

void TResultsForm::ShowRecord(const RunRecord& record, HWND owner) {
    record_ = record;
    if (!columnsSet_) {
        RecordList->SetColumns({{L"What", 110}, {L"Path", 300}, {L"Reason", 160}});
        RecordList->cellText = [this](int row, int column) { return CellText(row, column); };
        columnsSet_ = true;
    }
    std::wstring summary = FullStatusText(record_);
    if (record_.Unlisted() > 0) {
        summary += L" (the first " + std::to_wstring(record_.Entries().size()) + L" listed)";
    }
    SummaryLabel->SetCaption(summary);
    RecordList->SetRowCount(static_cast<int>(record_.targets.size() + record_.Entries().size()));
    // In front of the main window, which it belongs to.
    ::SetWindowLongPtrW(Handle(), GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner));
    Show();
    ::SetActiveWindow(Handle());
    ::SetFocus(RecordList->Handle());
}

void TResultsForm::CopyButtonClick(TObject& /*sender*/) {
    const std::wstring text = RecordText(record_);
    if (!::OpenClipboard(Handle())) {
        return;
    }
    ::EmptyClipboard();
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        std::memcpy(::GlobalLock(memory), text.c_str(), bytes);
        ::GlobalUnlock(memory);
        // The clipboard owns the memory once it has taken it.
        if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) {
            ::GlobalFree(memory);
        }
    }
    ::CloseClipboard();
}

bool TResultsForm::SaveTo(const std::wstring& path) const {
    // UTF-8 with a byte order mark, so that every Notepad reads the paths right.
    const std::string text = "\xEF\xBB\xBF" + ToUtf8(RecordText(record_));
    const platform::UniqueFileHandle file(::CreateFileW(
        path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    DWORD written = 0;
    return ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written,
                       nullptr) &&
           written == text.size();
}

void TResultsForm::SaveButtonClick(TObject& /*sender*/) {
    std::vector<wchar_t> path(32768, L'\0');
    const wchar_t defaultName[] = L"Ostrevel results.txt";
    std::copy(std::begin(defaultName), std::end(defaultName), path.begin());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = Handle();
    dialog.lpstrFilter = L"Text files (*.txt)\0*.txt\0All files\0*.*\0";
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = static_cast<DWORD>(path.size());
    dialog.lpstrDefExt = L"txt";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
    if (!::GetSaveFileNameW(&dialog)) {
        return;
    }
    if (!SaveTo(path.data())) {
        const std::wstring message =
            L"Unable to write file \"" + std::wstring(path.data()) + L"\".";
        ::MessageBoxW(Handle(), message.c_str(), L"Ostrevel - Results", MB_OK | MB_ICONERROR);
    }
}

void TResultsForm::CloseButtonClick(TObject& /*sender*/) {
    ::ShowWindow(Handle(), SW_HIDE);
}

void TResultsForm::OnEscape() {
    ::ShowWindow(Handle(), SW_HIDE);
}

LRESULT TResultsForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        ::ShowWindow(Handle(), SW_HIDE);
        return 0;
    }
    return TForm::HandleMessage(message, wParam, lParam);
}

}  // namespace ostrevel::app
