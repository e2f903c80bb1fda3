#pragma once

#include <juce_events/juce_events.h>

#include <map>
#include <vector>

typedef struct _GMainContext GMainContext;

namespace quillmoor::webview
{
/** Runs a GLib main context from the framework's message loop, on the message thread.

    One pump round prepares, queries, polls without waiting, checks and dispatches the
    context until nothing is ready (at most maxDispatchesPerPump times, so a busy source
    cannot starve the framework's own messages). After each pump the file descriptors the
    context wants watched are handed to the framework's event loop, whose callbacks pump
    again when one becomes ready, and a timer descriptor of the pump's own, watched the same
    way, is armed for the context's next timeout (at most 50 ms ahead). The framework's own
    timers are not used: their callbacks queue behind other messages, and they stop while a
    timer callback runs a nested loop, which would hold up GTK's frames and WebKit's replies.
    The context is acquired for the message thread for the pump's whole life. */
class GlibPump final
{
public:
    static constexpr int maxDispatchesPerPump = 256;

    /** Starts pumping `context` (which must not be owned by another thread). */
    explicit GlibPump (GMainContext* context);
    ~GlibPump();

    /** Dispatches whatever is ready now. Runs nested when the framework's loop runs inside
        a GLib dispatch (a modal loop started from a GTK signal), so GTK keeps going. */
    void pump();

    /** Dispatches what is ready after work that may have queued GLib events. Inside a
        dispatch it does nothing: the running pump picks the work up when the handler
        returns, and handlers are not entered again from within themselves. */
    void flush();

    /** The descriptors currently watched for the context (for tests). */
    std::vector<int> watchedDescriptors() const;

private:
    void watch (const std::map<int, short>& wanted);
    /** The timer descriptor fires once in `ms` (0: as soon as the loop turns). */
    void armTimer (int ms);
    void timerFired();

    GMainContext* context = nullptr;
    bool acquired = false;
    std::vector<unsigned char> pollBuffer; // GPollFD records, kept between pumps
    std::map<int, short> watched;          // descriptor -> events given to the framework
    int depth = 0;
    int timerDescriptor = -1;
};
} // namespace quillmoor::webview
