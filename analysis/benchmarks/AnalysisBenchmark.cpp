// Tempo + beats and key + chords on three minutes of 44.1 kHz mono, and the whole key job
// plus the beat job on thirty seconds and on ten minutes. Each benchmark reports "peak_MB": the process's peak
// resident memory during an iteration, the benchmark's own copy of the input included.
// Run it with the library's own work on one core and the separation's workers on a few, for
// instance `taskset -c 2,3 build/benchmarks/qm_analysis_benchmark`.
#include "analysis/Hpss.h"
#include "analysis/MusicAnalyzer.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <string>

namespace
{
constexpr int sample_rate = 44100;

/** A C-F-G-C triad progression, 2 s per chord, over a kick on every beat at 120 BPM and a
    little noise: enough structure for every stage to do real work. */
std::vector<float> piece (int seconds)
{
    const int roots[] = { 60, 65, 67, 60 };
    const int intervals[] = { 0, 4, 7 };
    double frequencies[4][3];
    for (int chord = 0; chord < 4; ++chord)
        for (int note = 0; note < 3; ++note)
            frequencies[chord][note] = 440.0 * std::pow (2.0, (roots[chord] + intervals[note] - 69) / 12.0);

    std::vector<float> out (static_cast<size_t> (sample_rate) * static_cast<size_t> (seconds));
    std::mt19937 generator (7);
    std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = static_cast<double> (i) / sample_rate;
        const auto& chord = frequencies[static_cast<int> (t / 2.0) % 4];
        double value = 0.0;
        for (const double frequency : chord)
            value += 0.2 * std::sin (2.0 * M_PI * frequency * t);
        const double since_beat = std::fmod (t, 0.5);
        value += 0.8 * std::exp (-since_beat * 40.0) * std::sin (2.0 * M_PI * 60.0 * since_beat);
        out[i] = static_cast<float> (value) + noise (generator);
    }
    return out;
}

/** Peak resident memory of the process from `reset()` on, read from /proc. */
class PeakMemory
{
public:
    static void reset()
    {
        malloc_trim (0);
        std::ofstream ("/proc/self/clear_refs") << "5"; // resets the peak to the current size
    }

    static double megabytes()
    {
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("VmHWM:", 0) == 0)
                return std::stod (line.substr (6)) / 1024.0; // kB
        return 0.0;
    }
};

/** Runs `work` once per iteration and reports the largest peak of any iteration. */
template <typename Work>
void measure (benchmark::State& state, Work work)
{
    double peak = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        PeakMemory::reset();
        state.ResumeTiming();
        work();
        peak = std::max (peak, PeakMemory::megabytes());
    }
    state.counters["peak_MB"] = peak;
}

const arvane::MusicAnalyzerConfig key_job { 2048, 512, 60.0f, 200.0f, 120.0f, true, true, 80.0f, true, 4 };

void tempo_and_beats (benchmark::State& state)
{
    const auto signal = piece (180);
    measure (state, [&] { benchmark::DoNotOptimize (arvane::quick::detect_beats (signal.data(), signal.size(), sample_rate)); });
}

/** The key job: key, chords and the key refined with them. */
void key_job_on (const arvane::Audio& audio)
{
    arvane::MusicAnalyzer analyzer (audio, key_job);
    const auto key = analyzer.key();
    const auto chords = analyzer.chords();
    benchmark::DoNotOptimize (arvane::refine_key_with_chords (key, chords));
    benchmark::DoNotOptimize (analyzer.beat_analyzer().bpm());
}

void key_and_chords (benchmark::State& state)
{
    // The key job wraps its decoded samples in an Audio; the analyzer shares that buffer.
    const auto audio = arvane::Audio::from_vector (piece (180), sample_rate);
    measure (state, [&] { key_job_on (audio); });
}

/** The key job and then the beat job on one piece, as a user runs them. */
void both_jobs (benchmark::State& state, int seconds)
{
    const auto audio = arvane::Audio::from_vector (piece (seconds), sample_rate);
    measure (state, [&]
    {
        key_job_on (audio);
        benchmark::DoNotOptimize (arvane::quick::detect_beats (audio.data(), audio.size, sample_rate));
    });
}

/** A thirty-second piece, as users try it: the run the profiles use. */
void thirty_seconds_key_chords_tempo_beats (benchmark::State& state)
{
    both_jobs (state, 30);
}

void ten_minutes_key_chords_tempo_beats (benchmark::State& state)
{
    both_jobs (state, 600);
}
/** Both median filters of the separation over the magnitudes of a minute of noise. */
void median_filters (benchmark::State& state)
{
    std::mt19937 generator (3);
    std::uniform_real_distribution<float> magnitude (0.0f, 1.0f);
    const int bins = 1025, frames = 2584;
    std::vector<float> values (static_cast<size_t> (bins) * frames);
    for (auto& v : values)
        v = magnitude (generator);
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (arvane::median_filter_horizontal (values.data(), bins, frames, 31));
        benchmark::DoNotOptimize (arvane::median_filter_vertical (values.data(), bins, frames, 31));
    }
}
} // namespace

BENCHMARK (median_filters)->Unit (benchmark::kMillisecond);
BENCHMARK (tempo_and_beats)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (key_and_chords)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (thirty_seconds_key_chords_tempo_beats)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (ten_minutes_key_chords_tempo_beats)->Unit (benchmark::kMillisecond)->Iterations (1);
