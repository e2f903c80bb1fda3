#include "analysis/Hpss.h"

#include "analysis/Errors.h"
#include "analysis/HarmonicPass.h"
#include "analysis/MelBlocks.h"
#include "analysis/StftFrames.h"
#include "analysis/Workers.h"

#include <Eigen/Core>

#include <algorithm>
#include <cstring>
#include <limits>
#include <cmath>
#include <optional>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace arvane
{
namespace
{
/** The order of the median filters: the usual order of numbers, with NaN after every
    number. A strict weak order even on NaN, so corrupt input cannot break the sorting. */
struct ValueOrder
{
    bool operator() (float a, float b) const
    {
        return a < b || (std::isnan (b) && ! std::isnan (a));
    }
};

/** Median of a clipped window; for an even count, the mean of the two middle values. */
float clipped_median (const float* values, int count, std::vector<float>& scratch)
{
    scratch.assign (values, values + count);
    const auto middle = scratch.begin() + count / 2;
    std::nth_element (scratch.begin(), middle, scratch.end(), ValueOrder {});
    if (count % 2 == 1)
        return *middle;

    const float below = *std::max_element (scratch.begin(), middle, ValueOrder {});
    return 0.5f * (below + *middle);
}

/** Lower-bound positions of two values in a sorted window: the number of its values that
    come before each in the order above. One pass compares four values at a time with both;
    a NaN, which goes after every number, is counted on its own. */
std::pair<int, int> positions_of (const float* window, int size, float first, float second)
{
    if (std::isnan (first) || std::isnan (second))
    {
        auto before = [&] (float value)
        {
            return static_cast<int> (std::count_if (window, window + size, [&] (float v) { return ValueOrder {}(v, value); }));
        };
        return { before (first), before (second) };
    }

    int a = 0, b = 0, j = 0;
#if defined(__SSE2__)
    const __m128 probe_a = _mm_set1_ps (first), probe_b = _mm_set1_ps (second);
    __m128i counts_a = _mm_setzero_si128(), counts_b = _mm_setzero_si128();
    for (; j + 4 <= size; j += 4)
    {
        const __m128 values = _mm_loadu_ps (window + j);
        counts_a = _mm_sub_epi32 (counts_a, _mm_castps_si128 (_mm_cmplt_ps (values, probe_a)));
        counts_b = _mm_sub_epi32 (counts_b, _mm_castps_si128 (_mm_cmplt_ps (values, probe_b)));
    }
    alignas (16) int lanes[4];
    _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), counts_a);
    a = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    _mm_store_si128 (reinterpret_cast<__m128i*> (lanes), counts_b);
    b = lanes[0] + lanes[1] + lanes[2] + lanes[3];
#endif
    for (; j < size; ++j)
    {
        a += window[j] < first ? 1 : 0;
        b += window[j] < second ? 1 : 0;
    }
    return { a, b };
}

/** Length of a full sorted window in memory: the window, then +infinity up to a multiple of
    four, so whole groups of four are compared (infinity is never before a number, and the
    lower bound of a NaN counts only numbers). At least one more than the window. */
int padded_length (int kernel_size)
{
    return (kernel_size + 4) & ~3;
}

void pad_window (float* window, int kernel_size)
{
    std::fill (window + kernel_size, window + padded_length (kernel_size), std::numeric_limits<float>::infinity());
}

/** Replaces one value of a full, padded sorted window by another: the same multiset, in the
    same order, as removing the old value at its lower bound and inserting the new one at its
    lower bound. Only the values between the two places move, by one (a few values: plain
    loops rather than calls of memmove). */
__attribute__ ((optimize ("no-tree-loop-distribute-patterns")))
void replace_sorted (float* window, int size, float leaving, float entering)
{
    const auto [removed, place] = positions_of (window, padded_length (size), leaving, entering);
    if (place > removed)
    {
        // Everything up to the new place lies below the entering value, the leaving one too.
        for (int k = removed; k < place - 1; ++k)
            window[k] = window[k + 1];
        window[place - 1] = entering;
    }
    else
    {
        for (int k = removed; k > place; --k)
            window[k] = window[k - 1];
        window[place] = entering;
    }
}

/** Inserts a value into a sorted window of `size` values (with room for one more) at its
    lower-bound position. */
__attribute__ ((optimize ("no-tree-loop-distribute-patterns")))
void insert_sorted (float* window, int size, float value)
{
    const int place = positions_of (window, size, value, value).first;
    for (int k = size; k > place; --k)
        window[k] = window[k - 1];
    window[place] = value;
}

/** Removes one value from a sorted window of `size` values. */
__attribute__ ((optimize ("no-tree-loop-distribute-patterns")))
void remove_sorted (float* window, int size, float value)
{
    for (int k = positions_of (window, size, value, value).first; k + 1 < size; ++k)
        window[k] = window[k + 1];
}

/** Median of a sorted window; for an even count, the mean of the two middle values, summed
    as `clipped_median` sums them. */
float sorted_median (const float* window, int count)
{
    const float middle = window[count / 2];
    return count % 2 == 1 ? middle : 0.5f * (window[count / 2 - 1] + middle);
}

/** Filters one contiguous line of n values into `out`. */
void median_filter_line (const float* line, int n, float* out, int kernel_size, std::vector<float>& window)
{
    const int half = kernel_size / 2;
    window.resize (static_cast<size_t> (padded_length (kernel_size)));

    // The clipped windows at the start grow by one value a step: [0, j + half + 1).
    const int leading = std::min (n, half);
    if (leading > 0)
    {
        int count = 0;
        for (; count < std::min (n, half + 1); ++count)
            insert_sorted (window.data(), count, line[count]);
        for (int j = 0; j < leading; ++j)
        {
            if (j > 0 && j + half < n)
                insert_sorted (window.data(), count++, line[j + half]);
            out[j] = sorted_median (window.data(), count);
        }
    }

    if (2 * half < n)
    {
        // The interior keeps a sorted copy of the full window and slides it one step at a
        // time: one value leaves, one enters, the middle element is the median.
        std::copy (line, line + kernel_size, window.begin());
        std::sort (window.begin(), window.begin() + kernel_size, ValueOrder {});
        pad_window (window.data(), kernel_size);
        out[half] = window[static_cast<size_t> (half)];

        for (int j = half + 1; j < n - half; ++j)
        {
            replace_sorted (window.data(), kernel_size, line[j - half - 1], line[j + half]);
            out[j] = window[static_cast<size_t> (half)];
        }
    }

    // The clipped windows at the end shrink by one value a step: [max(0, j - half), n).
    const int trailing_first = std::max (half, n - half);
    if (trailing_first < n)
    {
        int begin = std::max (0, trailing_first - half);
        int count = n - begin;
        std::copy (line + begin, line + n, window.begin());
        std::sort (window.begin(), window.begin() + count, ValueOrder {});
        for (int j = trailing_first; j < n; ++j)
        {
            const int wanted = std::max (0, j - half);
            for (; begin < wanted; ++begin)
                remove_sorted (window.data(), count--, line[begin]);
            out[j] = sorted_median (window.data(), count);
        }
    }
}

void check_filter_arguments (const float* data, int kernel_size)
{
    if (data == nullptr || kernel_size <= 0 || kernel_size % 2 == 0)
        throw_invalid_parameter();
}

/** Per-worker buffers: the sorted window (kernel_size + 1 values), and contiguous copies
    of the lines being filtered. */
struct Workspace
{
    explicit Workspace (int kernel_size)
    {
        window.reserve (static_cast<size_t> (kernel_size) + 1);
    }

    std::vector<float> window, lines, filtered;
};

/** Rows [first, last) of a row-major matrix: each row is already contiguous. */
void filter_rows (const float* data, float* output, int n_cols, int first, int last, int kernel_size)
{
    Workspace work (kernel_size);
    for (int row = first; row < last; ++row)
    {
        const auto offset = static_cast<size_t> (row) * static_cast<size_t> (n_cols);
        median_filter_line (data + offset, n_cols, output + offset, kernel_size, work.window);
    }
}

/** Columns [first, last): gathered a tile of neighbouring columns at a time into contiguous
    lines, so every cache line of the matrix is read and written once per tile. */
void filter_columns (const float* data, float* output, int n_rows, int n_cols, int first, int last, int kernel_size)
{
    constexpr int tile = 16;
    Workspace work (kernel_size);
    const auto rows = static_cast<size_t> (n_rows);
    work.lines.resize (rows * tile);
    work.filtered.resize (rows * tile);

    for (int start = first; start < last; start += tile)
    {
        const int width = std::min (tile, last - start);
        for (size_t r = 0; r < rows; ++r)
            for (int c = 0; c < width; ++c)
                work.lines[static_cast<size_t> (c) * rows + r] = data[r * static_cast<size_t> (n_cols) + static_cast<size_t> (start + c)];

        for (int c = 0; c < width; ++c)
            median_filter_line (work.lines.data() + static_cast<size_t> (c) * rows, n_rows,
                                work.filtered.data() + static_cast<size_t> (c) * rows, kernel_size, work.window);

        for (size_t r = 0; r < rows; ++r)
            for (int c = 0; c < width; ++c)
                output[r * static_cast<size_t> (n_cols) + static_cast<size_t> (start + c)] = work.filtered[static_cast<size_t> (c) * rows + r];
    }
}

} // namespace

int median_filter_worker_count (int lines, int hardware_threads)
{
    if (hardware_threads < 2 || lines <= 1)
        return 1;

    // Workers stop being started at the first empty chunk, so count the non-empty ones.
    const int workers = std::min (hardware_threads, lines);
    const int chunk = (lines + workers - 1) / workers;
    return (lines + chunk - 1) / chunk;
}

std::vector<float> median_filter_horizontal (const float* data, int n_rows, int n_cols, int kernel_size)
{
    check_filter_arguments (data, kernel_size);
    std::vector<float> out (static_cast<size_t> (n_rows) * static_cast<size_t> (n_cols), 0.0f);
    float* output = out.data();
    run_in_chunks (n_rows, [=] (int first, int last) { filter_rows (data, output, n_cols, first, last, kernel_size); });
    return out;
}

std::vector<float> median_filter_vertical (const float* data, int n_rows, int n_cols, int kernel_size)
{
    check_filter_arguments (data, kernel_size);
    std::vector<float> out (static_cast<size_t> (n_rows) * static_cast<size_t> (n_cols), 0.0f);
    float* output = out.data();
    run_in_chunks (n_cols, [=] (int first, int last) { filter_columns (data, output, n_rows, n_cols, first, last, kernel_size); });
    return out;
}

namespace
{
void check_spectrogram (const Spectrogram& spectrogram)
{
    if (spectrogram.n_bins == 0 || spectrogram.n_frames == 0)
        throw_invalid_parameter();
}

/** Raises every value to `power`; a square is taken exactly, without a call to pow. */
void raise (std::vector<float>& values, float power)
{
    Eigen::Map<Eigen::ArrayXf> array (values.data(), static_cast<Eigen::Index> (values.size()));
    if (power == 2.0f)
        array = array.square();
    else
        array = array.pow (power);
}

/** The filtered magnitudes raised to the configured power: (harmonic, percussive). */
std::pair<std::vector<float>, std::vector<float>> filtered_powers (const Spectrogram& spectrogram, const HpssConfig& config)
{
    const auto& magnitude = spectrogram.magnitude();
    auto harmonic_part = median_filter_horizontal (magnitude.data(), spectrogram.n_bins, spectrogram.n_frames, config.kernel_size_harmonic);
    auto percussive_part = median_filter_vertical (magnitude.data(), spectrogram.n_bins, spectrogram.n_frames, config.kernel_size_percussive);
    raise (harmonic_part, config.power);
    raise (percussive_part, config.power);
    return { std::move (harmonic_part), std::move (percussive_part) };
}

/** The mask of one side into `mask`: `own` holds that side's powers, `other` the other
    side's. Soft masks weigh both by their margins; hard masks give ties to the harmonic
    side. `mask` may be `own` itself (the arithmetic is element by element). */
void mask_of (const std::vector<float>& own, float own_margin, const std::vector<float>& other, float other_margin,
              const HpssConfig& config, bool harmonic_side, std::vector<float>& mask)
{
    const auto size = static_cast<Eigen::Index> (own.size());
    const Eigen::Map<const Eigen::ArrayXf> mine (own.data(), size);
    const Eigen::Map<const Eigen::ArrayXf> theirs (other.data(), size);

    mask.resize (own.size());
    Eigen::Map<Eigen::ArrayXf> out (mask.data(), size);
    if (config.use_soft_mask)
        out = (own_margin * mine) / (own_margin * mine + other_margin * theirs + 1e-10f);
    else if (harmonic_side)
        out = (theirs <= mine).cast<float>();
    else
        out = 1.0f - (mine <= theirs).cast<float>();
}

void scale_by_mask (std::complex<float>* values, const std::vector<float>& mask)
{
    for (size_t i = 0; i < mask.size(); ++i)
        values[i] *= mask[i];
}

/** The spectrogram's values scaled by a real mask, as a spectrogram of the same shape. */
Spectrogram masked (const Spectrogram& spectrogram, const std::vector<float>& mask)
{
    Spectrogram result = Spectrogram::from_complex (spectrogram.complex_data(), spectrogram.n_bins, spectrogram.n_frames,
                                                    spectrogram.n_fft, spectrogram.hop_length, spectrogram.sample_rate);
    scale_by_mask (result.data.data(), mask);
    return result;
}
} // namespace

HpssSpectrogramResult hpss (const Spectrogram& spectrogram, const HpssConfig& config)
{
    check_spectrogram (spectrogram);
    const auto [hp, pp] = filtered_powers (spectrogram, config);
    std::vector<float> harmonic_mask, percussive_mask;
    mask_of (hp, config.margin_harmonic, pp, config.margin_percussive, config, true, harmonic_mask);
    mask_of (pp, config.margin_percussive, hp, config.margin_harmonic, config, false, percussive_mask);
    return { masked (spectrogram, harmonic_mask), masked (spectrogram, percussive_mask) };
}

HpssAudioResult hpss (const Audio& audio, const HpssConfig& config, const StftConfig& stft)
{
    if (audio.empty())
        throw_invalid_parameter();

    const auto parts = hpss (Spectrogram::compute (audio, stft, nullptr), config);
    const int length = static_cast<int> (audio.size);
    return { parts.harmonic.to_audio (length, WindowType::Hann), parts.percussive.to_audio (length, WindowType::Hann) };
}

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
        median_filter_line (magnitude, n_bins, ring (percussive, u), config.kernel_size_percussive, window_buffer);
    }

    /** Median along time of every bin at frame t: the sorted windows of all bins slide one
        frame inside the line; the clipped windows at its ends are selected afresh. */
    void harmonic_medians (int t)
    {
        const int kernel = config.kernel_size_harmonic;
        const int stride = padded_length (kernel);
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

        if (sorted_windows.empty())
        {
            sorted_windows.resize (static_cast<size_t> (n_bins) * static_cast<size_t> (stride));
            for (int b = 0; b < n_bins; ++b)
            {
                float* sorted = sorted_windows.data() + static_cast<size_t> (b) * static_cast<size_t> (stride);
                for (int f = 0; f < kernel; ++f)
                    sorted[f] = ring (magnitudes, t - half + f)[b];
                std::sort (sorted, sorted + kernel, ValueOrder {});
                pad_window (sorted, kernel);
            }
        }
        else
        {
            const float* leaving = ring (magnitudes, t - half - 1);
            const float* entering = ring (magnitudes, t + half);
            for (int b = 0; b < n_bins; ++b)
                replace_sorted (sorted_windows.data() + static_cast<size_t> (b) * static_cast<size_t> (stride), kernel, leaving[b], entering[b]);
        }

        for (int b = 0; b < n_bins; ++b)
            harmonic_line[static_cast<size_t> (b)] = sorted_windows[static_cast<size_t> (b) * static_cast<size_t> (stride) + static_cast<size_t> (half)];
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
    std::vector<float> magnitudes, percussive, harmonic_line, percussive_line, frame, sorted_windows, gathered;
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

Audio harmonic (const Audio& audio, const HpssConfig& config, const StftConfig& stft)
{
    return Audio::from_vector (harmonic_samples (audio, config, stft), audio.sample_rate);
}

Audio harmonic (const Spectrogram& spectrogram, const HpssConfig& config, int length)
{
    check_spectrogram (spectrogram);
    auto [hp, pp] = filtered_powers (spectrogram, config);
    mask_of (hp, config.margin_harmonic, pp, config.margin_percussive, config, true, hp);
    pp = {};
    return masked (spectrogram, hp).to_audio (length, WindowType::Hann);
}
} // namespace arvane
