#pragma once

#include <map>
#include <utility>
#include <vector>

namespace arvane
{
/** Settings of a tempo estimate. n_fft and hop_length are stored but never read: the sample
    rate and hop given to the analyzer govern the analysis. */
struct BpmConfig
{
    float bpm_min;
    float bpm_max;
    float start_bpm; ///< reported when no estimate can be made
    int n_fft;
    int hop_length;
};

struct BpmCandidate
{
    float bpm;
    float confidence;
};

struct BpmHistogramBin
{
    float bpm; ///< lower edge of the bin
    int count;
};

/** Clusters of harmonically related tempos: founding tempo -> (tempo, votes) of the members
    in joining order, the founder first. */
using TempoClusters = std::map<float, std::vector<std::pair<float, int>>>;

/** Tempo of an onset envelope: autocorrelation peaks vote into a half-BPM histogram whose
    fullest bins are clustered by tempo ratio, and a choice rule picks one tempo. */
class BpmAnalyzer
{
public:
    BpmAnalyzer (const std::vector<float>& onset_envelope, int sample_rate, int hop_length, const BpmConfig& config);

    float bpm = 0.0f;
    float confidence = 0.0f;
    std::vector<float> autocorrelation;
    std::vector<float> tempogram;
    std::vector<BpmCandidate> candidates;
    BpmConfig config;

private:
    void analyze (const std::vector<float>& onset_envelope, int sample_rate, int hop_length);
    void fall_back();
};

/** Bins of the votes in [bpm_min, bpm_max] with a count above 0, fullest first (equal counts
    keep ascending tempo order). */
std::vector<BpmHistogramBin> build_bpm_histogram (const std::vector<float>& bpms, float bpm_min, float bpm_max, float bin_width);

/** Each bin joins the first cluster (ascending key) whose key it relates to by one of the
    ratios 1/2, 2, 2/3, 3/2, 3/4, 4/3, 1, 3, 1/3, 4, 1/4 (within 0.05), else founds one. */
TempoClusters harmonic_cluster (const std::vector<BpmHistogramBin>& bins);

/** (tempo, confidence in percent). */
std::pair<float, float> smart_choice (const TempoClusters& clusters, int total_votes);

/** Autocorrelation peaks inside the tempo range, strongest first (equal values keep
    ascending lag order). */
std::vector<BpmCandidate> find_tempo_peaks (const std::vector<float>& autocorrelation, int sample_rate, int hop_length,
                                            float bpm_min, float bpm_max);
} // namespace arvane
