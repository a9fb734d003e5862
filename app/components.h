#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/form_description.h"

namespace ostrevel::app {

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject& sender)>;

// Finds the form's published method that a property such as OnClick names;
// throws FormDescriptionError when there is none.
using MethodResolver = std::function<TNotifyEvent(const Property& property)>;

// A component as the form description declares it: a name, a class and the
// properties its class has.
class TComponent : public TObject {
public:
    std::string Name;

    virtual std::string_view ClassName() const = 0;
    // Takes one stored property; a property the class does not have, or a value
    // of the wrong type, is a FormDescriptionError.
    virtual void SetProperty(const Property& property, const MethodResolver& methods);

protected:
    std::int32_t IntegerOf(const Property& property) const;
    bool BooleanOf(const Property& property) const;
    std::wstring TextOf(const Property& property) const;
    std::string IdentifierOf(const Property& property) const;
    std::vector<std::string> IdentifierSetOf(const Property& property) const;
    [[noreturn]] void UnknownProperty(const Property& property) const;
};

// What a control needs to place itself: the window's DPI, its font, the size
// of its client area in physical pixels and the size it was designed for.
struct LayoutContext {
    UINT dpi = 96;
    HFONT font = nullptr;
    int clientWidth = 0;
    int clientHeight = 0;
    int designedClientWidth = 0;  // at 96 DPI
    int designedClientHeight = 0;
};

// The edges of the client area a control keeps its distance to.
struct Anchors {
    bool left = true;
    bool top = true;
    bool right = false;
    bool bottom = false;
};

class TControl : public TComponent {
public:
    void SetProperty(const Property& property, const MethodResolver& methods) override;

    // Creates the child window; the parent destroys it.
    void CreateHandle(HWND parent, int id);
    virtual void ApplyLayout(const LayoutContext& layout);

    HWND Handle() const { return handle_; }
    int TabOrder() const { return tabOrder_; }
    const std::wstring& Caption() const { return caption_; }
    void SetCaption(std::wstring caption);
    bool Visible() const { return visible_; }
    void SetVisible(bool visible);
    void SetEnabled(bool enabled);
    // A notification (WM_NOTIFY) that the control sent to the form.
    virtual LRESULT OnNotify(const NMHDR& /*header*/) { return 0; }
    // Whether a notification from `window` is the control's.
    virtual bool Sends(HWND window) const { return window == handle_; }

protected:
    virtual const wchar_t* WindowClass() const = 0;
    virtual DWORD WindowStyle() const = 0;
    // What the window holds for the caption.
    virtual std::wstring WindowTextFor(const std::wstring& caption) const { return caption; }
    // The designed bounds in pixels at the layout's DPI, moved and stretched
    // with the edges the control is anchored to.
    RECT ScaledBounds(const LayoutContext& layout) const;

    HWND handle_ = nullptr;
    LayoutContext layout_;
    int left_ = 0;
    int top_ = 0;
    int width_ = 75;
    int height_ = 25;
    std::wstring caption_;
    bool visible_ = true;
    int tabOrder_ = -1;
    Anchors anchors_;
};

class TButton : public TControl {
public:
    TNotifyEvent OnClick;

    static constexpr std::string_view TypeName = "TButton";
    std::string_view ClassName() const override { return TypeName; }
    void SetProperty(const Property& property, const MethodResolver& methods) override;
    void Click();

protected:
    const wchar_t* WindowClass() const override { return L"BUTTON"; }
    DWORD WindowStyle() const override;
};

// A check box; OnClick follows each change of its state.
class TCheckBox : public TButton {
public:
    static constexpr std::string_view TypeName = "TCheckBox";
    std::string_view ClassName() const override { return TypeName; }
    bool Checked() const;
    void SetChecked(bool checked);

protected:
    DWORD WindowStyle() const override;
};

// A static text control at its designed place.
class TLabel : public TControl {
public:
    static constexpr std::string_view TypeName = "TLabel";
    std::string_view ClassName() const override { return TypeName; }

protected:
    const wchar_t* WindowClass() const override { return L"STATIC"; }
    DWORD WindowStyle() const override;
};

// A link (SysLink): reached with Tab, run with Enter, Space or a click, read by
// screen readers as a link.
class TLinkLabel : public TControl {
public:
    TNotifyEvent OnClick;

    static constexpr std::string_view TypeName = "TLinkLabel";
    std::string_view ClassName() const override { return TypeName; }
    void SetProperty(const Property& property, const MethodResolver& methods) override;
    LRESULT OnNotify(const NMHDR& header) override;
    void Click();

protected:
    const wchar_t* WindowClass() const override;
    DWORD WindowStyle() const override;
    std::wstring WindowTextFor(const std::wstring& caption) const override;
};

// The system's folder picker (the common item dialog for folders).
class TSelectDirectoryDialog : public TComponent {
public:
    static constexpr std::string_view TypeName = "TSelectDirectoryDialog";
    std::string_view ClassName() const override { return TypeName; }
    void SetProperty(const Property& property, const MethodResolver& methods) override;

    // Modal to the owner. True when the user confirmed a folder; FileName then
    // holds it. On cancel nothing changes.
    bool Execute(HWND owner);
    const std::wstring& FileName() const { return fileName_; }
    // The folder to preselect next time, such as one remembered from an earlier start.
    void SetFileName(std::wstring folder) { fileName_ = std::move(folder); }

private:
    std::wstring title_ = L"Select Directory";
    std::wstring fileName_;
};

// A new component of a class the form description may name; null for a class
// that is not registered.
std::unique_ptr<TComponent> CreateComponent(std::string_view className);

}  // namespace ostrevel::app
