#pragma once

#include <juce_graphics/juce_graphics.h>

namespace quillmoor
{
/** One rectangle the page draws above its own content (a menu, a dialog), in screen
    coordinates. Windows that float above the main window keep clear of it. */
struct InAppOverlay
{
    juce::String id;
    juce::Rectangle<int> area;
};

/** What one floating window knows of the main page's overlays: the last list, and the ids
    of those it no longer steps behind the main window for (the user clicked the window
    while they were open, or it was opened or brought forward while they were). Message
    thread. */
class InAppOverlayYield
{
public:
    /** Whether a window with these screen bounds must sit below its owner: some overlay
        not yielded to, and neither empty, overlaps it strictly (touching edges do not
        count). Never for empty bounds. */
    bool shouldSitBelow (juce::Rectangle<int> windowBounds) const;

    /** A new list: the yielded ids keep only those still listed, so an overlay that closes
        and opens again pushes the window below once more. */
    void replaceOverlays (const juce::Array<InAppOverlay>& overlays);

    /** Every overlay open now stops pushing the window below. */
    void yieldToAll();

    const juce::Array<InAppOverlay>& getOverlays() const noexcept { return overlays; }
    const juce::StringArray& getYieldedIds() const noexcept { return yieldedIds; }

private:
    juce::Array<InAppOverlay> overlays;
    juce::StringArray yieldedIds;
};
} // namespace quillmoor
