/*
 * Derives beats, key and chords from one piece of audio, building each intermediate result on
 * first request and keeping it. The working audio gives mel bands, an onset envelope and then
 * beats; its signal, optionally reduced to the harmonic part, gives the chroma, from which the key
 * is found. Chords need both the beats and the chroma. The short-time transform can feed both
 * branches, and what has been built already decides whether a stored spectrogram is reused or a
 * new pass is made. `quick::detect_beats` goes from samples to beats without an analyzer.
 */
#include "analysis/MusicAnalyzer.h"

#include "analysis/Errors.h"
#include "analysis/Filters.h"
#include "analysis/HarmonicPass.h"
#include "analysis/InPlace.h"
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
// An fmax of 0 stands for half the working rate, so the filters also fit audio below 22050 Hz.
const MelFilterConfig mel_filters { 128, 0.0f, 0.0f, false, 1 };
const HpssConfig separation { 31, 31, 2.0f, 3.0f, 3.0f, true };
} // namespace

MusicAnalyzer::MusicAnalyzer (const Audio& audio, const MusicAnalyzerConfig& settings)
    : input (audio), config (settings)
{
    if (input.empty())
        throw_invalid_parameter();

    // The rate is only ever lowered: 44100 Hz becomes 22050, while 16000 Hz stays as it is. Later
    // steps must therefore use working_rate, not the limit.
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
        spectrogram_product = Spectrogram::compute (working, transform_settings(), nullptr);
        ++counts.spectrogram;
    }
    return *spectrogram_product;
}

// The one source of transform settings, so the stored spectrogram, the block-wise bands and the
// separation all work with the same frames.
StftConfig MusicAnalyzer::transform_settings() const
{
    return { config.n_fft, config.hop_length, 0, WindowType::Hann, true };
}

const MelSpectrogram& MusicAnalyzer::mel_spectrogram()
{
    if (! mel_product)
    {
        // The stored transform saves a pass, so only the mel count rises. The two routes group
        // their sums differently and may differ in the last bits.
        if (spectrogram_product)
        {
            mel_product = MelSpectrogram::from_spectrogram (*spectrogram_product, working_rate, mel_filters);
        }
        else
        {
            // Made from the transform a block of frames at a time, without keeping it.
            const auto stft = transform_settings();
            mel_product = MelSpectrogram::compute (working, MelConfig { mel_filters.n_mels, mel_filters.fmin, mel_filters.fmax, mel_filters.htk,
                                                                        mel_filters.norm, stft.n_fft, stft.hop_length, stft.win_length,
                                                                        stft.window, stft.center });
            ++counts.spectrogram;
        }
        ++counts.mel_spectrogram;
    }
    return *mel_product;
}

const std::vector<float>& MusicAnalyzer::onset_envelope()
{
    // A flag marks the envelope as built, as a plain vector has no unset state.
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
        // Beat frames are hop_length samples apart and chroma frames chroma_hop, so the beats are
        // passed on as times rather than frame numbers.
        const auto beat_times = beat_analyzer().beat_times();
        const auto& chroma = harmonic_chroma();
        chord_product.emplace (chroma, beat_times, ChordConfig { 0.3f, 2.0f, config.triads_only, true });
        ++counts.chord_analyzer;
    }
    return *chord_product;
}

std::vector<float> MusicAnalyzer::harmonic_signal()
{
    // The separation shares the analyzer's transform. When the whole spectrogram has been
    // built already it is separated; otherwise the transform is made block by block for the
    // separation, and also yields the mel bands when those have not been made yet.
    if (spectrogram_product)
    {
        // The part is requested with the working length and copied into a vector that the chroma's
        // filters may overwrite.
        const auto part = harmonic (*spectrogram_product, separation, static_cast<int> (working.size));
        return std::vector<float> (part.data(), part.data() + part.size);
    }

    ++counts.spectrogram;
    if (mel_product)
        return harmonic_samples (working, separation, transform_settings());

    // fmax is written out as half the working rate, the value `mel_spectrogram` reaches from 0, so
    // both ways build the same bank.
    auto bank = create_mel_filterbank (working_rate, config.n_fft, MelFilterConfig { mel_filters.n_mels, mel_filters.fmin,
                                                                                     static_cast<float> (working_rate) / 2.0f,
                                                                                     mel_filters.htk, mel_filters.norm });
    MelSpectrogram mel;
    const MelOutput bands { bank, mel_filters.n_mels, mel.data };
    auto samples = harmonic_samples (working, separation, transform_settings(), &bands);
    mel.n_mels = mel_filters.n_mels;
    // The pass fills mel.data through `bands`, and the frame count follows from its size: 55168
    // values in 128 bands are 431 frames. mel_product is set only after that, so a pass that
    // throws leaves no half-filled product.
    mel.n_frames = static_cast<int> (mel.data.size()) / mel_filters.n_mels;
    mel.sample_rate = working_rate;
    mel.hop_length = config.hop_length;
    mel_product = std::move (mel);
    ++counts.mel_spectrogram;
    return samples;
}

const Chroma& MusicAnalyzer::harmonic_chroma()
{
    if (chroma_product)
        return *chroma_product;

    const int rate = working_rate;
    const int chroma_hop = config.hop_length * config.cqt_hop_multiplier;

    // The signal the constant-Q passes read, owned here so the filters work in place.
    std::vector<float> signal = config.use_hpss ? harmonic_signal() : std::vector<float> (working.data(), working.data() + working.size);

    if (config.highpass_hz > 0.0f)
        cascade_filtfilt_in_place (signal, highpass_coeffs_4th (config.highpass_hz, rate));

    const CqtConfig full { chroma_hop, chroma_fmin, 84, 12, 1.0f, WindowType::Hann };
    // The first chroma must be taken before the pre-emphasis below, which overwrites the signal;
    // the high-pass stays in effect for both.
    auto chroma = cqt_to_chroma (cqt_of_samples (signal.data(), signal.size(), rate, full, nullptr), 12);
    const int frames = static_cast<int> (chroma.size() / 12);

    if (frames > 0 && config.preemphasis_blend)
    {
        preemphasis_in_place (signal, preemphasis_coefficient);
        const CqtConfig upper { chroma_hop, chroma_fmin, 48, 12, 1.0f, WindowType::Hann };
        const auto second = cqt_to_chroma (cqt_of_samples (signal.data(), signal.size(), rate, upper, nullptr), 12);
        const int second_frames = static_cast<int> (second.size() / 12);
        // The passes may yield different frame counts, so each matrix is indexed with its own row
        // length. Frames past the shared part keep the first pass's value; elsewhere 0.2 and 0.6
        // blend to 0.4.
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
    // Resampled straight from the caller's buffer: the samples are copied only when they
    // are used at their own rate.
    if (sample_rate < 1)
        throw_invalid_parameter();
    // An empty buffer skips the resampler and goes to `Audio` at its own rate, as do samples at
    // 22050 Hz or below.
    const Audio audio = sample_rate > working_rate_limit && count > 0
                            ? Audio::from_vector (resample (samples, count, sample_rate, working_rate_limit), working_rate_limit)
                            : Audio::from_buffer (samples, count, sample_rate);

    return arvane::detect_beats (audio, BeatConfig { 120.0f, 30.0f, 300.0f, 100.0f, true, 2048, 512 });
}
} // namespace quick
} // namespace arvane
