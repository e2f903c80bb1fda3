/*
 * Decides from rectangles and ids whether a floating window must drop below its owner: overlays
 * whose ids are in yieldedIds are passed over, and each new list prunes those ids.
 */
#include "pluginwindows/InAppOverlayYield.h"

#include <algorithm>

namespace quillmoor
{
bool InAppOverlayYield::shouldSitBelow (juce::Rectangle<int> bounds) const
{
    if (overlays.isEmpty() || bounds.getWidth() <= 0 || bounds.getHeight() <= 0)
        return false;

    for (const auto& overlay : overlays)
    {
        const auto& a = overlay.area;
        if (yieldedIds.contains (overlay.id) || a.getWidth() <= 0 || a.getHeight() <= 0)
            continue;

        // Edges are half-open: areas spanning x 0 to 100 and 100 to 200 do not overlap.
        if (a.getX() < bounds.getRight() && bounds.getX() < a.getRight() && a.getY() < bounds.getBottom() && bounds.getY() < a.getBottom())
            return true;
    }
    return false;
}

void InAppOverlayYield::replaceOverlays (const juce::Array<InAppOverlay>& newOverlays)
{
    // getOverlays hands out this very array, which may come back as the argument.
    if (&newOverlays != &overlays)
        overlays = newOverlays;

    if (overlays.isEmpty() || yieldedIds.isEmpty())
    {
        yieldedIds.clear();
        return;
    }

    juce::StringArray kept;
    for (const auto& id : yieldedIds)
        if (std::any_of (overlays.begin(), overlays.end(), [&] (const InAppOverlay& o) { return o.id == id; }))
            kept.add (id);
    yieldedIds = kept;
}

void InAppOverlayYield::yieldToAll()
{
    // Starts afresh, and overlays sharing an id enter once.
    yieldedIds.clear();
    for (const auto& overlay : overlays)
        yieldedIds.addIfNotAlreadyThere (overlay.id);
}
} // namespace quillmoor
