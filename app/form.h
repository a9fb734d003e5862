#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base_window.h"
#include "components.h"
#include "form_host.h"
#include "handles.h"

namespace ostrevel::app {

// A component field of a form that the form description fills by name.
struct PublishedField {
    std::string name;
    std::string_view className;
    std::function<bool(TComponent& component)> bind;  // false: not of the field's class
};

template <typename T>
PublishedField Publish(std::string name, T*& field) {
    return {std::move(name), T::TypeName, [&field](TComponent& component) {
                field = dynamic_cast<T*>(&component);
                return field != nullptr;
            }};
}

// An event handler of a form that the form description binds by name.
struct PublishedMethod {
    std::string name;
    TNotifyEvent handler;
};

// A top-level window built from its form description. Everything the
// description says is read and checked before the window exists, so a wrong
// description never leaves a half-built window behind. Its controls keep
// their distances to the edges their anchors name when it is resized, and it
// scales with its monitor's DPI.
class TForm : public TComponent, public BaseWindow<TForm> {
public:
    explicit TForm(FormHost& host) : host_(host) {}
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    void SetProperty(const Property& property, const MethodResolver& methods) override;

    // Reads the description into this form and its components, binds the
    // published fields and handlers, then creates the window (still hidden),
    // owned by `owner`: the host's window when null.
    void Create(const ComponentDescription& description, HWND owner = nullptr);
    void Show();
    // The one way a form leaves the screen without being destroyed.
    void Hide();
    UINT Dpi() const { return dpi_; }
    // After each message for the form or its controls, as a dialog does when
    // the focus moves: the push button with the keyboard focus is the one
    // Enter presses, and is drawn as the default button.
    void ShowFocusedButtonAsDefault();

protected:
    virtual std::vector<PublishedField> PublishedFields() = 0;
    virtual std::vector<PublishedMethod> PublishedMethods() = 0;
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnException(const std::exception& error);
    // After the window and its controls exist, before it is shown.
    virtual void OnCreated() {}
    // Before the window is hidden, and before it is destroyed while shown.
    virtual void OnHiding() {}
    // The close box, Alt+F4 or WM_CLOSE: the window is destroyed by default.
    virtual void OnCloseRequest() { ::DestroyWindow(hwnd_); }
    // After the standard error report of an exception that left a handler
    // of this form has been answered (and the program goes on).
    virtual void OnErrorReported() {}
    // Escape, and Enter on a control that is not a button, as dialog keys.
    virtual void OnEscape() {}
    virtual void OnEnter() {}
    // A context menu asked for over `target`, at `screen`, or by keyboard
    // (Shift+F10, the menu key) when `byKeyboard`.
    virtual void OnContextMenu(HWND /*target*/, POINT /*screen*/, bool /*byKeyboard*/) {}
    // A menu command (WM_COMMAND from a menu).
    virtual void OnMenuCommand(UINT /*id*/) {}
    // The window's size in physical pixels for a client area of `designed`
    // pixels at 96 DPI, at the form's DPI.
    SIZE WindowSizeFor(SIZE designed) const;
    // Places every control for the current client area.
    void LayoutControls();
    FormHost& host_;

private:
    friend class BaseWindow<TForm>;

    TNotifyEvent ResolveMethod(const Property& property);
    void ReadDescription(const ComponentDescription& description);
    void CreateWindowHandle(HWND owner);
    void ApplyDpi(UINT dpi, bool designedSize);
    void OnCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnNotify(const NMHDR& header);
    LRESULT OnGetDefaultId() const;
    HWND FocusedPushButton() const;
    void OnActivate(WPARAM wParam);
    void OnDpiChanged(WPARAM wParam, LPARAM lParam);
    void OnGetMinMaxInfo(MINMAXINFO& info) const;
    void OnDestroy();
    DWORD Style() const;
    DWORD ExStyle() const;
    bool Sizeable() const;

    std::vector<std::unique_ptr<TComponent>> components_;
    std::vector<TControl*> controls_;  // in tab order
    int left_ = 0;
    int top_ = 0;
    SIZE clientSize_{320, 240};
    SIZE minClientSize_{0, 0};  // zero: no minimum
    std::string borderStyle_ = "bsSizeable";
    std::wstring caption_;
    UINT dpi_ = 96;
    UniqueFont font_;
    HWND focused_ = nullptr;
};

// The form description that is stored in the executable under the class
// name ("TFORM1" for TForm1).
std::string LoadFormDescription(std::string_view className);

}  // namespace ostrevel::app
