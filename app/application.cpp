#include "application.h"

#include <commctrl.h>

#include <algorithm>

#include "messages.h"
#include "model/error_report_text.h"
#include "patcher/run/file_errors.h"

namespace ostrevel::app {
namespace {

constexpr wchar_t ApplicationClassName[] = L"TApplication";

// While the error report is shown: its OK button gets the access key O. The
// report is a plain message box; the hook reaches it as it is activated.
LRESULT CALLBACK RenameOkButton(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        const HWND dialog = reinterpret_cast<HWND>(wParam);
        wchar_t className[16] = {};
        ::GetClassNameW(dialog, className, 16);
        if (std::wstring_view(className) == L"#32770") {
            ::SetDlgItemTextW(dialog, IDOK, L"&OK");
        }
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

Application::~Application() {
    DetachAndDestroy();
}

void Application::Initialize() {
    com_ = ComApartment(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof controls,
                                  ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES | ICC_LINK_CLASS};
    ::InitCommonControlsEx(&controls);

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    if (!::GetClassInfoExW(instance, ApplicationClassName, &windowClass)) {
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &BaseWindow<Application>::WindowProc;
        windowClass.hInstance = instance;
        windowClass.hIcon = ::LoadIconW(instance, L"MAINICON");
        windowClass.hIconSm = static_cast<HICON>(
            ::LoadImageW(instance, L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                         ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
        windowClass.lpszClassName = ApplicationClassName;
        if (::RegisterClassExW(&windowClass) == 0) {
            throw std::runtime_error("The application window class cannot be registered");
        }
    }
    // A window of no size at the screen's centre: it is never seen, but as an
    // unowned, visible window it carries the taskbar button with the title and
    // the icon, and it owns the forms, which therefore get no button of their own.
    ::CreateWindowExW(0, ApplicationClassName, Title.c_str(),
                      WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                      ::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2, 0,
                      0, nullptr, nullptr, instance, this);
    if (hwnd_ == nullptr) {
        throw std::runtime_error("The application window cannot be created");
    }
}

ComponentDescription Application::ReadFormDescription(std::string_view className) {
    try {
        return ParseFormDescription(LoadFormDescription(className));
    } catch (const FormDescriptionError& error) {
        throw FormDescriptionError(
            error.Line(),
            "The form description of " + std::string(className) + " is wrong: " + error.what());
    }
}

int Application::Run() {
    if (mainForm_ == nullptr) {
        return 0;
    }
    ShowMainForm();
    MSG message{};
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ProcessMessage(message);
    }
    return 0;
}

void Application::ShowMainForm() {
    ::ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    mainForm_->Show();
}

bool Application::ProcessMessage(const MSG& message) {
    if (message.message == WM_QUIT) {
        return false;
    }
    // Tab, arrows, Escape and the buttons' keys, as in a dialog, in whichever
    // form the message is for.
    const HWND root = message.hwnd != nullptr ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    for (TForm* form : forms_) {
        if (form->Handle() == root && root != nullptr) {
            // It dispatches what is not a dialog key itself.
            if (!::IsDialogMessageW(root, const_cast<MSG*>(&message))) {
                ::TranslateMessage(&message);
                ::DispatchMessageW(&message);
            }
            // The form may be gone once the message is handled.
            if (std::find(forms_.begin(), forms_.end(), form) != forms_.end() &&
                form->Handle() != nullptr) {
                form->ShowFocusedButtonAsDefault();
            }
            return true;
        }
    }
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
    return true;
}

void Application::Remember(TForm& form) {
    forms_.push_back(&form);
}

void Application::Forget(TForm& form) {
    std::erase(forms_, &form);
    if (mainForm_ == &form) {
        mainForm_ = nullptr;
    }
}

void Application::HandleException(const std::exception& error) {
    if (const auto* fileError = dynamic_cast<const FileError*>(&error)) {
        ShowException(fileError->Failure().NativeMessage());
    } else {
        ShowException(FromUtf8(error.what()));
    }
}

void Application::ShowException(const std::wstring& message) {
    HWND owner = hwnd_;
    if (mainForm_ != nullptr && mainForm_->Handle() != nullptr &&
        ::IsWindowVisible(mainForm_->Handle())) {
        owner = mainForm_->Handle();
    }
    const std::wstring text = ErrorReportText(message);
    int answer = 0;
    {
        const UniqueHook hook(
            ::SetWindowsHookExW(WH_CBT, &RenameOkButton, nullptr, ::GetCurrentThreadId()));
        answer = ::MessageBoxW(owner, text.c_str(), Title.c_str(),
                               MB_OKCANCEL | MB_ICONERROR | MB_DEFBUTTON1);
    }
    if (answer != IDOK) {
        ::ExitProcess(0);
    }
}

LRESULT Application::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ACTIVATE:
            OnActivate(wParam);
            return 0;
        case WM_ACTIVATE_LAST_POPUP:
            OnActivateLastPopup();
            return 0;
        case WM_CLOSE:
            OnClose();
            return 0;
        default:
            return ::DefWindowProcW(hwnd_, message, wParam, lParam);
    }
}

// The taskbar button activates this window; the user means the form, or the
// dialog that the form is waiting for. Activation is passed on after this
// message is done, not from inside it.
void Application::OnActivate(WPARAM wParam) {
    if (LOWORD(wParam) != WA_INACTIVE) {
        ::PostMessageW(hwnd_, WM_ACTIVATE_LAST_POPUP, 0, 0);
    }
}

void Application::OnActivateLastPopup() {
    if (::GetActiveWindow() != hwnd_) {
        return;
    }
    HWND target = ::GetLastActivePopup(hwnd_);
    if (target == hwnd_ && mainForm_ != nullptr) {
        target = mainForm_->Handle();
    }
    if (target != nullptr && target != hwnd_ && ::IsWindowVisible(target) &&
        ::IsWindowEnabled(target)) {
        ::SetActiveWindow(target);
    }
}

// "Close window" on the taskbar button closes the main form.
void Application::OnClose() {
    if (mainForm_ != nullptr && mainForm_->Handle() != nullptr) {
        ::PostMessageW(mainForm_->Handle(), WM_CLOSE, 0, 0);
    } else {
        ::DestroyWindow(hwnd_);
    }
}

}  // namespace ostrevel::app
