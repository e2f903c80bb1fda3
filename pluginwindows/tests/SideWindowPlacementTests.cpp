// Where the MIDI editor, MIDI tool and automation windows open, over made-up display lists.
#include "pluginwindows/SideWindowPlacement.h"

#include <gtest/gtest.h>

namespace placementtests
{
using namespace quillmoor::sidewindowplacement;
using R = juce::Rectangle<int>;

// The first rectangle is the whole display, the second its work area, and the flag marks the
// primary one. Here the top 25 pixels are not available to windows.
const DisplayArea laptop { { 0, 0, 1440, 900 }, { 0, 25, 1440, 875 }, true };
// Starts at x 1440, where the laptop ends, and loses 40 pixels at the bottom.
const DisplayArea rightScreen { { 1440, 0, 1920, 1080 }, { 1440, 0, 1920, 1040 }, false };
// Smaller than the editor's minimum of 640 by 400, so that limits and minimum conflict.
const DisplayArea tiny { { 0, 0, 500, 300 }, { 0, 0, 500, 300 }, true };

TEST (SideWindowPlacement, TheMidiEditorWindowOpensCentredOrWhereItWasInsideAWorkArea)
{
    struct Case
    {
        std::vector<DisplayArea> displays;
        std::optional<R> requested;
        R expected;
    };
    // Centring on the laptop gives x = (1440 - 960) / 2 = 240 and y = 25 + (875 - 600) / 2 = 162,
    // rounded down. A requested place is moved only as far as needed: on the right screen, which
    // ends at 3360 by 1040, an 800 by 600 window at (3000, 900) goes to (2560, 440). The minimum
    // size wins over a display that is too small.
    const Case cases[] = {
        { {}, std::nullopt, { 0, 0, 960, 600 } },
        { { laptop }, std::nullopt, { 240, 162, 960, 600 } },
        { { rightScreen, laptop }, std::nullopt, { 240, 162, 960, 600 } },                 // the primary display
        { { tiny }, std::nullopt, { 0, 0, 640, 400 } },                                      // the minimum, at the top-left corner
        { { laptop }, R (100, 100, 100, 100), { 100, 100, 640, 400 } },
        { { laptop }, R (100, 100, 3000, 500), { 0, 100, 1440, 500 } },                      // as wide as the area, moved into it
        { { laptop, rightScreen }, R (3000, 900, 800, 600), { 2560, 440, 800, 600 } },        // the area it overlaps most
        { { laptop, rightScreen }, R (9000, 9000, 800, 600), { 640, 300, 800, 600 } },        // no overlap: the primary's area
    };
    for (const auto& c : cases)
        EXPECT_EQ (midiEditorWindowBounds (c.displays, c.requested), c.expected) << (c.requested ? c.requested->toString() : "centred");
}

TEST (SideWindowPlacement, AToolWindowOpensCentredOnTheEditorWithinItsDisplay)
{
    struct Case
    {
        std::vector<DisplayArea> displays;
        R editor;
        juce::Point<int> preferred;
        R expected;
    };
    // The first is centred on the editor: 240 + (960 - 520) / 2 = 460 and 162 + (600 - 520) / 2 =
    // 202. In the second, y would be 25 + (400 - 470) / 2 = -10 and is moved down to the work
    // area's top at 25. Without displays the editor's place is ignored and the preferred size
    // opens at the origin.
    const Case cases[] = {
        { { laptop }, { 240, 162, 960, 600 }, { 520, 520 }, { 460, 202, 520, 520 } },
        { { laptop }, { 0, 25, 640, 400 }, { 610, 470 }, { 15, 25, 610, 470 } },               // kept inside the area
        { { laptop, rightScreen }, { 2000, 100, 960, 600 }, { 520, 520 }, { 2220, 140, 520, 520 } },
        { { tiny }, { 0, 0, 640, 400 }, { 520, 520 }, { 0, 0, 500, 300 } },                    // never larger than the area
        { {}, { 100, 100, 640, 400 }, { 340, 346 }, { 0, 0, 340, 346 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (midiToolWindowBounds (c.displays, c.editor, c.preferred), c.expected) << c.editor.toString();
}

TEST (SideWindowPlacement, TheAutomationWindowOpensOverTheMainWindowAndTakesItsContentSize)
{
    const DisplayArea small { { 0, 0, 250, 100 }, { 0, 0, 250, 100 }, true };
    // Centred on the main window: 100 + (1200 - 300) / 2 = 550 and 100 + (800 - 460) / 2 = 270.
    EXPECT_EQ (automationWindowBounds ({ laptop }, R (100, 100, 1200, 800), R (100, 100, 1200, 800), { 300, 460 }), R (550, 270, 300, 460));
    // The width is cut to the area's 250, but the height stops at the minimum of 120 although the
    // area has only 100.
    EXPECT_EQ (automationWindowBounds ({ small }, R (0, 0, 250, 100), R (0, 0, 250, 100), { 300, 460 }), R (0, 0, 250, 120));
    EXPECT_EQ (automationWindowBounds ({}, R(), std::nullopt, { 300, 460 }), R (0, 0, 300, 460));

    // The width 5000 is cut to 1440, which forces x to 0, and the height 80 is raised to 120. The
    // y of 270 is kept.
    EXPECT_EQ (automationContentBounds ({ laptop }, R (550, 270, 300, 460), R (100, 100, 1200, 800), false, { 5000, 80 }), R (0, 270, 1440, 120));
    // With the flag set the window is centred again on the main window: 100 + (1200 - 400) / 2 =
    // 500 and 100 + (800 - 200) / 2 = 400.
    EXPECT_EQ (automationContentBounds ({ laptop }, R (550, 270, 300, 460), R (100, 100, 1200, 800), true, { 400, 200 }), R (500, 400, 400, 200));
    // Without the flag the old corner is kept and only moved inside: x = 1440 - 300 = 1140 and y =
    // 900 - 302 = 598.
    EXPECT_EQ (automationContentBounds ({ laptop }, R (1300, 800, 300, 460), std::nullopt, false, { 300, 302 }), R (1140, 598, 300, 302));
}
} // namespace placementtests
