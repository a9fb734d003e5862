#include "results_list.h"

#include <commctrl.h>

#include "platform/path_string.h"

namespace ostrevel::test {

void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << ToUtf8(row.what) << " | " << ToUtf8(row.path) << " | " << ToUtf8(row.reason)
         << "}";
}

std::wstring CellOf(HWND list, int row, int column) {
    std::wstring text(4096, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    text.resize(static_cast<std::size_t>(::SendMessageW(
        list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item))));
    return text;
}

std::vector<Row> RowsOf(HWND list) {
    std::vector<Row> rows;
    const auto count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        rows.push_back({CellOf(list, i, 0), CellOf(list, i, 1), CellOf(list, i, 2)});
    }
    return rows;
}

std::vector<int> SelectedRowsOf(HWND list) {
    std::vector<int> rows;
    for (int row = ListView_GetNextItem(list, -1, LVNI_SELECTED); row >= 0;
         row = ListView_GetNextItem(list, row, LVNI_SELECTED)) {
        rows.push_back(row);
    }
    return rows;
}

std::wstring ClipboardText(HWND owner) {
    std::wstring text;
    if (::OpenClipboard(owner)) {
        if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
            text = static_cast<const wchar_t*>(::GlobalLock(data));
            ::GlobalUnlock(data);
        }
        ::CloseClipboard();
    }
    return text;
}

void ClearClipboard(HWND owner) {
    if (::OpenClipboard(owner)) {
        ::EmptyClipboard();
        ::CloseClipboard();
    }
}

void PressKey(HWND window, WORD key, bool control) {
    BYTE keys[256] = {};
    ::GetKeyboardState(keys);
    keys[VK_CONTROL] = control ? 0x80 : 0;
    ::SetKeyboardState(keys);
    ::SendMessageW(window, WM_KEYDOWN, key, 0);
    ::SendMessageW(window, WM_KEYUP, key, 0);
    keys[VK_CONTROL] = 0;
    ::SetKeyboardState(keys);
}

}  // namespace ostrevel::test
