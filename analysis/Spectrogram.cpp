/*
 * Turns audio into a bin-major short-time spectrum and back. StftFrames checks the settings, fixes
 * the frame count and produces one windowed spectrum per request; `compute` runs it over all
 * frames and stores the results by bin. `to_audio` goes the other way, summing windowed inverse
 * frames and dividing by the summed squared window. Both directions build their window with
 * `centred_window`, so a window shorter than the FFT sits at the same place in the frame.
 * Magnitude and power are derived from the stored values on first request.
 */
#include "analysis/Spectrogram.h"

#include "analysis/Errors.h"
#include "analysis/FFT.h"
#include "analysis/StftFrames.h"

#include <algorithm>

namespace arvane
{
// Requires win_length <= n_fft, or the copy would run outside the frame; callers here check that
// first. With n_fft 8 and a window of 5, the offset is 3 / 2 = 1, leaving one zero before the
// window and two after. The cached window is copied at once, so a later cache flush cannot affect
// the result.
std::vector<float> centred_window (WindowType type, int win_length, int n_fft)
{
    std::vector<float> frame_window (static_cast<size_t> (n_fft), 0.0f);
    const auto& window = get_window_cached (type, win_length);
    std::copy (window.begin(), window.end(), frame_window.begin() + (n_fft - win_length) / 2);
    return frame_window;
}

namespace
{
int checked_window_length (const StftConfig& config)
{
    if (config.n_fft < 1 || config.hop_length < 1)
        throw_invalid_parameter();
    const int win_length = config.win_length > 0 ? config.win_length : config.n_fft;
    if (win_length > config.n_fft)
        throw_invalid_parameter();
    return win_length;
}

// A signal shorter than one frame still gives one frame, and samples after the last whole hop get
// no frame of their own. For 22050 samples, n_fft 2048 and hop 512, centring gives a length of
// 24098 and 1 + 22050 / 512 = 44 frames; without centring it is 1 + 20002 / 512 = 40.
int frame_count_of (size_t sample_count, const StftConfig& config)
{
    // Centring pads n_fft/2 zeros at both ends.
    const size_t pad = config.center ? static_cast<size_t> (config.n_fft / 2) : 0;
    const size_t length = sample_count + 2 * pad;
    const auto n_fft = static_cast<size_t> (config.n_fft);
    return length >= n_fft ? 1 + static_cast<int> ((length - n_fft) / static_cast<size_t> (config.hop_length)) : 1;
}
} // namespace

// Members are initialised in the order the class declares them, so `checked_window_length` throws
// on bad settings before `frame_count_of` divides by the hop and before the window is built.
// `samples` only points at the audio's data, which must outlive this object.
StftFrames::StftFrames (const Audio& audio, const StftConfig& config)
    : samples (audio.data()),
      sample_count (audio.size),
      pad (config.center ? static_cast<size_t> (config.n_fft / 2) : 0),
      n_fft (config.n_fft),
      hop_length (config.hop_length),
      win_length (checked_window_length (config)),
      n_frames (frame_count_of (audio.size, config)),
      window (centred_window (config.window, win_length, n_fft)),
      frame (static_cast<size_t> (n_fft)),
      fft (n_fft)
{
}

void StftFrames::spectrum (int t, std::complex<float>* out)
{
    // Frame t of the padded signal, windowed: frames read through the padding instead of
    // copying the signal into a padded buffer, with zeros where they overhang the signal.
    const size_t start = static_cast<size_t> (t) * static_cast<size_t> (hop_length);
    const auto frame_size = static_cast<size_t> (n_fft);
    const size_t signal_begin = pad, signal_end = pad + sample_count; // in padded positions
    // `first` and `last` bound the part of the frame that overlaps the signal, counted from the
    // frame's start. With n_fft 8, pad 4, hop 4 and 10 samples, the signal fills padded positions
    // 4 to 13. Frame 0 gets first 4 and last 8, so four zeros precede samples 0 to 3; frame 2 gets
    // first 0 and last 6, so samples 4 to 9 precede two zeros.
    const size_t first = std::clamp (signal_begin, start, start + frame_size) - start;
    const size_t last = std::clamp (signal_end, start, start + frame_size) - start;
    std::fill (frame.begin(), frame.begin() + static_cast<std::ptrdiff_t> (first), 0.0f);
    // Starting at `first` keeps start + k at or above pad, so the unsigned index cannot wrap below
    // zero.
    for (size_t k = first; k < last; ++k)
        frame[k] = samples[start + k - pad] * window[k];
    std::fill (frame.begin() + static_cast<std::ptrdiff_t> (std::max (first, last)), frame.end(), 0.0f);

    fft.forward (frame.data(), out);
}

Spectrogram Spectrogram::compute (const Audio& audio, const StftConfig& config, std::function<void (float)> progress)
{
    if (audio.empty())
        return {};

    StftFrames frames (audio, config);
    const int n_frames = frames.frame_count();
    const int n_bins = frames.bin_count();

    Spectrogram result;
    result.data.resize (static_cast<size_t> (n_bins) * static_cast<size_t> (n_frames));

    // Reports come about twenty times in a run, but at least every 100 frames: 1000 frames report
    // every 50, 5000 every 100, and 10 frames every time. The last frame also reports, so the
    // final value is 1.
    const int progress_interval = std::clamp (n_frames / 20, 1, 100);

    // Spectra are gathered a block of frames at a time and written bin by bin, so the
    // bin-major output is filled in runs instead of one value per memory page.
    constexpr int block = 32;
    const auto bins = static_cast<size_t> (n_bins);
    std::vector<std::complex<float>> spectra (bins * block);

    for (int first = 0; first < n_frames; first += block)
    {
        const int count = std::min (block, n_frames - first);
        for (int i = 0; i < count; ++i)
        {
            const int t = first + i;
            frames.spectrum (t, spectra.data() + static_cast<size_t> (i) * bins);

            if (progress && (t % progress_interval == 0 || t == n_frames - 1))
                progress (static_cast<float> (t + 1) / static_cast<float> (n_frames));
        }

        for (size_t b = 0; b < bins; ++b)
        {
            // In the block starting at frame 32 of 100, bin 2 is written from index 2 * 100 + 32 =
            // 232 onwards.
            auto* row = result.data.data() + b * static_cast<size_t> (n_frames) + static_cast<size_t> (first);
            for (int i = 0; i < count; ++i)
                row[i] = spectra[static_cast<size_t> (i) * bins + b];
        }
    }

    result.n_bins = n_bins;
    result.n_frames = n_frames;
    result.n_fft = frames.fft_size();
    result.hop_length = frames.hop();
    result.sample_rate = audio.sample_rate;
    result.win_length = frames.window_length();
    return result;
}

// The shape is taken as given: `values` must hold n_bins * n_frames entries. Whether it suits
// n_fft is checked only in `to_audio`.
Spectrogram Spectrogram::from_complex (const std::complex<float>* values, int n_bins, int n_frames,
                                       int n_fft, int hop_length, int sample_rate)
{
    Spectrogram result;
    result.data.assign (values, values + static_cast<size_t> (n_bins) * static_cast<size_t> (n_frames));
    result.n_bins = n_bins;
    result.n_frames = n_frames;
    result.n_fft = n_fft;
    result.hop_length = hop_length;
    result.sample_rate = sample_rate;
    result.win_length = n_fft;
    return result;
}

// An empty cache means not yet computed. Later changes to `data` do not refresh it, so `data` must
// be final before the first request; the same holds for `power`.
const std::vector<float>& Spectrogram::magnitude() const
{
    if (magnitude_cache.empty() && ! data.empty())
    {
        magnitude_cache.resize (data.size());
        std::transform (data.begin(), data.end(), magnitude_cache.begin(), [] (std::complex<float> v) { return std::abs (v); });
    }
    return magnitude_cache;
}

const std::vector<float>& Spectrogram::power() const
{
    if (power_cache.empty() && ! data.empty())
    {
        power_cache.resize (data.size());
        // std::norm is the squared magnitude: 3 + 4i gives 25 here and 5 in `magnitude`.
        std::transform (data.begin(), data.end(), power_cache.begin(), [] (std::complex<float> v) { return std::norm (v); });
    }
    return power_cache;
}

Audio Spectrogram::to_audio (int length, WindowType window_type) const
{
    if (n_frames == 0 || n_bins == 0)
        return {};

    // Each column must hold the n_fft/2 + 1 bins the inverse transform reads; a shape made
    // by hand that does not is refused rather than read past its end.
    if (n_fft < 2 || n_bins != n_fft / 2 + 1 || data.size() != static_cast<size_t> (n_bins) * static_cast<size_t> (n_frames)
        || win_length < 1 || win_length > n_fft || hop_length < 1)
        throw_invalid_parameter();

    const auto window = centred_window (window_type, win_length, n_fft);
    const size_t frame_size = static_cast<size_t> (n_fft);
    // The last frame ends exactly at `total`: 44 frames of 2048 with hop 512 span 2048 + 43 * 512
    // = 24064 samples.
    const size_t total = frame_size + static_cast<size_t> (n_frames - 1) * static_cast<size_t> (hop_length);

    std::vector<float> signal (total, 0.0f);
    std::vector<float> window_sum (total, 0.0f);
    const auto bins = static_cast<size_t> (n_fft / 2 + 1);
    std::vector<float> frame (frame_size);
    FFT fft (n_fft);

    // Columns are read a block of frames at a time, bin by bin, for the same reason the
    // forward transform writes them that way.
    constexpr int block = 32;
    std::vector<std::complex<float>> columns (bins * block);

    for (int first = 0; first < n_frames; first += block)
    {
        const int count = std::min (block, n_frames - first);
        for (size_t b = 0; b < bins; ++b)
        {
            const auto* row = data.data() + b * static_cast<size_t> (n_frames) + static_cast<size_t> (first);
            for (int i = 0; i < count; ++i)
                columns[static_cast<size_t> (i) * bins + b] = row[i];
        }

        for (int i = 0; i < count; ++i)
        {
            fft.inverse (columns.data() + static_cast<size_t> (i) * bins, frame.data());

            const size_t start = static_cast<size_t> (first + i) * static_cast<size_t> (hop_length);
            for (size_t k = 0; k < frame_size && start + k < total; ++k)
            {
                // When the window matches the forward one and the inverse undoes the forward
                // transform, each frame adds x * w * w for a sample x. Dividing by the sum of w *
                // w afterwards restores x for any overlap.
                signal[start + k] += frame[k] * window[k];
                window_sum[start + k] += window[k] * window[k];
            }
        }
    }

    // Where almost no window weight fell, such as at the zero ends of a Hann window, the sum is
    // left undivided, as a tiny divisor would blow up rounding noise.
    for (size_t p = 0; p < total; ++p)
        if (window_sum[p] > 1e-8f)
            signal[p] /= window_sum[p];

    // The centring padding is removed whether or not the transform was centred.
    const size_t start = frame_size / 2;
    // For a total of 24064 and n_fft 2048, start is 1024. A length of 22050 ends at 23074 and
    // keeps all 22050 samples, while length 0 ends at 23040 and keeps 22016. A length beyond the
    // available samples is cut at `total`.
    const size_t end = length > 0 ? std::min (total, start + static_cast<size_t> (length)) : total - start;
    if (start < total && start < end)
    {
        // The ranges may overlap; std::copy allows this because the destination begins before the
        // source.
        std::copy (signal.begin() + static_cast<std::ptrdiff_t> (start), signal.begin() + static_cast<std::ptrdiff_t> (end), signal.begin());
        signal.resize (end - start);
    }

    return Audio::from_vector (std::move (signal), sample_rate);
}
} // namespace arvane
