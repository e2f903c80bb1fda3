// Tempo + beats and key + chords on three minutes of 44.1 kHz mono.
#include "analysis/MusicAnalyzer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
constexpr int sample_rate = 44100;
constexpr int seconds = 180;

/** A C-F-G-C triad progression, 2 s per chord, over a kick on every beat at 120 BPM and a
    little noise: enough structure for every stage to do real work. */
const std::vector<float>& three_minutes()
{
    static const std::vector<float> signal = []
    {
        const int roots[] = { 60, 65, 67, 60 };
        std::vector<float> out (static_cast<size_t> (sample_rate * seconds));
        std::mt19937 generator (7);
        std::uniform_real_distribution<float> noise (-0.01f, 0.01f);
        for (size_t i = 0; i < out.size(); ++i)
        {
            const double t = static_cast<double> (i) / sample_rate;
            const int root = roots[static_cast<int> (t / 2.0) % 4];
            double value = 0.0;
            for (const int interval : { 0, 4, 7 })
                value += 0.2 * std::sin (2.0 * M_PI * 440.0 * std::pow (2.0, (root + interval - 69) / 12.0) * t);
            const double since_beat = std::fmod (t, 0.5);
            value += 0.8 * std::exp (-since_beat * 40.0) * std::sin (2.0 * M_PI * 60.0 * since_beat);
            out[i] = static_cast<float> (value) + noise (generator);
        }
        return out;
    }();
    return signal;
}

void tempo_and_beats (benchmark::State& state)
{
    const auto& signal = three_minutes();
    for (auto _ : state)
        benchmark::DoNotOptimize (arvane::quick::detect_beats (signal.data(), signal.size(), sample_rate));
}

void key_and_chords (benchmark::State& state)
{
    const auto& signal = three_minutes();
    const arvane::MusicAnalyzerConfig config { 2048, 512, 60.0f, 200.0f, 120.0f, true, true, 80.0f, true, 4 };
    for (auto _ : state)
    {
        arvane::MusicAnalyzer analyzer (arvane::Audio::from_buffer (signal.data(), signal.size(), sample_rate), config);
        const auto key = analyzer.key();
        const auto chords = analyzer.chords();
        benchmark::DoNotOptimize (arvane::refine_key_with_chords (key, chords));
    }
}
} // namespace

BENCHMARK (tempo_and_beats)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (key_and_chords)->Unit (benchmark::kMillisecond)->Iterations (3);
