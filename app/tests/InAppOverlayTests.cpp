/*
 * Checks how rectangles measured in page units become pixel areas of the web view, first through
 * the bare mapping and then through a whole request. Both scale by the web view's size over the
 * page's viewport.
 */
#include "app/InAppOverlays.h"

#include "foundation/Json.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillmoor;

TEST (InAppOverlays, PageRectanglesMapToTheWebViewsPixels)
{
    using R = juce::Rectangle<int>;
    using P = juce::Point<int>;
    constexpr auto maxInt = std::numeric_limits<int>::max();
    constexpr auto minInt = std::numeric_limits<int>::min();

    // Edges are scaled, not widths. With 3 units on 2 pixels, the edges 1 and 2 land on 0.67 and
    // 1.33 and round outwards to 0 and 2. In the last row the left edge clamps to minInt and the
    // right edge is 0; that width is one more than an int holds, so it becomes maxInt.
    const struct
    {
        R rect;
        P viewport, webView;
        R expected;
    } cases[] {
        { { 10, 10, 100, 50 }, { 1000, 800 }, { 2000, 1600 }, { 20, 20, 200, 100 } },
        { { 10, 10, 100, 50 }, { 1000, 800 }, { 1000, 800 }, { 10, 10, 100, 50 } },        // equal sizes
        { { 10, 10, 100, 50 }, { 0, 800 }, { 2000, 1600 }, { 10, 10, 100, 50 } },          // no viewport
        { { 10, 10, 100, 50 }, { 1000, 800 }, { 2000, -1 }, { 10, 10, 100, 50 } },         // no web view
        { { 1, 1, 1, 1 }, { 3, 3 }, { 2, 2 }, { 0, 0, 2, 2 } },                           // edges round outwards
        { { 3, 0, 3, 3 }, { 3, 3 }, { 2, 2 }, { 2, 0, 2, 2 } },
        { { maxInt - 10, 0, 10, 10 }, { 1, 1 }, { 4, 4 }, { maxInt, 0, 0, 40 } },          // clamped to int
        { { minInt + 1, 0, maxInt, 10 }, { 1, 1 }, { 2, 1 }, { minInt, 0, maxInt, 10 } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pageRectToWebViewArea (c.rect, c.viewport, c.webView), c.expected) << c.rect.toString();
}

TEST (InAppOverlays, RequestsSkipEmptyRectanglesAndNameTheUnnamed)
{
    const auto rect = [] (int x, int y, int w, int h, const char* id)
    {
        auto r = json::object ({ { "x", x }, { "y", y }, { "width", w }, { "height", h } });
        // Left out rather than set empty, so the request has a rectangle without any id.
        if (id != nullptr)
            r.getDynamicObject()->setProperty ("id", id);
        return r;
    };

    const auto params = json::object ({ { "viewport", json::object ({ { "width", 1000 }, { "height", 800 } }) },
                                        { "rects", juce::Array<juce::var> { rect (10, 10, 100, 50, nullptr), rect (5, 5, 0, 40, "gone"),
                                                                            rect (0, 0, 20, 20, "menu") } } });

    const auto overlays = inAppOverlaysInWebView (params, { 2000, 1600 });
    ASSERT_EQ (overlays.size(), 2);
    // The made-up id uses the page's own numbers, not the scaled area, and "gone" is dropped for
    // its zero width despite having an id.
    EXPECT_EQ (overlays[0].id, "rect:10 10 100 50");
    EXPECT_EQ (overlays[0].area, juce::Rectangle<int> (20, 20, 200, 100));
    EXPECT_EQ (overlays[1].id, "menu");

    // A value that is not an array gives no overlays.
    EXPECT_TRUE (inAppOverlaysInWebView (json::object ({ { "rects", "none" } }), { 2000, 1600 }).isEmpty());
}
