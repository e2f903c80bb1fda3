#include "analysis/Hpss.h"

#include "analysis/Errors.h"

#include <Eigen/Core>

#include <algorithm>
#include <thread>

namespace arvane
{
namespace
{
/** A view of one line of a matrix: a row (stride 1) or a column (stride n_cols). */
struct Line
{
    const float* first;
    size_t stride;
    int length;

    float operator[] (int i) const { return first[static_cast<size_t> (i) * stride]; }
};

struct LineOutput
{
    float* first;
    size_t stride;

    float& operator[] (int i) const { return first[static_cast<size_t> (i) * stride]; }
};

/** Median of a clipped window; for an even count, the mean of the two middle values. */
float clipped_median (const Line& line, int begin, int end, std::vector<float>& scratch)
{
    const int count = end - begin;
    scratch.resize (static_cast<size_t> (count));
    for (int i = 0; i < count; ++i)
        scratch[static_cast<size_t> (i)] = line[begin + i];

    const auto middle = scratch.begin() + count / 2;
    std::nth_element (scratch.begin(), middle, scratch.end());
    if (count % 2 == 1)
        return *middle;

    const float below = *std::max_element (scratch.begin(), middle);
    return 0.5f * (below + *middle);
}

void insert_sorted (std::vector<float>& window, float value)
{
    window.insert (std::lower_bound (window.begin(), window.end(), value), value);
}

void median_filter_line (const Line& line, const LineOutput& out, int kernel_size,
                         std::vector<float>& window, std::vector<float>& scratch)
{
    const int n = line.length;
    const int half = kernel_size / 2;

    for (int j = 0; j < std::min (n, half); ++j)
        out[j] = clipped_median (line, 0, std::min (n, j + half + 1), scratch);

    if (2 * half < n)
    {
        // The interior keeps a sorted copy of the full window and slides it one step at a
        // time: one value leaves, one enters, the middle element is the median.
        window.clear();
        for (int i = 0; i < kernel_size; ++i)
            insert_sorted (window, line[i]);
        out[half] = window[static_cast<size_t> (half)];

        for (int j = half + 1; j < n - half; ++j)
        {
            window.erase (std::lower_bound (window.begin(), window.end(), line[j - half - 1]));
            insert_sorted (window, line[j + half]);
            out[j] = window[static_cast<size_t> (half)];
        }
    }

    for (int j = std::max (half, n - half); j < n; ++j)
        out[j] = clipped_median (line, std::max (0, j - half), n, scratch);
}

void check_filter_arguments (const float* data, int kernel_size)
{
    if (data == nullptr || kernel_size <= 0 || kernel_size % 2 == 0)
        throw_invalid_parameter();
}

template <typename LineAt, typename OutputAt>
void filter_lines (int first, int last, int kernel_size, LineAt line_at, OutputAt output_at)
{
    std::vector<float> window, scratch;
    window.reserve (static_cast<size_t> (kernel_size));
    scratch.reserve (static_cast<size_t> (kernel_size));
    for (int index = first; index < last; ++index)
        median_filter_line (line_at (index), output_at (index), kernel_size, window, scratch);
}

/** Filters `lines` lines, each on its own, spread in consecutive chunks over workers that
    are all joined before returning (also when starting one of them fails). */
template <typename LineAt, typename OutputAt>
void filter_in_parallel (int lines, int kernel_size, LineAt line_at, OutputAt output_at)
{
    const int workers = median_filter_worker_count (lines, static_cast<int> (std::thread::hardware_concurrency()));
    if (workers <= 1)
    {
        filter_lines (0, lines, kernel_size, line_at, output_at);
        return;
    }

    const int chunk = (lines + workers - 1) / workers;
    std::vector<std::thread> threads;
    threads.reserve (static_cast<size_t> (workers));

    try
    {
        for (int first = 0; first < lines; first += chunk)
            threads.emplace_back ([=] { filter_lines (first, std::min (lines, first + chunk), kernel_size, line_at, output_at); });
    }
    catch (...)
    {
        for (auto& thread : threads)
            thread.join();
        throw;
    }

    for (auto& thread : threads)
        thread.join();
}

using RowMajorArray = Eigen::Array<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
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
    const auto cols = static_cast<size_t> (n_cols);
    float* output = out.data();

    filter_in_parallel (
        n_rows, kernel_size,
        [=] (int row) { return Line { data + static_cast<size_t> (row) * cols, 1, n_cols }; },
        [=] (int row) { return LineOutput { output + static_cast<size_t> (row) * cols, 1 }; });
    return out;
}

std::vector<float> median_filter_vertical (const float* data, int n_rows, int n_cols, int kernel_size)
{
    check_filter_arguments (data, kernel_size);
    std::vector<float> out (static_cast<size_t> (n_rows) * static_cast<size_t> (n_cols), 0.0f);
    const auto cols = static_cast<size_t> (n_cols);
    float* output = out.data();

    filter_in_parallel (
        n_cols, kernel_size,
        [=] (int col) { return Line { data + static_cast<size_t> (col), cols, n_rows }; },
        [=] (int col) { return LineOutput { output + static_cast<size_t> (col), cols }; });
    return out;
}

HpssSpectrogramResult hpss (const Spectrogram& spectrogram, const HpssConfig& config)
{
    const int bins = spectrogram.n_bins;
    const int frames = spectrogram.n_frames;
    if (bins == 0 || frames == 0)
        throw_invalid_parameter();

    const auto& magnitude = spectrogram.magnitude();
    const auto harmonic_median = median_filter_horizontal (magnitude.data(), bins, frames, config.kernel_size_harmonic);
    const auto percussive_median = median_filter_vertical (magnitude.data(), bins, frames, config.kernel_size_percussive);

    const Eigen::Map<const RowMajorArray> h (harmonic_median.data(), bins, frames);
    const Eigen::Map<const RowMajorArray> p (percussive_median.data(), bins, frames);
    const RowMajorArray hp = h.pow (config.power);
    const RowMajorArray pp = p.pow (config.power);

    RowMajorArray harmonic_mask, percussive_mask;
    if (config.use_soft_mask)
    {
        const RowMajorArray a = config.margin_harmonic * hp;
        const RowMajorArray b = config.margin_percussive * pp;
        const RowMajorArray denominator = a + b + 1e-10f;
        harmonic_mask = a / denominator;
        percussive_mask = b / denominator;
    }
    else
    {
        // Ties go to the harmonic part; the two masks always sum to 1.
        harmonic_mask = (pp <= hp).cast<float>();
        percussive_mask = 1.0f - harmonic_mask;
    }

    const size_t cells = static_cast<size_t> (bins) * static_cast<size_t> (frames);
    std::vector<std::complex<float>> harmonic_values (cells), percussive_values (cells);
    const auto* values = spectrogram.complex_data();
    const float* h_mask = harmonic_mask.data();
    const float* p_mask = percussive_mask.data();
    for (size_t i = 0; i < cells; ++i)
    {
        harmonic_values[i] = values[i] * h_mask[i];
        percussive_values[i] = values[i] * p_mask[i];
    }

    auto wrap = [&] (const std::vector<std::complex<float>>& masked)
    {
        return Spectrogram::from_complex (masked.data(), bins, frames, spectrogram.n_fft, spectrogram.hop_length, spectrogram.sample_rate);
    };
    return { wrap (harmonic_values), wrap (percussive_values) };
}

HpssAudioResult hpss (const Audio& audio, const HpssConfig& config, const StftConfig& stft)
{
    if (audio.empty())
        throw_invalid_parameter();

    const auto parts = hpss (Spectrogram::compute (audio, stft, nullptr), config);
    const int length = static_cast<int> (audio.size);
    return { parts.harmonic.to_audio (length, WindowType::Hann), parts.percussive.to_audio (length, WindowType::Hann) };
}

Audio harmonic (const Audio& audio, const HpssConfig& config, const StftConfig& stft)
{
    return hpss (audio, config, stft).harmonic;
}
} // namespace arvane
