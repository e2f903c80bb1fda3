/*
 * Checks that GlibPump runs the sources of a GLib context from the framework's message loop
 * without blocking that loop or nesting dispatches. Each test attaches sources to a context of its
 * own, then calls pump() directly or runs the message loop until a flag or counter changes, giving
 * up after two seconds. The sources report back through pointers to the test's locals, so those
 * locals must outlive every dispatch.
 */
#include "app/webview/GlibPump.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <thread>

namespace quillmoor::webview
{
namespace
{
/** A private GLib context pumped from the framework's message loop. */
struct PumpedContext
{
    PumpedContext() : context (g_main_context_new()), pump (std::make_unique<GlibPump> (context)) {}
    ~PumpedContext()
    {
        // The pump has to go while the context still exists; left to the automatic member
        // destruction, it would go only after the unref below.
        pump.reset();
        g_main_context_unref (context);
    }

    // Must stay declared before the pump: members are initialised in declaration order, and the
    // pump's initialiser reads this one.
    GMainContext* context;
    std::unique_ptr<GlibPump> pump;
};

int countCall (gpointer counter)
{
    ++*static_cast<int*> (counter);
    // Removing the source after one call keeps the counter at exactly 1, the value the waiting
    // tests look for.
    return G_SOURCE_REMOVE;
}

TEST (GlibPump, RunsTimeoutsWhenTheyFall)
{
    PumpedContext pumped;
    int fired = 0;

    GSource* source = g_timeout_source_new (30);
    g_source_set_callback (source, countCall, &fired, nullptr);
    g_source_attach (source, pumped.context);
    // The context took its own reference on attaching, so dropping the creator's leaves the source
    // alive until its callback removes it.
    g_source_unref (source);
    pumped.pump->pump();

    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return fired == 1; }, 2000));
}

TEST (GlibPump, WakesForWorkPostedFromAnotherThread)
{
    PumpedContext pumped;
    int fired = 0;

    // The context's wake-up descriptor is what the framework's loop watches.
    EXPECT_FALSE (pumped.pump->watchedDescriptors().empty());

    // No pump() call follows the attach in this test, so the message loop itself has to notice the
    // new work.
    std::thread other ([&]
    {
        GSource* source = g_idle_source_new();
        g_source_set_callback (source, countCall, &fired, nullptr);
        g_source_attach (source, pumped.context);
        g_source_unref (source);
    });
    other.join();

    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return fired == 1; }, 2000));
}

TEST (GlibPump, ABusySourceDoesNotStarveTheFrameworksMessages)
{
    PumpedContext pumped;
    int busyRuns = 0;

    GSource* busy = g_idle_source_new();
    // An idle source that continues is ready again at once, so a pump that ran until nothing was
    // left would not return.
    g_source_set_callback (busy, [] (gpointer counter) -> gboolean { ++*static_cast<int*> (counter); return G_SOURCE_CONTINUE; },
                           &busyRuns, nullptr);
    g_source_attach (busy, pumped.context);

    bool frameworkMessageRan = false;
    juce::MessageManager::callAsync ([&] { frameworkMessageRan = true; });
    pumped.pump->pump();

    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return frameworkMessageRan; }, 2000));
    // Shows that the busy source did run; otherwise a pump that dispatched nothing would pass as
    // well.
    EXPECT_GT (busyRuns, 0);

    // This source does not remove itself, so it is detached here, with the reference kept since
    // its creation.
    g_source_destroy (busy);
    g_source_unref (busy);
}

TEST (GlibPump, FlushInsideADispatchLeavesNewWorkToTheRunningPump)
{
    PumpedContext pumped;

    struct Probe
    {
        PumpedContext* pumped;
        bool followUpRan = false;
        bool followUpRanInsideHandler = false;
    } probe { &pumped };

    GSource* first = g_idle_source_new();
    g_source_set_callback (first, [] (gpointer data) -> gboolean
    {
        auto& p = *static_cast<Probe*> (data);

        GSource* followUp = g_idle_source_new();
        g_source_set_callback (followUp, [] (gpointer d) -> gboolean
        {
            static_cast<Probe*> (d)->followUpRan = true;
            return G_SOURCE_REMOVE;
        }, data, nullptr);
        g_source_attach (followUp, p.pumped->context);
        g_source_unref (followUp);

        p.pumped->pump->flush();
        // Taken straight after flush() and still inside the handler, which tells a nested dispatch
        // apart from one made later by the outer pump.
        p.followUpRanInsideHandler = p.followUpRan;
        return G_SOURCE_REMOVE;
    }, &probe, nullptr);
    g_source_attach (first, pumped.context);
    g_source_unref (first);

    pumped.pump->pump();

    EXPECT_FALSE (probe.followUpRanInsideHandler);
    // The message loop is not run in this test, so the single pump() call above must have
    // dispatched both the first source and its follow-up.
    EXPECT_TRUE (probe.followUpRan);
}

TEST (GlibPump, WatchesAndForgetsDescriptorsOfSources)
{
    PumpedContext pumped;
    int pipeEnds[2];
    ASSERT_EQ (::pipe (pipeEnds), 0);

    int reads = 0;
    GIOChannel* channel = g_io_channel_unix_new (pipeEnds[0]);
    GSource* watch = g_io_create_watch (channel, G_IO_IN);
    g_source_set_callback (watch, G_SOURCE_FUNC (+[] (GIOChannel* ch, GIOCondition, gpointer counter) -> gboolean
    {
        char byte;
        // Taking the byte out makes the descriptor unreadable again; left in the pipe, it would
        // fire the continuing watch over and over and push the count past 1.
        [[maybe_unused]] auto got = ::read (g_io_channel_unix_get_fd (ch), &byte, 1);
        ++*static_cast<int*> (counter);
        return G_SOURCE_CONTINUE;
    }), &reads, nullptr);
    g_source_attach (watch, pumped.context);
    pumped.pump->pump();

    auto watched = pumped.pump->watchedDescriptors();
    EXPECT_NE (std::find (watched.begin(), watched.end(), pipeEnds[0]), watched.end());

    ASSERT_EQ (::write (pipeEnds[1], "x", 1), 1);
    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return reads == 1; }, 2000));

    g_source_destroy (watch);
    g_source_unref (watch);
    g_io_channel_unref (channel);
    // The descriptor is still open here, so its absence from the list below comes from the removed
    // source and not from a closed pipe.
    pumped.pump->pump();

    watched = pumped.pump->watchedDescriptors();
    EXPECT_EQ (std::find (watched.begin(), watched.end(), pipeEnds[0]), watched.end());

    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
}
} // namespace
} // namespace quillmoor::webview
