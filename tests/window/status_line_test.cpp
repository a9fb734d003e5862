/*
 * Checks what the main window's status line and its tooltip show once a run has ended. The tests
 * drop files or folders on the form, pump messages through the run, then read the text back from
 * the real controls. The label is matched with the forms the status model builds from a hand-made
 * record of the same counts, the tooltip with the dropped folders in their order. Widths are
 * measured with the control's own font, so they can be held against its pixels at the current DPI.
 */
#include <windows.h>

#include "held_file_system.h"
#include "main_window_fixture.h"
#include "model/status_texts.h"
#include "platform/win32/unique_handle.h"
#include "vtf/vtf_test_writer.h"

namespace ostrevel::test {
namespace {

// The result holds at least one line: an empty text gives one empty line, and a text that ends in
// a break gives an empty last line.
std::vector<std::wstring> LinesOf(const std::wstring& text) {
    std::vector<std::wstring> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(L"\r\n", start);
        // Without a further break, end is npos, and npos - start is still at least what remains,
        // so substr takes the rest.
        lines.push_back(text.substr(start, end - start));
        if (end == std::wstring::npos) {
            return lines;
        }
        start = end + 2;
    }
}

// A DC from GetDC starts with the system font, so the control's font is selected before measuring
// and the old one put back before the DC is released. DT_CALCRECT measures without drawing, and
// DT_NOPREFIX counts an ampersand as a character instead of an underline mark.
int TextWidth(HWND control, const std::wstring& text) {
    const HDC dc = ::GetDC(control);
    const HGDIOBJ previous =
        ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    RECT rect{0, 0, 0, 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
                DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    ::SelectObject(dc, previous);
    ::ReleaseDC(control, dc);
    return rect.right;
}

// A format number no engine branch defines: skipped.
Bytes UndefinedFormatVtf() {
    TestVtf undefined;
    undefined.flags = 0;
    undefined.format = 72;
    return WriteTestVtf(undefined);
}

class StatusLine : public MainWindow, public ::testing::WithParamInterface<UINT> {
protected:
    // The status line as it stands: a form of the record's status, broken
    // only after a phrase's dash or comma, every line whole inside the
    // window, the link beside or below it, nothing over the button.
    void ExpectWholeAndBrokenBetweenPhrases(const app::RunRecord& counts) {
        const HWND label = Form().Label1->Handle();
        const HWND link = Form().LinkLabel1->Handle();
        const std::wstring shown = WindowText(label);
        const std::vector<std::wstring> lines = LinesOf(shown);
        ASSERT_LE(lines.size(), 2u) << ToUtf8(shown);
        // A break stands in place of the space between two phrases, so joining the lines with one
        // space restores the unbroken text: "Finished -" and "4 files hexed, 2 skipped" become
        // "Finished - 4 files hexed, 2 skipped".
        std::wstring joined;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            joined += (i > 0 ? L" " : L"") + lines[i];
            if (i + 1 < lines.size()) {
                EXPECT_TRUE(lines[i].ends_with(L",") || lines[i].ends_with(L" -"))
                    << "a break inside a phrase: " << ToUtf8(shown);
            }
        }
        // A form of the status, with one of the texts its link may take.
        const std::vector<app::StatusForm> forms = app::StatusForms(counts);
        const auto form = std::find_if(forms.begin(), forms.end(), [&](const app::StatusForm& f) {
            return app::JoinPhrases(f.phrases) == joined;
        });
        // Must stop here on a miss, as the link check at the end reads through this iterator.
        ASSERT_NE(form, forms.end()) << ToUtf8(joined);

        const RECT labelRect = RectInParent(label);
        for (const std::wstring& line : lines) {
            EXPECT_LE(TextWidth(label, line), labelRect.right - labelRect.left) << ToUtf8(line);
        }
        const RECT client = ClientRectOf(FormWindow());
        const RECT linkRect = RectInParent(link);
        for (const RECT& rect : {labelRect, linkRect}) {
            EXPECT_GT(rect.left, 0);
            // The right and bottom of a RECT lie just outside it, so they may equal the edges of
            // the client area.
            EXPECT_LE(rect.right, client.right);
            EXPECT_LE(rect.bottom, client.bottom);
            EXPECT_GE(rect.top, RectInParent(Form().Button1->Handle()).bottom);
        }
        // The link is after the last line's text or below it, and above the
        // label, which clips itself around it.
        const int lastTop =
            labelRect.bottom - (labelRect.bottom - labelRect.top) / static_cast<int>(lines.size());
        // With the label from 100 to 130 and two lines, the last line starts at 130 - 30 / 2 =
        // 115. A link top from 115 to 129 counts as beside that line and must start after its
        // text; any other top must be 130 or more.
        if (linkRect.top >= lastTop && linkRect.top < labelRect.bottom) {
            EXPECT_LE(labelRect.left + TextWidth(label, lines.back()), linkRect.left)
                << ToUtf8(shown) << " | " << ToUtf8(LinkText());
        } else {
            EXPECT_GE(linkRect.top, labelRect.bottom)
                << ToUtf8(shown) << " | " << ToUtf8(LinkText());
        }
        EXPECT_TRUE(::GetWindowLongPtrW(label, GWL_STYLE) & WS_CLIPSIBLINGS);
        bool linkFirst = false;
        // GW_HWNDFIRST starts at the top of the Z order, so a link met before the label lies above
        // it.
        for (HWND child = ::GetWindow(label, GW_HWNDFIRST); child != nullptr && child != label;
             child = ::GetWindow(child, GW_HWNDNEXT)) {
            linkFirst = linkFirst || child == link;
        }
        EXPECT_TRUE(linkFirst) << "the link is below the label";
        EXPECT_TRUE(::IsWindowVisible(link));
        EXPECT_LE(TextWidth(link, LinkText()), linkRect.right - linkRect.left)
            << ToUtf8(LinkText());
        // Looks in the links of the form that matched, not of all forms, because what the link has
        // to name depends on which counts the text beside it gives.
        EXPECT_NE(std::find(form->links.begin(), form->links.end(), LinkText()), form->links.end())
            << ToUtf8(joined) << " | " << ToUtf8(LinkText());
    }
};

// Builds the record a run is expected to end with. Names and reasons are placeholders; the end and
// the number of entries of each kind are what the caller sets.
app::RunRecord Counts(app::RunEnd end, int hexed, int skipped, int failed = 0) {
    app::RunRecord record;
    record.end = end;
    for (int i = 0; i < failed; ++i) {
        record.Add(app::RecordKind::Failed, L"f", "why");
    }
    for (int i = 0; i < hexed; ++i) {
        record.Add(app::RecordKind::Hexed, L"h");
    }
    for (int i = 0; i < skipped; ++i) {
        record.Add(app::RecordKind::Skipped, L"s", "why");
    }
    return record;
}

TEST_P(StatusLine, BreaksOnlyBetweenPhrasesAndNamesTheProblemsInTheLink) {
    ChangeDpi(GetParam());
    std::vector<std::wstring> files;
    for (const char* name : {"h1.vtf", "h2.vtf", "h3.vtf", "h4.vtf"}) {
        tree_.WriteFile(name, VtfFile(5));
        files.push_back(tree_.PathOf(name));
    }
    for (const char* name : {"s1.vtf", "s2.vtf"}) {
        tree_.WriteFile(name, UndefinedFormatVtf());
        files.push_back(tree_.PathOf(name));
    }
    Drop(files);
    // Seeing the run in progress first proves that the drop started one, so the wait for the end
    // is about this drop.
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(PumpUntilRunEnds());
    ExpectWholeAndBrokenBetweenPhrases(Counts(app::RunEnd::Finished, 4, 2));
    EXPECT_EQ(Form().Label1->Caption(), L"Finished - 4 files hexed, 2 skipped");

    // Files h1 and h2 are hexed again as they are, the locked one fails.
    for (const char* name : {"h1.vtf", "h2.vtf"}) {
        tree_.WriteFile(name, VtfFile(5));
    }
    tree_.WriteFile("locked.vtf", VtfFile(5));
    // Share mode 0 makes any other open of the file fail for as long as holder lives, which is to
    // the end of the test.
    const platform::UniqueFileHandle holder(::CreateFileW(tree_.PathOf("locked.vtf").c_str(),
                                                          GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    // The order matters: two files to hex, two to skip, the locked one, then h3.vtf. The counts
    // expected below, 2 hexed, 2 skipped and 1 failed, leave h3.vtf out, so the run has to end at
    // the failure.
    Drop({files[0], files[1], files[4], files[5], tree_.PathOf("locked.vtf"), files[2]});
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    RunUntilReportAnswered();
    ExpectWholeAndBrokenBetweenPhrases(Counts(app::RunEnd::Failed, 2, 2, 1));
}

// 100, 150 and 200 percent scaling.
INSTANTIATE_TEST_SUITE_P(Dpis, StatusLine, ::testing::Values(96u, 144u, 192u));

TEST_F(MainWindow, StatusTooltipListsTheFoldersOfTheRunInWholeLines) {
    std::vector<std::wstring> folders;
    for (int i = 0; i < 50; ++i) {
        // Wider than the tooltip: shortened in the middle, the end kept.
        const std::string name =
            "a folder with a long name, long enough that the tooltip has to shorten it in the "
            "middle " +
            std::to_string(i);
        tree_.MakeFolder(name);
        folders.push_back(tree_.PathOf(name));
    }
    Drop(folders);
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(PumpUntilRunEnds());

    HWND tooltip = nullptr;
    // A tooltip is a top-level window and not a child of the form, so it is found by its class and
    // then told apart by its owner.
    for (HWND window : WindowsOfThisProcess(L"tooltips_class32")) {
        if (::GetWindow(window, GW_OWNER) == FormWindow()) {
            tooltip = window;
        }
    }
    ASSERT_NE(tooltip, nullptr);
    std::wstring text(4096, L'\0');
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = FormWindow();
    // The tooltip finds a tool by the pair of hwnd and uId, so both must be what the program
    // registered: the form and the label's handle.
    tool.uId = reinterpret_cast<UINT_PTR>(Form().Label1->Handle());
    tool.lpszText = text.data();
    ::SendMessageW(tooltip, TTM_GETTEXTW, text.size(), reinterpret_cast<LPARAM>(&tool));
    // The buffer is larger than the text; cutting it at the terminator keeps the zeros behind it
    // out of the last line.
    text.resize(std::wcslen(text.c_str()));
    const std::vector<std::wstring> lines = LinesOf(text);
    ASSERT_GE(lines.size(), 3u) << ToUtf8(text);
    EXPECT_EQ(lines.front(), L"Finished - 0 files hexed");
    const int maxWidth = static_cast<int>(::SendMessageW(tooltip, TTM_GETMAXTIPWIDTH, 0, 0));
    // Counts the folder lines passed so far and is also the index of the folder expected next.
    // After 10 such lines, a closing line must read "and 40 more".
    std::size_t listed = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LE(TextWidth(tooltip, lines[i]), maxWidth) << ToUtf8(lines[i]);
        if (i + 1 == lines.size() && lines[i].starts_with(L"and ")) {
            EXPECT_EQ(lines[i], L"and " + std::to_wstring(50 - listed) + L" more");
            break;
        }
        // A folder's line keeps its end; its middle may give way to "...".
        const std::wstring& folder = folders[listed++];
        // Starts at the last backslash, so a shortened line must keep the whole folder name's end
        // with its number, which tells the 50 folders apart.
        const std::wstring end = folder.substr(folder.find_last_of(L'\\'));
        EXPECT_TRUE(lines[i] == folder ||
                    (lines[i].find(L"...") != std::wstring::npos && lines[i].ends_with(end)))
            << ToUtf8(lines[i]);
    }
    EXPECT_GT(listed, 0u);
}

}  // namespace
}  // namespace ostrevel::test
