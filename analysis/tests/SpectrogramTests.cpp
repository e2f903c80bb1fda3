/*
 * Spectrogram and mel tests that feed synthetic signals through the analysis code and compare the
 * results with values worked out by hand, by a direct sum or by a numpy script. Shape, refused
 * settings and frame placement are checked before the inverse transform, progress reports and
 * cached magnitudes. The mel tests then go from band edges to the filter bank to a single mel
 * value recomputed from bank and power. Matrices are flat, with the frames of one bin or band next
 * to each other.
 */
#include "AnalysisTestSupport.h"

#include "analysis/Errors.h"
#include "analysis/Mel.h"
#include "analysis/Spectrogram.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace arvane;
namespace support = arvane::testing;
using support::expect_code;
using support::expect_invalid;

namespace
{
// A win_length of 0 selects a window as long as n_fft; FrameCountsAndShape reads it back as 2048.
StftConfig stft (int n_fft, int hop, bool center, int win_length = 0)
{
    return { n_fft, hop, win_length, WindowType::Hann, center };
}
} // namespace

TEST (Spectrogram, FrameCountsAndShape)
{
    const auto audio = Audio::from_vector (support::white_noise (22050, 3), 22050);

    const auto centred = Spectrogram::compute (audio, stft (2048, 512, true), nullptr);
    // Centring gives 1 + 22050 / 512 = 44 frames, and a real signal of n_fft 2048 has 2048 / 2 + 1
    // = 1025 bins.
    EXPECT_EQ (centred.n_frames, 44);
    EXPECT_EQ (centred.n_bins, 1025);
    EXPECT_EQ (centred.win_length, 2048);
    EXPECT_EQ (centred.data.size(), 1025u * 44u);

    // Without padding only whole frames count: 1 + (22050 - 2048) / 512 = 40.
    EXPECT_EQ (Spectrogram::compute (audio, stft (2048, 512, false), nullptr).n_frames, 40);

    // Empty audio gives an empty result even with n_fft and hop of 0, settings that
    // RejectsBadSettings expects to fail on real samples.
    const auto empty = Spectrogram::compute (Audio(), stft (0, 0, true), nullptr);
    EXPECT_EQ (empty.n_frames, 0);
    EXPECT_TRUE (empty.data.empty());
}

TEST (Spectrogram, RejectsBadSettings)
{
    const auto audio = Audio::from_vector (support::white_noise (4096, 4), 22050);
    expect_code ([&] { Spectrogram::compute (audio, stft (0, 512, true), nullptr); }, ErrorCode::InvalidParameter);
    expect_code ([&] { Spectrogram::compute (audio, stft (2048, 0, true), nullptr); }, ErrorCode::InvalidParameter);
    // The window may not be longer than the frame, here 4096 against 2048.
    expect_code ([&] { Spectrogram::compute (audio, stft (2048, 512, true, 4096), nullptr); }, ErrorCode::InvalidParameter);
    // An odd n_fft is reported as OutOfMemory, not as InvalidParameter like the cases above.
    expect_code ([&] { Spectrogram::compute (audio, stft (2047, 512, true), nullptr); }, ErrorCode::OutOfMemory);
}

TEST (Spectrogram, ShortSignalAndShortWindowSitInTheFrame)
{
    // 100 samples uncentred: one frame holding the windowed signal, zeros after it.
    const auto x = support::white_noise (100, 5);
    const auto single = Spectrogram::compute (Audio::from_vector (x, 8000), stft (2048, 512, false), nullptr);
    ASSERT_EQ (single.n_frames, 1);
    const auto window = hann_window (2048);
    std::complex<double> dc = 0.0;
    // Bin 0 is the plain sum of the windowed samples, so the 100 real samples are enough to
    // predict it; the zero padding adds nothing.
    for (size_t i = 0; i < 100; ++i)
        dc += x[i] * window[i];
    EXPECT_NEAR (single.data[0].real(), dc.real(), 1e-4);

    // A 1024-sample window in a 2048 frame covers positions 512..1535: an impulse at 511 is unseen.
    std::vector<float> impulses (2048, 0.0f);
    impulses[511] = 1.0f;
    const auto outside = Spectrogram::compute (Audio::from_vector (impulses, 8000), stft (2048, 2048, false, 1024), nullptr);
    for (int b = 0; b < outside.n_bins; ++b)
        EXPECT_EQ (std::abs (outside.data[static_cast<size_t> (b)]), 0.0f);

    impulses[511] = 0.0f;
    impulses[1024] = 1.0f;
    const auto inside = Spectrogram::compute (Audio::from_vector (impulses, 8000), stft (2048, 2048, false, 1024), nullptr);
    // The window starts at (2048 - 1024) / 2 = 512, so sample 1024 meets window index 512. A lone
    // unit impulse makes the magnitude of bin 0 equal to that window value.
    EXPECT_NEAR (std::abs (inside.data[0]), hann_window (1024)[512], 1e-6f);
}

TEST (Spectrogram, InverseReproducesNoise)
{
    const int rate = 22050;
    const auto x = support::white_noise (3 * rate, 6);
    const auto spectrogram = Spectrogram::compute (Audio::from_vector (x, rate), stft (2048, 512, true), nullptr);
    const auto back = spectrogram.to_audio (static_cast<int> (x.size()), WindowType::Hann);
    ASSERT_EQ (back.size, x.size());
    EXPECT_EQ (back.sample_rate, rate);

    // Keeps the largest error over the whole signal, so a fault limited to the first or last
    // samples also fails the test.
    float error = 0.0f;
    for (size_t i = 0; i < x.size(); ++i)
        error = std::max (error, std::abs (back.data()[i] - x[i]));
    EXPECT_LT (error, 1e-4f);

    // With no frames the requested length of 10 is ignored and the audio comes back empty.
    EXPECT_TRUE (Spectrogram().to_audio (10, WindowType::Hann).empty());

    // A hand-made shape whose columns are shorter than n_fft/2 + 1 is refused.
    const std::vector<std::complex<float>> short_columns (4 * 3);
    // Four bins by three frames are given, where n_fft 2048 calls for 1025 bins. The refusal comes
    // from to_audio or from_complex, as both run inside the checked lambda.
    expect_code ([&] { Spectrogram::from_complex (short_columns.data(), 4, 3, 2048, 512, rate).to_audio (0, WindowType::Hann); }, ErrorCode::InvalidParameter);
}

TEST (Spectrogram, ProgressIsReportedAboutTwentyTimes)
{
    struct Case { int frames; std::vector<int> expected_first; size_t expected_calls; };
    // The expected numbers are frame indices. For 1000 frames the step is 1000 / 20 = 50, giving
    // 20 calls at 0 to 950 and one more at 999. For 10000 frames a step of 100 gives 100 calls
    // plus the one at 9999.
    const Case cases[] = {
        { 10, { 0, 1, 2 }, 10 },
        { 1000, { 0, 50, 100 }, 21 },   // every 50 frames and at the last
        { 10000, { 0, 100, 200 }, 101 }, // capped at every 100 frames
    };

    for (const auto& c : cases)
    {
        // Uncentred with n_fft = hop = 2: exactly samples / 2 frames.
        const auto audio = Audio::from_vector (std::vector<float> (static_cast<size_t> (2 * c.frames), 0.1f), 8000);
        std::vector<float> fractions;
        Spectrogram::compute (audio, stft (2, 2, false), [&] (float f) { fractions.push_back (f); });

        ASSERT_EQ (fractions.size(), c.expected_calls) << c.frames;
        // A fraction counts finished frames, hence the + 1: frame 50 of 1000 reports 0.051, and
        // the last frame reports exactly 1.
        for (size_t i = 0; i < c.expected_first.size(); ++i)
            EXPECT_FLOAT_EQ (fractions[i], static_cast<float> (c.expected_first[i] + 1) / static_cast<float> (c.frames));
        EXPECT_FLOAT_EQ (fractions.back(), 1.0f);
    }
}

TEST (Spectrogram, CachesHoldMagnitudeAndPower)
{
    const std::complex<float> values[] = { { 3.0f, 4.0f }, { 0.0f, -2.0f } };
    // Two bins, one frame, n_fft 2 and hop 1. No window length is passed, so win_length is
    // expected to take the value of n_fft.
    const auto spectrogram = Spectrogram::from_complex (values, 2, 1, 2, 1, 8000);
    EXPECT_EQ (spectrogram.win_length, 2);
    EXPECT_EQ (spectrogram.magnitude(), (std::vector<float> { 5.0f, 2.0f }));
    EXPECT_EQ (spectrogram.power(), (std::vector<float> { 25.0f, 4.0f }));
}

TEST (Mel, BandEdges)
{
    // One band needs three edges, its lower limit, centre and upper limit, so n bands give n + 2
    // values.
    const auto edges = mel_frequencies (1, 0.0f, 8000.0f, false);
    ASSERT_EQ (edges.size(), 3u);
    EXPECT_NEAR (edges.front(), 0.0f, 1e-3f);
    EXPECT_NEAR (edges.back(), 8000.0f, 0.05f);

    const auto htk = mel_frequencies (10, 100.0f, 4000.0f, true);
    EXPECT_NEAR (htk.front(), 100.0f, 0.01f);
    EXPECT_NEAR (htk.back(), 4000.0f, 0.5f);

    // An empty frequency range is refused, and so is a band count of 0.
    expect_code ([] { mel_frequencies (10, 500.0f, 500.0f, false); }, ErrorCode::InvalidParameter);
    expect_code ([] { mel_frequencies (0, 0.0f, 500.0f, false); }, ErrorCode::InvalidParameter);
}

TEST (Mel, FilterBankMatchesNumpySlaney)
{
    // An upper limit of 0 stands for half the sample rate; the script below is given the same
    // limit as 11025.
    const auto bank = create_mel_filterbank (22050, 2048, { 128, 0.0f, 0.0f, false, 1 });
    ASSERT_EQ (bank.size(), 128u * 1025u);

    // 12000 Hz lies above half of 22050 Hz, so no bin could reach it.
    expect_code ([] { create_mel_filterbank (22050, 2048, { 128, 0.0f, 12000.0f, false, 1 }); }, ErrorCode::InvalidParameter);
    expect_code ([] { create_mel_filterbank (0, 2048, { 128, 0.0f, 0.0f, false, 1 }); }, ErrorCode::InvalidParameter);

    const auto python = support::python_with_numpy();
    // The size and error checks above have run by now; only the comparison with numpy is skipped.
    if (! python)
        GTEST_SKIP() << "python3 with numpy is not installed";

    const auto out = quillmoor::testing::makeTempFolder ("mel").getChildFile ("bank.raw");
    ASSERT_TRUE (support::run_program ({ *python, support::reference_script ("mel_filterbank.py").getFullPathName().toStdString(),
                                         "22050", "2048", "128", "0", "11025", out.getFullPathName().toStdString() }));
    const auto reference = support::read_raw_doubles (out);
    // Must stop the test on a mismatch, as the loop below indexes both arrays by the size of the
    // bank.
    ASSERT_EQ (reference.size(), bank.size());

    double worst = 0.0;
    for (size_t i = 0; i < bank.size(); ++i)
        worst = std::max (worst, std::abs (bank[i] - reference[i]));
    EXPECT_LT (worst, 1e-6);
}

TEST (Mel, SpectrogramIsFilterBankTimesPower)
{
    const int rate = 16000;
    const auto audio = Audio::from_vector (support::sine (1000.0f, 0.5f, rate, rate), rate);
    const MelConfig config { 40, 0.0f, 0.0f, false, 1, 512, 256, 0, WindowType::Hann, true };
    const auto mel = MelSpectrogram::compute (audio, config);
    EXPECT_EQ (mel.n_mels, 40);
    EXPECT_EQ (mel.hop_length, 256);
    EXPECT_EQ (mel.sample_rate, rate);

    // These settings have to mirror config, or the power used for the expected value would belong
    // to other frames.
    const auto spectrogram = Spectrogram::compute (audio, { 512, 256, 0, WindowType::Hann, true }, nullptr);
    ASSERT_EQ (mel.n_frames, spectrogram.n_frames);
    const auto bank = create_mel_filterbank (rate, 512, { 40, 0.0f, 8000.0f, false, 1 });

    const int t = 20, m = 12;
    double expected = 0.0;
    for (int b = 0; b < spectrogram.n_bins; ++b)
        expected += bank[static_cast<size_t> (m * spectrogram.n_bins + b)] * spectrogram.power()[static_cast<size_t> (b * spectrogram.n_frames + t)];
    // The tolerance is relative for values above 1 and absolute below, so a tiny expected value
    // does not demand impossible precision.
    EXPECT_NEAR (mel.data[static_cast<size_t> (m * mel.n_frames + t)], expected, 1e-4 * std::max (1.0, expected));

    // Unlike Spectrogram::compute, which returns an empty result, the mel version refuses empty
    // audio.
    expect_code ([&] { MelSpectrogram::compute (Audio(), config); }, ErrorCode::InvalidParameter);
    expect_code ([] { MelSpectrogram::from_spectrogram (Spectrogram(), 16000, { 40, 0.0f, 0.0f, false, 1 }); }, ErrorCode::InvalidParameter);
    expect_code ([] { apply_mel_filterbank (nullptr, 1, 1, nullptr, 1); }, ErrorCode::InvalidParameter);
}
