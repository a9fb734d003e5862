#pragma once

#include <string>

namespace ostrevel::app {

// What the program keeps between starts, per user, under
// HKEY_CURRENT_USER\Software\Ostrevel.
inline constexpr wchar_t SettingsKey[] = L"Software\\Ostrevel";

// The folder last confirmed in the folder browser; empty when none is kept.
std::wstring ReadLastFolder();
// Best effort: a registry that cannot be written costs only the preselection.
void WriteLastFolder(const std::wstring& folder);

}  // namespace ostrevel::app
