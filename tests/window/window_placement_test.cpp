#include <gtest/gtest.h>

#include "model/window_placement.h"

namespace ostrevel::app {
namespace {

// The main window at 274,130 on a screen of 1024 by 768 whose taskbar takes
// the bottom 40 pixels; its button at 290,170 to 482,195.
PlacementRequest Beside(ScreenRect work, int width, int height) {
    return {{274, 130, 510, 240}, {290, 170, 482, 195}, work, width, height, 400, 200, 8};
}

TEST(PlaceBeside, TriesRightLeftBelowAboveThenShrinksAndStaysOnScreenClearOfTheButton) {
    const ScreenRect screen{0, 0, 1024, 728};
    const struct {
        const char* what;
        PlacementRequest request;
        ScreenRect placed;
    } cases[] = {
        {"right", Beside(screen, 300, 200), {518, 130, 818, 330}},
        {"left", Beside({-400, 0, 600, 728}, 300, 200), {-34, 130, 266, 330}},
        {"below", Beside(screen, 608, 360), {274, 248, 882, 608}},
        {"above", Beside({0, -500, 1024, 500}, 608, 360), {274, -238, 882, 122}},
        {"right, shrunk", Beside({0, 0, 1024, 400}, 600, 300), {518, 100, 1024, 400}},
        {"slid up to stay on screen", Beside({0, 0, 1024, 300}, 300, 250), {518, 50, 818, 300}},
        {"over the main window but clear of its button",
         Beside({0, 0, 800, 420}, 800, 300),
         {0, 203, 800, 420}},
        {"below, shrunk", Beside({0, 0, 800, 500}, 800, 300), {0, 248, 800, 500}},
    };
    for (const auto& c : cases) {
        const ScreenRect placed = PlaceBeside(c.request);
        EXPECT_EQ(placed, c.placed) << c.what << ": " << placed.left << "," << placed.top << " "
                                    << placed.right << "," << placed.bottom;
        EXPECT_TRUE(c.request.workArea.Contains(placed)) << c.what;
        EXPECT_FALSE(placed.Overlaps(c.request.keepClear)) << c.what;
    }
}

TEST(PlaceBeside, FillsTheWorkAreaWhenNothingElseIsLeft) {
    const ScreenRect tiny{0, 0, 300, 200};
    EXPECT_EQ(PlaceBeside({{0, 0, 300, 200}, {10, 10, 290, 190}, tiny, 600, 400, 400, 200, 8}),
              tiny);
}

TEST(FitsAgain, OnlyWhollyOnTheScreenAndClearOfTheButton) {
    const ScreenRect work{0, 0, 1024, 728};
    const ScreenRect button{290, 170, 482, 195};
    EXPECT_TRUE(FitsAgain({518, 130, 818, 330}, work, button));
    EXPECT_FALSE(FitsAgain({900, 130, 1200, 330}, work, button)) << "partly off screen";
    EXPECT_FALSE(FitsAgain({200, 100, 500, 300}, work, button)) << "over the button";
    EXPECT_FALSE(FitsAgain({}, work, button)) << "nothing remembered";
}

}  // namespace
}  // namespace ostrevel::app
