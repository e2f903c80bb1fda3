#pragma once

#include "pluginwindows/InAppOverlayYield.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmoor
{
/** Maps a rectangle in the page's CSS pixels to the web view's pixels. When either size
    is empty or the two are equal the rectangle is returned as it is; otherwise the left
    and top edges round down and the right and bottom edges round up, so the mapped area
    always covers the page's. */
juce::Rectangle<int> pageRectToWebViewArea (juce::Rectangle<int> rect, juce::Point<int> viewport, juce::Point<int> webView);

/** The overlays of an "app.setInAppOverlays" request ("viewport", "rects"), mapped into
    web-view coordinates; rectangles narrower or lower than 1 pixel are skipped, and one
    without an id is named "rect:x y w h". */
juce::Array<InAppOverlay> inAppOverlaysInWebView (const juce::var& params, juce::Point<int> webViewSize);
} // namespace quillmoor
