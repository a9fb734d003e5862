#include <windows.h>
#include <shellapi.h>

#include <string>

#include <gtest/gtest.h>

#include "window_tests.h"

int main(int argc, char** argv) {
    int wideCount = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &wideCount);
    for (int i = 1; wide != nullptr && i < wideCount; ++i) {
        const std::wstring argument = wide[i];
        const std::wstring option = ostrevel::test::ErrorReportChildOption;
        if (argument.rfind(option, 0) == 0) {
            return ostrevel::test::RunErrorReportChild(argument.substr(option.size()));
        }
    }
    ::LocalFree(wide);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
