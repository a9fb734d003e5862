#include "components.h"

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "dpi.h"
#include "model/folder_selection.h"
#include "model/status_layout.h"
#include "platform/path_string.h"

namespace ostrevel::app {
namespace {

// Long enough for any path the shell can hand back.
constexpr DWORD MaxShellPath = 32768;

struct PidlDeleter {
    void operator()(ITEMIDLIST* pidl) const { ::CoTaskMemFree(pidl); }
};

}  // namespace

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

RECT TControl::ScaledBounds(const LayoutContext& layout) const {
    const int left = Scale(left_, layout.dpi);
    const int top = Scale(top_, layout.dpi);
    return {left, top, left + Scale(width_, layout.dpi), top + Scale(height_, layout.dpi)};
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
        CaptionChanged();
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

void TLabel::SetProperty(const Property& property, const MethodResolver& methods) {
    if (property.name == "AutoSize") {
        autoSize_ = BooleanOf(property);
    } else if (property.name == "ParentColor") {
        // The label is drawn in the form's colour either way: the form and the
        // static control both use the dialog face colour.
        BooleanOf(property);
    } else {
        TControl::SetProperty(property, methods);
    }
}

// SS_NOTIFY: without it a static control is transparent to the mouse and its
// tooltip would never see the pointer. SS_NOPREFIX: paths may hold '&'. SS_LEFT
// wraps at word breaks, as the layout measures with DrawText.
DWORD TLabel::WindowStyle() const {
    return SS_LEFT | SS_NOPREFIX | SS_NOTIFY;
}

namespace {

// The form's margin around the label, and below its second line.
constexpr int LabelMargin = 16;
constexpr int LabelBottomMargin = 4;
constexpr UINT LabelTextFormat = DT_LEFT | DT_NOPREFIX | DT_EXPANDTABS;

}  // namespace

void TLabel::ApplyLayout(const LayoutContext& layout) {
    if (!autoSize_) {
        TControl::ApplyLayout(layout);
        ::SetWindowTextW(handle_, caption_.c_str());
        return;
    }
    layout_ = layout;
    ::SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(layout.font), FALSE);
    const RECT designed = ScaledBounds(layout);

    const WindowDc dc(handle_);
    const SelectedObject font(dc.Get(), layout.font != nullptr ? static_cast<HGDIOBJ>(layout.font)
                                                               : ::GetStockObject(SYSTEM_FONT));
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc.Get(), &metrics);
    const int lineHeight = metrics.tmHeight;
    const auto widthOf = [&](const std::wstring& text) {
        RECT rect{0, 0, 0, 0};
        ::DrawTextW(dc.Get(), text.c_str(), static_cast<int>(text.size()), &rect,
                    LabelTextFormat | DT_SINGLELINE | DT_CALCRECT);
        return static_cast<int>(rect.right);
    };
    const auto linesOf = [&](const std::wstring& text, int width) {
        RECT rect{0, 0, width, 0};
        ::DrawTextW(dc.Get(), text.c_str(), static_cast<int>(text.size()), &rect,
                    LabelTextFormat | DT_WORDBREAK | DT_CALCRECT);
        // A word wider than the line makes the rectangle wider, not taller.
        return rect.right > width ? INT_MAX / 2 : (rect.bottom + lineHeight - 1) / lineHeight;
    };
    std::vector<std::wstring> texts{caption_};
    texts.insert(texts.end(), shorter_.begin(), shorter_.end());
    const StatusArea area{static_cast<int>(designed.left),
                          static_cast<int>(designed.top),
                          Scale(LabelMargin, layout.dpi),
                          layout.clientWidth - Scale(LabelMargin + reservedRight_, layout.dpi),
                          layout.clientHeight - Scale(LabelBottomMargin, layout.dpi),
                          lineHeight};
    const StatusPlacement placed = PlaceStatus(texts, area, widthOf, linesOf);
    if (ShownText() != placed.text) {
        ::SetWindowTextW(handle_, placed.text.c_str());
    }
    ::SetWindowPos(handle_, nullptr, placed.left, placed.top, placed.width,
                   placed.lines * lineHeight, SWP_NOZORDER | SWP_NOACTIVATE);
    // The form's background behind the old, longer text has to be repainted too.
    ::InvalidateRect(::GetParent(handle_), nullptr, TRUE);
}

void TLabel::CaptionChanged() {
    ApplyLayout(layout_);
}

void TLabel::SetCaption(std::wstring caption, std::vector<std::wstring> shorter) {
    shorter_ = std::move(shorter);
    TControl::SetCaption(std::move(caption));
}

std::wstring TLabel::ShownText() const {
    if (handle_ == nullptr) {
        return caption_;
    }
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(handle_)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(handle_, text.data(), static_cast<int>(text.size()))));
    return text;
}

void TLabel::SetReservedRight(int designPixels) {
    reservedRight_ = designPixels;
    if (handle_ != nullptr) {
        ApplyLayout(layout_);
    }
}

void TLabel::SetHint(const std::wstring& hint) {
    hint_ = hint;
    if (handle_ == nullptr) {
        return;
    }
    const HWND parent = ::GetParent(handle_);
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = parent;
    tool.uId = reinterpret_cast<UINT_PTR>(handle_);
    tool.lpszText = const_cast<wchar_t*>(hint_.c_str());
    if (hintWindow_ == nullptr) {
        if (hint_.empty()) {
            return;
        }
        hintWindow_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                        WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent,
                                        nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (hintWindow_ == nullptr) {
            return;
        }
        // A width limit turns on line breaks; the list needs time to be read.
        ::SendMessageW(hintWindow_, TTM_SETMAXTIPWIDTH, 0, Scale(600, layout_.dpi));
        ::SendMessageW(hintWindow_, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(30000, 0));
        ::SendMessageW(hintWindow_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    } else {
        ::SendMessageW(hintWindow_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    ::SendMessageW(hintWindow_, TTM_ACTIVATE, hint_.empty() ? FALSE : TRUE, 0);
}

void TSelectDirectoryDialog::SetProperty(const Property& property, const MethodResolver& methods) {
    if (property.name == "Title") {
        title_ = TextOf(property);
    } else {
        TComponent::SetProperty(property, methods);
    }
}

int CALLBACK TSelectDirectoryDialog::BrowseCallback(HWND dialog, UINT message, LPARAM /*lParam*/,
                                                    LPARAM data) {
    const auto* self = reinterpret_cast<const TSelectDirectoryDialog*>(data);
    if (message == BFFM_INITIALIZED && !self->preselect_.empty()) {
        ::SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE,
                       reinterpret_cast<LPARAM>(self->preselect_.c_str()));
    }
    return 0;
}

bool TSelectDirectoryDialog::Execute(HWND owner) {
    preselect_ = fileName_.empty() ? std::wstring() : WithoutTrailingBackslash(fileName_);
    BROWSEINFOW info{};
    info.hwndOwner = owner;
    info.pidlRoot = nullptr;
    info.lpszTitle = title_.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_EDITBOX;
    info.lpfn = &TSelectDirectoryDialog::BrowseCallback;
    info.lParam = reinterpret_cast<LPARAM>(this);
    const std::unique_ptr<ITEMIDLIST, PidlDeleter> chosen(::SHBrowseForFolderW(&info));
    if (!chosen) {
        return false;
    }
    std::vector<wchar_t> path(MaxShellPath);
    if (!::SHGetPathFromIDListEx(chosen.get(), path.data(), MaxShellPath, GPFIDL_DEFAULT)) {
        // A virtual folder with no file-system path: treated like a cancel.
        return false;
    }
    fileName_ = path.data();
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

const wchar_t* TListView::WindowClass() const {
    return WC_LISTVIEWW;
}

DWORD TListView::WindowStyle() const {
    return static_cast<DWORD>(LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_SINGLESEL |
                              WS_BORDER) |
           (tabOrder_ >= 0 ? static_cast<DWORD>(WS_TABSTOP) : 0u);
}

void TListView::SetColumns(std::vector<Column> columns) {
    columns_ = std::move(columns);
    ListView_SetExtendedListViewStyle(handle_, LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = columns_[i].title.data();
        column.cx = Scale(columns_[i].width, layout_.dpi);
        column.iSubItem = static_cast<int>(i);
        ::SendMessageW(handle_, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
}

void TListView::SetRowCount(int rows) {
    ::SendMessageW(handle_, LVM_SETITEMCOUNT, static_cast<WPARAM>(rows), 0);
    // The first row takes the focus mark, so arrow keys start from the top.
    if (rows > 0) {
        ListView_SetItemState(handle_, 0, LVIS_FOCUSED | LVIS_SELECTED,
                              LVIS_FOCUSED | LVIS_SELECTED);
    }
    ::InvalidateRect(handle_, nullptr, TRUE);
}

void TListView::ApplyLayout(const LayoutContext& layout) {
    TControl::ApplyLayout(layout);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        ListView_SetColumnWidth(handle_, static_cast<int>(i), Scale(columns_[i].width, layout.dpi));
    }
}

LRESULT TListView::OnNotify(const NMHDR& header) {
    if (header.code != LVN_GETDISPINFOW || !cellText) {
        return 0;
    }
    auto& item = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header)).item;
    if ((item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr && item.cchTextMax > 0) {
        cellBuffer_ = cellText(item.iItem, item.iSubItem);
        const std::size_t length =
            std::min(cellBuffer_.size(), static_cast<std::size_t>(item.cchTextMax - 1));
        std::copy_n(cellBuffer_.c_str(), length, item.pszText);
        item.pszText[length] = L'\0';
    }
    return 0;
}

std::unique_ptr<TComponent> CreateComponent(std::string_view className) {
    if (className == "TButton") {
        return std::make_unique<TButton>();
    }
    if (className == "TLabel") {
        return std::make_unique<TLabel>();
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
