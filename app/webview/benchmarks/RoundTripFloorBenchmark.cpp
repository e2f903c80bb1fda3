// What the machine and the platform allow a bridge round trip, to set the web view's own
// figure against (all times on CLOCK_MONOTONIC, reported in microseconds as the median,
// 90th and 99th percentiles and the maximum of the trips):
//
//   socketPingPong/threads   two processes answer each other 1 KiB over a UNIX socket
//                            pair. With threads 1 each process reads and writes the socket
//                            itself (two wake-ups a trip); with threads 2 each message also
//                            passes a second thread of its process over a pipe, as WebKit
//                            hands its messages between a process's main thread and its IPC
//                            thread (six wake-ups a trip).
//   bareWebViewRoundTrips    a bare GtkWindow with a WebKitWebView on WebKit's defaults,
//                            run by GLib's own loop: the page awaits 1,000 posts of 1 KiB to
//                            a script message handler with reply, each answered at once with
//                            1 KiB of JSON text that the page parses. The time between
//                            successive arrivals is one trip, as in bridgeRoundTrips. The
//                            page also reports the resolution of its performance.now().
//
// Run on the same load as bridgeRoundTrips. The web view needs an X display.
#include "app/webview/WebBrowserComponent.h"
#include "app/webview/benchmarks/RoundTripFigures.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

namespace
{
using quillmoor::WebBrowserComponent;

constexpr size_t messageBytes = 1024;

std::int64_t nowNs()
{
    timespec t {};
    clock_gettime (CLOCK_MONOTONIC, &t);
    return (std::int64_t) t.tv_sec * 1000000000 + t.tv_nsec;
}

bool readAll (int fd, char* data, size_t size)
{
    while (size > 0)
    {
        const auto got = ::read (fd, data, size);
        if (got <= 0)
            return false;
        data += got;
        size -= (size_t) got;
    }
    return true;
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto put = ::write (fd, data, size);
        if (put <= 0)
            return false;
        data += put;
        size -= (size_t) put;
    }
    return true;
}

/** One side's path between its "main" end and the socket: with a relay thread, messages
    cross a pipe pair to a second thread that does the socket's reading and writing. */
struct Side
{
    /** `opens`: this side sends the trip's first message. */
    Side (int socketToUse, bool relayed, bool opens) : socket (socketToUse), first (opens)
    {
        if (! relayed)
        {
            sendFd = receiveFd = socket;
            return;
        }

        int out[2], in[2];
        if (::pipe (out) != 0 || ::pipe (in) != 0)
            return;

        sendFd = out[1];
        receiveFd = in[0];
        relay = std::thread ([this, opens = first, from = out[0], to = in[1]]
        {
            std::array<char, messageBytes> buffer {};
            // Main -> socket and socket -> main, one message each way in turn, as a trip goes.
            for (;;)
            {
                if (opens)
                {
                    if (! readAll (from, buffer.data(), buffer.size()) || ! writeAll (socket, buffer.data(), buffer.size()))
                        break;
                    if (! readAll (socket, buffer.data(), buffer.size()) || ! writeAll (to, buffer.data(), buffer.size()))
                        break;
                }
                else
                {
                    if (! readAll (socket, buffer.data(), buffer.size()) || ! writeAll (to, buffer.data(), buffer.size()))
                        break;
                    if (! readAll (from, buffer.data(), buffer.size()) || ! writeAll (socket, buffer.data(), buffer.size()))
                        break;
                }
            }
            ::close (from);
            ::close (to);
        });
    }

    ~Side()
    {
        if (relay.joinable())
        {
            ::close (sendFd);
            ::shutdown (socket, SHUT_RDWR);
            relay.join();
            ::close (receiveFd);
        }
    }

    int socket;
    bool first;
    int sendFd = -1, receiveFd = -1;
    std::thread relay;
};

void socketPingPong (benchmark::State& state)
{
    const auto relayed = state.range (0) == 2;
    constexpr int trips = 5000;

    std::vector<double> tripsUs;
    tripsUs.reserve (trips);

    for (auto _ : state)
    {
        int pair[2];
        if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        {
            state.SkipWithError ("no socket pair");
            return;
        }

        const auto child = ::fork();
        if (child == 0)
        {
            ::close (pair[0]);
            {
                Side side (pair[1], relayed, false);
                std::array<char, messageBytes> buffer {};
                while (readAll (side.receiveFd, buffer.data(), buffer.size()))
                    if (! writeAll (side.sendFd, buffer.data(), buffer.size()))
                        break;
            }
            ::_exit (0);
        }

        ::close (pair[1]);
        {
            Side side (pair[0], relayed, true);
            std::array<char, messageBytes> buffer {};
            buffer.fill ('r');
            auto previous = nowNs();

            for (int i = 0; i < trips; ++i)
            {
                if (! writeAll (side.sendFd, buffer.data(), buffer.size()) || ! readAll (side.receiveFd, buffer.data(), buffer.size()))
                    break;
                const auto now = nowNs();
                tripsUs.push_back ((double) (now - previous) / 1000.0);
                previous = now;
            }
        }
        ::close (pair[0]);
        ::waitpid (child, nullptr, 0);
    }

    quillmoor::webview::benchmarks::reportRoundTrips (state, std::move (tripsUs));
}

//==============================================================================
const char* const referencePage = R"HTML(<!doctype html><html><body><script>
window.runTrips = async function (count, size) {
  const handler = window.webkit.messageHandlers.bench;
  const request = 'r'.repeat(size);
  for (let i = 0; i < count; ++i) JSON.parse(await handler.postMessage(request));
  // The clock's step: the smallest non-zero difference between successive readings.
  let step = Infinity;
  for (let i = 0, last = performance.now(); i < 200000 && step > 0.001; ++i) {
    const t = performance.now();
    if (t !== last) { step = Math.min(step, t - last); last = t; }
  }
  await handler.postMessage('done:' + step);
};
</script></body></html>)HTML";

struct ReferenceRun
{
    std::vector<std::int64_t> arrivals;
    std::string reply;
    double clockStepMs = -1.0;
    bool done = false;
};

gboolean onReferenceMessage (WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data)
{
    auto& run = *static_cast<ReferenceRun*> (data);
    const auto now = nowNs();
    auto* text = jsc_value_to_string (value);
    const std::string message (text != nullptr ? text : "");
    g_free (text);

    if (message.rfind ("done:", 0) == 0)
    {
        run.clockStepMs = std::atof (message.c_str() + 5);
        run.done = true;
    }
    else
    {
        run.arrivals.push_back (now);
    }

    auto* answer = jsc_value_new_string (jsc_value_get_context (value), run.reply.c_str());
    webkit_script_message_reply_return_value (reply, answer);
    g_object_unref (answer);
    return TRUE;
}

void bareWebViewRoundTrips (benchmark::State& state)
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);

    if (! WebBrowserComponent::isAvailable())
    {
        state.SkipWithError ("no X display");
        return;
    }

    ReferenceRun run;
    run.reply = "{\"result\":\"" + std::string (messageBytes, 'a') + "\"}";

    auto* manager = webkit_user_content_manager_new();
    g_signal_connect (manager, "script-message-with-reply-received::bench", G_CALLBACK (onReferenceMessage), &run);
    webkit_user_content_manager_register_script_message_handler_with_reply (manager, "bench", nullptr);

    auto* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size (GTK_WINDOW (window), 640, 480);
    auto* view = GTK_WIDGET (g_object_new (WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
    gtk_container_add (GTK_CONTAINER (window), view);
    gtk_widget_show_all (window);

    bool loaded = false;
    g_signal_connect (view, "load-changed", G_CALLBACK (+[] (WebKitWebView*, WebKitLoadEvent event, gpointer flag)
    {
        if (event == WEBKIT_LOAD_FINISHED)
            *static_cast<bool*> (flag) = true;
    }), &loaded);
    webkit_web_view_load_html (WEBKIT_WEB_VIEW (view), referencePage, "https://roundtrips.invalid/");

    const auto runUntil = [] (const bool& flag)
    {
        const auto end = nowNs() + 60'000'000'000LL;
        while (! flag && nowNs() < end)
            g_main_context_iteration (nullptr, TRUE);
    };
    runUntil (loaded);

    std::vector<double> tripsUs;
    const auto script = "runTrips(1000, " + std::to_string (messageBytes) + ")";

    for (auto _ : state)
    {
        run.arrivals.clear();
        run.done = false;
        webkit_web_view_evaluate_javascript (WEBKIT_WEB_VIEW (view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
        runUntil (run.done);

        for (size_t i = 1; i < run.arrivals.size(); ++i)
            tripsUs.push_back ((double) (run.arrivals[i] - run.arrivals[i - 1]) / 1000.0);
    }

    gtk_widget_destroy (window);
    g_object_unref (manager);
    while (g_main_context_iteration (nullptr, FALSE)) {}

    state.counters["page_clock_step_us"] = run.clockStepMs * 1000.0;
    quillmoor::webview::benchmarks::reportRoundTrips (state, std::move (tripsUs));
}
} // namespace

BENCHMARK (socketPingPong)->Arg (1)->Arg (2)->Iterations (5)->Unit (benchmark::kMillisecond);
// After the framework's windows of the other benchmarks, as the frame pacing reference.
BENCHMARK (bareWebViewRoundTrips)->Iterations (5)->Unit (benchmark::kMillisecond);
