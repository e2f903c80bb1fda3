#include "analysis/HarmonicPass.h"

#include "analysis/Errors.h"
#include "analysis/HpssMasks.h"
#include "analysis/MedianLine.h"
#include "analysis/MelBlocks.h"
#include "analysis/StftFrames.h"
#include "analysis/Workers.h"

#include <algorithm>
#include <optional>

namespace arvane
{
namespace
{
/** One worker of the block-wise separation: frames [first, last) of the transform, and the
    output samples whose last covering frame is among them. */
class HarmonicBlocks
{
public:
    HarmonicBlocks (const Audio& audio, const HpssConfig& settings, const StftConfig& stft, const std::vector<float>& synthesis_window,
                    float* output, size_t output_start, size_t output_end, const MelOutput* mel_output)
        : config (settings), frames (audio, stft), window (synthesis_window), out (output), start (output_start), end (output_end)
    {
        n_frames = frames.frame_count();
        n_bins = frames.bin_count();
        n_fft = frames.fft_size();
        hop = frames.hop();
        half = config.kernel_size_harmonic / 2;
        ring_size = std::min (config.kernel_size_harmonic + 1, n_frames);
        const auto ring_values = static_cast<size_t> (ring_size) * static_cast<size_t> (n_bins);
        spectra.resize (ring_values);
        magnitudes.resize (ring_values);
        percussive.resize (ring_values);
        harmonic_line.resize (static_cast<size_t> (n_bins));
        percussive_line.resize (static_cast<size_t> (n_bins));
        column.resize (static_cast<size_t> (n_bins));
        frame.resize (static_cast<size_t> (n_fft));
        window_buffer.reserve (static_cast<size_t> (std::max (config.kernel_size_harmonic, config.kernel_size_percussive)));
        scratch.reserve (window_buffer.capacity());
        if (mel_output != nullptr)
            mel.emplace (mel_output->bank, mel_output->n_mels, n_bins, mel_output->bands.data(), n_frames);
    }

    void run (int first, int last)
    {
        // Frames before `first` reach into the samples of frame `first`; their masked
        // spectra are needed here too, and the harmonic median needs `half` frames more on
        // both sides.
        const int reach_back = (n_fft + hop - 1) / hop - 1;
        const int target_first = std::max (0, first - reach_back);
        const int produce_first = std::max (0, target_first - half);
        const int produce_last = std::min (n_frames, last + half);

        const size_t total = static_cast<size_t> (n_fft) + static_cast<size_t> (n_frames - 1) * static_cast<size_t> (hop);
        own_begin = std::max (start, first == 0 ? size_t { 0 } : static_cast<size_t> (first) * static_cast<size_t> (hop));
        own_end = std::min (end, last == n_frames ? total : static_cast<size_t> (last) * static_cast<size_t> (hop));

        int next_target = target_first;
        for (int u = produce_first; u < produce_last; ++u)
        {
            analyse_frame (u);
            if (mel && u >= first && u < last)
                mel->add (u, ring (spectra, u));

            const int ready = u == n_frames - 1 ? n_frames : u - half + 1;
            for (; next_target < std::min (ready, last); ++next_target)
                separate_frame (next_target);
        }

        normalise_owned_samples();
    }

private:
    template <typename T>
    T* ring (std::vector<T>& values, int t)
    {
        return values.data() + static_cast<size_t> (t % ring_size) * static_cast<size_t> (n_bins);
    }

    /** The transform of frame u, its magnitudes and their median along frequency. */
    void analyse_frame (int u)
    {
        auto* spectrum = ring (spectra, u);
        frames.spectrum (u, spectrum);
        float* magnitude = ring (magnitudes, u);
        for (int b = 0; b < n_bins; ++b)
            magnitude[b] = std::abs (spectrum[b]);
        median_filter_line (magnitude, n_bins, ring (percussive, u), config.kernel_size_percussive, window_buffer, scratch);
    }

    /** Median along time of every bin at frame t: each bin's full window slides one frame
        inside the line; the clipped windows at its ends are selected afresh. */
    void harmonic_medians (int t)
    {
        const int kernel = config.kernel_size_harmonic;
        const bool interior = 2 * half < n_frames && t >= half && t < n_frames - half;
        if (! interior)
        {
            const int lo = std::max (0, t - half), hi = std::min (n_frames, t + half + 1);
            std::vector<float>& values = gathered;
            for (int b = 0; b < n_bins; ++b)
            {
                values.clear();
                for (int f = lo; f < hi; ++f)
                    values.push_back (ring (magnitudes, f)[b]);
                harmonic_line[static_cast<size_t> (b)] = clipped_median (values.data(), hi - lo, scratch);
            }
            return;
        }

        // Frame f's magnitude sits in slot f mod kernel of its bin's ring.
        const auto stride = static_cast<size_t> (SlidingMedian::ring_length (kernel));
        if (sliding.empty())
        {
            sliding.resize (static_cast<size_t> (n_bins));
            sliding_rings.resize (static_cast<size_t> (n_bins) * stride);
            for (int b = 0; b < n_bins; ++b)
            {
                float* values = sliding_rings.data() + static_cast<size_t> (b) * stride;
                for (int f = t - half; f <= t + half; ++f)
                    values[f % kernel] = ring (magnitudes, f)[b];
                harmonic_line[static_cast<size_t> (b)] = sliding[static_cast<size_t> (b)].start (values, kernel, scratch);
            }
            return;
        }

        const float* entering = ring (magnitudes, t + half);
        const int slot = (t + half) % kernel;
        for (int b = 0; b < n_bins; ++b)
            harmonic_line[static_cast<size_t> (b)]
                = sliding[static_cast<size_t> (b)].replace (sliding_rings.data() + static_cast<size_t> (b) * stride, kernel, slot, entering[b], scratch);
    }

    /** Frame t's harmonic spectrum, inverted and added into the samples this worker owns. */
    void separate_frame (int t)
    {
        harmonic_medians (t);
        const float* filtered = ring (percussive, t);
        std::copy (filtered, filtered + n_bins, percussive_line.begin());
        raise (harmonic_line, config.power);
        raise (percussive_line, config.power);
        mask_of (harmonic_line, config.margin_harmonic, percussive_line, config.margin_percussive, config, true, harmonic_line);

        const auto* spectrum = ring (spectra, t);
        for (int b = 0; b < n_bins; ++b)
            column[static_cast<size_t> (b)] = spectrum[b] * harmonic_line[static_cast<size_t> (b)];
        frames.transform().inverse (column.data(), frame.data());

        const size_t frame_start = static_cast<size_t> (t) * static_cast<size_t> (hop);
        const size_t from = std::max (own_begin, frame_start);
        const size_t to = std::min (own_end, frame_start + static_cast<size_t> (n_fft));
        for (size_t p = from; p < to; ++p)
            out[p - start] += frame[p - frame_start] * window[p - frame_start];
    }

    /** Divides each owned sample by the sum of the squared windows over it, summed in frame
        order as the whole-signal inverse sums them. */
    void normalise_owned_samples()
    {
        const auto frame_size = static_cast<size_t> (n_fft);
        const auto step = static_cast<size_t> (hop);
        for (size_t p = own_begin; p < own_end; ++p)
        {
            const size_t t_first = p >= frame_size ? (p - frame_size) / step + 1 : 0;
            const size_t t_last = std::min (static_cast<size_t> (n_frames - 1), p / step);
            float sum = 0.0f;
            for (size_t t = t_first; t <= t_last; ++t)
            {
                const float w = window[p - t * step];
                sum += w * w;
            }
            if (sum > 1e-8f)
                out[p - start] /= sum;
        }
    }

    const HpssConfig& config;
    StftFrames frames;
    const std::vector<float>& window;
    float* out;
    size_t start, end, own_begin = 0, own_end = 0;
    int n_frames = 0, n_bins = 0, n_fft = 0, hop = 0, half = 0, ring_size = 0;
    std::vector<std::complex<float>> spectra, column;
    std::vector<float> magnitudes, percussive, harmonic_line, percussive_line, frame, sliding_rings, gathered;
    std::vector<SlidingMedian> sliding;
    std::vector<float> window_buffer, scratch;
    std::optional<MelBlocks> mel;
};
} // namespace

std::vector<float> harmonic_samples (const Audio& audio, const HpssConfig& config, const StftConfig& stft, const MelOutput* mel)
{
    if (audio.empty())
        throw_invalid_parameter();

    // The same checks, in the same order, as transforming first and filtering afterwards.
    const StftFrames shape (audio, stft);
    const float any = 0.0f;
    check_filter_arguments (&any, config.kernel_size_harmonic);
    check_filter_arguments (&any, config.kernel_size_percussive);

    // The inverse transform of separated spectrograms uses a Hann window of the full frame
    // and drops the centring padding: the output is padded samples [start, end).
    const int n_frames = shape.frame_count();
    const auto n_fft = static_cast<size_t> (shape.fft_size());
    const size_t total = n_fft + static_cast<size_t> (n_frames - 1) * static_cast<size_t> (shape.hop());
    const size_t start = n_fft / 2;
    const size_t end = std::min (total, start + audio.size);
    std::vector<float> output (end - start, 0.0f);
    const auto window = centred_window (WindowType::Hann, shape.fft_size(), shape.fft_size());
    if (mel != nullptr)
        mel->bands.assign (static_cast<size_t> (mel->n_mels) * static_cast<size_t> (n_frames), 0.0f);

    run_in_chunks (MelBlocks::block_count (n_frames), [&] (int first_block, int last_block)
    {
        HarmonicBlocks blocks (audio, config, stft, window, output.data(), start, end, mel);
        blocks.run (first_block * MelBlocks::block_frames, std::min (n_frames, last_block * MelBlocks::block_frames));
    });
    return output;
}

} // namespace arvane
