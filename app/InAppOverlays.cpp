/*
 * Turns the page's report of its open overlays into rectangles in web-view pixels. Each rectangle
 * is read as integers, checked for size, given an id if it has none, and then scaled edge by edge.
 */
#include "app/InAppOverlays.h"

#include <cmath>
#include <limits>

namespace quillmoor
{
namespace
{
// A missing property reads as 0, so an absent viewport leaves rectangles unscaled and an absent
// width makes the rectangle be skipped.
int overlayIntOf (const juce::var& object, const char* name)
{
    return static_cast<int> (object.getProperty (name, 0));
}

// Converting a double outside the int range is undefined in C++, so such edges stop at the limits.
int clampedEdge (double edge)
{
    constexpr auto lowest = static_cast<double> (std::numeric_limits<int>::min());
    constexpr auto highest = static_cast<double> (std::numeric_limits<int>::max());

    if (edge <= lowest)
        return std::numeric_limits<int>::min();
    if (edge >= highest)
        return std::numeric_limits<int>::max();
    return static_cast<int> (edge);
}
} // namespace

juce::Rectangle<int> pageRectToWebViewArea (juce::Rectangle<int> rect, juce::Point<int> viewport, juce::Point<int> webView)
{
    if (viewport.x <= 0 || viewport.y <= 0 || webView.x <= 0 || webView.y <= 0 || viewport == webView)
        return rect;

    const auto sx = static_cast<double> (webView.x) / viewport.x;
    const auto sy = static_cast<double> (webView.y) / viewport.y;

    // Example: a viewport 1000 wide in a view 1500 wide gives a factor of 1.5; x 3 and width 5
    // become left 4 (from 4.5) and right 12, so width 8. The right edge is added up as doubles,
    // where x plus width cannot overflow an int.
    const auto left = clampedEdge (std::floor (rect.getX() * sx));
    const auto top = clampedEdge (std::floor (rect.getY() * sy));
    const auto right = clampedEdge (std::ceil (rect.getX() * sx + rect.getWidth() * sx));
    const auto bottom = clampedEdge (std::ceil (rect.getY() * sy + rect.getHeight() * sy));

    // Edges far apart (a page sending huge numbers) could overflow an int's difference.
    const auto extent = [] (int from, int to)
    {
        return static_cast<int> (juce::jlimit<std::int64_t> (0, std::numeric_limits<int>::max(), std::int64_t { to } - from));
    };
    return { left, top, extent (left, right), extent (top, bottom) };
}

juce::Array<InAppOverlay> inAppOverlaysInWebView (const juce::var& params, juce::Point<int> webViewSize)
{
    const auto viewportValue = params.getProperty ("viewport", {});
    const juce::Point<int> viewport { overlayIntOf (viewportValue, "width"), overlayIntOf (viewportValue, "height") };

    juce::Array<InAppOverlay> overlays;
    const auto rects = params.getProperty ("rects", {});
    if (! rects.isArray())
        return overlays;

    for (const auto& element : *rects.getArray())
    {
        const juce::Rectangle<int> rect { overlayIntOf (element, "x"), overlayIntOf (element, "y"),
                                          overlayIntOf (element, "width"), overlayIntOf (element, "height") };
        if (rect.getWidth() < 1 || rect.getHeight() < 1)
            continue;

        // The made-up id uses the page's own numbers, before scaling, so it stays the same when
        // just the web view's size changes.
        auto id = element.getProperty ("id", {}).toString();
        if (id.isEmpty())
            id = "rect:" + juce::String (rect.getX()) + " " + juce::String (rect.getY()) + " " + juce::String (rect.getWidth()) + " "
                 + juce::String (rect.getHeight());

        overlays.add ({ id, pageRectToWebViewArea (rect, viewport, webViewSize) });
    }
    return overlays;
}
} // namespace quillmoor
