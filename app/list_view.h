#pragma once

#include <functional>
#include <string>
#include <vector>

#include "components.h"

namespace ostrevel::app {

// A list view in report style whose rows the form supplies on demand, so
// that a list of a hundred thousand rows costs nothing to show. Several rows
// can be selected; a column may show its texts shortened in the middle, and
// hovering over a cell shows its text in full. Empty, it may say why.
class TListView : public TControl {
public:
    struct Column {
        std::wstring title;
        bool elideMiddle = false;  // paths: the file name stays visible
    };
    // The text of a cell; asked for as the rows are drawn or read.
    std::function<std::wstring(int row, int column)> cellText;
    // For a column of paths: how many characters at the start of a row's path
    // name the archive holding its texture, whose name is never shortened
    // away; 0 for a file on disk.
    std::function<std::size_t(int row)> archiveLength;
    // The user clicked a column's header.
    std::function<void(int column)> onColumnClick;
    // The user changed a column's width (physical pixels).
    std::function<void(int column, int width)> onColumnResized;
    // Enter, or a double click, on a row.
    std::function<void(int row)> onActivate;
    // Ctrl+C.
    std::function<void()> onCopy;
    // The user changed which rows are selected or which has the focus mark.
    std::function<void()> onSelectionChanged;

    static constexpr std::string_view TypeName = "TListView";
    std::string_view ClassName() const override { return TypeName; }
    void ApplyLayout(const LayoutContext& layout) override;
    LRESULT OnNotify(const NMHDR& header) override;
    bool Sends(HWND window) const override;

    void SetColumns(std::vector<Column> columns);
    // The rows are all new: the selection is cleared and the list redrawn.
    void SetRowCount(int rows);
    // What the list says while it has no rows, in its middle; empty: nothing.
    void SetEmptyText(const std::wstring& text);
    int RowCount() const;
    void SetColumnWidths(const std::vector<int>& widths);
    int ColumnWidth(int column) const;
    // The width a column needs to show `text` whole, padding included.
    int WidthToShow(const std::wstring& text) const;
    // The width the columns can share without a horizontal scroll bar.
    int AvailableWidth() const;
    void SetSortArrow(int column, bool ascending);
    std::vector<int> SelectedRows() const;
    int FocusedRow() const;
    // Selects the rows and gives `focused` the focus mark, scrolled into
    // view when `show`.
    void Select(const std::vector<int>& rows, int focused, bool show);
    // The first row in view.
    int TopRow() const;
    void SelectAll();
    // Where a row is, in screen coordinates; empty when none.
    RECT RowOnScreen(int row) const;

protected:
    const wchar_t* WindowClass() const override;
    DWORD WindowStyle() const override;

private:
    static LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR id, DWORD_PTR data);
    void OnMouseMove(POINT point);
    void OnKeyDown(WORD key);
    void OnSelectionChanged();
    void RedrawShortenedTexts();
    void ShowEmptyText();
    std::wstring ShownText(int row, int column, std::wstring text) const;

    std::vector<Column> columns_;
    std::wstring cellBuffer_;  // holds the text handed to the control until the next request
    bool painting_ = false;    // texts asked for now are drawn, not read
    bool settingWidths_ = false;
    bool settingRows_ = false;  // changes of the selection are ours, not the user's
    HWND hintWindow_ = nullptr;
    // A static child of the list: screen readers read it, and it is drawn
    // over the list's empty space.
    HWND emptyLabel_ = nullptr;
    std::wstring emptyText_;
    std::wstring hint_;
    int hintRow_ = -1;
    int hintColumn_ = -1;
};

}  // namespace ostrevel::app
