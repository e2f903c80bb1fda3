// Sequential bridge round trips through a real web view: the page awaits each call of
// "quillmoorBridge" (1 KiB request, 1 KiB reply) before making the next. The time between
// successive arrivals at the native function is one full round trip; its median, 90th and
// 99th percentiles and maximum are reported as counters. The second argument 1 runs a
// publishing loop beside the calls, as the main window does: a 16 ms timer that pushes a
// meter frame of 65 strips (about 6 KB of script) on every second tick and a transport
// state on every twelfth. Needs an X display.
#include "../tests/PageHelperScript.h"
#include "app/webview/WebBrowserComponent.h"
#include "app/webview/benchmarks/PublishingLoop.h"
#include "app/webview/benchmarks/RoundTripFigures.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
// The framework's own dispatch step, as the application's message loop runs it (blocks
// in poll until something is ready).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using quillmoor::WebBrowserComponent;

void runLoopUntil (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounter() + 60000;

    while (! done() && juce::Time::getMillisecondCounter() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
}

void bridgeRoundTrips (benchmark::State& state)
{
    // Made once and kept: the framework and GTK start once per process.
    static auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);

    if (! WebBrowserComponent::isAvailable())
    {
        state.SkipWithError ("no X display");
        return;
    }

    const auto calls = (int) state.range (0);
    const auto bytes = (int) state.range (1);
    const auto publishing = state.range (2) != 0;
    const auto page = "<!doctype html><html><body><script>" + quillmoor::webview::testsupport::pageHelperScript() + R"JS(
      window.__quillmoor_push__ = function (envelope) { window.lastPush = envelope; };
      window.runRoundTrips = async function (count, size) {
        const request = 'r'.repeat(size);
        for (let i = 0; i < count; ++i) await testHelper.call('quillmoorBridge', request);
        testHelper.report('done');
      };
      testHelper.report('ready');
    </script></body></html>)JS";

    std::vector<juce::int64> arrivals;
    arrivals.reserve ((size_t) calls);
    int reports = 0;
    const juce::String reply = juce::String::repeatedString ("a", bytes);

    auto options = WebBrowserComponent::Options {}
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withNativeIntegrationEnabled()
        .withResourceProvider ([&] (const juce::String&) -> std::optional<WebBrowserComponent::Resource>
        {
            const auto* utf8 = page.toRawUTF8();
            const auto* data = reinterpret_cast<const std::byte*> (utf8);
            return WebBrowserComponent::Resource { { data, data + std::strlen (utf8) }, "text/html" };
        })
        .withNativeFunction ("quillmoorBridge", [&] (const juce::Array<juce::var>&, auto completion)
        {
            arrivals.push_back (juce::Time::getHighResolutionTicks());
            completion (reply);
        })
        .withEventListener ("report", [&] (juce::var) { ++reports; });

    juce::Component window;
    WebBrowserComponent view (options);
    window.setBounds (0, 0, 640, 480);
    window.addAndMakeVisible (view);
    view.setBounds (window.getLocalBounds());
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);

    view.goToURL (WebBrowserComponent::getResourceProviderRoot());
    runLoopUntil ([&] { return reports == 1; });

    // The publishing loop's pushes, evaluated in the page as the push channel does.
    quillmoor::benchmarks::PublishingLoop loop (view);
    if (publishing)
        loop.startTimer (16);

    std::vector<double> roundTripsUs;

    for (auto _ : state)
    {
        arrivals.clear();
        const auto expectedReports = reports + 1;
        view.evaluateJavascript ("runRoundTrips(" + juce::String (calls) + ", " + juce::String (bytes) + ");");
        runLoopUntil ([&] { return reports == expectedReports; });

        for (size_t i = 1; i < arrivals.size(); ++i)
            roundTripsUs.push_back (juce::Time::highResolutionTicksToSeconds (arrivals[i] - arrivals[i - 1]) * 1.0e6);
    }

    quillmoor::webview::benchmarks::reportRoundTrips (state, std::move (roundTripsUs));
    loop.stopTimer();
    window.removeFromDesktop();
}
} // namespace

BENCHMARK (bridgeRoundTrips)->Args ({ 1000, 1024, 0 })->Args ({ 1000, 1024, 1 })->Iterations (5)->Unit (benchmark::kMillisecond);
