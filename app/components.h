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
    [[noreturn]] void UnknownProperty(const Property& property) const;
};

// What a control needs to place itself: the window's DPI, its font and the
// width of its client area, all in physical pixels.
struct LayoutContext {
    UINT dpi = 96;
    HFONT font = nullptr;
    int clientWidth = 0;
    int clientHeight = 0;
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

protected:
    virtual const wchar_t* WindowClass() const = 0;
    virtual DWORD WindowStyle() const = 0;
    virtual void CaptionChanged() {}
    // What the window holds for the caption.
    virtual std::wstring WindowTextFor(const std::wstring& caption) const { return caption; }
    // The designed bounds in pixels at the layout's DPI.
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

// A static text control. With AutoSize it takes the size of its caption and,
// where the caption would run past the client area's right edge, moves left,
// wraps onto a second line raised to stay inside the window, or gives way to a
// shorter form of the caption: the text shown is always whole.
class TLabel : public TControl {
public:
    static constexpr std::string_view TypeName = "TLabel";
    std::string_view ClassName() const override { return TypeName; }
    void SetProperty(const Property& property, const MethodResolver& methods) override;
    void ApplyLayout(const LayoutContext& layout) override;

    // The caption with shorter forms of it, longest first, for a narrow window.
    void SetCaption(std::wstring caption, std::vector<std::wstring> shorter);
    void SetCaption(std::wstring caption) { SetCaption(std::move(caption), {}); }
    // The text shown: the caption or one of its shorter forms.
    std::wstring ShownText() const;
    // Space at the right of the client area, in design pixels, that the label
    // leaves free (for a control beside it).
    void SetReservedRight(int designPixels);

    // The text of the tooltip shown on hovering; empty for none.
    void SetHint(const std::wstring& hint);
    const std::wstring& Hint() const { return hint_; }
    HWND HintWindow() const { return hintWindow_; }

protected:
    const wchar_t* WindowClass() const override { return L"STATIC"; }
    DWORD WindowStyle() const override;
    void CaptionChanged() override;

private:
    std::vector<std::wstring> shorter_;
    int reservedRight_ = 0;
    bool autoSize_ = true;
    std::wstring hint_;
    HWND hintWindow_ = nullptr;  // owned by the form's window, destroyed with it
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

// A list view in report style whose rows the form supplies on demand, so
// that a list of a hundred thousand rows costs nothing to show.
class TListView : public TControl {
public:
    struct Column {
        std::wstring title;
        int width = 100;  // design pixels
    };
    // The text of a cell; asked for as the rows are drawn or read.
    std::function<std::wstring(int row, int column)> cellText;

    static constexpr std::string_view TypeName = "TListView";
    std::string_view ClassName() const override { return TypeName; }
    void ApplyLayout(const LayoutContext& layout) override;
    LRESULT OnNotify(const NMHDR& header) override;

    void SetColumns(std::vector<Column> columns);
    void SetRowCount(int rows);

protected:
    const wchar_t* WindowClass() const override;
    DWORD WindowStyle() const override;

private:
    std::vector<Column> columns_;
    std::wstring cellBuffer_;  // holds the text handed to the control until the next request
};

// The system's folder browser.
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
    const std::wstring& Title() const { return title_; }

private:
    static int CALLBACK BrowseCallback(HWND dialog, UINT message, LPARAM lParam, LPARAM data);

    std::wstring title_ = L"Select Directory";
    std::wstring fileName_;
    std::wstring preselect_;
};

// A new component of a class the form description may name; null for a class
// that is not registered.
std::unique_ptr<TComponent> CreateComponent(std::string_view className);

}  // namespace ostrevel::app
