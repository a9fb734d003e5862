#include <windows.h>

#include <commctrl.h>

#include <algorithm>

#include "held_file_system.h"
#include "main_window_fixture.h"
#include "platform/win32/unique_handle.h"
#include "results_form.h"
#include "results_list.h"
#include "settings.h"
#include "support/file_holds.h"
#include "vpk/vpk_test_writer.h"
#include "vtf/vtf_test_writer.h"

namespace ostrevel::test {
namespace {

// A format number no engine branch defines: skipped.
Bytes UndefinedFormatVtf() {
    TestVtf undefined;
    undefined.flags = 0;
    undefined.format = 72;
    return WriteTestVtf(undefined);
}

platform::UniqueFileHandle Hold(const std::wstring& path) {
    return platform::UniqueFileHandle(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr,
                                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The three columns fill the list's width exactly, so it needs no horizontal
// scroll bar.
void ExpectColumnsFill(HWND list) {
    int total = 0;
    for (int column = 0; column < 3; ++column) {
        total += ListView_GetColumnWidth(list, column);
    }
    RECT client{};
    ::GetClientRect(list, &client);
    EXPECT_EQ(total, client.right);
    EXPECT_FALSE(::GetWindowLongPtrW(list, GWL_STYLE) & WS_HSCROLL);
}

// What a window shows on the screen now, pixel by pixel.
std::vector<std::uint32_t> PixelsOf(HWND window) {
    const RECT client = ClientRectOf(window);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = client.right;
    info.bmiHeader.biHeight = -client.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HDC screen = ::GetDC(window);
    const HDC memory = ::CreateCompatibleDC(screen);
    const HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ previous = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, client.right, client.bottom, screen, 0, 0, SRCCOPY);
    ::GdiFlush();
    const auto* first = static_cast<const std::uint32_t*>(bits);
    std::vector<std::uint32_t> pixels(first, first + client.right * client.bottom);
    ::SelectObject(memory, previous);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(window, screen);
    return pixels;
}

class Results : public MainWindow {
protected:
    // A run that meets every kind: a file hexed, one skipped, a folder not
    // found, and a file that another program holds, which ends the run.
    void RunMixed() {
        holder_.Reset();
        tree_.WriteFile("a.vtf", VtfFile(5));
        tree_.WriteFile("undefined.vtf", UndefinedFormatVtf());
        tree_.WriteFile("m/locked.vtf", VtfFile(5));
        tree_.WriteFile("after.vtf", VtfFile(5));
        holder_ = Hold(tree_.PathOf("m/locked.vtf"));
        ASSERT_TRUE(holder_);
        targets_ = {tree_.PathOf("a.vtf"), tree_.PathOf("undefined.vtf"), tree_.PathOf("gone"),
                    tree_.PathOf("m/locked.vtf"), tree_.PathOf("after.vtf")};
        // What the first column calls them: a name that leads nowhere, and
        // does not end in .vtf, is taken for a folder.
        targetWords_ = {L"File", L"File", L"Folder", L"File", L"File"};
        Drop(targets_);
        ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
        RunUntilReportAnswered();
        ASSERT_EQ(Form().Label1->Caption(),
                  L"Stopped by an error - 1 files hexed, 1 skipped, 1 not found");
        OpenDetails();
    }

    HWND ProblemsOnlyBox() { return ChildOf(ResultsWindow(), L"Button", L"&Problems only"); }

    // The first row is selected, has the focus mark and is in view.
    void ExpectFirstRowChosen(const char* when) {
        const HWND list = ResultsList();
        EXPECT_EQ(SelectedRowsOf(list), std::vector<int>{0}) << when;
        EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_FOCUSED), 0) << when;
        EXPECT_EQ(ListView_GetTopIndex(list), 0) << when;
    }
    HWND Header() { return ListView_GetHeader(ResultsList()); }

    void ClickHeader(int column) {
        RECT item{};
        Header_GetItemRect(Header(), column, &item);
        const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
        ::SendMessageW(Header(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::SendMessageW(Header(), WM_LBUTTONUP, 0, at);
    }

    int SortArrowOf(int column) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        Header_GetItem(Header(), column, &item);
        return item.fmt & (HDF_SORTUP | HDF_SORTDOWN);
    }

    // Saves the record through the Save As dialog under `path`; `then` runs on
    // the dialog's thread once OK is pressed (for what comes up then).
    void SaveAs(const std::wstring& path, const std::function<void(HWND)>& then) {
        DialogDriver saveDriver(ResultsWindow(), [&](HWND dialog) {
            // The file name box: edt1 in the old style, cmb13 in the newer one.
            HWND name = ::GetDlgItem(dialog, 0x480);
            if (name == nullptr) {
                name = ::GetDlgItem(dialog, 0x47c);
            }
            ::SetWindowTextW(name, path.c_str());
            then(dialog);
        });
        ::SendMessageW(ChildOf(ResultsWindow(), L"Button", L"&Save As..."), BM_CLICK, 0, 0);
        EXPECT_TRUE(saveDriver.Found());
    }

    platform::UniqueFileHandle holder_;
    std::vector<std::wstring> targets_;
    std::vector<std::wstring> targetWords_;
};

TEST_F(Results, OpenOnTheProblemsWithTheirReasonsWhole) {
    RunMixed();
    const HWND list = ResultsList();
    EXPECT_EQ(::GetFocus(), list);
    EXPECT_EQ(WindowText(ChildOf(ResultsWindow(), L"Static")),
              L"Stopped by an error - 1 files hexed, 1 skipped, 1 not found");
    // Problems only, failed first, each with its reason.
    EXPECT_EQ(::SendMessageW(ProblemsOnlyBox(), BM_GETCHECK, 0, 0), BST_CHECKED);
    const std::vector<Row> problems = RowsOf(list);
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].what, L"Failed");
    EXPECT_EQ(problems[0].path, tree_.PathOf("m/locked.vtf"));
    EXPECT_TRUE(problems[0].reason.starts_with(L"Unable to open file: ")) << problems[0].reason;
    EXPECT_GT(problems[0].reason.size(), std::wstring(L"Unable to open file: ").size());
    EXPECT_EQ(problems[1].what, L"Not found");
    EXPECT_EQ(problems[1].path, tree_.PathOf("gone"));
    EXPECT_FALSE(problems[1].reason.empty());
    EXPECT_EQ(problems[2].what, L"Skipped");
    EXPECT_EQ(problems[2].path, tree_.PathOf("undefined.vtf"));
    EXPECT_NE(problems[2].reason.find(L"image format 72"), std::wstring::npos)
        << ToUtf8(problems[2].reason);

    // The columns fill the list and need no horizontal scroll bar; wide
    // enough, the Reason column shows every reason whole.
    RECT window{};
    ::GetWindowRect(ResultsWindow(), &window);
    ::SetWindowPos(ResultsWindow(), nullptr, 0, 0, window.right - window.left + 300,
                   window.bottom - window.top, SWP_NOMOVE | SWP_NOZORDER);
    ExpectColumnsFill(list);
    for (const Row& row : problems) {
        const auto needed = static_cast<int>(::SendMessageW(
            list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(row.reason.c_str())));
        EXPECT_LT(needed, ListView_GetColumnWidth(list, 2)) << ToUtf8(row.reason);
    }

    // All rows: the problems, the file hexed, then what the run was given.
    ::SendMessageW(ProblemsOnlyBox(), BM_CLICK, 0, 0);
    const std::vector<Row> rows = RowsOf(list);
    ASSERT_EQ(rows.size(), 4u + targets_.size());
    EXPECT_EQ(std::vector<Row>(rows.begin(), rows.begin() + 3), problems);
    EXPECT_EQ(rows[3], (Row{L"Hexed", tree_.PathOf("a.vtf"), L""}));
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        EXPECT_EQ(rows[4 + i], (Row{targetWords_[i], targets_[i], L""}));
    }
}

TEST_F(Results, SortByTheColumnWhoseHeaderIsClickedWithTheArrowShown) {
    RunMixed();
    ::SendMessageW(ProblemsOnlyBox(), BM_CLICK, 0, 0);
    EXPECT_EQ(SortArrowOf(0), HDF_SORTUP);
    const auto paths = [&] {
        std::vector<std::wstring> shown;
        for (const Row& row : RowsOf(ResultsList())) {
            shown.push_back(row.path);
        }
        return shown;
    };
    ClickHeader(1);
    std::vector<std::wstring> sorted = paths();
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    })) << ToUtf8(sorted.front());
    EXPECT_EQ(SortArrowOf(1), HDF_SORTUP);
    EXPECT_EQ(SortArrowOf(0), 0);
    ClickHeader(1);
    const std::vector<std::wstring> reversed = paths();
    EXPECT_EQ(SortArrowOf(1), HDF_SORTDOWN);
    std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(reversed, sorted);
}

TEST_F(Results, CopyTheSelectedRowsWithCtrlCAndTheWholeRecordWithCopy) {
    RunMixed();
    const HWND list = ResultsList();
    ::SetFocus(list);
    ClearClipboard(list);
    PressKey(list, 'C', true);
    const std::vector<Row> rows = RowsOf(list);
    EXPECT_EQ(ClipboardText(list), L"Failed\t" + rows[0].path + L"\t" + rows[0].reason + L"\r\n");

    PressKey(list, 'A', true);
    EXPECT_EQ(SelectedRowsOf(list).size(), rows.size());
    PressKey(list, 'C', true);
    std::wstring expected;
    for (const Row& row : rows) {
        expected += row.what + L"\t" + row.path + L"\t" + row.reason + L"\r\n";
    }
    EXPECT_EQ(ClipboardText(list), expected);

    // The button: the status, what the run was given, then every entry, problems first.
    ::SendMessageW(ChildOf(ResultsWindow(), L"Button", L"&Copy"), BM_CLICK, 0, 0);
    std::wstring record = L"Stopped by an error - 1 files hexed, 1 skipped, 1 not found\r\n";
    for (std::size_t i = 0; i < targets_.size(); ++i) {
        record += targetWords_[i] + L"\t" + targets_[i] + L"\r\n";
    }
    record += L"\r\n" + expected + L"Hexed\t" + tree_.PathOf("a.vtf") + L"\r\n";
    EXPECT_EQ(ClipboardText(list), record);
}

// The visible popup menus of this process.
std::vector<HWND> OpenMenus() {
    std::vector<HWND> menus;
    for (HWND window : WindowsOfThisProcess(L"#32768")) {
        if (::IsWindowVisible(window)) {
            menus.push_back(window);
        }
    }
    return menus;
}

// Opens the list's context menu by keyboard, reads its items and chooses
// "Copy path" by its access key.
std::vector<std::wstring> CopyPathsByMenu(HWND results, HWND list) {
    ClearClipboard(list);
    std::vector<std::wstring> items;
    std::thread chooser([&] {
        HWND menu = nullptr;
        WaitFor([&] {
            const std::vector<HWND> menus = OpenMenus();
            menu = menus.empty() ? nullptr : menus.front();
            return menu != nullptr;
        });
        if (menu == nullptr) {
            return;
        }
        const auto handle = reinterpret_cast<HMENU>(::SendMessageW(menu, MN_GETHMENU, 0, 0));
        for (int i = 0; i < ::GetMenuItemCount(handle); ++i) {
            wchar_t text[64] = {};
            ::GetMenuStringW(handle, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
            items.push_back(text);
        }
        // Its access key chooses "Copy path".
        ::PostMessageW(menu, WM_CHAR, L'p', 0);
    });
    // Shift+F10 or the menu key, as the list passes it on.
    ::SendMessageW(results, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), -1);
    chooser.join();
    return items;
}

TEST_F(Results, TheContextMenuOpensByKeyboardAndCopiesThePaths) {
    RunMixed();
    const HWND list = ResultsList();
    ::SetFocus(list);
    ListView_SetItemState(list, -1, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ(CopyPathsByMenu(ResultsWindow(), list),
              (std::vector<std::wstring>{L"Open file &location", L"Copy &path", L"&Copy\tCtrl+C"}));
    ASSERT_TRUE(PumpUntil([&] { return !ClipboardText(list).empty(); }));
    const std::vector<Row> rows = RowsOf(list);
    std::wstring paths;
    for (const Row& row : rows) {
        paths += row.path + L"\r\n";
    }
    EXPECT_EQ(ClipboardText(list), paths);

    // One row: its path alone, with no line break that a console would run.
    ListView_SetItemState(list, -1, 0, LVIS_SELECTED);
    ListView_SetItemState(list, 1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    CopyPathsByMenu(ResultsWindow(), list);
    ASSERT_TRUE(PumpUntil([&] { return !ClipboardText(list).empty(); }));
    EXPECT_EQ(ClipboardText(list), rows[1].path);
}

// Top-level windows of other processes whose title names `folder`.
std::vector<HWND> ExplorerWindowsOn(const std::wstring& folder) {
    struct Search {
        std::wstring name;
        std::vector<HWND> found;
    } search{folder.substr(folder.find_last_of(L'\\') + 1), {}};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD process = 0;
            ::GetWindowThreadProcessId(window, &process);
            if (process != ::GetCurrentProcessId() && ::IsWindowVisible(window) &&
                WindowText(window).find(s->name) != std::wstring::npos) {
                s->found.push_back(window);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The text of an item of a list view in another process: the request and the
// answer go through memory of that process.
std::wstring RemoteItemText(HWND view, int row) {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(view, &processId);
    const platform::UniqueKernelHandle process(
        ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId));
    if (!process) {
        return {};
    }
    constexpr std::size_t Characters = 512;
    void* remote = ::VirtualAllocEx(process.Get(), nullptr, sizeof(LVITEMW) + Characters * 2,
                                    MEM_COMMIT, PAGE_READWRITE);
    LVITEMW item{};
    item.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof(LVITEMW));
    item.cchTextMax = Characters;
    ::WriteProcessMemory(process.Get(), remote, &item, sizeof item, nullptr);
    ::SendMessageW(view, LVM_GETITEMTEXTW, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(remote));
    std::wstring text(Characters, L'\0');
    ::ReadProcessMemory(process.Get(), item.pszText, text.data(), Characters * 2, nullptr);
    ::VirtualFreeEx(process.Get(), remote, 0, MEM_RELEASE);
    text.resize(std::wcslen(text.c_str()));
    return text;
}

TEST_F(Results, EnterOpensTheRowsFolderInExplorerWithTheFileSelected) {
    tree_.WriteFile("m/beside.vtf", VtfFile(4));
    RunMixed();
    ::SetFocus(ResultsList());
    // Enter, as the dialog keys pass it on, on the first row: the failed file.
    ::SendMessageW(ResultsWindow(), WM_COMMAND, IDOK, 0);
    std::vector<HWND> explorers;
    ASSERT_TRUE(WaitFor([&] {
        explorers = ExplorerWindowsOn(tree_.PathOf("m"));
        return !explorers.empty();
    }));
    std::vector<std::wstring> selected;
    WaitFor([&] {
        selected.clear();
        for (HWND view : ChildrenOfClass(explorers.front(), L"SysListView32")) {
            for (int row = ListView_GetNextItem(view, -1, LVNI_SELECTED); row >= 0;
                 row = ListView_GetNextItem(view, row, LVNI_SELECTED)) {
                selected.push_back(RemoteItemText(view, row));
            }
        }
        return !selected.empty();
    });
    EXPECT_EQ(selected, std::vector<std::wstring>{L"locked.vtf"});
    for (HWND window : explorers) {
        ::PostMessageW(window, WM_CLOSE, 0, 0);
    }
}

TEST_F(Results, HoveringACellShowsItsWholeText) {
    RunMixed();
    const HWND list = ResultsList();
    HWND tooltip = nullptr;
    for (HWND window : WindowsOfThisProcess(L"tooltips_class32")) {
        if (::GetWindow(window, GW_OWNER) == ResultsWindow()) {
            tooltip = window;
        }
    }
    ASSERT_NE(tooltip, nullptr);
    const auto hintAt = [&](int row, int column) {
        RECT cell{};
        ListView_GetSubItemRect(list, row, column, LVIR_LABEL, &cell);
        ::SendMessageW(list, WM_MOUSEMOVE, 0,
                       MAKELPARAM((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2));
        std::wstring text(4096, L'\0');
        TOOLINFOW tool{};
        tool.cbSize = sizeof tool;
        tool.hwnd = ResultsWindow();
        tool.uId = reinterpret_cast<UINT_PTR>(list);
        tool.lpszText = text.data();
        ::SendMessageW(tooltip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
        text.resize(std::wcslen(text.c_str()));
        return text;
    };
    const std::vector<Row> rows = RowsOf(list);
    EXPECT_EQ(hintAt(0, 1), rows[0].path);
    EXPECT_EQ(hintAt(2, 2), rows[2].reason);
    EXPECT_EQ(hintAt(1, 1), rows[1].path);
}

TEST_F(Results, SaveTheRecordAsUtf8Text) {
    RunMixed();
    ::SendMessageW(ChildOf(ResultsWindow(), L"Button", L"&Copy"), BM_CLICK, 0, 0);
    const std::wstring record = ClipboardText(ResultsWindow());
    ASSERT_NE(record.find(L"Failed\t"), std::wstring::npos);
    SaveAs(tree_.PathOf("saved results.txt"),
           [](HWND dialog) { ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0); });
    const auto bytes = tree_.ReadFile("saved results.txt");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
              "\xEF\xBB\xBF" + ToUtf8(record));
}

TEST_F(Results, ASaveThatFailsSaysWhy) {
    RunMixed();
    const std::wstring saved = tree_.PathOf("held results.txt");
    tree_.WriteFile("held results.txt", Bytes{});
    const platform::UniqueFileHandle held = Hold(saved);
    ASSERT_TRUE(held);
    std::wstring message;
    SaveAs(saved, [&](HWND dialog) {
        {
            // "Replace it?": yes.
            DialogDriver confirm(dialog, [](HWND prompt) {
                ::SendMessageW(::GetDlgItem(prompt, IDYES), BM_CLICK, 0, 0);
            });
            ::SendMessageW(::GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
        }
        // Then the error, another dialog of the results window.
        HWND box = nullptr;
        WaitFor([&] {
            for (HWND candidate : DialogsOwnedBy(ResultsWindow())) {
                for (HWND label : ChildrenOfClass(candidate, L"Static")) {
                    if (WindowText(label).starts_with(L"Unable to write")) {
                        box = candidate;
                        message = WindowText(label);
                    }
                }
            }
            return box != nullptr;
        });
        if (box != nullptr) {
            ::SendMessageW(::GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        }
    });
    const std::wstring opening = L"Unable to write file \"" + saved + L"\":\r\n";
    EXPECT_TRUE(message.starts_with(opening)) << ToUtf8(message);
    EXPECT_GT(message.size(), opening.size()) << "no reason given";
}

TEST_F(Results, ResizeWithTheListAndTheButtonsFollowingAndKeepAMinimum) {
    RunMixed();
    const HWND results = ResultsWindow();
    const HWND list = ResultsList();
    const HWND close = ChildOf(results, L"Button", L"Close");
    EXPECT_TRUE(::GetWindowLongPtrW(results, GWL_STYLE) & WS_THICKFRAME);
    // Wide enough for every reason whole (a narrower window squeezes Reason
    // first, and growing it gives Reason its width back before Path), with
    // room to grow on the screen, however wide its reasons opened it.
    MINMAXINFO smallest{};
    ::SendMessageW(results, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&smallest));
    ::SetWindowPos(results, nullptr, 0, 0, ::GetSystemMetrics(SM_CXVIRTUALSCREEN) - 250,
                   smallest.ptMinTrackSize.y, SWP_NOZORDER);
    RECT before{};
    ::GetWindowRect(results, &before);
    const RECT listBefore = RectInParent(list);
    const RECT closeBefore = RectInParent(close);
    const int pathBefore = ListView_GetColumnWidth(list, 1);

    ::SetWindowPos(results, nullptr, 0, 0, before.right - before.left + 200,
                   before.bottom - before.top + 100, SWP_NOMOVE | SWP_NOZORDER);
    const RECT listAfter = RectInParent(list);
    EXPECT_EQ(listAfter.right - listAfter.left, listBefore.right - listBefore.left + 200);
    EXPECT_EQ(listAfter.bottom - listAfter.top, listBefore.bottom - listBefore.top + 100);
    const RECT closeAfter = RectInParent(close);
    EXPECT_EQ(closeAfter.left, closeBefore.left + 200);
    EXPECT_EQ(closeAfter.top, closeBefore.top + 100);
    // The columns take the new width, Path the most, and need no scroll bar.
    EXPECT_GT(ListView_GetColumnWidth(list, 1), pathBefore + 100);
    ExpectColumnsFill(list);

    MINMAXINFO limits{};
    ::SendMessageW(results, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    EXPECT_GE(limits.ptMinTrackSize.x, 420);
    EXPECT_GE(limits.ptMinTrackSize.y, 200);
    EXPECT_LT(limits.ptMinTrackSize.x, before.right - before.left);
}

TEST_F(Results, NeedNoHorizontalScrollBarForAListLongerThanAPage) {
    for (int i = 0; i < 60; ++i) {
        tree_.WriteFile("many/file" + std::to_string(i) + ".vtf", VtfFile(5));
    }
    ASSERT_EQ(RunOver(tree_.PathOf("many")), L"Finished - 60 files hexed");
    OpenDetails();
    const HWND list = ResultsList();
    ASSERT_EQ(RowsOf(list).size(), 61u);
    EXPECT_TRUE(::GetWindowLongPtrW(list, GWL_STYLE) & WS_VSCROLL);
    ExpectColumnsFill(list);
}

TEST_F(Results, OpenBesideTheMainWindowOnScreenAndClearOfItsButton) {
    RunMixed();
    RECT results{};
    ::GetWindowRect(ResultsWindow(), &results);
    RECT main{};
    ::GetWindowRect(FormWindow(), &main);
    RECT button{};
    ::GetWindowRect(Form().Button1->Handle(), &button);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromWindow(FormWindow(), MONITOR_DEFAULTTONEAREST), &monitor);
    RECT overlap{};
    EXPECT_FALSE(::IntersectRect(&overlap, &results, &main)) << "beside, not over, the main window";
    EXPECT_FALSE(::IntersectRect(&overlap, &results, &button));
    EXPECT_GE(results.left, monitor.rcWork.left);
    EXPECT_GE(results.top, monitor.rcWork.top);
    EXPECT_LE(results.right, monitor.rcWork.right);
    EXPECT_LE(results.bottom, monitor.rcWork.bottom);
    // Escape hides it; it comes back where it was.
    ::SendMessageW(ResultsWindow(), WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(::IsWindowVisible(ResultsWindow()));
    ::SetWindowPos(ResultsWindow(), nullptr, 0, 0, 10, 10, SWP_NOZORDER);
    OpenDetails();
    RECT again{};
    ::GetWindowRect(ResultsWindow(), &again);
    EXPECT_TRUE(::EqualRect(&again, &results));
}

TEST_F(Results, ShowTheRunInProgressLiveNeverAnEarlierOne) {
    tree_.WriteFile("old/one.vtf", VtfFile(5));
    tree_.WriteFile("a.vtf", VtfFile(5));
    tree_.WriteFile("undefined.vtf", UndefinedFormatVtf());
    tree_.WriteFile("c.vtf", VtfFile(5));
    ASSERT_EQ(RunOver(tree_.PathOf("old")), L"Finished - 1 files hexed");
    OpenDetails();
    const HWND summary = ChildOf(ResultsWindow(), L"Static");
    EXPECT_EQ(WindowText(summary), L"Finished - 1 files hexed");

    HeldFile held(L"c.vtf");
    Drop({tree_.PathOf("a.vtf"), tree_.PathOf("undefined.vtf"), tree_.PathOf("c.vtf")});
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(held.WaitUntilHeld());
    // The window that was open follows the new run as it goes.
    ASSERT_TRUE(PumpUntil([&] { return WindowText(summary) == L"Working - 2 files checked"; }))
        << ToUtf8(WindowText(summary));
    EXPECT_TRUE(::IsWindowVisible(ResultsWindow()));
    std::vector<Row> rows = RowsOf(ResultsList());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].what, L"Skipped");
    EXPECT_EQ(rows[1], (Row{L"Hexed", tree_.PathOf("a.vtf"), L""}));
    EXPECT_EQ(rows[2], (Row{L"File", tree_.PathOf("a.vtf"), L""}));
    EXPECT_EQ(LinkText(), L"1 skipped - Details");

    // Hidden and opened again during the run: still the run going on.
    ::SendMessageW(ResultsWindow(), WM_CLOSE, 0, 0);
    OpenDetails();
    EXPECT_EQ(WindowText(summary), L"Working - 2 files checked");

    held.Release();
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_EQ(WindowText(summary), L"Finished - 2 files hexed, 1 skipped");
    // Ended with a problem: the problems only.
    EXPECT_EQ(RowsOf(ResultsList()).size(), 1u);
}

TEST_F(Results, RememberSizePlaceAndColumnWidthsAcrossARestart) {
    tree_.WriteFile("a.vtf", VtfFile(5));
    ASSERT_EQ(RunOver(tree_.RootPath()), L"Finished - 1 files hexed");
    OpenDetails();
    ::SetWindowPos(ResultsWindow(), nullptr, 20, 400, 700, 330, SWP_NOZORDER);
    // As the user drags the divider after What.
    ListView_SetColumnWidth(ResultsList(), 0, 150);
    ::SendMessageW(ResultsWindow(), WM_CLOSE, 0, 0);

    // A new start of the program: a new application and main window, the same user.
    form_.reset();
    app::Application restarted;
    restarted.Title = ApplicationTitle;
    restarted.Initialize();
    std::unique_ptr<app::TForm1> form;
    restarted.CreateForm(form);
    restarted.ShowMainForm();
    form->RunTargets({tree_.RootPath()});
    ASSERT_TRUE(PumpUntil([&] { return !(WindowText(form->Button1->Handle()) == L"Stop"); }));
    ::SetFocus(form->LinkLabel1->Handle());
    ::SendMessageW(form->LinkLabel1->Handle(), WM_KEYDOWN, VK_RETURN, 0);
    HWND results = nullptr;
    for (HWND window : WindowsOfThisProcess(L"TResultsForm")) {
        if (::GetWindow(window, GW_OWNER) == form->Handle()) {
            results = window;
        }
    }
    ASSERT_NE(results, nullptr);
    RECT rect{};
    ::GetWindowRect(results, &rect);
    EXPECT_EQ(rect.left, 20);
    EXPECT_EQ(rect.top, 400);
    EXPECT_EQ(rect.right - rect.left, 700);
    EXPECT_EQ(rect.bottom - rect.top, 330);
    EXPECT_EQ(ListView_GetColumnWidth(ChildOf(results, L"SysListView32"), 0), 150);
}

TEST_F(Results, OpenOnTheFirstProblemEveryTime) {
    RunMixed();
    ExpectFirstRowChosen("opened the first time");
    // The user moves on, then closes the window.
    ListView_SetItemState(ResultsList(), -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemState(ResultsList(), 2, LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
    ::SendMessageW(ResultsWindow(), WM_CLOSE, 0, 0);

    RunMixed();
    ExpectFirstRowChosen("opened for a later run");
    ClearClipboard(ResultsList());
    PressKey(ResultsList(), 'C', true);
    EXPECT_TRUE(ClipboardText(ResultsList()).starts_with(L"Failed\t"))
        << ToUtf8(ClipboardText(ResultsList()));

    // Opened again for the same run: the first row again.
    ListView_SetItemState(ResultsList(), 2, LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
    ::SendMessageW(ResultsWindow(), WM_CLOSE, 0, 0);
    OpenDetails();
    ExpectFirstRowChosen("opened again");
}

TEST_F(Results, OpenDuringARunOnTheFirstRowAndStayOnItAsRowsComeIn) {
    // The window has been open once, for an earlier run.
    tree_.WriteFile("first/one.vtf", VtfFile(5));
    ASSERT_EQ(RunOver(tree_.PathOf("first")), L"Finished - 1 files hexed");
    OpenDetails();
    ::SendMessageW(ResultsWindow(), WM_CLOSE, 0, 0);

    // More rows than a page: files hexed, one skipped, then the run is held.
    for (int i = 0; i < 60; ++i) {
        tree_.WriteFile("many/file" + std::to_string(i) + ".vtf", VtfFile(5));
    }
    tree_.WriteFile("undefined.vtf", UndefinedFormatVtf());
    tree_.WriteFile("held.vtf", VtfFile(5));
    HeldFile held(L"held.vtf");
    Drop({tree_.PathOf("many"), tree_.PathOf("undefined.vtf"), tree_.PathOf("held.vtf")});
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(held.WaitUntilHeld());
    OpenDetails();
    // The rows come in as the window follows the run.
    ASSERT_TRUE(PumpUntil([&] { return RowsOf(ResultsList()).size() == 64u; }));
    EXPECT_EQ(RowsOf(ResultsList()).front().what, L"Skipped");
    ExpectFirstRowChosen("opened during the run");

    held.Release();
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_EQ(RowsOf(ResultsList()).size(), 1u) << "the problems only, once the run has ended";
    ExpectFirstRowChosen("once the run has ended");
}

// The paths are shortened for the column's width when drawn: after a drag
// of a divider the list shows what a whole new drawing shows.
TEST_F(Results, DrawTheShortenedPathsAgainForANewColumnWidth) {
    const std::string deep = "a folder with a rather long name/another folder with a long name/";
    for (int i = 0; i < 8; ++i) {
        tree_.WriteFile(deep + "texture number " + std::to_string(i) + ".vtf", VtfFile(5));
    }
    ASSERT_EQ(RunOver(tree_.RootPath()), L"Finished - 8 files hexed");
    OpenDetails();
    const HWND list = ResultsList();
    ::UpdateWindow(list);
    // As the user drags the divider after Path to the left.
    ListView_SetColumnWidth(list, 1, ListView_GetColumnWidth(list, 1) - 90);
    PumpPending();
    ::UpdateWindow(list);
    const std::vector<std::uint32_t> drawn = PixelsOf(list);
    ::InvalidateRect(list, nullptr, TRUE);
    ::UpdateWindow(list);
    EXPECT_TRUE(drawn == PixelsOf(list)) << "rows drawn for the old width";
}

// A column narrower than its texts is not kept: it is fitted to them again,
// and a later start does not remember it. Wider is the user's to choose.
TEST_F(Results, KeepAColumnWidthOnlyWhereItShowsTheTextsWhole) {
    RunMixed();
    RECT window{};
    ::GetWindowRect(ResultsWindow(), &window);
    ::SetWindowPos(ResultsWindow(), nullptr, 0, 0, window.right - window.left + 300,
                   window.bottom - window.top, SWP_NOMOVE | SWP_NOZORDER);
    const HWND list = ResultsList();
    const int what = ListView_GetColumnWidth(list, 0);
    const int reason = ListView_GetColumnWidth(list, 2);
    const auto drag = [&](int column, int width) {
        ListView_SetColumnWidth(list, column, width);
        PumpPending();
    };

    drag(0, 5);
    EXPECT_EQ(ListView_GetColumnWidth(list, 0), what);
    drag(2, reason / 2);
    EXPECT_EQ(ListView_GetColumnWidth(list, 2), reason)
        << "Reason narrower than its longest reason";
    EXPECT_EQ(app::ReadResultsColumns(), (std::vector<int>{0, 0, 0}));
    ExpectColumnsFill(list);

    drag(2, reason + 40);
    EXPECT_EQ(ListView_GetColumnWidth(list, 2), reason + 40);
    EXPECT_GT(app::ReadResultsColumns().at(2), 0);
    ExpectColumnsFill(list);
}

// The widths of the list's columns, What, Path and Reason.
std::vector<int> ColumnWidths(HWND list) {
    return {ListView_GetColumnWidth(list, 0), ListView_GetColumnWidth(list, 1),
            ListView_GetColumnWidth(list, 2)};
}

// Every reason shown fits its column whole.
void ExpectReasonsWhole(HWND list, const char* when) {
    for (const Row& row : RowsOf(list)) {
        const auto needed = static_cast<int>(::SendMessageW(
            list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(row.reason.c_str())));
        EXPECT_LT(needed, ListView_GetColumnWidth(list, 2)) << when << ": " << ToUtf8(row.reason);
    }
}

// Path's divider moves as any other's: wider than the window, the list
// scrolls sideways; narrower, Reason takes the rest. No drag cuts a reason.
TEST_F(Results, ThePathColumnWidensAndNarrowsAndNoDragCutsAReason) {
    RunMixed();
    RECT window{};
    ::GetWindowRect(ResultsWindow(), &window);
    ::SetWindowPos(ResultsWindow(), nullptr, 0, 0, window.right - window.left + 300,
                   window.bottom - window.top, SWP_NOMOVE | SWP_NOZORDER);
    const HWND list = ResultsList();
    const std::vector<int> before = ColumnWidths(list);
    const auto drag = [&](int column, int width) {
        ListView_SetColumnWidth(list, column, width);
        PumpPending();
    };

    drag(1, before[1] + 150);
    EXPECT_EQ(ColumnWidths(list), (std::vector<int>{before[0], before[1] + 150, before[2]}));
    EXPECT_TRUE(::GetWindowLongPtrW(list, GWL_STYLE) & WS_HSCROLL);
    ExpectReasonsWhole(list, "Path wider");

    drag(1, before[1] - 100);
    EXPECT_EQ(ColumnWidths(list), (std::vector<int>{before[0], before[1] - 100, before[2] + 100}));
    ExpectColumnsFill(list);

    // What wider than the room Path has: Path gives way, Reason does not.
    drag(0, before[0] + before[1]);
    EXPECT_EQ(ListView_GetColumnWidth(list, 0), before[0] + before[1]);
    ExpectReasonsWhole(list, "What wider");
}

// A window size kept from a run with short reasons is widened for a later
// run's longer ones, as far as the screen allows, rather than cut them.
TEST_F(Results, ASavedSizeIsWidenedForALaterRunsLongerReasons) {
    tree_.WriteFile("old.vtf", VtfFile(4));
    Drop({tree_.PathOf("old.vtf")});
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(PumpUntilRunEnds());
    OpenDetails();
    ::SetWindowPos(ResultsWindow(), nullptr, 520, 100, 460, 300, SWP_NOZORDER);
    ::SendMessageW(ResultsWindow(), WM_CLOSE, 0, 0);

    tree_.WriteFile("undefined.vtf", UndefinedFormatVtf());
    Drop({tree_.PathOf("undefined.vtf")});
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(PumpUntilRunEnds());
    ASSERT_EQ(LabelText(), L"Finished - 0 files hexed, 1 skipped");
    OpenDetails();
    const HWND list = ResultsList();
    ASSERT_EQ(RowsOf(list).size(), 1u);
    ExpectReasonsWhole(list, "opened for the later run");
    ExpectColumnsFill(list);
    EXPECT_GE(ListView_GetColumnWidth(list, 1), 160) << "no room left for the paths";
}

// Whatever the last run was sorted by, a new run opens on its problems first.
TEST_F(Results, EachNewRunOpensSortedProblemsFirst) {
    RunMixed();
    ClickHeader(1);
    ClickHeader(1);
    ASSERT_EQ(SortArrowOf(1), HDF_SORTDOWN);
    ::SendMessageW(ResultsWindow(), WM_CLOSE, 0, 0);

    RunMixed();
    EXPECT_EQ(SortArrowOf(0), HDF_SORTUP);
    EXPECT_EQ(SortArrowOf(1), 0);
    const std::vector<Row> rows = RowsOf(ResultsList());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front().what, L"Failed");
    ExpectFirstRowChosen("a new run after a sort");
}

TEST_F(Results, AnEmptyProblemsOnlyListSaysSo) {
    tree_.WriteFile("a.vtf", VtfFile(5));
    ASSERT_EQ(RunOver(tree_.RootPath()), L"Finished - 1 files hexed");
    OpenDetails();
    const HWND list = ResultsList();
    const auto note = [&]() -> std::wstring {
        for (HWND child : ChildrenOfClass(list, L"Static")) {
            if (::IsWindowVisible(child)) {
                return WindowText(child);
            }
        }
        return {};
    };
    ASSERT_EQ(::SendMessageW(ProblemsOnlyBox(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(note(), L"");
    ::SendMessageW(ProblemsOnlyBox(), BM_CLICK, 0, 0);
    EXPECT_TRUE(RowsOf(list).empty());
    EXPECT_EQ(note(), L"No problems. Clear Problems only to see every row.");
    ::SendMessageW(ProblemsOnlyBox(), BM_CLICK, 0, 0);
    EXPECT_EQ(RowsOf(list).size(), 2u);
    EXPECT_EQ(note(), L"");
}

// Every folder and file given has its outcome and reason in the record: a
// file that needed nothing says why, and a folder's search says what it did
// not enter.
TEST_F(Results, ExplainEveryTargetLeftAsItWasAndWhatTheSearchPassedOver) {
    tree_.WriteFile("old.vtf", VtfFile(4));
    tree_.WriteFile("notes.vtf", BytesOf("plain text, named like a texture"));
    tree_.WriteFile("mod/a.vtf", VtfFile(5));
    VpkTestSet set;
    set.entries = {{"materials/b.vtf", VtfFile(5, 100), false, 0, 0}};
    WriteVpk(tree_, "mod/pak01_dir.vpk", set);
    tree_.WriteFile("mod/.svn/c.vtf", VtfFile(5));
    MarkHidden(tree_.At("mod/.svn"));

    const std::vector<std::wstring> dropped{tree_.PathOf("old.vtf"), tree_.PathOf("notes.vtf"),
                                            tree_.PathOf("mod")};
    Drop(dropped);
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(PumpUntilRunEnds());
    ASSERT_EQ(LabelText(), L"Finished - 1 files hexed");
    OpenDetails();
    EXPECT_EQ(RowsOf(ResultsList()),
              (std::vector<Row>{
                  {L"Unchanged", dropped[0], L"already 7.4"},
                  {L"Unchanged", dropped[1], L"not a VTF file"},
                  {L"Passed over", dropped[2],
                   L"1 archive not searched (drop it to lower the textures inside)"},
                  {L"Passed over", dropped[2], L"1 hidden folder skipped"},
                  {L"Hexed", tree_.PathOf("mod") + L"\\a.vtf", L""},
                  {L"File", dropped[0], L""},
                  {L"File", dropped[1], L""},
                  {L"Folder", dropped[2], L""},
              }));
    EXPECT_EQ(VpkEntryBytes(tree_, "mod/pak01_dir.vpk", "materials/b.vtf"), VtfFile(5, 100));
    EXPECT_EQ(tree_.ReadFile("mod/.svn/c.vtf"), VtfFile(5));
}

// The list's and its buttons' keys, as in a dialog.
TEST_F(Results, TabMovesThroughTheWindowAndItsAccessKeysAndEnterPressButtons) {
    RunMixed();
    const HWND list = ResultsList();
    ASSERT_EQ(::GetFocus(), list);
    TypeKey(list, VK_TAB);
    EXPECT_EQ(::GetFocus(), ProblemsOnlyBox());
    TypeKey(ProblemsOnlyBox(), VK_TAB);
    const HWND copy = ChildOf(ResultsWindow(), L"Button", L"&Copy");
    EXPECT_EQ(::GetFocus(), copy);
    TypeKey(copy, VK_TAB, true);
    EXPECT_EQ(::GetFocus(), ProblemsOnlyBox());

    // Alt+P: Problems only, wherever the focus is.
    ASSERT_EQ(::SendMessageW(ProblemsOnlyBox(), BM_GETCHECK, 0, 0), BST_CHECKED);
    TypeAccessKey(list, L'p');
    EXPECT_EQ(::SendMessageW(ProblemsOnlyBox(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    EXPECT_EQ(RowsOf(list).size(), 4u + targets_.size());

    // Enter on Copy presses it.
    ::SetFocus(copy);
    ClearClipboard(list);
    TypeKey(copy, VK_RETURN);
    EXPECT_TRUE(ClipboardText(list).starts_with(L"Stopped by an error - "))
        << ToUtf8(ClipboardText(list));

    TypeKey(copy, VK_ESCAPE);
    EXPECT_FALSE(::IsWindowVisible(ResultsWindow()));
}

}  // namespace
}  // namespace ostrevel::test
