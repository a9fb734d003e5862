#include <windows.h>

#include <algorithm>

#include "dpi.h"
#include "held_file_system.h"
#include "main_window_fixture.h"

namespace ostrevel::test {
namespace {

LONG_PTR StyleOf(HWND window) {
    return ::GetWindowLongPtrW(window, GWL_STYLE);
}
LONG_PTR ExStyleOf(HWND window) {
    return ::GetWindowLongPtrW(window, GWL_EXSTYLE);
}

LOGFONTW FontOf(HWND window) {
    LOGFONTW font{};
    const auto handle = reinterpret_cast<HFONT>(::SendMessageW(window, WM_GETFONT, 0, 0));
    ::GetObjectW(handle, sizeof font, &font);
    return font;
}

TEST_F(MainWindow, StartsAtItsDesignedPlaceAndSize) {
    RECT window{};
    ::GetWindowRect(FormWindow(), &window);
    EXPECT_EQ(window.left, 274);
    EXPECT_EQ(window.top, 130);
    const RECT client = ClientRectOf(FormWindow());
    EXPECT_EQ(client.right, 228);
    EXPECT_EQ(client.bottom, 83);

    const RECT button = RectInParent(Form().Button1->Handle());
    EXPECT_EQ(button.left, 16);
    EXPECT_EQ(button.top, 16);
    EXPECT_EQ(button.right - button.left, 192);
    EXPECT_EQ(button.bottom - button.top, 25);
    const RECT label = RectInParent(Form().Label1->Handle());
    EXPECT_EQ(label.left, 80);
    EXPECT_EQ(label.top, 56);
}

TEST_F(MainWindow, IsAFixedToolWindowWithOnlyACloseButton) {
    const LONG_PTR style = StyleOf(FormWindow());
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & WS_THICKFRAME);
    EXPECT_FALSE(style & WS_MINIMIZEBOX);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_TRUE(ExStyleOf(FormWindow()) & WS_EX_TOOLWINDOW);
    EXPECT_TRUE(::IsWindowVisible(FormWindow()));
    EXPECT_EQ(WindowText(FormWindow()), ApplicationTitle);
}

TEST_F(MainWindow, ShowsTheButtonAndHidesTheLabelUntilTheFirstRun) {
    EXPECT_EQ(ClassOf(Form().Button1->Handle()), L"Button");
    EXPECT_EQ(WindowText(Form().Button1->Handle()), L"Select Folder and Hex VTFs");
    EXPECT_TRUE(::IsWindowVisible(Form().Button1->Handle()));
    EXPECT_TRUE(::IsWindowEnabled(Form().Button1->Handle()));
    // A real static control, so that screen readers find the text.
    EXPECT_EQ(ClassOf(Form().Label1->Handle()), L"Static");
    EXPECT_EQ(LabelText(), L"Working");
    EXPECT_FALSE(LabelVisible());
    EXPECT_EQ(ClassOf(Form().LinkLabel1->Handle()), L"SysLink");
    EXPECT_FALSE(::IsWindowVisible(Form().LinkLabel1->Handle()));
}

TEST_F(MainWindow, UsesTheDialogFontOfTheSystem) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
    for (HWND control : {Form().Button1->Handle(), Form().Label1->Handle()}) {
        const LOGFONTW font = FontOf(control);
        EXPECT_STREQ(font.lfFaceName, metrics.lfMessageFont.lfFaceName);
        EXPECT_EQ(font.lfHeight, metrics.lfMessageFont.lfHeight);
    }
}

TEST_F(MainWindow, IsOwnedByTheApplicationWindowWhichStandsForTheProgram) {
    const HWND owner = ::GetWindow(FormWindow(), GW_OWNER);
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(owner, application_.Handle());
    // An unowned, visible window without WS_EX_TOOLWINDOW gets the taskbar
    // button; the form, being owned, gets none.
    EXPECT_EQ(::GetWindow(owner, GW_OWNER), nullptr);
    EXPECT_TRUE(::IsWindowVisible(owner));
    EXPECT_FALSE(ExStyleOf(owner) & WS_EX_TOOLWINDOW);
    EXPECT_FALSE(ExStyleOf(owner) & WS_EX_APPWINDOW);
    EXPECT_EQ(WindowText(owner), ApplicationTitle);
    const HICON mainIcon = ::LoadIconW(::GetModuleHandleW(nullptr), L"MAINICON");
    ASSERT_NE(mainIcon, nullptr);
    EXPECT_EQ(reinterpret_cast<HICON>(::GetClassLongPtrW(owner, GCLP_HICON)), mainIcon);
}

TEST_F(MainWindow, ClosingItEndsTheMessageLoop) {
    ::SendMessageW(FormWindow(), WM_CLOSE, 0, 0);
    EXPECT_EQ(FormWindow(), nullptr);
    EXPECT_TRUE(PumpUntil([&] { return quitPosted_; }));
}

TEST_F(MainWindow, ScalesItsLayoutWhenTheDpiChanges) {
    const LOGFONTW fontAt96 = FontOf(Form().Button1->Handle());
    RECT window{};
    ::GetWindowRect(FormWindow(), &window);
    const UINT dpi = 144;
    const SIZE size =
        app::WindowSizeForClient({342, 125}, WS_CAPTION | WS_SYSMENU, WS_EX_TOOLWINDOW, dpi);
    RECT suggested{window.left, window.top, window.left + size.cx, window.top + size.cy};
    ::SendMessageW(FormWindow(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                   reinterpret_cast<LPARAM>(&suggested));

    const RECT client = ClientRectOf(FormWindow());
    EXPECT_EQ(client.right, 342);   // 228 at 150 %
    EXPECT_EQ(client.bottom, 125);  // 83 at 150 %, rounded
    const RECT button = RectInParent(Form().Button1->Handle());
    EXPECT_EQ(button.left, 24);
    EXPECT_EQ(button.top, 24);
    EXPECT_EQ(button.right - button.left, 288);
    EXPECT_EQ(button.bottom - button.top, 38);
    EXPECT_EQ(RectInParent(Form().Label1->Handle()).top, 84);
    EXPECT_GT(std::abs(FontOf(Form().Button1->Handle()).lfHeight), std::abs(fontAt96.lfHeight));
}

// Keys work as in a Windows dialog: the program's loop hands them to the
// dialog keyboard handling.
using Keyboard = MainWindow;

TEST_F(Keyboard, EnterPressesTheButtonWithTheFocusWhichIsDrawnAsTheDefault) {
    const HWND button = Form().Button1->Handle();
    ASSERT_EQ(::GetFocus(), button);
    std::wstring title;
    {
        DialogDriver picker(FormWindow(), [&](HWND dialog) {
            title = WindowText(dialog);
            CancelDialog(dialog);
        });
        TypeKey(button, VK_RETURN);
        EXPECT_TRUE(PumpUntil([&] { return picker.Found(); })) << "Enter did not press the button";
    }
    EXPECT_EQ(title, L"Select Directory");
    EXPECT_EQ(StyleOf(button) & BS_TYPEMASK, BS_DEFPUSHBUTTON);

    // Stop, too, by Enter.
    tree_.WriteFile("a.vtf", VtfFile(5));
    tree_.WriteFile("b.vtf", VtfFile(5));
    HeldFile held(L"b.vtf");
    Drop({tree_.PathOf("a.vtf"), tree_.PathOf("b.vtf")});
    ASSERT_TRUE(PumpUntil([&] { return RunInProgress(); }));
    ASSERT_TRUE(held.WaitUntilHeld());
    TypeKey(button, VK_RETURN);
    held.Release();
    ASSERT_TRUE(PumpUntilRunEnds());
    EXPECT_EQ(LabelText(), L"Stopped - 1 files hexed");
}

TEST_F(Keyboard, TabAndShiftTabMoveBetweenTheButtonAndTheLinkWhichEnterFollows) {
    tree_.MakeFolder("empty");
    ASSERT_EQ(RunOver(tree_.PathOf("empty")), L"Finished - 0 files hexed");
    const HWND button = Form().Button1->Handle();
    const HWND link = Form().LinkLabel1->Handle();
    ::SetFocus(button);
    TypeKey(button, VK_TAB);
    EXPECT_EQ(::GetFocus(), link);
    // The focus left the button: it is no longer the one Enter presses.
    EXPECT_EQ(StyleOf(button) & BS_TYPEMASK, BS_PUSHBUTTON);
    TypeKey(link, VK_TAB, true);
    EXPECT_EQ(::GetFocus(), button);

    ::SetFocus(link);
    TypeKey(link, VK_RETURN);
    ASSERT_NE(ResultsWindow(), nullptr) << "Enter on the link opened nothing";
    EXPECT_TRUE(::IsWindowVisible(ResultsWindow()));
}

}  // namespace
}  // namespace ostrevel::test
