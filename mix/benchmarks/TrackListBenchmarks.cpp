// The track list the page reads after every track command, and that the list push
// builds and compares: 200 tracks, the size of a large session.
#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"

#include <benchmark/benchmark.h>

namespace
{
void TrackListOfTwoHundredTracks (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    quillmoor::EngineManager manager (std::make_unique<quillmoor::settings::QuillmoorPropertyStorage> ("Quillmoor Pro"));
    manager.createNewEdit();

    const juce::StringArray types { "audio", "instrument", "bus", "aux" };
    for (int i = 0; i < 200; ++i)
        manager.createTrack (types[i % types.size()], {}, 9999, juce::String (1000 + i), "#3b82f6", {}, i % 2 + 1);

    for (auto _ : state)
        benchmark::DoNotOptimize (manager.getAllTracks());

    manager.prepareToShutdown();
}
BENCHMARK (TrackListOfTwoHundredTracks)->Unit (benchmark::kMicrosecond)->Repetitions (9)->ReportAggregatesOnly (true);
} // namespace
