#include "analysis/Hpss.h"

#include "analysis/Errors.h"
#include "analysis/HarmonicPass.h"
#include "analysis/HpssMasks.h"
#include "analysis/MedianLine.h"
#include "analysis/Workers.h"

#include <Eigen/Core>

#include <algorithm>

namespace arvane
{
namespace
{
/** Per-worker buffers: the window and the selection scratch, and contiguous copies of the
    lines being filtered. */
struct Workspace
{
    std::vector<float> window, scratch, lines, filtered;
};

/** Rows [first, last) of a row-major matrix: each row is already contiguous. */
void filter_rows (const float* data, float* output, int n_cols, int first, int last, int kernel_size)
{
    Workspace work;
    for (int row = first; row < last; ++row)
    {
        const auto offset = static_cast<size_t> (row) * static_cast<size_t> (n_cols);
        median_filter_line (data + offset, n_cols, output + offset, kernel_size, work.window, work.scratch);
    }
}

/** Columns [first, last): gathered a tile of neighbouring columns at a time into contiguous
    lines, so every cache line of the matrix is read and written once per tile. */
void filter_columns (const float* data, float* output, int n_rows, int n_cols, int first, int last, int kernel_size)
{
    constexpr int tile = 16;
    Workspace work;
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
                                work.filtered.data() + static_cast<size_t> (c) * rows, kernel_size, work.window, work.scratch);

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


/** Raises every value to `power`; a square is taken exactly, without a call to pow. */
void raise (std::vector<float>& values, float power)
{
    Eigen::Map<Eigen::ArrayXf> array (values.data(), static_cast<Eigen::Index> (values.size()));
    if (power == 2.0f)
        array = array.square();
    else
        array = array.pow (power);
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

namespace
{
void check_spectrogram (const Spectrogram& spectrogram)
{
    if (spectrogram.n_bins == 0 || spectrogram.n_frames == 0)
        throw_invalid_parameter();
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
