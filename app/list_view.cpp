#include "list_view.h"

#include <commctrl.h>

#include <algorithm>

#include "dpi.h"
#include "handles.h"
#include "model/text_elision.h"

namespace ostrevel::app {
namespace {

// Space a list view leaves around a cell's text, in design pixels.
constexpr int CellPadding = 14;
constexpr UINT_PTR SubclassId = 1;

}  // namespace

const wchar_t* TListView::WindowClass() const {
    return WC_LISTVIEWW;
}

DWORD TListView::WindowStyle() const {
    return static_cast<DWORD>(LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS | WS_BORDER) |
           (tabOrder_ >= 0 ? static_cast<DWORD>(WS_TABSTOP) : 0u);
}

bool TListView::Sends(HWND window) const {
    return window == handle_ || (handle_ != nullptr && window == ListView_GetHeader(handle_));
}

void TListView::SetColumns(std::vector<Column> columns) {
    columns_ = std::move(columns);
    // No label tips: the cell under the pointer shows its whole text in a
    // tooltip of our own, which also knows the texts shortened in the middle.
    ListView_SetExtendedListViewStyle(handle_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    settingWidths_ = true;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = columns_[i].title.data();
        column.cx = WidthToShow(columns_[i].title);
        column.iSubItem = static_cast<int>(i);
        ::SendMessageW(handle_, LVM_INSERTCOLUMNW, i, reinterpret_cast<LPARAM>(&column));
    }
    settingWidths_ = false;
    ::SetWindowSubclass(handle_, &TListView::Subclass, SubclassId,
                        reinterpret_cast<DWORD_PTR>(this));
    const HWND form = ::GetParent(handle_);
    hintWindow_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                    WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                    CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, form, nullptr,
                                    ::GetModuleHandleW(nullptr), nullptr);
    if (hintWindow_ != nullptr) {
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = form;
        tool.uId = reinterpret_cast<UINT_PTR>(handle_);
        tool.lpszText = hint_.data();
        ::SendMessageW(hintWindow_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        ::SendMessageW(hintWindow_, TTM_ACTIVATE, FALSE, 0);
    }
}

void TListView::SetRowCount(int rows) {
    settingRows_ = true;
    ::SendMessageW(handle_, LVM_SETITEMCOUNT, static_cast<WPARAM>(rows), LVSICF_NOSCROLL);
    settingRows_ = false;
    ::InvalidateRect(handle_, nullptr, TRUE);
    hintRow_ = -1;
    ShowEmptyText();
}

void TListView::SetEmptyText(const std::wstring& text) {
    if (text == emptyText_) {
        return;
    }
    emptyText_ = text;
    if (emptyLabel_ != nullptr) {
        ::SetWindowTextW(emptyLabel_, emptyText_.c_str());
    }
    ShowEmptyText();
}

// Below the header, across the list, with the list's font.
void TListView::ShowEmptyText() {
    if (handle_ == nullptr) {
        return;
    }
    const bool shown = !emptyText_.empty() && RowCount() == 0;
    if (emptyLabel_ == nullptr) {
        if (!shown) {
            return;
        }
        emptyLabel_ =
            ::CreateWindowExW(0, L"STATIC", emptyText_.c_str(), WS_CHILD | SS_CENTER | SS_NOPREFIX,
                              0, 0, 0, 0, handle_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (emptyLabel_ == nullptr) {
            return;
        }
    }
    RECT client{};
    ::GetClientRect(handle_, &client);
    RECT header{};
    ::GetWindowRect(ListView_GetHeader(handle_), &header);
    const int margin = Scale(12, layout_.dpi);
    const auto font = static_cast<WPARAM>(::SendMessageW(handle_, WM_GETFONT, 0, 0));
    ::SendMessageW(emptyLabel_, WM_SETFONT, font, FALSE);
    ::SetWindowPos(emptyLabel_, HWND_TOP, margin, (header.bottom - header.top) + margin,
                   std::max(0, static_cast<int>(client.right) - 2 * margin), Scale(40, layout_.dpi),
                   SWP_NOACTIVATE);
    ::ShowWindow(emptyLabel_, shown ? SW_SHOWNA : SW_HIDE);
}

int TListView::RowCount() const {
    return static_cast<int>(::SendMessageW(handle_, LVM_GETITEMCOUNT, 0, 0));
}

void TListView::SetColumnWidths(const std::vector<int>& widths) {
    settingWidths_ = true;
    bool changed = false;
    for (std::size_t i = 0; i < widths.size() && i < columns_.size(); ++i) {
        if (ColumnWidth(static_cast<int>(i)) != widths[i]) {
            ListView_SetColumnWidth(handle_, static_cast<int>(i), widths[i]);
            changed = true;
        }
    }
    settingWidths_ = false;
    if (changed) {
        RedrawShortenedTexts();
    }
}

// The list repaints only the strip a width change uncovers and moves the rest
// as it was drawn; texts shortened for the old width would stay, half of one
// and half of the other. Every row is drawn again for the new width.
void TListView::RedrawShortenedTexts() {
    for (const Column& column : columns_) {
        if (column.elideMiddle) {
            ::InvalidateRect(handle_, nullptr, FALSE);
            return;
        }
    }
}

int TListView::ColumnWidth(int column) const {
    return ListView_GetColumnWidth(handle_, column);
}

int TListView::WidthToShow(const std::wstring& text) const {
    const auto width = static_cast<int>(
        ::SendMessageW(handle_, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str())));
    return width + Scale(CellPadding, layout_.dpi);
}

int TListView::AvailableWidth() const {
    RECT client{};
    ::GetClientRect(handle_, &client);
    return client.right;
}

void TListView::SetSortArrow(int column, bool ascending) {
    const HWND header = ListView_GetHeader(handle_);
    for (int i = 0; i < static_cast<int>(columns_.size()); ++i) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        Header_GetItem(header, i, &item);
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (i == column) {
            item.fmt |= ascending ? HDF_SORTUP : HDF_SORTDOWN;
        }
        Header_SetItem(header, i, &item);
    }
}

std::vector<int> TListView::SelectedRows() const {
    std::vector<int> rows;
    for (int row = ListView_GetNextItem(handle_, -1, LVNI_SELECTED); row >= 0;
         row = ListView_GetNextItem(handle_, row, LVNI_SELECTED)) {
        rows.push_back(row);
    }
    return rows;
}

int TListView::FocusedRow() const {
    return ListView_GetNextItem(handle_, -1, LVNI_FOCUSED);
}

void TListView::Select(const std::vector<int>& rows, int focused, bool show) {
    settingRows_ = true;
    ListView_SetItemState(handle_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    for (const int row : rows) {
        ListView_SetItemState(handle_, row, LVIS_SELECTED, LVIS_SELECTED);
    }
    if (focused >= 0) {
        ListView_SetItemState(handle_, focused, LVIS_FOCUSED, LVIS_FOCUSED);
        ListView_SetSelectionMark(handle_, focused);
        if (show) {
            ListView_EnsureVisible(handle_, focused, FALSE);
        }
    }
    settingRows_ = false;
}

int TListView::TopRow() const {
    return ListView_GetTopIndex(handle_);
}

void TListView::SelectAll() {
    ListView_SetItemState(handle_, -1, LVIS_SELECTED, LVIS_SELECTED);
}

RECT TListView::RowOnScreen(int row) const {
    RECT rect{};
    if (row < 0 || !ListView_GetItemRect(handle_, row, &rect, LVIR_BOUNDS)) {
        return {};
    }
    ::MapWindowPoints(handle_, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void TListView::ApplyLayout(const LayoutContext& layout) {
    TControl::ApplyLayout(layout);
    ShowEmptyText();
    if (hintWindow_ != nullptr) {
        ::SendMessageW(hintWindow_, WM_SETFONT, reinterpret_cast<WPARAM>(layout.font), FALSE);
        ::SendMessageW(hintWindow_, TTM_SETMAXTIPWIDTH, 0, Scale(800, layout.dpi));
    }
}

// While the list paints, a column of paths gets them shortened in the middle
// to its width; read at any other time (by a screen reader, say), a cell
// gives its whole text.
std::wstring TListView::ShownText(int row, int column, std::wstring text) const {
    if (!painting_ || column < 0 || column >= static_cast<int>(columns_.size()) ||
        !columns_[static_cast<std::size_t>(column)].elideMiddle) {
        return text;
    }
    const WindowDc dc(handle_);
    const auto font = reinterpret_cast<HFONT>(::SendMessageW(handle_, WM_GETFONT, 0, 0));
    const SelectedObject selected(dc.Get(), font);
    const auto widthOf = [&](const std::wstring& candidate) {
        SIZE size{};
        ::GetTextExtentPoint32W(dc.Get(), candidate.c_str(), static_cast<int>(candidate.size()),
                                &size);
        return static_cast<int>(size.cx);
    };
    const int width = ColumnWidth(column) - Scale(CellPadding, layout_.dpi);
    const std::size_t archive = archiveLength ? archiveLength(row) : 0;
    return ElideArchiveEntry(text, archive, width, widthOf);
}

LRESULT TListView::OnNotify(const NMHDR& header) {
    switch (header.code) {
        case LVN_GETDISPINFOW: {
            auto& item =
                const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header)).item;
            if (cellText && (item.mask & LVIF_TEXT) != 0 && item.pszText != nullptr &&
                item.cchTextMax > 0) {
                cellBuffer_ =
                    ShownText(item.iItem, item.iSubItem, cellText(item.iItem, item.iSubItem));
                const std::size_t length =
                    std::min(cellBuffer_.size(), static_cast<std::size_t>(item.cchTextMax - 1));
                std::copy_n(cellBuffer_.c_str(), length, item.pszText);
                item.pszText[length] = L'\0';
            }
            return 0;
        }
        case NM_CUSTOMDRAW: {
            const auto& draw = reinterpret_cast<const NMLVCUSTOMDRAW&>(header);
            if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) {
                painting_ = true;
                return CDRF_NOTIFYPOSTPAINT;
            }
            if (draw.nmcd.dwDrawStage == CDDS_POSTPAINT) {
                painting_ = false;
            }
            return CDRF_DODEFAULT;
        }
        case LVN_COLUMNCLICK:
            if (onColumnClick) {
                onColumnClick(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
            }
            return 0;
        case LVN_KEYDOWN:
            OnKeyDown(reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey);
            return 0;
        case LVN_ITEMCHANGED: {
            const auto& changed = reinterpret_cast<const NMLISTVIEW&>(header);
            constexpr UINT Marks = LVIS_SELECTED | LVIS_FOCUSED;
            if ((changed.uChanged & LVIF_STATE) != 0 &&
                ((changed.uOldState ^ changed.uNewState) & Marks) != 0) {
                OnSelectionChanged();
            }
            return 0;
        }
        case LVN_ODSTATECHANGED:
            OnSelectionChanged();
            return 0;
        case NM_DBLCLK: {
            const int row = reinterpret_cast<const NMITEMACTIVATE&>(header).iItem;
            if (row >= 0 && onActivate) {
                onActivate(row);
            }
            return 0;
        }
        case NM_RETURN:
            if (FocusedRow() >= 0 && onActivate) {
                onActivate(FocusedRow());
            }
            return 0;
        default:
            return 0;
    }
}

void TListView::OnSelectionChanged() {
    if (!settingRows_ && onSelectionChanged) {
        onSelectionChanged();
    }
}

void TListView::OnKeyDown(WORD key) {
    if (::GetKeyState(VK_CONTROL) >= 0) {
        return;
    }
    if (key == 'A') {
        SelectAll();
    } else if (key == 'C' && onCopy) {
        onCopy();
    }
}

// The tooltip follows the pointer from cell to cell with the cell's whole text.
void TListView::OnMouseMove(POINT point) {
    if (hintWindow_ == nullptr || !cellText) {
        return;
    }
    LVHITTESTINFO hit{};
    hit.pt = point;
    ListView_SubItemHitTest(handle_, &hit);
    if (hit.iItem == hintRow_ && hit.iSubItem == hintColumn_) {
        return;
    }
    hintRow_ = hit.iItem;
    hintColumn_ = hit.iSubItem;
    hint_ = hit.iItem >= 0 ? cellText(hit.iItem, hit.iSubItem) : std::wstring();
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = ::GetParent(handle_);
    tool.uId = reinterpret_cast<UINT_PTR>(handle_);
    tool.lpszText = hint_.data();
    ::SendMessageW(hintWindow_, TTM_POP, 0, 0);
    ::SendMessageW(hintWindow_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    ::SendMessageW(hintWindow_, TTM_ACTIVATE, hint_.empty() ? FALSE : TRUE, 0);
}

LRESULT CALLBACK TListView::Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR /*id*/, DWORD_PTR data) {
    auto* self = reinterpret_cast<TListView*>(data);
    if (message == WM_CTLCOLORSTATIC && reinterpret_cast<HWND>(lParam) == self->emptyLabel_) {
        // On the list's own background, in the grey of a hint.
        const auto dc = reinterpret_cast<HDC>(wParam);
        ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
        ::SetTextColor(dc, ::GetSysColor(COLOR_GRAYTEXT));
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
    }
    if (message == WM_MOUSEMOVE) {
        self->OnMouseMove({static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
    } else if (message == WM_NOTIFY) {
        // The header tells the list of a width changed, by the user or not;
        // caught here, on its way, whether or not the list passes it on.
        const auto& changed = *reinterpret_cast<const NMHEADERW*>(lParam);
        if ((changed.hdr.code == HDN_ITEMCHANGEDW || changed.hdr.code == HDN_ITEMCHANGEDA) &&
            changed.pitem != nullptr && (changed.pitem->mask & HDI_WIDTH) != 0 &&
            !self->settingWidths_) {
            const LRESULT result = ::DefSubclassProc(window, message, wParam, lParam);
            self->RedrawShortenedTexts();
            if (self->onColumnResized) {
                self->onColumnResized(changed.iItem, changed.pitem->cxy);
            }
            return result;
        }
    } else if (message == WM_NCDESTROY) {
        ::RemoveWindowSubclass(window, &TListView::Subclass, SubclassId);
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace ostrevel::app
