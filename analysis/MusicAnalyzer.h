#pragma once

#include "analysis/Beats.h"
#include "analysis/Chords.h"
#include "analysis/Key.h"
#include "analysis/Mel.h"

#include <memory>
#include <optional>
#include <vector>

namespace arvane
{
struct MusicAnalyzerConfig
{
    int n_fft;
    int hop_length;
    float bpm_min;
    float bpm_max;
    float start_bpm;
    bool triads_only;
    bool use_hpss;          ///< take the harmonic part before the chroma
    float highpass_hz;      ///< zero-phase high-pass before the chroma; 0 or less: none
    bool preemphasis_blend; ///< average with the chroma of the pre-emphasised signal
    int cqt_hop_multiplier; ///< chroma hop = hop_length * this
};

/** One-object entry point of the analysis library. The audio is brought to at most
    22050 Hz; every product is built on first use and kept, so each is computed at most once.
    Belongs to one thread at a time; references it returns live as long as the analyzer. */
class MusicAnalyzer
{
public:
    /** Empty audio throws code 4. Nothing is computed yet. */
    MusicAnalyzer (const Audio& audio, const MusicAnalyzerConfig& config);

    MusicAnalyzer (const MusicAnalyzer&) = delete;
    MusicAnalyzer& operator= (const MusicAnalyzer&) = delete;

    Key key();
    std::vector<Chord> chords();

    const KeyAnalyzer& key_analyzer();
    const BeatAnalyzer& beat_analyzer();
    const ChordAnalyzer& chord_analyzer();
    const Chroma& harmonic_chroma();
    const Spectrogram& spectrogram();
    const MelSpectrogram& mel_spectrogram();

    int working_sample_rate() const { return working_rate; }
    const Audio& working_audio() const { return working; }

    /** How many times each product has been built (at most once each). `spectrogram` counts
        the passes of the short-time transform over the working audio: the separation and
        the mel bands share one pass, and neither keeps the whole transform, which is built
        and kept only when `spectrogram()` asks for it. */
    struct BuildCounts
    {
        int spectrogram = 0;
        int mel_spectrogram = 0;
        int onset_envelope = 0;
        int harmonic_chroma = 0;
        int key_analyzer = 0;
        int beat_analyzer = 0;
        int chord_analyzer = 0;
    };
    const BuildCounts& build_counts() const { return counts; }

private:
    const std::vector<float>& onset_envelope();
    StftConfig transform_settings() const;
    std::vector<float> harmonic_signal();

    Audio input;
    Audio working;
    int working_rate = 0;
    MusicAnalyzerConfig config;

    std::optional<KeyAnalyzer> key_product;
    std::optional<BeatAnalyzer> beat_product;
    std::optional<ChordAnalyzer> chord_product;
    std::optional<Spectrogram> spectrogram_product;
    std::optional<Chroma> chroma_product;
    std::optional<MelSpectrogram> mel_product;
    std::vector<float> envelope;
    bool envelope_computed = false;

    BuildCounts counts;
};

namespace quick
{
/** Beat times in seconds of mono samples, resampled to 22050 Hz first when the rate is
    above it. Zero samples throw code 4. */
std::vector<float> detect_beats (const float* samples, size_t count, int sample_rate);
} // namespace quick
} // namespace arvane
