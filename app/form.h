#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base_window.h"
#include "components.h"
#include "handles.h"

namespace ostrevel::app {

class Application;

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
// description never leaves a half-built window behind.
class TForm : public TComponent, public BaseWindow<TForm> {
public:
    explicit TForm(Application& application) : application_(application) {}
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    void SetProperty(const Property& property, const MethodResolver& methods) override;

    // Reads the description into this form and its components, binds the
    // published fields and handlers, then creates the window (still hidden).
    void Create(const ComponentDescription& description);
    void Show();
    UINT Dpi() const { return dpi_; }

protected:
    virtual std::vector<PublishedField> PublishedFields() = 0;
    virtual std::vector<PublishedMethod> PublishedMethods() = 0;
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void OnException(const std::exception& error);
    // After the window and its controls exist, before it is shown.
    virtual void OnCreated() {}
    // Escape pressed in the window; nothing by default.
    virtual void OnEscape() {}

    Application& application_;

private:
    friend class BaseWindow<TForm>;

    TNotifyEvent ResolveMethod(const Property& property);
    void ReadDescription(const ComponentDescription& description);
    void CreateWindowHandle();
    void ApplyDpi(UINT dpi);
    void OnCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnNotify(const NMHDR& header);
    void OnActivate(WPARAM wParam);
    void OnDpiChanged(WPARAM wParam, LPARAM lParam);
    void OnDestroy();
    DWORD Style() const;
    DWORD ExStyle() const;

    std::vector<std::unique_ptr<TComponent>> components_;
    std::vector<TControl*> controls_;  // in tab order
    int left_ = 0;
    int top_ = 0;
    SIZE size_{320, 240};
    SIZE clientSize_{0, 0};  // zero: the window size counts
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
