#pragma once

#include <windows.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base_window.h"
#include "form.h"
#include "form_host.h"
#include "handles.h"
#include "model/form_description.h"

namespace ostrevel::app {

// The program as a whole: its title, COM and the common controls, the hidden
// window that stands for it on the taskbar, the forms, the message loop and
// the report of an exception that escapes an event handler.
class Application : public BaseWindow<Application>, public FormHost {
public:
    Application() = default;
    virtual ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    std::wstring Title;

    // COM (the folder browser's new style needs it), the common controls and
    // the application's window with the title and the "MAINICON" icon.
    void Initialize();

    // Creates a form from the description stored under its class name, owned
    // by `owner` or, without one, by the application's window. The first form
    // created becomes the main form. Throws when the description is missing or
    // wrong; no window is left behind then.
    template <typename Form>
    void CreateForm(std::unique_ptr<Form>& form, const TForm* owner = nullptr) {
        auto created = std::make_unique<Form>(*this);
        // Main before its window exists; a form that fails is forgotten as it goes.
        if (mainForm_ == nullptr) {
            mainForm_ = created.get();
        }
        created->Create(ReadFormDescription(created->ClassName()),
                        owner != nullptr ? owner->Handle() : nullptr);
        form = std::move(created);
    }

    // Shows the main form and dispatches messages until it is closed.
    int Run();
    // The application's window, for its taskbar button, then the main form.
    void ShowMainForm();
    // Dispatches one message the way Run does; false once WM_QUIT arrives.
    bool ProcessMessage(const MSG& message);

    // FormHost: the forms whose windows exist, for keyboard navigation in each.
    HWND Handle() const override { return hwnd_; }
    void Remember(TForm& form) override;
    void Forget(TForm& form) override;
    bool IsMainForm(const TForm& form) const override { return &form == mainForm_; }

    // The error report: OK lets the program go on; Cancel, Escape or closing
    // the report ends the process at once with exit code 0.
    void HandleException(const std::exception& error) override;
    void ShowException(const std::wstring& message);

private:
    friend class BaseWindow<Application>;

    static ComponentDescription ReadFormDescription(std::string_view className);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnException(const std::exception& error) { HandleException(error); }
    void OnActivate(WPARAM wParam);
    void OnActivateLastPopup();
    void OnClose();

    ComApartment com_;
    TForm* mainForm_ = nullptr;
    std::vector<TForm*> forms_;
};

}  // namespace ostrevel::app
