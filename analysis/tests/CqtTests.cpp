/*
 * Tests the constant-Q transform, from the filter lengths in its kernel up to the chroma folded
 * from its bins. Results are checked against known bin positions, a direct sum over kernel and
 * frame spectrum, and a small hand-filled matrix. Values are stored row by row, so bin k at frame
 * t sits at k * n_frames + t. Calls to cqt share one kernel cache across threads and tests, so the
 * eviction test counts builds relative to a starting value.
 */
#include "AnalysisTestSupport.h"

#include "analysis/Cqt.h"
#include "analysis/Errors.h"
#include "analysis/FFT.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace arvane;
namespace support = arvane::testing;
using support::expect_code;
using support::expect_invalid;

namespace
{
// 84 bins at 12 per octave cover seven octaves up from 32.7 Hz. The initialiser is positional, so
// it depends on the field order of CqtConfig.
CqtConfig chroma_config (int n_bins = 84, int hop = 2048)
{
    return { hop, 32.7f, n_bins, 12, 1.0f, WindowType::Hann };
}
} // namespace

TEST (CqtKernel, LengthsFollowTheQualityFactor)
{
    const auto kernel = CqtKernel::create (22050, chroma_config());
    // Q is 1 / (2^(1/12) - 1), about 16.82, and the lowest filter spans Q * 22050 / 32.7 samples,
    // rounded up to 11340. The FFT size is the next power of two, 16384.
    EXPECT_EQ (kernel->lengths[0], 11340);
    EXPECT_EQ (kernel->fft_size, 16384);
    EXPECT_EQ (kernel->n_bins, 84);
    EXPECT_EQ (kernel->kernel.size(), 84u * 16384u);
    EXPECT_NEAR (kernel->frequencies[45], 440.0f, 0.5f);
    EXPECT_GT (kernel->lengths[0], kernel->lengths[83]);
}

TEST (Cqt, SineAtA440PeaksAtItsBin)
{
    const int rate = 22050;
    const auto audio = Audio::from_vector (support::sine (440.0f, 1.0f, rate, 2 * rate), rate);
    const auto result = cqt (audio, chroma_config(), nullptr);
    ASSERT_EQ (result.n_bins, 84);
    EXPECT_EQ (result.sample_rate, rate);
    EXPECT_EQ (result.frequencies.size(), 84u);

    const int t = result.n_frames / 2;
    int peak_bin = 0;
    for (int k = 1; k < 84; ++k)
        if (result.magnitude()[static_cast<size_t> (k * result.n_frames + t)] > result.magnitude()[static_cast<size_t> (peak_bin * result.n_frames + t)])
            peak_bin = k;
    // 32.7 * 2^(45/12) is about 440 Hz. The magnitude is 0.5 because a real sine of amplitude 1
    // splits evenly between positive and negative frequencies, and the filter picks up the
    // positive half.
    EXPECT_EQ (peak_bin, 45);
    EXPECT_NEAR (result.magnitude()[static_cast<size_t> (45 * result.n_frames + t)], 0.5f, 0.02f);

    const auto chroma = cqt_to_chroma (result, 12);
    ASSERT_EQ (chroma.size(), 12u * static_cast<size_t> (result.n_frames));
    // Bin 45 folds to class 9 (45 mod 12), which is the strongest class in this frame and is
    // therefore scaled to 1.
    EXPECT_FLOAT_EQ (chroma[static_cast<size_t> (9 * result.n_frames + t)], 1.0f);
}

TEST (Cqt, BinsAreTheKernelTimesTheFrameSpectrum)
{
    // Each bin is the kernel row times the frame's full complex spectrum, over fft_size.
    const int rate = 8000;
    const CqtConfig config { 300, 110.0f, 30, 12, 1.0f, WindowType::Hann };
    const auto samples = support::white_noise (5000, 11);
    const auto result = cqt (Audio::from_vector (samples, rate), config, nullptr);
    const auto kernel = CqtKernel::create (rate, config);
    const int n = kernel->fft_size;

    for (const int t : { 0, 3, result.n_frames - 1 })
    {
        // Frame t starts at t * hop in the signal padded with n/2 zeros at both ends.
        std::vector<std::complex<float>> frame (static_cast<size_t> (n)), spectrum (static_cast<size_t> (n));
        for (int j = 0; j < n; ++j)
        {
            // j = n / 2 lands on sample t * hop, so frame 3 is centred on sample 900. Positions
            // before the start or past the end keep the zero the vector was created with.
            const long position = static_cast<long> (t) * config.hop_length + j - n / 2;
            if (position >= 0 && position < static_cast<long> (samples.size()))
                frame[static_cast<size_t> (j)] = samples[static_cast<size_t> (position)];
        }
        FFT fft (n);
        fft.forward_complex (frame.data(), spectrum.data());

        for (int k = 0; k < kernel->n_bins; ++k)
        {
            std::complex<double> expected = 0.0;
            for (int b = 0; b < n; ++b)
                expected += std::complex<double> (kernel->kernel[static_cast<size_t> (k * n + b)]) * std::complex<double> (spectrum[static_cast<size_t> (b)]);
            expected /= n;
            const auto actual = result.data[static_cast<size_t> (k * result.n_frames + t)];
            EXPECT_LT (std::abs (std::complex<double> (actual) - expected), 1e-5 + 1e-4 * std::abs (expected)) << "frame " << t << " bin " << k;
        }
    }
}

TEST (Cqt, FrameCountAndProgress)
{
    const auto audio = Audio::from_vector (std::vector<float> (22050, 0.0f), 22050);
    std::vector<float> fractions;
    const auto result = cqt (audio, chroma_config(), [&] (float f) { fractions.push_back (f); });
    // That leaves 38434 - 16384 = 22050 samples to hop over; 22050 / 2048 rounds down to 10, and
    // the frame at 0 makes 11. Progress is reported once per frame.
    EXPECT_EQ (result.n_frames, 11); // Lp = 22050 + 16384 = 38434
    EXPECT_EQ (fractions.size(), 11u);
    EXPECT_FLOAT_EQ (fractions.back(), 1.0f);

    // Silence folds to all-zero chroma: no frame reaches the normalisation floor.
    EXPECT_EQ (cqt_to_chroma (result, 12), std::vector<float> (12u * 11u, 0.0f));
}

TEST (Cqt, RejectsBadArguments)
{
    const auto audio = Audio::from_vector (std::vector<float> (1000, 0.1f), 22050);
    expect_code ([] { cqt (Audio(), chroma_config(), nullptr); }, ErrorCode::InvalidParameter);

    // Changes a fresh copy of the valid config each time, so a rejection can come only from the
    // one field that was altered.
    auto with = [] (auto change) { auto c = chroma_config(); change (c); return c; };
    for (const auto& config : { with ([] (CqtConfig& c) { c.hop_length = 0; }), with ([] (CqtConfig& c) { c.n_bins = 0; }),
                                with ([] (CqtConfig& c) { c.bins_per_octave = 0; }), with ([] (CqtConfig& c) { c.fmin = 0.0f; }) })
        expect_code ([&] { cqt (audio, config, nullptr); }, ErrorCode::InvalidParameter);

    // A non-positive filter scale makes every filter empty: the one-point FFT plan fails.
    expect_code ([&] { cqt (audio, with ([] (CqtConfig& c) { c.filter_scale = 0.0f; c.hop_length = 333; }), nullptr); }, ErrorCode::OutOfMemory);
}

TEST (Cqt, KernelCacheIsLeastRecentlyUsedWithTolerantFmin)
{
    // Short, cheap kernels: 12 bins from 1000 Hz.
    const CqtConfig config { 512, 1000.0f, 12, 12, 1.0f, WindowType::Hann };
    auto run = [&] (int rate, CqtConfig c)
    {
        cqt (Audio::from_vector (std::vector<float> (4096, 0.1f), rate), c, nullptr);
    };

    // The counter runs on across tests, so only differences from this value mean anything.
    const size_t before = cqt_kernels_built();
    for (int i = 0; i < 9; ++i)
        run (8000 + i, config);
    EXPECT_EQ (cqt_kernel_cache_size(), 8u);
    EXPECT_EQ (cqt_kernels_built() - before, 9u);

    run (8008, config); // most recent: a hit
    EXPECT_EQ (cqt_kernels_built() - before, 9u);
    run (8000, config); // the first was evicted: rebuilt
    EXPECT_EQ (cqt_kernels_built() - before, 10u);
    // This hit also makes 8002 the most recently used, so building 8001 next drops 8003 and not
    // 8002.
    run (8002, config); // still cached (8001 was the least recently used and went)
    EXPECT_EQ (cqt_kernels_built() - before, 10u);
    run (8001, config);
    EXPECT_EQ (cqt_kernels_built() - before, 11u);

    auto changed = config;
    changed.fmin = 1000.005f;
    changed.filter_scale = 2.0f;
    changed.window = WindowType::Blackman;
    run (8001, changed); // within 0.01 Hz; scale and window are not part of the key
    EXPECT_EQ (cqt_kernels_built() - before, 11u);
    changed.fmin = 1000.02f;
    run (8001, changed);
    EXPECT_EQ (cqt_kernels_built() - before, 12u);
    EXPECT_EQ (cqt_kernel_cache_size(), 8u);
}

TEST (Cqt, SharedKernelCacheFromSeveralThreads)
{
    // Threads race on a small set of keys (more than the cache holds) so that lookups,
    // builds and evictions interleave; every result must match the single-threaded one.
    const auto signal = support::sine (1500.0f, 0.8f, 8000, 6000);
    std::vector<CqtResult> expected;
    for (int variant = 0; variant < 10; ++variant)
        expected.push_back (cqt (Audio::from_vector (signal, 8000 + variant), { 256, 700.0f, 16, 12, 1.0f, WindowType::Hann }, nullptr));

    std::atomic<int> mismatches { 0 };
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 6; ++thread)
    {
        threads.emplace_back ([&, thread]
        {
            for (int round = 0; round < 30; ++round)
            {
                // Steps of 3 modulo 10 visit each of the ten variants once in ten rounds, and the
                // thread * 7 offset starts the six threads on six different ones.
                const int variant = (thread * 7 + round * 3) % 10;
                const auto result = cqt (Audio::from_vector (signal, 8000 + variant), { 256, 700.0f, 16, 12, 1.0f, WindowType::Hann }, nullptr);
                // The comparison is exact: a rebuilt kernel has to give the same bits as the
                // evicted one, whichever thread built it.
                if (result.data != expected[static_cast<size_t> (variant)].data)
                    ++mismatches;
            }
        });
    }
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (mismatches.load(), 0);
    EXPECT_LE (cqt_kernel_cache_size(), 8u);
}

TEST (Chroma, FoldingAccessorsAndMeans)
{
    CqtResult result;
    result.n_bins = 24;
    result.n_frames = 2;
    result.data.assign (48, {});
    result.data[0 * 2 + 0] = { 0.2f, 0.0f };  // bin 0 -> class 0, frame 0
    result.data[12 * 2 + 0] = { 0.0f, 0.2f }; // bin 12 -> class 0, frame 0
    result.data[7 * 2 + 0] = { 0.2f, 0.0f };  // class 7
    result.data[5 * 2 + 1] = { 0.0f, 1e-7f }; // below the floor: frame 1 stays unscaled
    // Magnitudes are summed per class and the frame is divided by its largest: class 0 holds 0.2 +
    // 0.2 = 0.4 and becomes 1, class 7 holds 0.2 and becomes 0.5. Adding the complex values first
    // would give class 0 only about 0.28.
    const auto folded = cqt_to_chroma (result, 12);
    EXPECT_FLOAT_EQ (folded[0 * 2 + 0], 1.0f);
    EXPECT_FLOAT_EQ (folded[7 * 2 + 0], 0.5f);
    EXPECT_FLOAT_EQ (folded[5 * 2 + 1], 1e-7f);
    EXPECT_TRUE (cqt_to_chroma (CqtResult(), 12).empty());

    const Chroma chroma (folded, 12, 2, 22050, 2048);
    EXPECT_FLOAT_EQ (chroma.at (7, 0), 0.5f);
    EXPECT_FLOAT_EQ (chroma.mean_energy()[0], 0.5f);
    expect_code ([&] { chroma.at (12, 0); }, ErrorCode::InvalidParameter);
    expect_code ([&] { chroma.at (0, 2); }, ErrorCode::InvalidParameter);
    expect_code ([&] { chroma.at (-1, 0); }, ErrorCode::InvalidParameter);

    expect_code ([] { Chroma (std::vector<float> (5, 1.0f), 12, 1, 22050, 2048); }, ErrorCode::InvalidParameter);

    const Chroma wide (std::vector<float> (24 * 3, 1.0f), 24, 3, 22050, 2048);
    const std::array<float, 12> zeros {};
    // mean_energy returns a fixed array of 12, and a chroma with 24 classes gets zeros instead of
    // being folded down to fit.
    EXPECT_EQ (wide.mean_energy(), zeros);
}
