#include "settings.h"

#include <windows.h>

#include <vector>

namespace ostrevel::app {
namespace {

constexpr wchar_t LastFolderValue[] = L"LastFolder";

}  // namespace

std::wstring ReadLastFolder() {
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, SettingsKey, LastFolderValue, RRF_RT_REG_SZ, nullptr,
                       nullptr, &bytes) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, SettingsKey, LastFolderValue, RRF_RT_REG_SZ, nullptr,
                       text.data(), &bytes) != ERROR_SUCCESS) {
        return {};
    }
    return text.data();
}

void WriteLastFolder(const std::wstring& folder) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                          &key, nullptr) != ERROR_SUCCESS) {
        return;
    }
    ::RegSetValueExW(key, LastFolderValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
}

}  // namespace ostrevel::app
