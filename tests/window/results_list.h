#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

namespace ostrevel::test {

// A row of the results list as a screen reader reads it.
struct Row {
    std::wstring what, path, reason;
    bool operator==(const Row&) const = default;
};

// How a failed comparison shows a row.
void PrintTo(const Row& row, std::ostream* out);

std::wstring CellOf(HWND list, int row, int column);
std::vector<Row> RowsOf(HWND list);
std::vector<int> SelectedRowsOf(HWND list);
std::wstring ClipboardText(HWND owner);
// Puts something else on the clipboard, so that a copy is seen to happen.
void ClearClipboard(HWND owner);
// A key pressed in a window, with Control held down or not, as the window's
// thread sees it: GetKeyState answers from the state set here.
void PressKey(HWND window, WORD key, bool control = false);

}  // namespace ostrevel::test
