// The region jobs on long regions: a stretch and pitch shift of 60 s (both engines), the
// tempo and key of 5 minutes, the loudness of 10 minutes and its peaks at 2000 buckets.
// Peak resident memory is reported as a counter ("peakRssMB"); QM_STRETCH_MINUTES=60 makes
// the stretch an hour long, to see that memory stays flat. Sources are made by sox.
#include "regions/RegionAnalysis.h"
#include "regions/RegionLoudness.h"
#include "regions/RegionProcess.h"
#include "regions/RegionWaveformPeaks.h"
#include "testing/BenchmarkHome.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace
{
using namespace quillmoor;

// This is set during static initialisation, so the home is in place before main() starts and
// before any benchmark body asks for folder().
const auto benchmarkHome = testing::useBenchmarkHome ("region-job-benchmarks-home");

juce::File folder()
{
    return juce::File (juce::String (benchmarkHome.c_str())).getChildFile ("sources");
}

/** `seconds` of stereo 44.1 kHz music-like sound (two tones and pink noise), made once. */
juce::File source (double seconds)
{
    // The duration is part of the name, so sources of 60, 300 and 600 s are kept side by side. An
    // existing file is returned as it is, so a change to the sox recipe below takes effect only
    // once the old files are gone.
    const auto file = folder().getChildFile ("source-" + juce::String (seconds) + ".wav");
    if (file.existsAsFile())
        return file;

    folder().createDirectory();
    juce::ChildProcess sox;
    // With -n sox reads no input file, so the length given to synth alone decides how long the
    // source is.
    sox.start (juce::StringArray { "sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file.getFullPathName(), "synth", juce::String (seconds),
                                   "sine", "220", "pinknoise", "vol", "0.3" });
    // Waits at most 600000 ms, ten minutes. The callers fetch their source before the timing loop,
    // so this wait is not measured.
    sox.waitForProcessToFinish (600000);
    return file;
}

// This is the high-water mark of the whole process: it never falls, and it includes memory used by
// benchmarks that ran earlier.
double peakRssMegabytes()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    // Linux counts ru_maxrss in kilobytes, so 204800 becomes 200 MB.
    return static_cast<double> (usage.ru_maxrss) / 1024.0;
}

RegionAudioSnapshot snapshotOf (const juce::File& file, double seconds)
{
    RegionAudioSnapshot snapshot;
    snapshot.regionId = "r";
    snapshot.sourcePath = file.getFullPathName();
    snapshot.clipLength = seconds;
    return snapshot;
}

void stretch (benchmark::State& state, TimeStretchQuality quality)
{
    // A value of 60 gives 3600 s, which source() stores under its own name beside the one-minute
    // file.
    const auto minutes = std::getenv ("QM_STRETCH_MINUTES") != nullptr ? std::atof (std::getenv ("QM_STRETCH_MINUTES")) : 1.0;
    const auto seconds = 60.0 * minutes;
    const auto file = source (seconds);

    for (auto _ : state)
    {
        RegionProcessRequest request;
        request.stretchFactor = 1.25;
        request.pitchSemitones = 3.0;
        request.quality = quality;
        request.peakIntervalMs = 0.0;
        request.newClipId = "benchmark";
        request.outputFile = folder().getChildFile ("stretched.wav");
        request.source = snapshotOf (file, seconds);
        const auto outcome = regionprocess::runRegionProcess (request, {}, {});
        // A failed job is reported as an error, as otherwise its early return would look like a
        // very fast run.
        if (outcome.error.isNotEmpty())
            state.SkipWithError (outcome.error.toRawUTF8());
        // Each iteration starts without the previous output. The deletion is inside the loop and
        // so counts towards the time.
        request.outputFile.deleteFile();
    }
    state.counters["peakRssMB"] = peakRssMegabytes();
}

void BM_StretchHigh (benchmark::State& state) { stretch (state, TimeStretchQuality::high); }
void BM_StretchFast (benchmark::State& state) { stretch (state, TimeStretchQuality::fast); }

void BM_TempoAndKeyOfFiveMinutes (benchmark::State& state)
{
    const auto file = source (300.0);
    for (auto _ : state)
        benchmark::DoNotOptimize (regionanalysis::analyzeAudioSource ({ file.getFullPathName(), 0.0, 300.0, 0.0 }, "both", {}));
}

void BM_LoudnessOfTenMinutes (benchmark::State& state)
{
    const auto file = source (600.0);
    RegionLoudnessRequest request;
    // The request is built once outside the loop, so only the measurement itself is timed.
    request.entries.push_back ({ "r", true, "1", {}, snapshotOf (file, 600.0) });
    for (auto _ : state)
        benchmark::DoNotOptimize (regionloudness::measureRegions (request, {}));
}

void BM_PeaksOfTenMinutesIn2000Buckets (benchmark::State& state)
{
    const auto file = source (600.0);
    const auto output = folder().getChildFile ("peaks.json");
    for (auto _ : state)
        benchmark::DoNotOptimize (regionpeaks::generateRegionWaveformPeaks ({ file.getFullPathName(), 0.0, 600.0, 0.0 }, 0.0, 600000.0, 2000, output));
}
} // namespace

// Benchmarks run in the order they are registered, so when both stretches run in one process the
// peak memory shown for the fast one cannot be below that of the high one. Run it alone through
// the benchmark filter to see its own figure.
BENCHMARK (BM_StretchHigh)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_StretchFast)->Unit (benchmark::kSecond)->Iterations (1);
BENCHMARK (BM_TempoAndKeyOfFiveMinutes)->Unit (benchmark::kMillisecond)->Iterations (2);
BENCHMARK (BM_LoudnessOfTenMinutes)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_PeaksOfTenMinutesIn2000Buckets)->Unit (benchmark::kMillisecond)->Iterations (3);
