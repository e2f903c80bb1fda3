// The page's frame pacing: a canvas of 1600 x 1000 (the whole of the tests' private display)
// filled on every animation frame and nothing else, timed by
// requestAnimationFrame in the page (240 frames after 30 to settle). The first argument says
// who drives the view:
//   0  a bare GtkWindow with a WebKitWebView and WebKit's default settings, run by GLib's own
//      loop (the reference)
//   1  our web view in a framework window, run by the framework's message loop
//   2  the same with the main window's publishing loop beside it (a 16 ms timer pushing a
//      meter frame of 65 strips every second tick and a transport state every twelfth)
// The frame interval's median, 99th percentile and maximum are reported as counters.
// Needs an X display.
#include "app/webview/WebBrowserComponent.h"
#include "app/webview/benchmarks/PublishingLoop.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using quillmoor::WebBrowserComponent;
using quillmoor::benchmarks::PublishingLoop;

constexpr int viewWidth = 1600, viewHeight = 1000;

/** Fills the canvas on each frame and keeps the intervals; `window.frameResult` is the JSON
    text of them once 240 have been taken. */
const char* const canvasPage = R"HTML(<!doctype html><html><body style="margin:0;background:#111">
<canvas id="c" style="position:fixed;left:0;top:0;width:100vw;height:100vh"></canvas><script>
const canvas = document.getElementById('c');
canvas.width = innerWidth; canvas.height = innerHeight;
const ctx = canvas.getContext('2d');
const stamps = [];
window.frameResult = '';
function tick(t) {
  stamps.push(t);
  ctx.fillStyle = stamps.length % 2 ? '#16181d' : '#1b1e24';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  if (stamps.length > 270) { window.frameResult = JSON.stringify(stamps.slice(30).map((s, i, a) => i ? s - a[i - 1] : 0).slice(1)); return; }
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
</script></body></html>)HTML";

const char* const resultScript = "window.frameResult";

void report (benchmark::State& state, const juce::String& json)
{
    std::vector<double> intervals;
    const auto parsed = juce::JSON::parse (json);
    if (const auto* values = parsed.getArray())
        for (const auto& value : *values)
            intervals.push_back ((double) value);

    if (intervals.empty())
    {
        state.SkipWithError ("no frames");
        return;
    }

    std::sort (intervals.begin(), intervals.end());
    state.counters["frame_median_ms"] = intervals[intervals.size() / 2];
    state.counters["frame_p99_ms"] = intervals[intervals.size() * 99 / 100];
    state.counters["frame_max_ms"] = intervals.back();
}

/** The reference: GTK and WebKit on GLib's own loop, nothing else in the process's way. */
juce::String bareWindowFrames()
{
    auto* window = gtk_window_new (GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size (GTK_WINDOW (window), viewWidth, viewHeight);
    auto* view = webkit_web_view_new();
    gtk_container_add (GTK_CONTAINER (window), view);
    gtk_widget_show_all (window);
    webkit_web_view_load_html (WEBKIT_WEB_VIEW (view), canvasPage, "https://frames.invalid/");

    juce::String result;
    bool waiting = false;
    const auto end = juce::Time::getMillisecondCounter() + 60000;

    struct Poll
    {
        juce::String* result;
        bool* waiting;
    } poll { &result, &waiting };

    while (result.isEmpty() && juce::Time::getMillisecondCounter() < end)
    {
        if (! waiting)
        {
            waiting = true;
            webkit_web_view_evaluate_javascript (
                WEBKIT_WEB_VIEW (view), resultScript, -1, nullptr, nullptr, nullptr,
                [] (GObject* source, GAsyncResult* asyncResult, gpointer data)
                {
                    auto& p = *static_cast<Poll*> (data);
                    if (auto* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (source), asyncResult, nullptr))
                    {
                        if (jsc_value_is_string (value))
                        {
                            auto* text = jsc_value_to_string (value);
                            *p.result = juce::String::fromUTF8 (text);
                            g_free (text);
                        }
                        g_object_unref (value);
                    }
                    *p.waiting = false;
                },
                &poll);
        }
        g_main_context_iteration (nullptr, TRUE);
    }

    gtk_widget_destroy (window);
    while (g_main_context_iteration (nullptr, FALSE)) {}
    return result;
}

/** Our web view in a framework window, on the framework's loop as the program runs it. */
juce::String hostedFrames (bool publishing)
{
    const juce::String page (canvasPage);
    auto options = WebBrowserComponent::Options {}
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withNativeIntegrationEnabled()
        .withResourceProvider ([&] (const juce::String&) -> std::optional<WebBrowserComponent::Resource>
        {
            const auto* utf8 = page.toRawUTF8();
            const auto* data = reinterpret_cast<const std::byte*> (utf8);
            return WebBrowserComponent::Resource { { data, data + std::strlen (utf8) }, "text/html" };
        });

    juce::Component window;
    WebBrowserComponent view (options);
    window.setBounds (0, 0, viewWidth, viewHeight);
    window.addAndMakeVisible (view);
    view.setBounds (window.getLocalBounds());
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    view.goToURL (WebBrowserComponent::getResourceProviderRoot());

    PublishingLoop loop (view);
    if (publishing)
        loop.startTimer (16);

    juce::String result;
    bool waiting = false;
    const auto end = juce::Time::getMillisecondCounter() + 60000;

    while (result.isEmpty() && juce::Time::getMillisecondCounter() < end)
    {
        if (! waiting)
        {
            waiting = true;
            view.evaluateJavascript (resultScript, [&] (WebBrowserComponent::EvaluationResult answer)
            {
                if (const auto* value = answer.getResult(); value != nullptr && value->isString())
                    result = value->toString();
                waiting = false;
            });
        }
        juce::dispatchNextMessageOnSystemQueue (false);
    }

    loop.stopTimer();
    window.removeFromDesktop();
    return result;
}

void framePacing (benchmark::State& state)
{
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);

    if (! WebBrowserComponent::isAvailable())
    {
        state.SkipWithError ("no X display");
        return;
    }

    juce::String frames;
    for (auto _ : state)
        frames = state.range (0) == 0 ? bareWindowFrames() : hostedFrames (state.range (0) == 2);

    if (frames.isEmpty())
        state.SkipWithError ("the page reported no frames");
    else
        report (state, frames);
}
} // namespace

// The bare window goes last, after the framework's windows are gone.
BENCHMARK (framePacing)->Arg (1)->Arg (2)->Arg (0)->Iterations (1)->Unit (benchmark::kMillisecond);
