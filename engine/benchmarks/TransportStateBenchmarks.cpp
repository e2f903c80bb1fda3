// Figures of the transport state the publishing loop builds on every 16 ms tick: the
// object alone, and the object with the JSON text the push compares.
#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "foundation/Json.h"

#include <benchmark/benchmark.h>

namespace
{
/** A live Edit with a loop, a moved playhead and a second tempo, so every key is built. */
void withTransportState (benchmark::State& state, bool asText)
{
    juce::ScopedJuceInitialiser_GUI framework;
    quillmoor::EngineManager manager (std::make_unique<quillmoor::settings::QuillmoorPropertyStorage> ("Quillmoor Pro"));
    manager.createNewEdit();
    manager.getEdit()->tempoSequence.insertTempo (audioengine::BeatPosition::fromBeats (64.0), 96.0);
    manager.setLoopRange (3840, 7680);
    manager.seekToTicks (5000);

    for (auto _ : state)
    {
        const auto transportState = manager.getTransportState();
        if (asText)
            benchmark::DoNotOptimize (quillmoor::json::toString (transportState));
        else
            benchmark::DoNotOptimize (transportState);
    }

    manager.prepareToShutdown();
}

void GetTransportState (benchmark::State& state) { withTransportState (state, false); }
void GetTransportStateAsPushText (benchmark::State& state) { withTransportState (state, true); }

BENCHMARK (GetTransportState)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);
BENCHMARK (GetTransportStateAsPushText)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);
} // namespace
