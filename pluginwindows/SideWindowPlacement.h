#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace quillmoor::sidewindowplacement
{
/** One display as the placement rules see it: its whole area, its user area (without
    panels) and whether it is the primary one. */
struct DisplayArea
{
    juce::Rectangle<int> total, user;
    bool isPrimary = false;
};

/** The MIDI editor window: 960 x 600 centred on the primary display's user area, or the
    requested bounds on the user area they overlap most; never under 640 x 400, never wider
    or taller than its area unless that minimum says so, moved inside it (the top-left corner
    wins when it cannot fit). */
juce::Rectangle<int> midiEditorWindowBounds (const std::vector<DisplayArea>& displays, std::optional<juce::Rectangle<int>> requested);

/** A MIDI tool window of `preferred` size, centred on the editor window within the user
    area of the display the editor window covers most. */
juce::Rectangle<int> midiToolWindowBounds (const std::vector<DisplayArea>& displays, juce::Rectangle<int> editorWindow, juce::Point<int> preferred);

/** The automation window: `size` limited to the work area of the display `reference`
    overlaps most (at least 200 x 120), centred on `anchor` (the work area without one) and
    kept inside the work area. */
juce::Rectangle<int> automationWindowBounds (const std::vector<DisplayArea>& displays, juce::Rectangle<int> reference,
                                             std::optional<juce::Rectangle<int>> anchor, juce::Point<int> size);

/** The automation window at a content size: as above, centred on `anchor` when `centre`,
    otherwise keeping `current`'s top-left corner. */
juce::Rectangle<int> automationContentBounds (const std::vector<DisplayArea>& displays, juce::Rectangle<int> current,
                                              std::optional<juce::Rectangle<int>> anchor, bool centre, juce::Point<int> size);
} // namespace quillmoor::sidewindowplacement
