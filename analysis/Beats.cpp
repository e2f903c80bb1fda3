/*
 * Turns an onset envelope into beats, a tempo and a meter. Both constructors end in track_beats,
 * which converts an estimated tempo to a period in frames, scores chains of beats and walks the
 * best chain back from its end. The tempo is then replaced by the one the chosen beats show.
 * estimate_time_signature reads the finished beat list, so it runs last. If tracking stops early,
 * the beat list stays empty and the meter keeps its default with confidence 0.
 */
#include "analysis/Beats.h"

#include "analysis/Errors.h"
#include "analysis/Onset.h"
#include "analysis/Primitives.h"
#include "analysis/Tempo.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace arvane
{
BeatAnalyzer::BeatAnalyzer (const Audio& audio, const BeatConfig& settings)
    : tempo (settings.start_bpm), sample_rate (audio.sample_rate), hop_length (settings.hop_length), config (settings)
{
    if (audio.empty())
        throw_invalid_parameter();

    const MelConfig mel { 128, 0.0f, 0.0f, false, 1, config.n_fft, config.hop_length, 0, WindowType::Hann, true };
    envelope = compute_onset_strength (audio, mel, OnsetConfig { 1, true, false });
    track_beats();
}

BeatAnalyzer::BeatAnalyzer (const std::vector<float>& onset_envelope, int rate, int hop, const BeatConfig& settings)
    : envelope (onset_envelope), tempo (settings.start_bpm), sample_rate (rate), hop_length (hop), config (settings)
{
    track_beats();
}

void BeatAnalyzer::track_beats()
{
    const int n = static_cast<int> (envelope.size());
    if (n == 0)
        return;

    const BpmAnalyzer estimate (envelope, sample_rate, hop_length,
                                BpmConfig { config.bpm_min, config.bpm_max, config.start_bpm, 2048, 512 });
    tempo = estimate.bpm > 0.0f ? estimate.bpm : config.start_bpm;
    if (tempo <= 0.0f)
        return;

    // Beat period in envelope frames: 120 BPM at 22050 Hz with a hop of 512 gives 0.5 * 22050 /
    // 512, about 21.5.
    const float period = (60.0f / tempo) * static_cast<float> (sample_rate) / static_cast<float> (hop_length);
    // A period below one frame cannot be tracked; one too long to index frames (an absurdly
    // slow fallback tempo, or a hop of 0) is refused as well rather than overflowing.
    if (! (period >= 1.0f && period < 1.0e8f))
        return;

    const float peak = *std::max_element (envelope.begin(), envelope.end());
    // Scaling to a peak of 1 makes the tightness act alike on loud and quiet signals. A
    // practically silent envelope keeps all strengths at 0 instead of being divided by almost
    // nothing.
    std::vector<float> strength (envelope.size(), 0.0f);
    if (peak >= 1e-10f)
        for (size_t i = 0; i < envelope.size(); ++i)
            strength[i] = envelope[i] / peak;

    // Best chain of beats ending at each frame: onset strength rewarded, deviation of each
    // step from the beat period penalised quadratically.
    constexpr float unreachable = -std::numeric_limits<float>::infinity();
    std::vector<float> score (envelope.size(), unreachable);
    std::vector<int> back (envelope.size(), -1);

    // A chain may start only within the first one and a half periods; a later frame has to be
    // reached from an earlier one.
    for (int i = 0; i < std::min (n, static_cast<int> (1.5f * period)); ++i)
        score[static_cast<size_t> (i)] = strength[static_cast<size_t> (i)];

    // At least 1, because with a lag of 0 a frame could become its own predecessor and the walk
    // back would not end. A period of 21.5 allows steps of 10 to 43 frames.
    const int min_lag = std::max (1, static_cast<int> (0.5f * period));
    const int max_lag = static_cast<int> (2.0f * period);

    for (int i = min_lag; i < n; ++i)
    {
        // A seeded frame starts with its own strength, so a predecessor is linked only if its
        // score outweighs the cost of the step.
        float best = score[static_cast<size_t> (i)];
        int best_j = -1;
        for (int j = std::max (0, i - max_lag); j <= i - min_lag; ++j)
        {
            const float previous = score[static_cast<size_t> (j)];
            if (previous == unreachable)
                continue;

            // Relative to the period: with a period of 20, a step of 25 deviates by 0.25 and costs
            // 0.0625 * tightness, while a step of 20 costs nothing.
            const float deviation = (static_cast<float> (i - j) - period) / period;
            const float candidate = previous + strength[static_cast<size_t> (i)] - config.tightness * deviation * deviation;
            if (candidate > best)
            {
                best = candidate;
                best_j = j;
            }
        }

        if (best_j >= 0)
        {
            score[static_cast<size_t> (i)] = best;
            back[static_cast<size_t> (i)] = best_j;
        }
    }

    int last = n - 1;
    float last_score = unreachable;
    // The final beat is sought only in the last two periods, so that the chain reaches close to
    // the end of the signal. On equal scores the earlier frame wins.
    for (int i = std::max (0, n - max_lag); i < n; ++i)
    {
        if (score[static_cast<size_t> (i)] > last_score)
        {
            last_score = score[static_cast<size_t> (i)];
            last = i;
        }
    }

    std::vector<int> path;
    // A back link of -1 marks the start of a chain and ends the walk, which yields the beats last
    // to first.
    for (int frame = last; frame >= 0; frame = back[static_cast<size_t> (frame)])
        path.push_back (frame);
    std::reverse (path.begin(), path.end());

    if (config.trim)
    {
        auto strong = [&] (int frame) { return strength[static_cast<size_t> (frame)] > 0.1f; };
        const auto first_strong = std::find_if (path.begin(), path.end(), strong);
        if (first_strong != path.end())
        {
            // The base of a reverse iterator lies one past its element, so the range still
            // includes the last strong beat. Weak beats between the two strong ones stay, and a
            // path without a strong beat is left whole.
            const auto last_strong = std::find_if (path.rbegin(), path.rend(), strong).base();
            path = std::vector<int> (first_strong, last_strong);
        }
    }

    for (const int frame : path)
        beat_list.push_back ({ frames_to_time (frame, sample_rate, hop_length), frame, envelope[static_cast<size_t> (frame)] });

    if (beat_list.size() >= 2)
    {
        // Beats at 0, 0.5 and 1 s have a mean interval of 0.5 s, hence 120 BPM. With fewer than
        // two beats the estimated tempo stands.
        float intervals = 0.0f;
        for (size_t k = 1; k < beat_list.size(); ++k)
            intervals += beat_list[k].time - beat_list[k - 1].time;
        const float mean_interval = intervals / static_cast<float> (beat_list.size() - 1);
        if (mean_interval > 0.0f)
            tempo = 60.0f / mean_interval;
    }

    estimate_time_signature();
}

void BeatAnalyzer::estimate_time_signature()
{
    const size_t count = beat_list.size();
    if (count < 8)
    {
        meter = { 4, 4, 0.5f };
        return;
    }

    // Sums the strengths by position in the bar, takes the strongest position as the downbeat and
    // returns its mean strength over the mean of the other beats. Twelve beats of strengths 2, 1,
    // 1 repeating score 2 for three beats per bar, 1 for four and about 1.67 for six.
    auto score_of = [&] (int beats_per_bar)
    {
        std::vector<float> accent (static_cast<size_t> (beats_per_bar), 0.0f);
        for (size_t k = 0; k < count; ++k)
            accent[k % static_cast<size_t> (beats_per_bar)] += beat_list[k].strength;
        const auto phase = static_cast<size_t> (std::max_element (accent.begin(), accent.end()) - accent.begin());

        float on_sum = 0.0f, off_sum = 0.0f;
        int on_count = 0, off_count = 0;
        for (size_t k = 0; k < count; ++k)
        {
            if (k % static_cast<size_t> (beats_per_bar) == phase)
            {
                on_sum += beat_list[k].strength;
                ++on_count;
            }
            else
            {
                off_sum += beat_list[k].strength;
                ++off_count;
            }
        }

        if (off_count == 0 || ! (off_sum / static_cast<float> (off_count) > 0.0f))
            return 0.0f;
        const float on_mean = on_count > 0 ? on_sum / static_cast<float> (on_count) : 0.0f;
        return on_mean / (off_sum / static_cast<float> (off_count));
    };

    // A later candidate must score strictly higher, so ties go to the shorter bar.
    int chosen = 3;
    float chosen_score = score_of (3);
    for (const int beats_per_bar : { 4, 6 })
    {
        if (const float score = score_of (beats_per_bar); score > chosen_score)
        {
            chosen = beats_per_bar;
            chosen_score = score;
        }
    }

    // A downbeat no stronger than the rest (ratio 1) gives confidence 0.5; a ratio of 2 or more
    // gives 1.
    meter = { chosen, 4, std::min (1.0f, 0.5f * chosen_score) };
}

std::vector<float> BeatAnalyzer::beat_times() const
{
    std::vector<float> times;
    times.reserve (beat_list.size());
    for (const auto& beat : beat_list)
        times.push_back (beat.time);
    return times;
}

std::vector<float> detect_beats (const Audio& audio, const BeatConfig& config)
{
    return BeatAnalyzer (audio, config).beat_times();
}
} // namespace arvane
