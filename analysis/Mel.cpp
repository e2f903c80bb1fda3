/*
 * Computes mel-band powers by two routes that share one filter bank. `create_mel_filterbank`
 * samples triangles at the transform's bins, with edges from `mel_frequencies`.
 * `MelSpectrogram::compute` starts from audio and feeds each frame's spectrum to a `MelBlocks`,
 * which gathers a block of power and then writes its bands. `from_spectrogram` multiplies a
 * finished power matrix by the bank through `apply_mel_filterbank`. Both store value (m, t) at m *
 * n_frames + t.
 */
#include "analysis/Mel.h"

#include "analysis/Errors.h"
#include "analysis/MelBlocks.h"
#include "analysis/Primitives.h"
#include "analysis/StftFrames.h"
#include "analysis/Workers.h"

#include <Eigen/Core>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace arvane
{
namespace
{
using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
} // namespace

// Trims the zero weights at both ends of each band's row once, so `add` visits only the bins
// between. The bank is held by reference and must outlive this object; `output` needs room for
// mels * frames floats.
MelBlocks::MelBlocks (const std::vector<float>& filter_bank, int mels, int bins, float* output, int frames)
    : bank (filter_bank), n_mels (mels), n_bins (bins), n_frames (frames), out (output),
      first_bin (static_cast<size_t> (mels), 0), end_bin (static_cast<size_t> (mels), 0),
      powers (static_cast<size_t> (bins) * block_frames, 0.0f), sums (block_frames)
{
    for (int m = 0; m < n_mels; ++m)
    {
        const float* weights = bank.data() + static_cast<size_t> (m) * static_cast<size_t> (n_bins);
        int first = 0, end = n_bins;
        // A row 0, 0, 0.5, 1, 0.5, 0 gives first 2 and end 5, with end exclusive. A row of zeros
        // gives first = end = n_bins, so the band comes out as 0.
        while (first < end && weights[first] == 0.0f)
            ++first;
        while (end > first && weights[end - 1] == 0.0f)
            --end;
        first_bin[static_cast<size_t> (m)] = first;
        end_bin[static_cast<size_t> (m)] = end;
    }
}

// Stores the frame's power; the bands are written only when the block is full or the last frame
// has come, so a caller must not stop in mid-block.
void MelBlocks::add (int t, const std::complex<float>* spectrum)
{
    const int column = t % block_frames;
    for (int b = 0; b < n_bins; ++b)
        powers[static_cast<size_t> (b) * block_frames + static_cast<size_t> (column)] = std::norm (spectrum[b]);

    if (column + 1 < block_frames && t + 1 < n_frames)
        return;

    // With 100 frames, t = 99 has column 35, so the second block starts at frame 64 and holds 36
    // frames.
    const int first_frame = t - column, count = column + 1;
    for (int m = 0; m < n_mels; ++m)
    {
        const float* weights = bank.data() + static_cast<size_t> (m) * static_cast<size_t> (n_bins);
        std::fill (sums.begin(), sums.end(), 0.0f);
        for (int b = first_bin[static_cast<size_t> (m)]; b < end_bin[static_cast<size_t> (m)]; ++b)
        {
            const float weight = weights[b];
            const float* row = powers.data() + static_cast<size_t> (b) * block_frames;
#if defined(__SSE2__)
            // block_frames is a multiple of 4, so no frames are left over. A short block also sums
            // stale or zero columns, but only the first `count` sums are copied out.
            const __m128 w = _mm_set1_ps (weight);
            for (int f = 0; f < block_frames; f += 4)
                _mm_storeu_ps (sums.data() + f, _mm_add_ps (_mm_loadu_ps (sums.data() + f), _mm_mul_ps (w, _mm_loadu_ps (row + f))));
#else
            for (int f = 0; f < block_frames; ++f)
                sums[static_cast<size_t> (f)] += weight * row[f];
#endif
        }
        std::copy (sums.begin(), sums.begin() + count, out + static_cast<size_t> (m) * static_cast<size_t> (n_frames) + static_cast<size_t> (first_frame));
    }
}

std::vector<float> mel_frequencies (int n_mels, float fmin, float fmax, bool htk)
{
    // Written as a negation so that a NaN limit is rejected too.
    if (n_mels <= 0 || ! (fmin < fmax))
        throw_invalid_parameter();

    const auto to_mel = htk ? hz_to_mel_htk : hz_to_mel;
    const auto to_hz = htk ? mel_to_hz_htk : mel_to_hz;

    const float low = to_mel (fmin);
    const float high = to_mel (fmax);
    std::vector<float> edges (static_cast<size_t> (n_mels + 2));
    // The n_mels + 2 edges enclose n_mels + 1 equal mel steps. On the Slaney scale, one band from
    // 0 to 1000 Hz has edges at about 0, 7.5 and 15 mel, or 0, 500 and 1000 Hz.
    for (int j = 0; j < n_mels + 2; ++j)
        edges[static_cast<size_t> (j)] = to_hz (low + static_cast<float> (j) * (high - low) / static_cast<float> (n_mels + 1));
    return edges;
}

std::vector<float> create_mel_filterbank (int sample_rate, int n_fft, const MelFilterConfig& config)
{
    if (sample_rate < 1 || n_fft < 1 || config.n_mels < 1)
        throw_invalid_parameter();

    const float nyquist = static_cast<float> (sample_rate) / 2.0f;
    const float fmax = config.fmax > 0.0f ? config.fmax : nyquist;
    if (! (config.fmin < fmax && fmax <= nyquist))
        throw_invalid_parameter();

    const auto edges = mel_frequencies (config.n_mels, config.fmin, fmax, config.htk);
    const float bin_width = static_cast<float> (sample_rate) / static_cast<float> (n_fft);
    std::vector<float> positions (edges.size());
    for (size_t i = 0; i < edges.size(); ++i)
        positions[i] = edges[i] / bin_width;

    const int n_bins = n_fft / 2 + 1;
    std::vector<float> weights (static_cast<size_t> (config.n_mels) * static_cast<size_t> (n_bins), 0.0f);

    for (int m = 0; m < config.n_mels; ++m)
    {
        const auto band = static_cast<size_t> (m);
        const float a = positions[band];
        const float c = positions[band + 1];
        const float b = positions[band + 2];
        // A triangle of height h over w Hz has area h * w / 2, so a band 100 Hz wide peaks at 2 /
        // 100 = 0.02.
        const float area_norm = config.norm == 1 ? 2.0f / (edges[band + 2] - edges[band]) : 1.0f;
        float* row = weights.data() + band * static_cast<size_t> (n_bins);

        for (int bin = 0; bin < n_bins; ++bin)
        {
            const float k = static_cast<float> (bin);
            float weight = 0.0f;
            // With a = 2, c = 4 and b = 8, bins 3, 4 and 6 get 0.5, 1 and 0.5. The tests a < c and
            // c < b prevent division by zero. A band with no whole bin between its edges keeps a
            // row of zeros.
            if (a <= k && k <= c)
                weight = a < c ? (k - a) / (c - a) : 0.0f;
            else if (c < k && k <= b && c < b)
                weight = (b - k) / (b - c);

            row[bin] = weight * area_norm;
        }
    }
    return weights;
}

std::vector<float> apply_mel_filterbank (const float* power, int n_bins, int n_frames, const float* filterbank, int n_mels)
{
    if (power == nullptr || filterbank == nullptr)
        throw_invalid_parameter();

    std::vector<float> result (static_cast<size_t> (n_mels) * static_cast<size_t> (n_frames));
    Eigen::Map<const RowMajorMatrix> bank (filterbank, n_mels, n_bins);
    Eigen::Map<const RowMajorMatrix> spectrum (power, n_bins, n_frames);
    Eigen::Map<RowMajorMatrix> out (result.data(), n_mels, n_frames);
    // The target is a new vector that overlaps neither input, so Eigen can write the product
    // straight into it without a temporary.
    out.noalias() = bank * spectrum;
    return result;
}

MelSpectrogram MelSpectrogram::compute (const Audio& audio, const MelConfig& config)
{
    if (audio.empty())
        throw_invalid_parameter();

    // The transform is made and consumed a block of frames at a time: only the bands are
    // kept, never the whole spectrogram or its power.
    const StftConfig stft { config.n_fft, config.hop_length, config.win_length, config.window, config.center };
    const int n_frames = StftFrames (audio, stft).frame_count();

    MelFilterConfig filters { config.n_mels, config.fmin, config.fmax, config.htk, config.norm };
    if (filters.fmax <= 0.0f)
        filters.fmax = static_cast<float> (audio.sample_rate) / 2.0f;
    const auto bank = create_mel_filterbank (audio.sample_rate, config.n_fft, filters);

    MelSpectrogram result;
    result.data.resize (static_cast<size_t> (filters.n_mels) * static_cast<size_t> (n_frames));
    result.n_mels = filters.n_mels;
    result.n_frames = n_frames;
    result.sample_rate = audio.sample_rate;
    result.hop_length = config.hop_length;

    // Work is split by whole blocks, since a `MelBlocks` flushes only at a block's end. Each chunk
    // has its own transform, power block and spectrum buffer, and writes only its own frames of
    // the result.
    run_in_chunks (MelBlocks::block_count (n_frames), [&] (int first_block, int last_block)
    {
        StftFrames frames (audio, stft);
        MelBlocks bands (bank, filters.n_mels, frames.bin_count(), result.data.data(), n_frames);
        std::vector<std::complex<float>> spectrum (static_cast<size_t> (frames.bin_count()));
        const int last = std::min (n_frames, last_block * MelBlocks::block_frames);
        for (int t = first_block * MelBlocks::block_frames; t < last; ++t)
        {
            frames.spectrum (t, spectrum.data());
            bands.add (t, spectrum.data());
        }
    });
    return result;
}

MelSpectrogram MelSpectrogram::from_spectrogram (const Spectrogram& spectrogram, int sample_rate, const MelFilterConfig& config)
{
    if (spectrogram.n_frames == 0 || spectrogram.n_bins == 0 || sample_rate < 1)
        throw_invalid_parameter();

    MelFilterConfig filters = config;
    if (filters.fmax <= 0.0f)
        filters.fmax = static_cast<float> (sample_rate) / 2.0f;

    // The bank takes its bin count from n_fft, so n_fft / 2 + 1 has to equal n_bins for the
    // product below. sample_rate must be that of the audio behind the spectrogram, or the bands
    // sit at the wrong frequencies.
    const auto bank = create_mel_filterbank (sample_rate, spectrogram.n_fft, filters);

    MelSpectrogram result;
    result.data = apply_mel_filterbank (spectrogram.power().data(), spectrogram.n_bins, spectrogram.n_frames,
                                        bank.data(), filters.n_mels);
    result.n_mels = filters.n_mels;
    result.n_frames = spectrogram.n_frames;
    result.sample_rate = sample_rate;
    result.hop_length = spectrogram.hop_length;
    return result;
}
} // namespace arvane
