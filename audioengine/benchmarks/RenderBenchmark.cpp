// Offline render of 64 stereo clips (60 s, 48 kHz) through volume/pan and meters, timed side
// by side with "sox -m" mixing the same files. Both run single-threaded.
//
// The clips are generated once next to this program (qm-engine-bench/), 16-bit WAV. Peak
// resident memory: the peakRssMB counter, or the process as a whole with
//   /usr/bin/time -v build/benchmarks/qm_audioengine_benchmarks --benchmark_filter=BM_EngineRender

#include "audioengine/engine/Engine.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/model/Edit.h"
#include "audioengine/render/EditRenderer.h"

#include "BenchmarkClips.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>

namespace
{
namespace ae = audioengine;
using namespace enginebench;

// Carry each benchmark's latest timing out of its function, so that BM_SoxMix can divide the
// engine's time by its own. Zero means that no such run has happened in this process.
double lastOurSeconds = 0.0, lastSoxSeconds = 0.0;

void BM_EngineRender (benchmark::State& state)
{
    const auto files = clipFiles();
    // Declared before the engine and the edit, so it is destroyed after both.
    const juce::ScopedJuceInitialiser_GUI juce;

    ae::Engine engine (std::make_unique<ae::PropertyStorage> ("Quillmoor Bench"), std::make_unique<ae::UIBehaviour>(),
                       std::make_unique<ae::EngineBehaviour>());
    engine.initialise();
    auto edit = ae::createEmptyEdit (engine, {});

    // Each file gets its own track and starts at time zero, so all clips sound together and the
    // render has to sum them over its whole length.
    for (auto& f : files)
    {
        auto track = edit->insertNewAudioTrack (ae::TrackInsertPoint::getEndOfTracks (*edit), nullptr);
        ae::insertWaveClip (*track, f.getFileNameWithoutExtension(), f,
                            { { ae::TimePosition(), ae::TimeDuration::fromSeconds (seconds) }, {} }, ae::DeleteExistingClips::no);
    }

    const auto out = benchFolder().getChildFile ("engine-mix.wav");
    // Read once the edit is built, so peakRssGrowthMB leaves out what setting up the engine and
    // clips had already cost.
    const auto before = peakResidentKb();

    for (auto _ : state)
    {
        ae::Renderer::Parameters p (*edit);
        p.destFile = out;
        p.time = { ae::TimePosition(), ae::TimeDuration::fromSeconds (seconds) };
        p.sampleRateForAudio = rate;
        p.bitDepth = 32;

        const auto start = juce::Time::getMillisecondCounterHiRes();
        const auto result = ae::EditRenderer::renderNow (p);
        lastOurSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;

        if (! result.succeeded())
            state.SkipWithError (result.error.toRawUTF8());
    }

    state.counters["seconds"] = lastOurSeconds;
    state.counters["peakRssMB"] = (double) peakResidentKb() / 1024.0;
    state.counters["peakRssGrowthMB"] = (double) (peakResidentKb() - before) / 1024.0;
}

void BM_SoxMix (benchmark::State& state)
{
    const auto files = clipFiles();
    const auto out = benchFolder().getChildFile ("sox-mix.wav");

    for (auto _ : state)
    {
        juce::StringArray args { "sox", "-m" };
        for (auto& f : files)
            args.add (f.getFullPathName());
        args.addArray ({ "-b", "32", "-e", "floating-point", out.getFullPathName() });

        const auto start = juce::Time::getMillisecondCounterHiRes();
        juce::ChildProcess sox;
        // Stream flags of 0 ask for neither stdout nor stderr, so sox has no pipe to fill and
        // stall on.
        if (! sox.start (args, 0))
            state.SkipWithError ("sox did not start");
        sox.waitForProcessToFinish (600000);
        lastSoxSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
    }

    // RUSAGE_CHILDREN counts only children that have ended and been waited for, so this must
    // follow the wait above. Its ru_maxrss is the largest single child's peak, not a sum, and
    // Linux gives it in kilobytes.
    rusage usage {};
    getrusage (RUSAGE_CHILDREN, &usage);
    state.counters["seconds"] = lastSoxSeconds;
    state.counters["childPeakRssMB"] = (double) usage.ru_maxrss / 1024.0;

    // Skipped when a filter ran sox alone. A render of 3 s against 2 s for sox gives 1.5, so
    // values above 1 mean the engine was slower.
    if (lastOurSeconds > 0.0)
        state.counters["engineOverSox"] = lastOurSeconds / lastSoxSeconds;
}
} // namespace

// Registered ahead of BM_SoxMix, which needs this one's time for its ratio.
BENCHMARK (BM_EngineRender)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
// Wall-clock time matters here because sox works in a child process, whose CPU time the
// benchmark's own thread does not show.
BENCHMARK (BM_SoxMix)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
