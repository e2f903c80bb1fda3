// When a floating window steps behind the main window for the page's menus and dialogs.
#include "pluginwindows/InAppOverlayYield.h"

#include <gtest/gtest.h>

namespace
{
using quillmoor::InAppOverlay;
using quillmoor::InAppOverlayYield;

// Gives a state in which nothing has been yielded yet. The list passed on is the full set of open
// overlays, not an addition to an earlier one.
InAppOverlayYield withOverlays (juce::Array<InAppOverlay> overlays)
{
    InAppOverlayYield y;
    y.replaceOverlays (overlays);
    return y;
}
} // namespace

TEST (InAppOverlayYield, OnlyAStrictOverlapOfAnOverlayNotYieldedToSendsTheWindowBelow)
{
    const juce::Rectangle<int> window { 100, 100, 400, 300 }; // right edge 500, bottom 400

    struct Case
    {
        const char* what;
        juce::Rectangle<int> overlay;
        juce::Rectangle<int> windowBounds;
        bool below;
    };
    // The window covers x 100 to 499 and y 100 to 399. An overlay at 499, 399 shares exactly one
    // pixel with it, while one starting at x 500 or y 400 shares none. The overlays without width
    // or height lie inside the window, yet have no area to overlap with.
    const Case cases[] = {
        { "overlapping by one pixel", { 499, 399, 50, 50 }, window, true },
        { "covering it whole", { 0, 0, 2000, 2000 }, window, true },
        { "touching the right edge", { 500, 100, 50, 50 }, window, false },
        { "touching the bottom edge", { 100, 400, 50, 50 }, window, false },
        { "touching the left edge from outside", { 50, 150, 50, 50 }, window, false },
        { "an overlay of no width", { 200, 200, 0, 100 }, window, false },
        { "an overlay of no height", { 200, 200, 100, 0 }, window, false },
        { "a window of no size", { 0, 0, 2000, 2000 }, { 100, 100, 0, 0 }, false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (withOverlays ({ { "menu", c.overlay } }).shouldSitBelow (c.windowBounds), c.below) << c.what;

    EXPECT_FALSE (InAppOverlayYield().shouldSitBelow (window)) << "no overlays";
}

TEST (InAppOverlayYield, AYieldedOverlayIsForgottenOnceItClosesAndPushesAgainWhenItReopens)
{
    // The menu covers the window's lower right quarter and the dialog lies wholly inside it, so
    // either would push the window on its own.
    const juce::Rectangle<int> window { 0, 0, 100, 100 };
    const InAppOverlay menu { "file-menu", { 50, 50, 100, 100 } };
    const InAppOverlay dialog { "dialog", { 10, 10, 20, 20 } };

    InAppOverlayYield y;
    y.replaceOverlays ({ menu });
    ASSERT_TRUE (y.shouldSitBelow (window));

    // The user clicked the window: the menu no longer pushes it.
    y.yieldToAll();
    EXPECT_FALSE (y.shouldSitBelow (window));

    // A new overlay pushes it again; the yielded menu stays yielded while it stays open.
    y.replaceOverlays ({ menu, dialog });
    EXPECT_TRUE (y.shouldSitBelow (window));
    // Yielding goes by id and survives a new list as long as that id is still in it. The dialog
    // came after the yield and is not included.
    EXPECT_EQ (y.getYieldedIds(), juce::StringArray { "file-menu" });

    y.replaceOverlays ({ dialog });
    EXPECT_TRUE (y.getYieldedIds().isEmpty()) << "the closed menu is forgotten";

    // Takes the dialog away too, so that the reopened menu is the one overlay left to push the
    // window.
    y.replaceOverlays ({});
    y.replaceOverlays ({ menu });
    EXPECT_TRUE (y.shouldSitBelow (window)) << "reopened, it pushes the window below once more";
}
