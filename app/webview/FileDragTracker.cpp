#include "app/webview/FileDragTracker.h"

#include "app/webview/UriList.h"

namespace quillmoor::webview
{
void FileDragTracker::report (const juce::String& phase, const juce::StringArray& paths, int x, int y) const
{
    if (handler)
        handler (phase, paths, x, y);
}

void FileDragTracker::motion (int x, int y)
{
    lastX = x;
    lastY = y;

    // A leave followed by motion inside the same toolkit dispatch is no exit at all.
    const auto wasInside = inside || exitPending;
    exitPending = false;

    if (! wasInside)
    {
        // A new drag: data of an earlier one (or of a drop that never got its data) is stale.
        uriListOfThisDrag.reset();
        awaitingDropData = false;
    }

    inside = true;
    report (wasInside ? "move" : "enter", {}, x, y);
}

void FileDragTracker::leave()
{
    if (! inside)
        return;

    inside = false;
    exitPending = true;
}

void FileDragTracker::flushPendingExit()
{
    if (! std::exchange (exitPending, false))
        return;

    uriListOfThisDrag.reset();
    report ("exit", {}, lastX, lastY);
}

bool FileDragTracker::dropped (int x, int y)
{
    exitPending = false;
    inside = false;
    dropX = x;
    dropY = y;

    if (uriListOfThisDrag.has_value())
    {
        const auto list = *std::exchange (uriListOfThisDrag, std::nullopt);
        awaitingDropData = false;

        if (const auto paths = parseUriList (list); ! paths.isEmpty())
            report ("drop", paths, dropX, dropY);

        return false;
    }

    awaitingDropData = true;
    return true;
}

void FileDragTracker::uriListReceived (const juce::String& uriList)
{
    if (! awaitingDropData)
    {
        if (inside || exitPending)
            uriListOfThisDrag = uriList;

        return;
    }

    awaitingDropData = false;

    if (const auto paths = parseUriList (uriList); ! paths.isEmpty())
        report ("drop", paths, dropX, dropY);
}
} // namespace quillmoor::webview
