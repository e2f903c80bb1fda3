/*
 * Works out where the side windows go, purely as rectangle arithmetic on a display list the caller
 * supplies. Each public function picks a work area, limits the wanted size to it, places the
 * window and finishes with inside(), which moves a rectangle but never resizes it. The MIDI editor
 * picks its display by overlap with the user area, starting from the primary one, while the other
 * windows go by overlap with the whole display. When the list is empty, a fixed or preferred-size
 * rectangle at the origin stands in for the area.
 */
#include "pluginwindows/SideWindowPlacement.h"

namespace quillmoor::sidewindowplacement
{
namespace
{
std::int64_t overlapArea (juce::Rectangle<int> a, juce::Rectangle<int> b)
{
    const auto both = a.getIntersection (b);
    // Widened before multiplying so that a large overlap cannot overflow int. Rectangles that do
    // not meet give an empty intersection and so an area of 0.
    return static_cast<std::int64_t> (both.getWidth()) * both.getHeight();
}

/** Moves `position` inside `area` for a window of `size`; the area's top-left corner wins
    when the window is larger. */
int keptInside (int position, int size, int start, int length)
{
    // A window 960 wide at 1500 in an area from 0 to 1920 moves to 960. In an area only 800 wide
    // the last fitting position would be -160, so the inner jmax raises it to the start, 0.
    return position < start ? start : juce::jmin (position, juce::jmax (start, start + length - size));
}

juce::Rectangle<int> inside (juce::Rectangle<int> window, juce::Rectangle<int> area)
{
    return window.withPosition (keptInside (window.getX(), window.getWidth(), area.getX(), area.getWidth()),
                                keptInside (window.getY(), window.getHeight(), area.getY(), area.getHeight()));
}

/** The user area of the display whose whole area overlaps `reference` most; a later display
    wins a tie, so one is chosen whenever there is a display. */
const DisplayArea* laterDisplayOverlappingMost (const std::vector<DisplayArea>& displays, juce::Rectangle<int> reference)
{
    const DisplayArea* best = nullptr;
    // Starting below zero lets a display without any overlap be chosen, so the result is null only
    // for an empty list.
    std::int64_t bestArea = -1;
    for (const auto& display : displays)
        if (const auto area = overlapArea (display.total, reference); area >= bestArea)
            best = &display, bestArea = area;
    return best;
}

juce::Rectangle<int> centredOn (juce::Rectangle<int> anchor, juce::Point<int> size)
{
    // Both halves are rounded separately by integer division: an anchor 101 wide and a window 50
    // wide give an offset of 50 - 25 = 25. The result may lie outside the work area, so callers
    // pass it through inside().
    return { anchor.getX() + anchor.getWidth() / 2 - size.x / 2, anchor.getY() + anchor.getHeight() / 2 - size.y / 2, size.x, size.y };
}

constexpr int editorWidth = 960, editorHeight = 600, editorMinimumWidth = 640, editorMinimumHeight = 400;
constexpr int automationMinimumWidth = 200, automationMinimumHeight = 120;
} // namespace

juce::Rectangle<int> midiEditorWindowBounds (const std::vector<DisplayArea>& displays, std::optional<juce::Rectangle<int>> requested)
{
    // Used as it is only when there is no display. Otherwise the primary display's user area
    // replaces it, or the first display's when none is marked primary.
    juce::Rectangle<int> area { 0, 0, editorWidth, editorHeight };
    if (! displays.empty())
    {
        area = displays.front().user;
        for (const auto& display : displays)
            if (display.isPrimary)
            {
                area = display.user;
                break;
            }
    }

    if (! requested.has_value())
    {
        // The minimum is applied last and so beats the area: in an area 500 wide the window is
        // still 640 wide and runs past the right edge.
        const int width = juce::jmax (juce::jmin (editorWidth, area.getWidth()), editorMinimumWidth);
        const int height = juce::jmax (juce::jmin (editorHeight, area.getHeight()), editorMinimumHeight);
        // The default size is centred here, not the limited one. In an area 800 wide this gives an
        // x of -80 from its left edge, which inside() brings back to the edge.
        const juce::Rectangle<int> centred { area.getX() + (area.getWidth() - editorWidth) / 2, area.getY() + (area.getHeight() - editorHeight) / 2,
                                             width, height };
        return inside (centred, area);
    }

    // The user area the requested rectangle overlaps most; the first display wins a tie and
    // one without any overlap never does.
    std::int64_t best = 0;
    // If the request overlaps no user area, `area` keeps the primary or first display chosen
    // above, so a window last seen on a display that is gone comes back into view there.
    for (const auto& display : displays)
        if (const auto overlap = overlapArea (display.user, *requested); overlap > best)
            best = overlap, area = display.user;

    const int width = juce::jmax (juce::jmin (requested->getWidth(), area.getWidth()), editorMinimumWidth);
    const int height = juce::jmax (juce::jmin (requested->getHeight(), area.getHeight()), editorMinimumHeight);
    // The requested top-left corner is kept as far as it fits: 960 x 600 at (1500, 100) in a 1920
    // x 1080 area at the origin ends up at (960, 100).
    return inside (requested->withSize (width, height), area);
}

juce::Rectangle<int> midiToolWindowBounds (const std::vector<DisplayArea>& displays, juce::Rectangle<int> editorWindow, juce::Point<int> preferred)
{
    const auto* display = laterDisplayOverlappingMost (displays, editorWindow);
    // Without a display the area is exactly the preferred size, so nothing is cut off and inside()
    // puts the window at the origin.
    const auto area = display != nullptr ? display->user : juce::Rectangle<int> (0, 0, preferred.x, preferred.y);
    // No minimum applies here, so a tool window shrinks with its display.
    const juce::Point<int> size { juce::jmin (preferred.x, area.getWidth()), juce::jmin (preferred.y, area.getHeight()) };
    return inside (centredOn (editorWindow, size), area);
}

namespace
{
juce::Rectangle<int> automationWorkArea (const std::vector<DisplayArea>& displays, juce::Rectangle<int> reference)
{
    const auto* display = laterDisplayOverlappingMost (displays, reference);
    return display != nullptr ? display->user : juce::Rectangle<int> (0, 0, 300, 460);
}

// Limits to the work area first and raises to the minimum second, so a width of 150 becomes 200,
// even in a work area only 180 wide.
juce::Point<int> automationSize (juce::Rectangle<int> work, juce::Point<int> size)
{
    return { juce::jmax (juce::jmin (size.x, work.getWidth()), automationMinimumWidth),
             juce::jmax (juce::jmin (size.y, work.getHeight()), automationMinimumHeight) };
}
} // namespace

juce::Rectangle<int> automationWindowBounds (const std::vector<DisplayArea>& displays, juce::Rectangle<int> reference,
                                             std::optional<juce::Rectangle<int>> anchor, juce::Point<int> size)
{
    // `reference` alone picks the display. An anchor on another display only sets the centre, and
    // inside() then pulls the window back into this work area.
    const auto work = automationWorkArea (displays, reference);
    return inside (centredOn (anchor.value_or (work), automationSize (work, size)), work);
}

juce::Rectangle<int> automationContentBounds (const std::vector<DisplayArea>& displays, juce::Rectangle<int> current,
                                              std::optional<juce::Rectangle<int>> anchor, bool centre, juce::Point<int> size)
{
    const auto work = automationWorkArea (displays, current);
    const auto sized = automationSize (work, size);
    // Without `centre` the anchor is ignored and the window grows to the right and downwards from
    // its current corner, until inside() has to shift it to fit.
    const auto placed = centre ? centredOn (anchor.value_or (work), sized) : current.withSize (sized.x, sized.y);
    return inside (placed, work);
}
} // namespace quillmoor::sidewindowplacement
