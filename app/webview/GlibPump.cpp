#include "app/webview/GlibPump.h"

#include <glib.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace quillmoor::webview
{
GlibPump::GlibPump (GMainContext* contextToPump) : context (g_main_context_ref (contextToPump))
{
    acquired = g_main_context_acquire (context) != FALSE;
    jassert (acquired);

    timerDescriptor = ::timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    jassert (timerDescriptor >= 0);
    if (timerDescriptor >= 0)
        juce::LinuxEventLoop::registerFdCallback (timerDescriptor, [this] (int) { timerFired(); }, POLLIN);

    pump();
}

GlibPump::~GlibPump()
{
    if (timerDescriptor >= 0)
    {
        juce::LinuxEventLoop::unregisterFdCallback (timerDescriptor);
        ::close (timerDescriptor);
    }
    watch ({});

    if (acquired)
        g_main_context_release (context);

    g_main_context_unref (context);
}

std::vector<int> GlibPump::watchedDescriptors() const
{
    std::vector<int> result;
    for (const auto& entry : watched)
        result.push_back (entry.first);
    return result;
}

void GlibPump::flush()
{
    if (depth == 0)
        pump();
}

void GlibPump::timerFired()
{
    std::uint64_t expirations = 0;
    [[maybe_unused]] const auto bytes = ::read (timerDescriptor, &expirations, sizeof (expirations));
    pump();
}

void GlibPump::armTimer (int ms)
{
    if (timerDescriptor < 0)
        return;

    // A zero value would disarm the timer: "now" is one nanosecond ahead. The timer repeats
    // (every millisecond at least) until the next outermost pump sets it again, so pumps
    // nested inside a dispatch, which leave it alone, still run the context's timeouts.
    const auto periodMs = std::max (ms, 1);
    itimerspec when {};
    when.it_value.tv_sec = ms / 1000;
    when.it_value.tv_nsec = ms > 0 ? (long) (ms % 1000) * 1000000L : 1L;
    when.it_interval.tv_sec = periodMs / 1000;
    when.it_interval.tv_nsec = (long) (periodMs % 1000) * 1000000L;
    ::timerfd_settime (timerDescriptor, 0, &when, nullptr);
}

void GlibPump::pump()
{
    if (! acquired || depth > 8)
        return;

    ++depth;

    auto fds = [this] { return reinterpret_cast<GPollFD*> (pollBuffer.data()); };
    auto capacity = [this] { return (gint) (pollBuffer.size() / sizeof (GPollFD)); };

    if (capacity() < 8)
        pollBuffer.resize (8 * sizeof (GPollFD));

    gint timeout = -1;
    gint count = 0;

    for (int dispatches = 0;;)
    {
        gint priority = 0;
        g_main_context_prepare (context, &priority);

        while ((count = g_main_context_query (context, priority, &timeout, fds(), capacity())) > capacity())
            pollBuffer.resize ((size_t) count * sizeof (GPollFD));

        if (count > 0)
            g_poll (fds(), (guint) count, 0);

        if (g_main_context_check (context, priority, fds(), count) == FALSE)
            break;

        g_main_context_dispatch (context);

        if (++dispatches >= maxDispatchesPerPump)
        {
            // Leave the rest to the next turn of the framework's loop.
            timeout = 0;
            break;
        }
    }

    --depth;

    // A nested pump (GLib dispatching into code that pumped again) leaves the watch set
    // to the outermost round.
    if (depth > 0)
        return;

    std::map<int, short> wanted;
    for (gint i = 0; i < count; ++i)
        if (fds()[i].fd >= 0 && fds()[i].events != 0)
            wanted[fds()[i].fd] |= (short) fds()[i].events;

    watch (wanted);

    // With no timeout due, the context is still looked at every 50 ms, as a safety net.
    armTimer (timeout < 0 ? 50 : juce::jlimit (0, 50, (int) timeout));
}

void GlibPump::watch (const std::map<int, short>& wanted)
{
    for (auto it = watched.begin(); it != watched.end();)
    {
        const auto keep = wanted.find (it->first);

        if (keep == wanted.end() || keep->second != it->second)
        {
            juce::LinuxEventLoop::unregisterFdCallback (it->first);
            it = watched.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (const auto& [fd, events] : wanted)
    {
        if (watched.count (fd) != 0)
            continue;

        juce::LinuxEventLoop::registerFdCallback (fd, [this] (int) { pump(); }, events);
        watched.emplace (fd, events);
    }
}
} // namespace quillmoor::webview
