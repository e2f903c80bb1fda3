// One tick of the main window's 16 ms publishing loop in a large, idle session: 200
// tracks, nothing changed since the last tick, so every push is deduplicated away. The
// tick runs on the message thread between paints; it should stay well under 2 ms.
#include "app/MainWindow.h"

#include <benchmark/benchmark.h>

namespace
{
void PublishingTickWithTwoHundredIdleTracks (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;

    quillmoor::MainWindow::Options options;
    options.withWebView = false;
    quillmoor::MainWindow window ("Quillmoor Pro", std::move (options));

    auto& engine = window.getEngineManager();
    engine.createNewEdit();
    const juce::StringArray types { "audio", "instrument", "bus", "aux" };
    for (int i = 0; i < 200; ++i)
        engine.createTrack (types[i % types.size()], {}, 9999, juce::String (1000 + i), "#3b82f6", {}, i % 2 + 1);

    for (int i = 0; i < 24; ++i) // the first ticks push the state once
        window.timerCallback();

    for (auto _ : state)
        window.timerCallback();

    window.prepareToClose();
}
BENCHMARK (PublishingTickWithTwoHundredIdleTracks)->Unit (benchmark::kMicrosecond)->Repetitions (9)->ReportAggregatesOnly (true);
} // namespace
