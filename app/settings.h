#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace ostrevel::app {

// What the program keeps between starts, per user, under
// HKEY_CURRENT_USER\Software\Ostrevel. Best effort: a registry that cannot be
// read or written costs only what it would have remembered.
inline constexpr wchar_t SettingsKey[] = L"Software\\Ostrevel";

// The folder last confirmed in the folder browser; empty when none is kept.
std::wstring ReadLastFolder();
void WriteLastFolder(const std::wstring& folder);

// Where the results window was, on the screen, at the DPI it had then.
struct SavedPlacement {
    RECT bounds{};
    UINT dpi = 96;
};
std::optional<SavedPlacement> ReadResultsPlacement();
void WriteResultsPlacement(const SavedPlacement& placement);

// The widths the user gave the results list's columns, in pixels at 96 DPI;
// 0 for a column the user left alone.
std::vector<int> ReadResultsColumns();
void WriteResultsColumns(const std::vector<int>& widths);

}  // namespace ostrevel::app
