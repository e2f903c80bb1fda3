// The block-wise forms of the transforms against the whole-matrix computations they replace:
// the harmonic part to the bit, the mel bands and the constant-Q bins to rounding.
#include "AnalysisTestSupport.h"

#include "analysis/Cqt.h"
#include "analysis/FFT.h"
#include "analysis/Hpss.h"
#include "analysis/Mel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace arvane;
namespace support = arvane::testing;

namespace
{
/** A sine under noise: every bin has energy, and both medians see real variation. */
std::vector<float> test_signal (int count, int rate, unsigned seed)
{
    // Uniform noise in ±1 is scaled to ±0.1, well below the tone's 0.5, so the tone's bins
    // dominate while the others stay above zero.
    auto x = support::white_noise (count, seed);
    const auto tone = support::sine (440.0f, 0.5f, rate, count);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.1f * x[i] + tone[i];
    return x;
}

/** Largest magnitude of frame t of a bin-major matrix. */
template <typename Value>
double frame_peak (const std::vector<Value>& data, int rows, int n_frames, int t)
{
    // std::abs gives the modulus of a complex value, so one template serves the real mel matrices
    // and the complex constant-Q ones. The tests scale their tolerance by this peak, because
    // rounding in a weak bin follows the strongest values of its frame rather than its own size.
    double peak = 0.0;
    for (int r = 0; r < rows; ++r)
        peak = std::max (peak, static_cast<double> (std::abs (data[static_cast<size_t> (r) * static_cast<size_t> (n_frames) + static_cast<size_t> (t)])));
    return peak;
}

// One row of the table below: the signal length and the two sets of settings, with a name that
// SCOPED_TRACE adds to any failure.
struct SeparationCase
{
    const char* name;
    int samples;
    StftConfig stft;
    HpssConfig hpss;
};
} // namespace

TEST (Blockwise, HarmonicPartIsTheSeparationOfTheWholeTransform)
{
    const int rate = 22050;
    // The lengths are picked for their frame counts. With centring a signal has 1 + samples / hop
    // frames: 60000 / 64 gives 938, enough for many blocks; 3000 / 128 gives 24, fewer than the
    // kernel of 31; 2048 / 128 gives 17, exactly the kernel of 17. When changing a hop or a
    // length, work these out again, or a case no longer tests what its name says.
    const SeparationCase cases[] = {
        { "the analyzer's settings", 22050, { 2048, 512, 0, WindowType::Hann, true }, { 31, 31, 2.0f, 3.0f, 3.0f, true } },
        { "many blocks over several workers", 60000, { 256, 64, 0, WindowType::Hann, true }, { 31, 31, 2.0f, 3.0f, 3.0f, true } },
        { "hop not dividing the frame, short window, no centring", 9000, { 1024, 300, 700, WindowType::Hamming, false }, { 7, 5, 2.0f, 2.0f, 1.0f, true } },
        { "fewer frames than the median window, hard mask", 3000, { 512, 128, 0, WindowType::Hann, true }, { 31, 31, 2.0f, 3.0f, 3.0f, false } },
        { "a window as long as the line", 2048, { 512, 128, 0, WindowType::Blackman, true }, { 17, 3, 2.0f, 1.0f, 1.0f, true } },
        { "one frame", 100, { 256, 64, 0, WindowType::Hann, false }, { 31, 31, 2.0f, 3.0f, 3.0f, true } },
        { "kernels of one", 4000, { 512, 256, 0, WindowType::Hann, true }, { 1, 1, 2.0f, 3.0f, 3.0f, true } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto audio = Audio::from_vector (test_signal (c.samples, rate, 3), rate);
        // This overload takes the audio and transforms it itself. The one on the next line is
        // handed the finished transform of the whole signal and needs the sample count as well, to
        // know how long its output should be.
        const auto blockwise = harmonic (audio, c.hpss, c.stft);
        const auto whole = harmonic (Spectrogram::compute (audio, c.stft, nullptr), c.hpss, c.samples);
        // Must hold before the comparison below, which reads as many samples from `whole` as
        // `blockwise` has.
        ASSERT_EQ (blockwise.size, whole.size);
        EXPECT_EQ (blockwise.sample_rate, rate);
        EXPECT_TRUE (std::equal (blockwise.data(), blockwise.data() + blockwise.size, whole.data()));
    }

    // The separation's errors come in the order of transforming first and filtering after.
    const auto audio = Audio::from_vector (test_signal (1000, rate, 4), rate);
    // Two settings are bad at once: a kernel of 4, where those accepted above are odd, and a frame
    // of 511. The expected code is the one the transform gives for 511, which shows that it runs
    // before the kernels are checked.
    support::expect_code ([&] { harmonic (audio, { 4, 31, 2.0f, 3.0f, 3.0f, true }, { 511, 128, 0, WindowType::Hann, true }); },
                          ErrorCode::OutOfMemory);
    // Now the frame size is fine, so the even second kernel is what gets reported.
    support::expect_invalid ([&] { harmonic (audio, { 31, 4, 2.0f, 3.0f, 3.0f, true }, { 512, 128, 0, WindowType::Hann, true }); });
    support::expect_invalid ([&] { harmonic (Audio(), { 31, 31, 2.0f, 3.0f, 3.0f, true }, { 512, 128, 0, WindowType::Hann, true }); });
}

TEST (Blockwise, MelBandsAreTheFilterBankTimesThePower)
{
    const int rate = 16000;
    // The two rows differ in every field. The second also has a 400-sample window inside a
    // 512-sample frame, a hop that does not divide the frame, and no centring.
    const MelConfig configs[] = {
        { 128, 0.0f, 0.0f, false, 1, 2048, 512, 0, WindowType::Hann, true },
        { 40, 100.0f, 6000.0f, true, 0, 512, 160, 400, WindowType::Hamming, false },
    };
    // 300 samples are shorter than either frame. 50000 give 98 frames with the first settings, 1 +
    // 50000 / 512, and 310 with the second, 1 + (50000 - 512) / 160.
    for (const int samples : { 300, 50000 })
        for (const auto& config : configs)
        {
            const auto audio = Audio::from_vector (test_signal (samples, rate, 5), rate);
            const auto streamed = MelSpectrogram::compute (audio, config);
            // The reference splits the same settings in two: the first five go to a transform of
            // the whole signal, the rest to the filter bank applied to it afterwards.
            const auto whole = MelSpectrogram::from_spectrogram (
                Spectrogram::compute (audio, { config.n_fft, config.hop_length, config.win_length, config.window, config.center }, nullptr),
                rate, { config.n_mels, config.fmin, config.fmax, config.htk, config.norm });

            // The loops below index both matrices with the sizes of `whole`, so a mismatch has to
            // end the test here.
            ASSERT_EQ (streamed.n_frames, whole.n_frames);
            ASSERT_EQ (streamed.n_mels, whole.n_mels);
            EXPECT_EQ (streamed.hop_length, whole.hop_length);
            EXPECT_EQ (streamed.sample_rate, whole.sample_rate);
            for (int t = 0; t < whole.n_frames; ++t)
            {
                // Relative to the frame's largest band, since the two ways may round differently.
                // The tiny constant keeps the bound above zero for a frame of silence.
                const double tolerance = 1e-5 * frame_peak (whole.data, whole.n_mels, whole.n_frames, t) + 1e-30;
                for (int m = 0; m < whole.n_mels; ++m)
                {
                    const auto i = static_cast<size_t> (m) * static_cast<size_t> (whole.n_frames) + static_cast<size_t> (t);
                    ASSERT_NEAR (streamed.data[i], whole.data[i], tolerance) << "band " << m << " frame " << t;
                }
            }
        }
}

TEST (Blockwise, ConstantQBinsAreTheFiltersInnerProducts)
{
    // By Parseval's relation a bin (the kernel row times the frame's FFT, over the FFT size)
    // is the inner product of the frame with the conjugated filter. Both are computed here
    // the long way: the inner product in double precision for every frame, including those
    // that overhang the signal, and the spectral product for a frame in the middle.
    const int rate = 8000;
    const CqtConfig config { 700, 110.0f, 30, 12, 1.0f, WindowType::Hann };
    // Supplies what the reference needs: the frame size, each filter's length and frequency, and
    // the spectral rows for the second check.
    const auto kernel = CqtKernel::create (rate, config);
    const int n = kernel->fft_size;

    for (const int samples : { 500, 9000 })
    {
        const auto signal = test_signal (samples, rate, 6);
        const auto result = cqt (Audio::from_vector (signal, rate), config, nullptr);
        // Centring adds half a frame at both ends, so for an even n the count depends on the
        // signal alone: 500 samples give 1 frame, and 9000 give 1 + 9000 / 700 = 13.
        const long long padded = samples + 2 * (n / 2);
        ASSERT_EQ (result.n_frames, 1 + static_cast<int> (std::max (0LL, (padded - n) / config.hop_length)));
        // Reads both `result.data` and `expected`, so `expected` has to keep the same layout, one
        // row of n_frames values per bin.
        auto at = [&] (const auto& data, int k, int t) { return data[static_cast<size_t> (k) * static_cast<size_t> (result.n_frames) + static_cast<size_t> (t)]; };

        std::vector<float> frame (static_cast<size_t> (n));
        std::vector<std::complex<double>> expected (static_cast<size_t> (config.n_bins) * static_cast<size_t> (result.n_frames));
        for (int t = 0; t < result.n_frames; ++t)
        {
            for (int j = 0; j < n; ++j)
            {
                // Frame t is centred on sample t * hop_length, so it starts n / 2 samples earlier.
                // The first half of frame 0 lies before the signal and reads as zeros, as does
                // whatever runs past the end.
                const long long p = static_cast<long long> (t) * config.hop_length + j - n / 2;
                frame[static_cast<size_t> (j)] = p >= 0 && p < samples ? signal[static_cast<size_t> (p)] : 0.0f;
            }
            for (int k = 0; k < config.n_bins; ++k)
            {
                // Filters differ in length from bin to bin, so the window is made anew for each
                // and divided by its own sum, which keeps the gain independent of the length.
                const int length = kernel->lengths[static_cast<size_t> (k)];
                const auto window = create_window (WindowType::Hann, length);
                double window_sum = 0.0;
                for (const float w : window)
                    window_sum += w;
                std::complex<double> sum;
                // The filter covers the first `length` samples of the frame and is not centred in
                // it. Moving it would change the phase of the bins and fail the comparison.
                for (int j = 0; j < length; ++j)
                {
                    // The sign of the angle matters: for a real signal the opposite one would
                    // leave the real parts as they are and flip the imaginary ones.
                    const double a = 2.0 * M_PI * j * kernel->frequencies[static_cast<size_t> (k)] / rate;
                    sum += std::polar (static_cast<double> (window[static_cast<size_t> (j)]) / window_sum, a) * static_cast<double> (frame[static_cast<size_t> (j)]);
                }
                expected[static_cast<size_t> (k) * static_cast<size_t> (result.n_frames) + static_cast<size_t> (t)] = sum;
            }

            const double tolerance = 1e-5 * frame_peak (expected, config.n_bins, result.n_frames, t) + 1e-12;
            for (int k = 0; k < config.n_bins; ++k)
            {
                // Real and imaginary parts are compared separately, so a bin with the right
                // magnitude and a wrong phase fails too.
                ASSERT_NEAR (at (result.data, k, t).real(), at (expected, k, t).real(), tolerance) << "bin " << k << " frame " << t;
                ASSERT_NEAR (at (result.data, k, t).imag(), at (expected, k, t).imag(), tolerance) << "bin " << k << " frame " << t;
            }
        }

        FFT fft (n);
        // Frame 6 of 13 for the long signal. The short one has a single frame, so this is frame 0,
        // which overhangs the start.
        const int middle = result.n_frames / 2;
        // A complex transform, because the sum below runs over all n bins and a real one would
        // deliver about half of them.
        std::vector<std::complex<float>> complex_frame (static_cast<size_t> (n)), spectrum (static_cast<size_t> (n));
        for (int j = 0; j < n; ++j)
        {
            const long long p = static_cast<long long> (middle) * config.hop_length + j - n / 2;
            complex_frame[static_cast<size_t> (j)] = p >= 0 && p < samples ? signal[static_cast<size_t> (p)] : 0.0f;
        }
        fft.forward_complex (complex_frame.data(), spectrum.data());
        // The single-precision FFT and kernel carry rounding of a few 1e-5 of the frame's
        // largest bin themselves.
        const double tolerance = 1e-4 * frame_peak (expected, config.n_bins, result.n_frames, middle);
        for (int k = 0; k < config.n_bins; ++k)
        {
            // Summed in double, so that adding up n products brings hardly any rounding beyond
            // that of the single-precision inputs.
            std::complex<double> product;
            for (int b = 0; b < n; ++b)
                product += std::complex<double> (kernel->kernel[static_cast<size_t> (k) * static_cast<size_t> (n) + static_cast<size_t> (b)])
                           * std::complex<double> (spectrum[static_cast<size_t> (b)]);
            // The division by n completes Parseval's relation for an unscaled forward FFT. The
            // modulus of the difference covers the real and imaginary parts at once.
            EXPECT_NEAR (std::abs (product / static_cast<double> (n) - std::complex<double> (at (result.data, k, middle))), 0.0, tolerance) << "bin " << k;
        }
    }
}
