#pragma once

#include "analysis/Audio.h"

#include <vector>

namespace arvane
{
struct Beat
{
    float time;     ///< seconds
    int frame;      ///< index in the onset envelope
    float strength; ///< the envelope's value at that frame
};

struct BeatConfig
{
    float start_bpm; ///< tempo before estimation and the fallback tempo
    float bpm_min;
    float bpm_max;
    float tightness; ///< weight of the squared relative deviation from the beat period
    bool trim;       ///< drop weak beats at the start and the end
    int n_fft;
    int hop_length;
};

struct TimeSignature
{
    int numerator;
    int denominator;
    float confidence;
};

/** Beats on an onset envelope by dynamic programming around the estimated tempo, the tempo
    re-derived from the chosen beats, and the meter guessed from the beat accents. Everything
    is computed in the constructor. */
class BeatAnalyzer
{
public:
    /** Computes the onset envelope of the audio first; an empty Audio throws code 4. */
    BeatAnalyzer (const Audio& audio, const BeatConfig& config);

    /** Tracks a given envelope (frame f lies at f * hop_length / sample_rate seconds). */
    BeatAnalyzer (const std::vector<float>& onset_envelope, int sample_rate, int hop_length, const BeatConfig& config);

    std::vector<float> beat_times() const;

    const std::vector<Beat>& beats() const { return beat_list; }
    const std::vector<float>& onset_envelope() const { return envelope; }
    float bpm() const { return tempo; }
    const TimeSignature& time_signature() const { return meter; }

private:
    void track_beats();
    void estimate_time_signature();

    std::vector<Beat> beat_list;
    std::vector<float> envelope;
    float tempo = 0.0f;
    TimeSignature meter { 4, 4, 0.0f };
    int sample_rate = 0;
    int hop_length = 0;
    BeatConfig config;
};

/** The beat times of a BeatAnalyzer built from the audio. */
std::vector<float> detect_beats (const Audio& audio, const BeatConfig& config);
} // namespace arvane
