#include "components.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "dpi.h"
#include "folder_picker.h"
#include "list_view.h"
#include "model/folder_selection.h"
#include "platform/path_string.h"
#include "status_label.h"

namespace ostrevel::app {

void TComponent::SetProperty(const Property& property, const MethodResolver& /*methods*/) {
    UnknownProperty(property);
}

void TComponent::UnknownProperty(const Property& property) const {
    throw FormDescriptionError(property.line, std::string(ClassName()) + " has no property " +
                                                  property.name + " (" + Name + ")");
}

namespace {

template <typename T>
const T& ValueAs(const TComponent& component, const Property& property, const char* expected) {
    const T* value = std::get_if<T>(&property.value);
    if (value == nullptr) {
        throw FormDescriptionError(property.line, component.Name + "." + property.name +
                                                      " must be " + expected + ", not " +
                                                      DescribeValueType(property.value));
    }
    return *value;
}

}  // namespace

std::int32_t TComponent::IntegerOf(const Property& property) const {
    return ValueAs<std::int32_t>(*this, property, "an integer");
}

bool TComponent::BooleanOf(const Property& property) const {
    return ValueAs<bool>(*this, property, "true or false");
}

std::wstring TComponent::TextOf(const Property& property) const {
    return FromUtf8(ValueAs<std::string>(*this, property, "a string"));
}

std::string TComponent::IdentifierOf(const Property& property) const {
    return ValueAs<Identifier>(*this, property, "an identifier").name;
}

std::vector<std::string> TComponent::IdentifierSetOf(const Property& property) const {
    return ValueAs<IdentifierSet>(*this, property, "a set").names;
}

void TControl::SetProperty(const Property& property, const MethodResolver& methods) {
    const std::string& name = property.name;
    if (name == "Left") {
        left_ = IntegerOf(property);
    } else if (name == "Top") {
        top_ = IntegerOf(property);
    } else if (name == "Width") {
        width_ = IntegerOf(property);
    } else if (name == "Height") {
        height_ = IntegerOf(property);
    } else if (name == "Caption") {
        caption_ = TextOf(property);
    } else if (name == "Visible") {
        visible_ = BooleanOf(property);
    } else if (name == "TabOrder") {
        tabOrder_ = IntegerOf(property);
    } else if (name == "Anchors") {
        anchors_ = Anchors{false, false, false, false};
        for (const std::string& anchor : IdentifierSetOf(property)) {
            bool* edge = anchor == "akLeft"     ? &anchors_.left
                         : anchor == "akTop"    ? &anchors_.top
                         : anchor == "akRight"  ? &anchors_.right
                         : anchor == "akBottom" ? &anchors_.bottom
                                                : nullptr;
            if (edge == nullptr) {
                throw FormDescriptionError(property.line, "unknown anchor " + anchor);
            }
            *edge = true;
        }
    } else {
        TComponent::SetProperty(property, methods);
    }
}

void TControl::CreateHandle(HWND parent, int id) {
    DWORD style = WS_CHILD | WindowStyle();
    if (visible_) {
        style |= WS_VISIBLE;
    }
    handle_ = ::CreateWindowExW(0, WindowClass(), WindowTextFor(caption_).c_str(), style, 0, 0, 0,
                                0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                ::GetModuleHandleW(nullptr), nullptr);
    if (handle_ == nullptr) {
        throw std::runtime_error("The window of " + Name + " cannot be created (error " +
                                 std::to_string(::GetLastError()) + ")");
    }
}

namespace {

// One axis of a control: where it starts and how long it is, given the edges
// it is anchored to. Anchored to neither, it keeps its share of the middle.
std::pair<int, int> AnchoredSpan(int start, int length, int designedClient, int client, UINT dpi,
                                 bool nearEdge, bool farEdge) {
    const int scaledLength = Scale(length, dpi);
    const int farGap = Scale(designedClient - start - length, dpi);
    if (nearEdge && farEdge) {
        return {Scale(start, dpi), std::max(0, client - farGap - Scale(start, dpi))};
    }
    if (farEdge) {
        return {client - farGap - scaledLength, scaledLength};
    }
    return {Scale(start, dpi), scaledLength};
}

}  // namespace

RECT TControl::ScaledBounds(const LayoutContext& layout) const {
    const auto [left, width] =
        AnchoredSpan(left_, width_, layout.designedClientWidth, layout.clientWidth, layout.dpi,
                     anchors_.left, anchors_.right);
    const auto [top, height] =
        AnchoredSpan(top_, height_, layout.designedClientHeight, layout.clientHeight, layout.dpi,
                     anchors_.top, anchors_.bottom);
    return {left, top, left + width, top + height};
}

void TControl::ApplyLayout(const LayoutContext& layout) {
    layout_ = layout;
    const RECT bounds = ScaledBounds(layout);
    ::SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(layout.font), FALSE);
    ::SetWindowPos(handle_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                   bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(handle_, nullptr, TRUE);
}

void TControl::SetCaption(std::wstring caption) {
    caption_ = std::move(caption);
    if (handle_ != nullptr) {
        ::SetWindowTextW(handle_, WindowTextFor(caption_).c_str());
    }
}

void TControl::SetVisible(bool visible) {
    visible_ = visible;
    if (handle_ != nullptr) {
        ::ShowWindow(handle_, visible ? SW_SHOWNA : SW_HIDE);
    }
}

void TControl::SetEnabled(bool enabled) {
    if (handle_ != nullptr) {
        ::EnableWindow(handle_, enabled ? TRUE : FALSE);
    }
}

void TButton::SetProperty(const Property& property, const MethodResolver& methods) {
    if (property.name == "OnClick") {
        IdentifierOf(property);
        OnClick = methods(property);
    } else {
        TControl::SetProperty(property, methods);
    }
}

DWORD TButton::WindowStyle() const {
    return static_cast<DWORD>(BS_PUSHBUTTON) |
           (tabOrder_ >= 0 ? static_cast<DWORD>(WS_TABSTOP) : 0u);
}

void TButton::Click() {
    if (OnClick) {
        OnClick(*this);
    }
}

bool TCheckBox::Checked() const {
    return ::SendMessageW(handle_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TCheckBox::SetChecked(bool checked) {
    ::SendMessageW(handle_, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

DWORD TCheckBox::WindowStyle() const {
    return static_cast<DWORD>(BS_AUTOCHECKBOX) |
           (tabOrder_ >= 0 ? static_cast<DWORD>(WS_TABSTOP) : 0u);
}

// SS_NOPREFIX: paths and counts may hold '&'.
DWORD TLabel::WindowStyle() const {
    return SS_LEFT | SS_NOPREFIX;
}

void TSelectDirectoryDialog::SetProperty(const Property& property, const MethodResolver& methods) {
    if (property.name == "Title") {
        title_ = TextOf(property);
    } else {
        TComponent::SetProperty(property, methods);
    }
}

bool TSelectDirectoryDialog::Execute(HWND owner) {
    const std::optional<std::wstring> chosen = PickFolder(
        owner, title_, fileName_.empty() ? std::wstring() : WithoutTrailingBackslash(fileName_));
    if (!chosen) {
        return false;
    }
    fileName_ = *chosen;
    return true;
}

void TLinkLabel::SetProperty(const Property& property, const MethodResolver& methods) {
    if (property.name == "OnClick") {
        IdentifierOf(property);
        OnClick = methods(property);
    } else {
        TControl::SetProperty(property, methods);
    }
}

const wchar_t* TLinkLabel::WindowClass() const {
    return WC_LINK;
}

DWORD TLinkLabel::WindowStyle() const {
    return tabOrder_ >= 0 ? static_cast<DWORD>(WS_TABSTOP) : 0u;
}

// The control takes its link from markup; the caption is the link's text.
std::wstring TLinkLabel::WindowTextFor(const std::wstring& caption) const {
    return L"<a>" + caption + L"</a>";
}

LRESULT TLinkLabel::OnNotify(const NMHDR& header) {
    if (header.code == NM_CLICK || header.code == NM_RETURN) {
        Click();
    }
    return 0;
}

void TLinkLabel::Click() {
    if (OnClick) {
        OnClick(*this);
    }
}

std::unique_ptr<TComponent> CreateComponent(std::string_view className) {
    if (className == "TButton") {
        return std::make_unique<TButton>();
    }
    if (className == "TCheckBox") {
        return std::make_unique<TCheckBox>();
    }
    if (className == "TLabel") {
        return std::make_unique<TLabel>();
    }
    if (className == "TStatusLabel") {
        return std::make_unique<TStatusLabel>();
    }
    if (className == "TLinkLabel") {
        return std::make_unique<TLinkLabel>();
    }
    if (className == "TListView") {
        return std::make_unique<TListView>();
    }
    if (className == "TSelectDirectoryDialog") {
        return std::make_unique<TSelectDirectoryDialog>();
    }
    return nullptr;
}

}  // namespace ostrevel::app
