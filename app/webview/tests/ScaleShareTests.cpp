/*
 * Checks how a display scale is split into a whole window scale for GDK and a zoom for the page,
 * whose product gives the scale back.
 */
#include "app/webview/GtkRuntime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmoor::webview
{
TEST (ScaleShare, GdkTakesTheWholeNumberPartAndTheWebViewZoomsByTheRest)
{
    struct Case
    {
        double displayScale;
        int windowScale;
        double zoom;
    };

    // For example 2.5 becomes 2 times 1.25. A value just under 3 goes up to 3 with a zoom slightly
    // below one, while zero, negative and NaN scales fall back to 1 and 1.
    const Case cases[] = {
        { 1.0, 1, 1.0 },   { 2.0, 2, 1.0 },  { 1.5, 1, 1.5 },    { 2.5, 2, 1.25 }, { 1.25, 1, 1.25 },
        { 0.75, 1, 0.75 }, // below one: GDK cannot go under 1, the page zooms out instead
        { 2.9999999, 3, 2.9999999 / 3 },
        { 0.0, 1, 1.0 },   { -2.0, 1, 1.0 }, { std::numeric_limits<double>::quiet_NaN(), 1, 1.0 },
    };

    for (const auto& c : cases)
    {
        const auto share = gtkruntime::shareDisplayScale (c.displayScale);
        EXPECT_EQ (share.windowScale, c.windowScale) << c.displayScale;
        EXPECT_DOUBLE_EQ (share.zoom, c.zoom) << c.displayScale;
    }
}
} // namespace quillmoor::webview
