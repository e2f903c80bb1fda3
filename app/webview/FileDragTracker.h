#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace quillmoor::webview
{
/** Turns the toolkit's drag-destination signals into the phases of a native file drag:
    "enter" (first motion), "move" (later motions), "exit" and "drop".

    The toolkit reports a leave just before every drop, so a leave only becomes "exit"
    when flushPendingExit() runs later (posted to the message loop) without a drop having
    arrived in between; a drag that ends in a drop therefore produces no "exit".

    The dropped files arrive as "text/uri-list" data, either seen while the drag moved or
    delivered after the drop; "drop" is reported once per drop with the local paths, and
    not at all when the drop names no local file. */
class FileDragTracker
{
public:
    using Handler = std::function<void (const juce::String& phase, const juce::StringArray& paths, int x, int y)>;

    explicit FileDragTracker (Handler handlerToUse) : handler (std::move (handlerToUse)) {}

    /** The pointer moved over the view. */
    void motion (int x, int y);

    /** The pointer left the view (or the drop is about to be delivered). */
    void leave();

    /** Reports a pending leave as "exit" unless a drop came since. */
    void flushPendingExit();

    /** The user dropped at (x, y). Returns true when the uri list is still needed (the
        caller then asks the toolkit for it and passes it to uriListReceived()). */
    bool dropped (int x, int y);

    /** A "text/uri-list" text arrived, during the drag or after the drop. */
    void uriListReceived (const juce::String& uriList);

    /** True while a pointer is over the view with a drag. */
    bool isDragInside() const noexcept    { return inside; }

private:
    void report (const juce::String& phase, const juce::StringArray& paths, int x, int y) const;

    Handler handler;
    bool inside = false;
    bool exitPending = false;
    bool awaitingDropData = false;
    int lastX = 0, lastY = 0;
    int dropX = 0, dropY = 0;
    std::optional<juce::String> uriListOfThisDrag;
};
} // namespace quillmoor::webview
