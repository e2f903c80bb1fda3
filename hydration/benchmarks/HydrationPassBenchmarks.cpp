// Figures of the document passes on the largest session a document may hold, 400 stereo
// track rows, and on one of 50, each row with four automation lanes of 1,000 points.
// Reported per load: the total time of the passes and the time of each phase they record;
// and the largest document opened whole, from the check to the completed load, with the
// profiler's phase times.
#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "foundation/Json.h"
#include "hydration/DocumentPasses.h"
#include "hydration/SessionHydration.h"
#include "mix/MarkerManager.h"
#include "regions/RegionManager.h"

#include "testing/BenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace
{
constexpr int lanesPerRow = 4, pointsPerLane = 1000;

/** The engine keeps its settings under HOME: a run writes into a folder of its own. */
void useOwnHome()
{
    quillmoor::testing::useBenchmarkHome ("hydration-benchmark-home");
}

juce::var makeLane (const juce::String& trackId, int laneIndex)
{
    // Indexed by laneIndex, so it needs one entry for each of lanesPerRow. "pan" stands twice
    // because a stereo row has one pan lane per channel; the channelIndex set further down tells
    // the two apart.
    static const char* const parameters[] = { "volume", "pan", "pan", "mute" };

    juce::Array<juce::var> points;
    points.ensureStorageAllocated (pointsPerLane);
    for (int p = 0; p < pointsPerLane; ++p)
    {
        // Lane 0 climbs from -24 to 0 in whole steps and starts again at p = 25. Lane 3 alternates
        // between 0 and 1. The pan lanes run from -1.0 (p = 0) to 1.0 (p = 20) in steps of 0.1.
        // Neighbouring points therefore always differ in value.
        const double value = laneIndex == 0 ? -24.0 + (p % 25) : laneIndex == 3 ? (p % 2) : ((p % 21) - 10) / 10.0;
        // Points lie 240 ticks apart in rising order, the last one at 999 * 240 = 239,760 ticks.
        points.add (quillmoor::json::object ({ { "position", quillmoor::json::object ({ { "ticks", p * 240 } }) }, { "value", value } }));
    }

    auto target = quillmoor::json::object ({ { "type", "TRACK" }, { "parameterId", parameters[laneIndex] } });
    // The var refers to a shared object, so the property set here is seen through target. Without
    // it, lanes 1 and 2 of a row would have the same target.
    if (laneIndex == 2)
        target.getDynamicObject()->setProperty ("channelIndex", 1);

    // The row's id is part of the lane id, as in "1001-lane-2", which keeps lane ids unique over
    // the whole document.
    return quillmoor::json::object ({ { "id", trackId + "-lane-" + juce::String (laneIndex) },
                                      { "trackId", trackId },
                                      { "target", target },
                                      { "points", points } });
}

juce::var makeDocument (int rowCount)
{
    juce::Array<juce::var> rows;
    for (int r = 0; r < rowCount; ++r)
    {
        // Counting from 1001 gives ids 1001 to 1400 for 400 rows: valid decimal track ids that
        // cannot meet the master's 999.
        const auto id = juce::String (1001 + r);
        juce::Array<juce::var> lanes;
        for (int l = 0; l < lanesPerRow; ++l)
            lanes.add (makeLane (id, l));

        rows.add (quillmoor::json::object ({ { "id", id },
                                             { "name", "Track " + id },
                                             { "channelCount", 2 },
                                             { "gainDb", -3.0 },
                                             { "channelPans", juce::Array<juce::var> { -0.5, 0.5 } },
                                             { "automationMode", "read" },
                                             { "automationLanes", lanes } }));
    }

    // There are no "buses" and no "inserts", so the figures cover tracks and their automation, not
    // plug-in restoring.
    return quillmoor::json::object ({ { "tempo", 110.0 },
                                      { "tracks", rows },
                                      { "loopRange", quillmoor::json::object ({ { "startTicks", 0 }, { "endTicks", 7680 } }) },
                                      { "loopEnabled", true },
                                      { "playheadTicks", 960 } });
}

/** Times the passes on a steady clock and adds up each recorded phase. */
class TimingHost final : public quillmoor::hydration::PassHost
{
public:
    explicit TimingHost (quillmoor::EngineManager& e) : manager (e) {}

    // Must be called before each run of the passes: elapsedMs and the phase times count from here,
    // and a runStart that was never set would make them meaningless.
    void startRun() { runStart = std::chrono::steady_clock::now(); }

    quillmoor::EngineManager& engine() override { return manager; }

    double elapsedMs() const override
    {
        return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - runStart).count();
    }

    void progress (const juce::String&, int, int) override {}
    // The passes give the phase's start as an offset on this host's elapsedMs scale, so a phase
    // begun at 120 ms and recorded at 150 ms adds 30. Times of the same name add up over all
    // iterations and are divided only when reported.
    void recordPhase (const juce::String& name, double startOffsetMs) override { phaseTotalsMs[name] += elapsedMs() - startOffsetMs; }
    void addProfileContext (const juce::String&, const juce::var&) override {}
    // Only the number is kept. The benchmark reads it after its loop, so that a load that left
    // something out does not pass as a good figure.
    void fail (const juce::String&) override { ++failures; }
    void log (const juce::String&) override {}

    quillmoor::EngineManager& manager;
    std::chrono::steady_clock::time_point runStart;
    std::map<juce::String, double> phaseTotalsMs;
    int failures = 0;
};

// Applies one document again and again through one manager, giving each iteration a new edit. The
// row count comes from the benchmark argument, not from the name.
void PassesOnFourHundredRowsWithFourThousandPointLanes (benchmark::State& state)
{
    // Comes before the manager is made, so that its settings storage already finds the benchmark's
    // own folder.
    useOwnHome();
    // Declared before the manager and so destroyed after it: JUCE has to stay initialised for as
    // long as the engine lives.
    juce::ScopedJuceInitialiser_GUI framework;
    quillmoor::EngineManager manager (std::make_unique<quillmoor::settings::QuillmoorPropertyStorage> ("Quillmoor Pro"));
    const auto document = makeDocument (static_cast<int> (state.range (0)));
    TimingHost host (manager);
    double totalMs = 0;

    for (auto _ : state)
    {
        // Making the edit is kept out of both figures: the benchmark's timer is paused, and
        // total_ms starts only at startRun.
        state.PauseTiming();
        manager.createNewEdit();
        state.ResumeTiming();

        host.startRun();
        quillmoor::hydration::applySessionDocument (document, host);
        totalMs += host.elapsedMs();
    }

    // This does not return, so the counters are still filled in and the manager is still shut
    // down.
    if (host.failures > 0)
        state.SkipWithError ("rows failed");

    // The totals are sums over all iterations: three loads of 300 ms add up to 900 and are
    // reported as 300.
    const auto perLoad = [&state] (double ms) { return benchmark::Counter (ms / static_cast<double> (state.iterations())); };
    state.counters["total_ms"] = perLoad (totalMs);
    // Counter names get underscores for spaces, so a phase called "read rows" would appear as
    // read_rows_ms.
    for (const auto& [name, ms] : host.phaseTotalsMs)
        state.counters[(name.replaceCharacter (' ', '_') + "_ms").toStdString()] = perLoad (ms);

    manager.prepareToShutdown();
}
// The two sizes differ by a factor of eight, so a pass whose cost is linear in the rows should
// take about eight times as long on the larger one. The iteration count is fixed, as one load is
// long enough to measure.
BENCHMARK (PassesOnFourHundredRowsWithFourThousandPointLanes)->Arg (400)->Arg (50)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
} // namespace

//==============================================================================
namespace
{
/** The main window as a load sees it, with nothing to publish to. */
class QuietHost final : public quillmoor::hydration::HydrationHost
{
public:
    explicit QuietHost (quillmoor::EngineManager& e) : manager (e) {}

    quillmoor::EngineManager& hydrationEngine() override { return manager; }
    quillmoor::RegionManager& hydrationRegions() override { return regions; }
    quillmoor::MarkerManager& hydrationMarkers() override { return markers; }
    void pushToJS (const juce::String&, const juce::var&) override {}
    void pushTrackListIfChanged() override {}
    void pushRegionListIfChanged() override {}
    void pushSendListIfChanged() override {}
    void pushMarkerListIfChanged() override {}
    void pushTransportStateIfChanged() override {}
    void forgetPushedListTexts() override {}
    bool prepareForEditReplacement() override { return true; }
    // Answers that nothing was deferred and drops the function, so the caller has to go on at
    // once.
    bool deferWhileExternalEditorCallIsActive (std::function<void()>) override { return false; }
    bool isTeardownStarted() const override { return false; }
    void setEditChangeBaseline (std::int64_t) override {}

    // Must stay above regions and markers: members are initialised in the order of their
    // declaration, and both are built from this reference.
    quillmoor::EngineManager& manager;
    quillmoor::RegionManager regions { manager };
    quillmoor::MarkerManager markers { manager };
};

/** Adds up the profiler phases of every load. */
class PhaseTotals final : public quillmoor::hydration::HydrationDiagnostics
{
public:
    // Takes a finished duration, unlike TimingHost::recordPhase, which takes a start offset.
    void recordPhase (const juce::String& name, double durationMs) override { totalsMs[name] += durationMs; }
    void note (const juce::String&) override {}
    void addContext (const juce::String&, const juce::var&) override {}
    void item (const juce::String&, const juce::String&, double, const juce::String&) override {}
    void log (const juce::String&) override {}

    std::map<juce::String, double> totalsMs;
};

/** Real milliseconds for the load's phase times. */
class SteadyClock final : public quillmoor::Clock
{
public:
    std::int64_t wallMillis() const override { return juce::Time::currentTimeMillis(); }
    // Cuts off the fraction, so 12.9 reads as 12 and a phase shorter than a millisecond may show
    // as 0. total_ms is taken from std::chrono and does not have this limit.
    std::int64_t steadyMillis() const override { return static_cast<std::int64_t> (juce::Time::getMillisecondCounterHiRes()); }
};
} // namespace

// Measures begin and finalizeHydration as one span, with the host's publishing calls left empty so
// that they add no cost.
void WholeLoadOfFourHundredRowsWithFourThousandPointLanes (benchmark::State& state)
{
    useOwnHome();
    juce::ScopedJuceInitialiser_GUI framework;
    quillmoor::EngineManager manager (std::make_unique<quillmoor::settings::QuillmoorPropertyStorage> ("Quillmoor Pro"));
    const auto document = makeDocument (400);
    double totalMs = 0;
    bool failed = false;
    // Lives outside the inner block because its totals are read after the load that fills them is
    // gone. The block itself ends the load and its host before the manager shuts down.
    PhaseTotals phases;

    {
        QuietHost host (manager);
        SteadyClock clock;
        quillmoor::hydration::SessionHydration load (host, clock, { &phases, nullptr, nullptr });

        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            // Stays void until the load answers. A load that has not replied by the time
            // finalizeHydration returns therefore reads as success = false and counts as failed.
            juce::var reply;
            load.begin (document, [&reply] (const juce::var& value) { reply = value; });
            load.finalizeHydration (-1);
            totalMs += std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            failed = failed || ! static_cast<bool> (reply.getProperty ("success", false));
        }
    }

    if (failed)
        state.SkipWithError ("the load failed");

    const auto perLoad = [&state] (double ms) { return benchmark::Counter (ms / static_cast<double> (state.iterations())); };
    state.counters["total_ms"] = perLoad (totalMs);
    for (const auto& [name, ms] : phases.totalsMs)
        state.counters[(name.replaceCharacter (' ', '_') + "_ms").toStdString()] = perLoad (ms);

    manager.prepareToShutdown();
}
BENCHMARK (WholeLoadOfFourHundredRowsWithFourThousandPointLanes)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
