/*
 * Times the steps of the diagnostics code that run often or handle large input: recording events
 * and bridge calls, bounding and scrubbing reports, and pushing console lines into the trace ring.
 * Inputs are built before the timed loop, so the loop body alone is measured. The manager
 * benchmarks start from a filled ring and use a hand-driven clock, which decides whether repeated
 * bridge calls can fold together.
 */
#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/PersonalText.h"
#include "diagnostics/ReportBounding.h"
#include "diagnostics/TraceChannel.h"
#include "diagnostics/tests/ReportFixtures.h"

#include <benchmark/benchmark.h>

namespace
{
/** A manager whose ring already holds 300 events. */
struct FullRing
{
    FullRing()
    {
        for (int i = 0; i < 300; ++i)
            manager.noteEvent ("[Quillmoor][lifecycle] warm-up event " + juce::String (i));
    }

    // Declared before the manager, because members are built in order and the manager's
    // constructor takes the clock.
    quillmoor::ManualClock clock;
    DiagnosticManager manager { clock };
};

void noteEventAndBridgeCall (benchmark::State& state)
{
    FullRing ring;
    const juce::String event ("[session-audio] device buffer changed to 256 samples");
    const juce::String methods[] = { "transport.getState", "tracks.list", "meters.getFrame", "regions.list" };
    int i = 0;

    for (auto _ : state)
    {
        ring.manager.noteEvent (event);
        // The mask cycles through the four names, 0, 1, 2, 3 and back to 0; it works because the
        // array length is a power of two.
        ring.manager.noteBridgeCall (methods[i++ & 3]);
        ring.clock.advance (1000); // every method gets a fresh entry now and then
    }

    // One event and one bridge call per iteration, so the rate is per recorded item.
    state.SetItemsProcessed (state.iterations() * 2);
}

void foldedBridgeCalls (benchmark::State& state)
{
    FullRing ring;

    // The clock stands still and the method stays the same, so repeats can fold into one entry
    // with a count.
    for (auto _ : state)
        ring.manager.noteBridgeCall ("transport.getState");

    state.SetItemsProcessed (state.iterations());
}

void boundOverBudgetReport (benchmark::State& state)
{
    const auto report = quillmoor::testing::makeOverBudgetReport();

    for (auto _ : state)
        benchmark::DoNotOptimize (quillmoor::diagnostics::boundQueuedReport (report));
}

// The scrub every queued report goes through on the writer thread, over an 800 KB report
// whose texts are full of paths under the home folder.
void scrubPersonalPathsOfALargeReport (benchmark::State& state)
{
    const quillmoor::diagnostics::PersonalNames names { "/home/qmcanaryuser", "", "qmcanaryuser" };
    const auto line = juce::String ("[session] opened /home/qmcanaryuser/Music/Session 12/audio/take 3.wav in 12 ms\n");
    auto* details = new juce::DynamicObject();
    // The var shares ownership of the object, so the raw pointer stays usable for filling it
    // below.
    const juce::var report (details);

    // The line is 79 characters long, so 1265 copies give 99,935 characters, and eight such texts
    // come to just under 800,000.
    for (int i = 0; i < 8; ++i)
        details->setProperty ("log" + juce::String (i), juce::String::repeatedString (line, 100'000 / line.length()));

    for (auto _ : state)
        benchmark::DoNotOptimize (quillmoor::diagnostics::scrubPersonalValues (report, names));

    state.SetBytesProcessed (state.iterations() * 800'000);
}

void boundReportWithinBounds (benchmark::State& state)
{
    const auto report = quillmoor::testing::makeWithinBoundsReport();

    for (auto _ : state)
        benchmark::DoNotOptimize (quillmoor::diagnostics::boundQueuedReport (report));
}
} // namespace

BENCHMARK (noteEventAndBridgeCall);
BENCHMARK (foldedBridgeCalls);
BENCHMARK (boundOverBudgetReport)->Unit (benchmark::kMillisecond);
BENCHMARK (boundReportWithinBounds)->Unit (benchmark::kMicrosecond);
BENCHMARK (scrubPersonalPathsOfALargeReport)->Unit (benchmark::kMillisecond);

namespace
{
/** One 100-byte console line into the trace ring, drained whenever it fills so every push
    stores its line. */
void pushTraceLine (benchmark::State& state)
{
    quillmoor::diagnostics::TraceChannel channel;
    std::vector<char> drain (quillmoor::diagnostics::TraceChannel::capacityBytes);
    const std::string prefix = "[thread message] 12:34.567 - ";
    // The prefix takes 29 characters, which leaves 71 for the line.
    const std::string line (100 - prefix.size(), 'x');

    for (auto _ : state)
    {
        if (! channel.push (prefix.data(), prefix.size(), line.data(), line.size()))
        {
            // A failed push means the ring is full, and draining it is kept out of the measured
            // time.
            state.PauseTiming();
            channel.take (drain.data());
            state.ResumeTiming();
        }
    }
}
} // namespace

BENCHMARK (pushTraceLine);
