#pragma once

#include <string>

namespace ostrevel::test {

// The test program run again as a child: it shows the error report, answers it
// as the option says (cancel, escape or close) and must be ended by it.
inline constexpr wchar_t ErrorReportChildOption[] = L"--error-report-child=";
int RunErrorReportChild(const std::wstring& answer);

}  // namespace ostrevel::test
