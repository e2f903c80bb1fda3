#include "analysis/MusicAnalyzer.h"

#include "analysis/Errors.h"
#include "analysis/Filters.h"
#include "analysis/Hpss.h"
#include "analysis/Onset.h"
#include "analysis/Resample.h"

#include <algorithm>

namespace arvane
{
namespace
{
constexpr int working_rate_limit = 22050;
constexpr float chroma_fmin = 32.7f;
constexpr float preemphasis_coefficient = 0.97f;
} // namespace

MusicAnalyzer::MusicAnalyzer (const Audio& audio, const MusicAnalyzerConfig& settings)
    : input (audio), config (settings)
{
    if (input.empty())
        throw_invalid_parameter();

    if (input.sample_rate <= working_rate_limit)
    {
        working = input;
        working_rate = input.sample_rate;
    }
    else
    {
        working = resample (input, working_rate_limit);
        working_rate = working_rate_limit;
    }
}

Key MusicAnalyzer::key()
{
    return key_analyzer().key();
}

std::vector<Chord> MusicAnalyzer::chords()
{
    return chord_analyzer().chords();
}

const Spectrogram& MusicAnalyzer::spectrogram()
{
    if (! spectrogram_product)
    {
        const StftConfig stft { config.n_fft, config.hop_length, 0, WindowType::Hann, true };
        spectrogram_product = Spectrogram::compute (working, stft, nullptr);
        ++counts.spectrogram;
    }
    return *spectrogram_product;
}

const MelSpectrogram& MusicAnalyzer::mel_spectrogram()
{
    if (! mel_product)
    {
        const auto& stft = spectrogram();
        mel_product = MelSpectrogram::from_spectrogram (stft, working_rate, MelFilterConfig { 128, 0.0f, 0.0f, false, 1 });
        ++counts.mel_spectrogram;
    }
    return *mel_product;
}

const std::vector<float>& MusicAnalyzer::onset_envelope()
{
    if (! envelope_computed)
    {
        envelope = compute_onset_strength (mel_spectrogram(), OnsetConfig { 1, true, true });
        envelope_computed = true;
        ++counts.onset_envelope;
    }
    return envelope;
}

const BeatAnalyzer& MusicAnalyzer::beat_analyzer()
{
    if (! beat_product)
    {
        const BeatConfig beats { config.start_bpm, config.bpm_min, config.bpm_max, 100.0f, true, config.n_fft, config.hop_length };
        beat_product.emplace (onset_envelope(), working_rate, config.hop_length, beats);
        ++counts.beat_analyzer;
    }
    return *beat_product;
}

const KeyAnalyzer& MusicAnalyzer::key_analyzer()
{
    if (! key_product)
    {
        key_product.emplace (harmonic_chroma(), KeyConfig { KeyProfileType::KrumhanslSchmuckler });
        ++counts.key_analyzer;
    }
    return *key_product;
}

const ChordAnalyzer& MusicAnalyzer::chord_analyzer()
{
    if (! chord_product)
    {
        const auto beat_times = beat_analyzer().beat_times();
        const auto& chroma = harmonic_chroma();
        chord_product.emplace (chroma, beat_times, ChordConfig { 0.3f, 2.0f, config.triads_only, true });
        ++counts.chord_analyzer;
    }
    return *chord_product;
}

const Chroma& MusicAnalyzer::harmonic_chroma()
{
    if (chroma_product)
        return *chroma_product;

    Audio signal = working;
    const int rate = working_rate;
    const int chroma_hop = config.hop_length * config.cqt_hop_multiplier;

    if (config.use_hpss)
    {
        // The separation's transform has the settings of the analyzer's own spectrogram, so
        // that product is shared rather than computed a second time.
        const HpssConfig separation { 31, 31, 2.0f, 3.0f, 3.0f, true };
        signal = harmonic (spectrogram(), separation, static_cast<int> (working.size));
    }

    if (config.highpass_hz > 0.0f)
        signal = Audio::from_vector (apply_cascade_filtfilt (signal.data(), signal.size, highpass_coeffs_4th (config.highpass_hz, rate)), rate);

    const CqtConfig full { chroma_hop, chroma_fmin, 84, 12, 1.0f, WindowType::Hann };
    auto chroma = cqt_to_chroma (cqt (signal, full, nullptr), 12);
    const int frames = static_cast<int> (chroma.size() / 12);

    if (frames > 0 && config.preemphasis_blend)
    {
        const auto emphasised = Audio::from_vector (preemphasis (signal.data(), signal.size, preemphasis_coefficient), rate);
        const CqtConfig upper { chroma_hop, chroma_fmin, 48, 12, 1.0f, WindowType::Hann };
        const auto second = cqt_to_chroma (cqt (emphasised, upper, nullptr), 12);
        const int second_frames = static_cast<int> (second.size() / 12);
        const int shared = std::min (frames, second_frames);

        for (size_t c = 0; c < 12; ++c)
            for (size_t t = 0; t < static_cast<size_t> (shared); ++t)
            {
                auto& value = chroma[c * static_cast<size_t> (frames) + t];
                value = 0.5f * value + 0.5f * second[c * static_cast<size_t> (second_frames) + t];
            }
    }

    chroma_product.emplace (std::move (chroma), 12, frames, rate, chroma_hop);
    ++counts.harmonic_chroma;
    return *chroma_product;
}

namespace quick
{
std::vector<float> detect_beats (const float* samples, size_t count, int sample_rate)
{
    Audio audio = Audio::from_buffer (samples, count, sample_rate);
    if (sample_rate > working_rate_limit)
        audio = resample (audio, working_rate_limit);

    return arvane::detect_beats (audio, BeatConfig { 120.0f, 30.0f, 300.0f, 100.0f, true, 2048, 512 });
}
} // namespace quick
} // namespace arvane
