#include "settings.h"

#include <sstream>

#include "handles.h"

namespace ostrevel::app {
namespace {

constexpr wchar_t LastFolderValue[] = L"LastFolder";
constexpr wchar_t ResultsPlacementValue[] = L"ResultsWindow";
constexpr wchar_t ResultsColumnsValue[] = L"ResultsColumns";

std::wstring ReadText(const wchar_t* name) {
    DWORD bytes = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, SettingsKey, name, RRF_RT_REG_SZ, nullptr, nullptr,
                       &bytes) != ERROR_SUCCESS) {
        return {};
    }
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (::RegGetValueW(HKEY_CURRENT_USER, SettingsKey, name, RRF_RT_REG_SZ, nullptr, text.data(),
                       &bytes) != ERROR_SUCCESS) {
        return {};
    }
    return text.data();
}

void WriteText(const wchar_t* name, const std::wstring& text) {
    HKEY created = nullptr;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                          &created, nullptr) != ERROR_SUCCESS) {
        return;
    }
    const UniqueRegistryKey key(created);
    ::RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// Numbers kept as text, separated by spaces, so that a user can read them.
std::vector<int> ReadNumbers(const wchar_t* name) {
    std::wistringstream text(ReadText(name));
    std::vector<int> numbers;
    for (int number = 0; text >> number;) {
        numbers.push_back(number);
    }
    return numbers;
}

void WriteNumbers(const wchar_t* name, const std::vector<int>& numbers) {
    std::wstring text;
    for (const int number : numbers) {
        text += (text.empty() ? L"" : L" ") + std::to_wstring(number);
    }
    WriteText(name, text);
}

}  // namespace

std::wstring ReadLastFolder() {
    return ReadText(LastFolderValue);
}

void WriteLastFolder(const std::wstring& folder) {
    WriteText(LastFolderValue, folder);
}

std::optional<SavedPlacement> ReadResultsPlacement() {
    const std::vector<int> numbers = ReadNumbers(ResultsPlacementValue);
    if (numbers.size() != 5 || numbers[4] <= 0) {
        return std::nullopt;
    }
    return SavedPlacement{{numbers[0], numbers[1], numbers[2], numbers[3]},
                          static_cast<UINT>(numbers[4])};
}

void WriteResultsPlacement(const SavedPlacement& placement) {
    const RECT& r = placement.bounds;
    WriteNumbers(ResultsPlacementValue,
                 {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                  static_cast<int>(r.bottom), static_cast<int>(placement.dpi)});
}

std::vector<int> ReadResultsColumns() {
    return ReadNumbers(ResultsColumnsValue);
}

void WriteResultsColumns(const std::vector<int>& widths) {
    WriteNumbers(ResultsColumnsValue, widths);
}

}  // namespace ostrevel::app
