// The meter levels the publishing loop reads every 32 ms, for 200 tracks (a large
// session) with their readers attached; the target is well under a millisecond.
#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "mix/MeterManager.h"

#include <benchmark/benchmark.h>

namespace
{
void MeterLevelsOfTwoHundredTracks (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    quillmoor::EngineManager manager (std::make_unique<quillmoor::settings::QuillmoorPropertyStorage> ("Quillmoor Pro"));
    manager.createNewEdit();

    for (int i = 0; i < 200; ++i)
        manager.createTrack ("audio", {}, 9999, juce::String (1000 + i), {}, {}, i % 2 + 1);

    {
        quillmoor::MeterManager meters (manager);
        meters.setPreFaderMetering (state.range (0) != 0);
        meters.getMeterLevels(); // makes the RMS meters and attaches the readers

        for (auto _ : state)
            benchmark::DoNotOptimize (meters.getMeterLevels());
    }

    manager.prepareToShutdown();
}
BENCHMARK (MeterLevelsOfTwoHundredTracks)->ArgName ("preFader")->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)->Repetitions (9)->ReportAggregatesOnly (true);
} // namespace
