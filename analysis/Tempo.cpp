/*
 * Estimates one tempo from an onset envelope. The constructor runs the whole analysis:
 * autocorrelation, local peaks within the tempo range, votes weighted by peak height, a histogram,
 * clusters of related tempos, and a final choice. Each stage feeds the next, and the analysis
 * stops early with a simpler answer when a stage has nothing to pass on. The free functions hold
 * no state; the analyzer's public fields keep the results.
 */
#include "analysis/Tempo.h"

#include "analysis/Primitives.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace arvane
{
namespace
{
/** Lag in frames of a tempo, computed in single precision in this order. */
int lag_of_tempo (float bpm, int sample_rate, int hop_length)
{
    // A tempo of 0 or less maps to lag 0, so a non-positive bpm_min ends the analysis in the
    // fallback. Otherwise the lag is truncated: 120 BPM at 22050 Hz and hop 512 is 21.53 frames,
    // giving 21.
    if (bpm <= 0.0f)
        return 0;

    // Lags beyond a billion frames exceed any envelope; the bound keeps the conversion defined.
    const float lag = static_cast<float> (sample_rate) * (60.0f / bpm) / static_cast<float> (hop_length);
    return lag < 1.0e9f ? static_cast<int> (lag) : 1'000'000'000;
}

// Not an exact inverse of `lag_of_tempo`, because of the truncation there: lag 21 at 22050 Hz and
// hop 512 reads as about 123.05 BPM, not 120. The lag must not be 0.
float tempo_of_lag (int lag, int sample_rate, int hop_length)
{
    return 60.0f / (static_cast<float> (hop_length * lag) / static_cast<float> (sample_rate));
}

/** The lags a peak may sit at, as a half-open range [first, last). */
std::pair<int, int> peak_lag_range (size_t autocorrelation_size, int sample_rate, int hop_length, float bpm_min, float bpm_max)
{
    const int lag_hi = lag_of_tempo (bpm_min, sample_rate, hop_length);
    const int lag_lo = lag_of_tempo (bpm_max, sample_rate, hop_length);
    const int max_lag = static_cast<int> (autocorrelation_size);
    // The margins keep both neighbours of a peak inside the array and keep lag 0 out of the
    // comparison. For 60 to 200 BPM at 22050 Hz and hop 512, the lags are 43 and 12; with 43
    // stored values the range is [13, 41). A short array can make the range empty, and the loop
    // then does nothing.
    return { std::max (lag_lo, 1) + 1, std::min (lag_hi, max_lag - 1) - 1 };
}

/** Calls `visit(lag, tempo, value)` for every local maximum with its tempo in range. */
template <typename Visit>
void for_each_tempo_peak (const std::vector<float>& ac, int sample_rate, int hop_length, float bpm_min, float bpm_max, Visit visit)
{
    const auto [first, last] = peak_lag_range (ac.size(), sample_rate, hop_length, bpm_min, bpm_max);
    for (int k = first; k < last; ++k)
    {
        const auto i = static_cast<size_t> (k);
        // Both comparisons are strict, so a flat top of two equal values is not a peak.
        if (! (ac[i] > ac[i - 1] && ac[i] > ac[i + 1]))
            continue;

        const float tempo = tempo_of_lag (k, sample_rate, hop_length);
        // The lag range already follows the tempo range, but it sets no useful bound for a bpm_max
        // of 0 or less, and single-precision rounding can shift a tempo at the edge.
        if (tempo >= bpm_min && tempo <= bpm_max)
            visit (k, tempo, ac[i]);
    }
}

constexpr float cluster_ratios[] = { 1.0f / 2.0f, 2.0f, 2.0f / 3.0f, 3.0f / 2.0f, 3.0f / 4.0f, 4.0f / 3.0f,
                                     1.0f, 3.0f, 1.0f / 3.0f, 4.0f, 1.0f / 4.0f };

int summed_count (const std::vector<std::pair<float, int>>& members)
{
    int sum = 0;
    for (const auto& member : members)
        sum += member.second;
    return sum;
}
} // namespace

// `config` is set before `analyze` runs, which reads its limits and its fallback tempo.
BpmAnalyzer::BpmAnalyzer (const std::vector<float>& onset_envelope, int sample_rate, int hop_length, const BpmConfig& settings)
    : config (settings)
{
    analyze (onset_envelope, sample_rate, hop_length);
}

// Sets only the tempo and confidence. On the early exits of `analyze` the vectors therefore stay
// empty.
void BpmAnalyzer::fall_back()
{
    bpm = config.start_bpm;
    confidence = 0.0f;
}

void BpmAnalyzer::analyze (const std::vector<float>& envelope, int sample_rate, int hop_length)
{
    if (envelope.empty())
        return fall_back();

    if (sample_rate < 1 || hop_length < 1)
        return fall_back();

    const int n = static_cast<int> (envelope.size());
    const int lag_hi = lag_of_tempo (config.bpm_min, sample_rate, hop_length);
    // Only lags below the envelope's length have overlapping samples to compare, and lags slower
    // than bpm_min are not needed.
    const int max_lag = std::min (n - 1, lag_hi);
    if (max_lag <= 1)
        return fall_back();

    autocorrelation.assign (static_cast<size_t> (max_lag), 0.0f);
    compute_autocorrelation (envelope.data(), n, max_lag, autocorrelation.data());

    // Holds raw peaks with autocorrelation values as confidence for now; once the votes are
    // counted, the list is replaced by histogram bins with their vote shares.
    candidates = find_tempo_peaks (autocorrelation, sample_rate, hop_length, config.bpm_min, config.bpm_max);
    if (candidates.empty())
    {
        fall_back();
        tempogram = autocorrelation;
        return;
    }

    std::vector<float> votes;
    // Each positive peak votes in proportion to its height: 0.5 casts 50 votes and 0.004 still
    // casts one. Peaks at or below zero cast none.
    for_each_tempo_peak (autocorrelation, sample_rate, hop_length, config.bpm_min, config.bpm_max,
                         [&] (int, float tempo, float value)
                         {
                             if (value > 0.0f)
                                 votes.insert (votes.end(), static_cast<size_t> (std::max (1, static_cast<int> (100.0f * value))), tempo);
                         });

    // Peaks exist but none is positive. The list is sorted, so its front is the highest, and the
    // confidence is that raw value rather than a share of votes.
    if (votes.empty())
    {
        bpm = candidates.front().bpm;
        confidence = candidates.front().confidence;
        tempogram = autocorrelation;
        return;
    }

    const auto histogram = build_bpm_histogram (votes, config.bpm_min, config.bpm_max, 0.5f);
    const std::vector<BpmHistogramBin> top (histogram.begin(), histogram.begin() + static_cast<std::ptrdiff_t> (std::min<size_t> (10, histogram.size())));

    // Counts every bin, not just the ten kept in `top`, so confidences are shares of all votes
    // counted and those of the listed candidates may add up to less than 1.
    int total = 0;
    for (const auto& bin : histogram)
        total += bin.count;

    const auto [tempo, percent] = smart_choice (harmonic_cluster (top), total);
    bpm = tempo;
    confidence = percent / 100.0f;

    candidates.clear();
    for (const auto& bin : top)
        candidates.push_back ({ bin.bpm, total < 1 ? 0.0f : static_cast<float> (bin.count) / static_cast<float> (total) });

    tempogram = autocorrelation;
}

std::vector<BpmCandidate> find_tempo_peaks (const std::vector<float>& autocorrelation, int sample_rate, int hop_length,
                                            float bpm_min, float bpm_max)
{
    std::vector<BpmCandidate> peaks;
    for_each_tempo_peak (autocorrelation, sample_rate, hop_length, bpm_min, bpm_max,
                         [&] (int, float tempo, float value) { peaks.push_back ({ tempo, value }); });

    // Stable: equal values keep ascending lag order.
    std::stable_sort (peaks.begin(), peaks.end(), [] (const auto& a, const auto& b) { return a.confidence > b.confidence; });
    return peaks;
}

std::vector<BpmHistogramBin> build_bpm_histogram (const std::vector<float>& bpms, float bpm_min, float bpm_max, float bin_width)
{
    if (bpms.empty() || bpm_min >= bpm_max || bin_width <= 0.0f)
        return {};

    // 60 to 200 BPM in steps of 0.5 gives last = 280, so 281 bins; the extra one receives votes
    // exactly at bpm_max. A vote of 123.05 falls in bin 126 and is reported as that bin's lower
    // edge, 123.
    const int last = static_cast<int> ((bpm_max - bpm_min) / bin_width);
    std::vector<int> counts (static_cast<size_t> (last) + 1, 0);
    for (const float v : bpms)
        if (bpm_min <= v && v <= bpm_max)
            ++counts[static_cast<size_t> (std::clamp (static_cast<int> ((v - bpm_min) / bin_width), 0, last))];

    std::vector<BpmHistogramBin> bins;
    for (int i = 0; i <= last; ++i)
        if (counts[static_cast<size_t> (i)] > 0)
            bins.push_back ({ static_cast<float> (i) * bin_width + bpm_min, counts[static_cast<size_t> (i)] });

    // Stable: equal counts keep ascending tempo order, which decides the top ten.
    std::stable_sort (bins.begin(), bins.end(), [] (const auto& a, const auto& b) { return a.count > b.count; });
    return bins;
}

// The order of the bins matters: with the fullest first, the strongest tempos found the clusters.
// Bins 120, 60, 90 and 100 give a cluster at 120 holding the first three (ratios 0.5 and 0.75),
// while 100 / 120 = 0.83 matches no ratio and founds its own. A bin is compared with the founder
// alone, not with other members.
TempoClusters harmonic_cluster (const std::vector<BpmHistogramBin>& bins)
{
    TempoClusters clusters;
    for (const auto& bin : bins)
    {
        bool joined = false;
        for (auto& [key, members] : clusters)
        {
            const float ratio = bin.bpm / key;
            // The tolerance is absolute, so it is wider in relative terms for small ratios: around
            // 1 it admits 5 percent either way, around 4 only 1.25 percent.
            const bool related = std::any_of (std::begin (cluster_ratios), std::end (cluster_ratios),
                                              [ratio] (float q) { return std::abs (ratio - q) < 0.05f; });
            if (related)
            {
                members.emplace_back (bin.bpm, bin.count);
                joined = true;
                break;
            }
        }

        if (! joined)
            clusters[bin.bpm].emplace_back (bin.bpm, bin.count);
    }
    return clusters;
}

std::pair<float, float> smart_choice (const TempoClusters& clusters, int total_votes)
{
    if (total_votes <= 0 || clusters.empty())
        return { 120.0f, 0.0f };

    const float total = static_cast<float> (total_votes);
    auto best = clusters.end();
    int best_sum = 0;
    for (auto it = clusters.begin(); it != clusters.end(); ++it)
    {
        const int sum = summed_count (it->second);
        // Clusters are visited by ascending founder, so a tie in votes keeps the slower one.
        if (best == clusters.end() || sum > best_sum)
        {
            best = it;
            best_sum = sum;
        }
    }

    // A faster cluster with enough support wins even over a fuller slower one.
    std::vector<std::pair<float, int>> faster;
    // The map is ordered by founding tempo, so everything after `best` has a faster founder.
    for (auto it = std::next (best); it != clusters.end(); ++it)
        faster.emplace_back (it->first, summed_count (it->second));
    std::stable_sort (faster.begin(), faster.end(), [] (const auto& a, const auto& b) { return a.second > b.second; });
    // Of 100 votes, a cluster founded at 80 with 60 votes loses to one founded at 150 with 20,
    // since 0.2 reaches 0.15. The result is the founder's tempo with 20 percent; the range rules
    // below are not applied to it.
    if (! faster.empty() && static_cast<float> (faster.front().second) / total >= 0.15f)
        return { faster.front().first, static_cast<float> (faster.front().second) * 100.0f / total };

    const auto& members = best->second;
    int max_count = 0;
    for (const auto& member : members)
        max_count = std::max (max_count, member.second);

    // Picks the fastest member in the range whose count reaches `share` of the cluster's largest
    // count, which may belong to a member outside the range. With 70 BPM at 40 votes and 140 BPM
    // at 15, the first range yields 140, as 15 exceeds 0.3 * 40 = 12.
    auto highest_tempo = [&] (auto in_list, float share) -> std::optional<float>
    {
        std::optional<float> choice;
        for (const auto& [tempo, count] : members)
            if (in_list (tempo) && static_cast<float> (count) >= share * static_cast<float> (max_count))
                if (! choice || tempo > *choice)
                    choice = tempo;
        return choice;
    };

    auto in_a = [] (float tempo) { return tempo >= 80.0f && tempo <= 180.0f; };
    // Covers 60 to 80 and 180 to 200 BPM, without the ends shared with the preferred range. It is
    // tried second and asks for a larger share.
    auto in_b = [&] (float tempo) { return ! in_a (tempo) && tempo >= 60.0f && tempo <= 200.0f; };

    auto choice = highest_tempo (in_a, 0.3f);
    if (! choice)
        choice = highest_tempo (in_b, 0.5f);
    if (! choice)
    {
        // No member qualified in either range, so the one with most votes wins; on a tie, the one
        // that joined first.
        auto strongest = members.front();
        for (const auto& member : members)
            if (member.second > strongest.second)
                strongest = member;
        choice = strongest.first;
    }

    // The confidence covers the whole cluster, not just the chosen member's votes.
    return { *choice, static_cast<float> (best_sum) * 100.0f / total };
}
} // namespace arvane
