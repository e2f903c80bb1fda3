#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmoor::windowchrome
{
/** Tolerance, in pixels, within which a window's frame counts as filling its display. */
constexpr int maximisedTolerance = 2;

/** Whether a window frame matches the display's user area within the tolerance on each of
    x, y, width and height. */
bool fillsUserArea (juce::Rectangle<int> frame, juce::Rectangle<int> userArea);

/** The window is maximised: it is, or its frame fills the user area of the display it is
    on (window managers do not all report a maximised state to the program). */
bool isWindowMaximized (const juce::ResizableWindow&);
} // namespace quillmoor::windowchrome
