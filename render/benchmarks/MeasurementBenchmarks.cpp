// The figures of the stored-file analysis and the spectrum accumulator, run by hand from
// build/benchmarks:
// - the loudness analysis of a 10-minute 48 kHz 24-bit stereo file (made by sox) against
//   ffmpeg's ebur128 filter with true peak, three rounds alternating, medians reported;
// - a spectrum accumulator fed 10 minutes of stereo noise, pushes and finish, with the
//   growth of the process's peak resident memory;
// - peak normalisation of a 60-minute 48 kHz stereo render, with the peak resident memory
//   before and after (it streams, so it stays flat).
#include "render/MasteringAnalysis.h"
#include "render/PeakNormaliser.h"
#include "render/spectrum/SpectrumAccumulator.h"
#include "testing/BenchmarkHome.h"
#include "testing/BenchmarkTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <random>

using namespace quillmoor;
using quillmoor::testing::median;
using quillmoor::testing::secondsOf;

namespace
{
double peakResidentMiB()
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::atof (line.c_str() + 6) / 1024.0;
    return 0.0;
}

juce::File benchFolder()
{
    static const auto folder = [] {
        const auto home = testing::useBenchmarkHome ("measurement-bench-home");
        return juce::File (juce::String (home.string()));
    }();
    return folder;
}

/** A file made once by sox: `sox -n -r 48000 -c 2 -b <bits> <name> synth <seconds> pinknoise gain -12`. */
juce::File soxNoise (const juce::String& name, int seconds, int bits)
{
    const auto file = benchFolder().getChildFile (name);
    if (! file.existsAsFile())
    {
        juce::ChildProcess sox;
        sox.start (juce::StringArray { "sox", "-n", "-r", "48000", "-c", "2", "-b", juce::String (bits), file.getFullPathName(), "synth",
                                       juce::String (seconds), "pinknoise", "gain", "-12" });
        sox.waitForProcessToFinish (-1);
    }
    return file;
}

void AnalyseTenMinutesAgainstFfmpeg (benchmark::State& state)
{
    const auto file = soxNoise ("ten-minutes.wav", 600, 24);
    std::vector<double> ours, ffmpeg;

    for (auto _ : state)
    {
        for (int round = 0; round < 3; ++round)
        {
            ours.push_back (secondsOf ([&] { benchmark::DoNotOptimize (analyseMasteringFile (file, {}, {})); }));
            ffmpeg.push_back (secondsOf ([&]
            {
                juce::ChildProcess process;
                process.start (juce::StringArray { "ffmpeg", "-nostats", "-i", file.getFullPathName(), "-af", "ebur128=peak=true", "-f", "null", "-" },
                               juce::ChildProcess::wantStdErr);
                process.readAllProcessOutput();
                process.waitForProcessToFinish (-1);
            }));
        }
    }

    state.counters["analysis_median_s"] = median (ours);
    state.counters["ffmpeg_median_s"] = median (ffmpeg);
}
BENCHMARK (AnalyseTenMinutesAgainstFfmpeg)->Iterations (1)->Unit (benchmark::kSecond);

void SpectrumOfTenMinutes (benchmark::State& state)
{
    constexpr std::int64_t frames = 600 * 44100;
    std::vector<float> noise (1 << 16);
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    for (auto& x : noise)
        x = uniform (random);

    const auto before = peakResidentMiB();
    for (auto _ : state)
    {
        spectrum::SpectrumAccumulator accumulator (44100.0, frames);
        for (std::int64_t i = 0; i < frames; ++i)
            accumulator.pushFrame (noise[static_cast<size_t> (i) & 0xffff], noise[static_cast<size_t> (i * 7) & 0xffff]);
        benchmark::DoNotOptimize (accumulator.finish ("t"));
    }
    state.counters["peak_rss_growth_MiB"] = peakResidentMiB() - before;
}
BENCHMARK (SpectrumOfTenMinutes)->Iterations (1)->Unit (benchmark::kMillisecond);

void NormaliseSixtyMinutes (benchmark::State& state)
{
    const auto source = soxNoise ("sixty-minutes.wav", 3600, 24);
    const auto file = benchFolder().getChildFile ("sixty-minutes-normalised.wav");

    const auto before = peakResidentMiB();
    for (auto _ : state)
    {
        state.PauseTiming();
        source.copyFileTo (file);
        state.ResumeTiming();
        benchmark::DoNotOptimize (normaliser::normaliseToPeak (file));
    }
    state.counters["peak_rss_before_MiB"] = before;
    state.counters["peak_rss_after_MiB"] = peakResidentMiB();
}
BENCHMARK (NormaliseSixtyMinutes)->Iterations (1)->Unit (benchmark::kSecond);
} // namespace
