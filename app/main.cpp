#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "application.h"
#include "form1.h"
#include "platform/command_line.h"

int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, PWSTR /*commandLine*/,
                    int /*show*/) {
    using namespace ostrevel::app;
    Application application;
    application.Title = L"Ostrevel - 7.5 to 7.4";
    try {
        application.Initialize();
        std::unique_ptr<TForm1> Form1;
        application.CreateForm(Form1);
        // Folders and files named on the command line: dropped onto the
        // program's icon, sent to it from Explorer, or given in a shortcut.
        if (std::vector<std::wstring> targets =
                ostrevel::platform::SplitCommandLine(::GetCommandLineW());
            !targets.empty()) {
            Form1->RunTargetsAtStart(std::move(targets));
        }
        return application.Run();
    } catch (const std::exception& error) {
        // Without its window the program has nothing to offer: say why and stop.
        ::MessageBoxW(nullptr, ostrevel::FromUtf8(error.what()).c_str(), application.Title.c_str(),
                      MB_OK | MB_ICONERROR);
        return 1;
    }
}
