// The lane writer and the hand-back at the sizes of a large session: a 10,000-point lane
// stored and re-applied, 500 lanes written again after a tempo change, and the driven
// controls of 200 playing lanes. Peak resident memory is reported after the long store.
#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "foundation/Json.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace
{
using quillmoor::json::object;

juce::var volumeLane (const juce::String& id, const juce::String& trackId, int numPoints, int movedPoint = -1)
{
    juce::Array<juce::var> points;
    points.ensureStorageAllocated (numPoints);
    for (int i = 0; i < numPoints; ++i)
        points.add (object ({ { "position", object ({ { "ticks", i * 96 } }) }, { "value", i == movedPoint ? 3 : -12 + i % 7 } }));

    return object ({ { "id", id },
                     { "trackId", trackId },
                     { "target", object ({ { "type", "TRACK" }, { "parameterId", "volume" } }) },
                     { "points", points } });
}

struct Session
{
    explicit Session (int numTracks)
    {
        manager.createNewEdit();
        for (int i = 0; i < numTracks; ++i)
            manager.createTrack ("audio", {}, 9999, juce::String (1000 + i), {}, {}, 1);
    }

    ~Session() { manager.prepareToShutdown(); }

    juce::ScopedJuceInitialiser_GUI framework;
    quillmoor::EngineManager manager { std::make_unique<quillmoor::settings::QuillmoorPropertyStorage> ("Quillmoor Pro") };
};

double peakResidentMegabytes()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_maxrss) / 1024.0;
}

void StoreNewTenThousandPointLane (benchmark::State& state)
{
    Session session (1);
    const auto lane = volumeLane ("L", "1000", 10000);

    for (auto _ : state)
    {
        state.PauseTiming();
        session.manager.deleteAutomationLane ("L");
        state.ResumeTiming();
        benchmark::DoNotOptimize (session.manager.setAutomationLane (lane));
    }

    state.counters["peakResidentMB"] = peakResidentMegabytes();
}
BENCHMARK (StoreNewTenThousandPointLane)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);

void ReapplyAfterMovingOnePoint (benchmark::State& state)
{
    Session session (1);
    const auto lane = volumeLane ("L", "1000", 10000);
    const auto moved = volumeLane ("L", "1000", 10000, 5000);
    session.manager.setAutomationLane (lane);

    bool flip = false;
    for (auto _ : state)
    {
        flip = ! flip;
        session.manager.applyLaneToCurveOnly (flip ? moved : lane);
    }
}
BENCHMARK (ReapplyAfterMovingOnePoint)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);

// The stored lane brought back onto its curve after one of the curve's points moved (the
// work of a tempo change, a mode switch or a bypass for that lane): the moved lane is put on
// the curve untimed, then the stored one is re-applied from the points read when it was stored.
void ReapplyStoredLaneAfterOnePointMoved (benchmark::State& state)
{
    Session session (1);
    const auto lane = volumeLane ("L", "1000", 10000);
    const auto moved = volumeLane ("L", "1000", 10000, 5000);
    session.manager.setAutomationLane (lane);
    const auto key = quillmoor::EngineManager::nativeTrackKey (*session.manager.findTrackById ("1000"));

    for (auto _ : state)
    {
        state.PauseTiming();
        session.manager.applyLaneToCurveOnly (moved);
        state.ResumeTiming();
        session.manager.reapplyAutomationLanesUnder (key);
    }
}
BENCHMARK (ReapplyStoredLaneAfterOnePointMoved)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);

void ReapplyFiveHundredLanesAfterATempoChange (benchmark::State& state)
{
    Session session (100);
    for (int i = 0; i < 500; ++i)
        session.manager.setAutomationLane (volumeLane ("L" + juce::String (i), juce::String (1000 + i % 100), 40));

    bool flip = false;
    for (auto _ : state)
    {
        flip = ! flip;
        session.manager.setTempo (flip ? 97.0 : 120.0);
    }
}
BENCHMARK (ReapplyFiveHundredLanesAfterATempoChange)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);

void CollectTwoHundredPlayingLanes (benchmark::State& state)
{
    Session session (200);
    for (int i = 0; i < 200; ++i)
        session.manager.setAutomationLane (volumeLane ("L" + juce::String (i), juce::String (1000 + i), 100));

    for (auto _ : state)
        benchmark::DoNotOptimize (session.manager.collectDrivenAutomationControls());
}
BENCHMARK (CollectTwoHundredPlayingLanes)->Unit (benchmark::kMicrosecond)->Repetitions (5)->ReportAggregatesOnly (true);
} // namespace
