/*
 * Checks the basic pieces of the analysis library: exceptions, sample buffers, window shapes and
 * their cache, the FFT, the mel and autocorrelation helpers, and resampling. Expected values are
 * mostly worked by hand or summed directly. Two tests instead write raw floats to a temporary
 * folder, run numpy or sox on them and read the answer back, and they skip themselves when that
 * program is not found. Library errors go through expect_error, so rewording a message breaks
 * tests here.
 */
#include "AnalysisTestSupport.h"

#include "analysis/Audio.h"
#include "analysis/Errors.h"
#include "analysis/FFT.h"
#include "analysis/Primitives.h"
#include "analysis/Resample.h"
#include "analysis/Windows.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <thread>

using namespace arvane;
namespace support = arvane::testing;

namespace
{
// Runs the call and requires an ArvaneException with exactly this code and text. Another exception
// type is not caught here and ends the test through GoogleTest's own handler.
template <typename Call>
void expect_error (Call call, ErrorCode code, const std::string& message)
{
    try
    {
        call();
        ADD_FAILURE() << "expected an ArvaneException";
    }
    catch (const ArvaneException& e)
    {
        EXPECT_EQ (e.code, code);
        EXPECT_EQ (std::string (e.what()), message);
    }
}
} // namespace

TEST (ArvaneException, MessagesFollowTheCode)
{
    // Casting from plain integers ties each number to its text, so renumbering the enum fails here
    // even if the names stay the same.
    const std::pair<int, const char*> cases[] = {
        { 0, "OK" }, { 1, "File not found" }, { 2, "Invalid format" }, { 3, "Decode failed" },
        { 4, "Invalid parameter" }, { 5, "Out of memory" }, { 6, "Not implemented" }, { 9, "Unknown error" },
    };
    for (const auto& [value, message] : cases)
    {
        const ArvaneException e (static_cast<ErrorCode> (value));
        EXPECT_EQ (std::string (e.what()), message) << value;
        EXPECT_EQ (static_cast<int> (e.code), value);
    }

    const ArvaneException custom (ErrorCode::OutOfMemory, "custom text");
    EXPECT_STREQ (custom.what(), "custom text");
    EXPECT_EQ (custom.code, ErrorCode::OutOfMemory);
}

TEST (Audio, WrapsCopiesAndSharesSamples)
{
    const Audio empty;
    EXPECT_EQ (empty.data(), nullptr);
    EXPECT_EQ (empty.size, 0u);
    EXPECT_EQ (empty.sample_rate, 0);
    EXPECT_TRUE (empty.to_mono().empty());

    const float values[] = { 0.5f, -0.25f, 1.0f };
    const auto copied = Audio::from_buffer (values, 3, 44100);
    ASSERT_EQ (copied.size, 3u);
    EXPECT_NE (copied.data(), values);
    EXPECT_EQ (copied.data()[1], -0.25f);

    // Copying an Audio copies the handle and not the samples, so both objects point at one buffer.
    // to_mono gives separate storage, hence the check on addresses before the one on contents.
    const Audio shared = copied;
    EXPECT_EQ (shared.data(), copied.data());

    const auto deep = copied.to_mono();
    EXPECT_NE (deep.data(), copied.data());
    EXPECT_EQ (std::vector<float> (deep.data(), deep.data() + 3), std::vector<float> (values, values + 3));

    expect_error ([&] { Audio::from_buffer (values, 3, 0); }, ErrorCode::InvalidParameter, "Invalid parameter");
    expect_error ([&] { Audio::from_vector ({ 1.0f }, -5); }, ErrorCode::InvalidParameter, "Invalid parameter");
    // A null pointer is an error only together with a non-zero size; with size 0 it gives an empty
    // Audio.
    expect_error ([&] { Audio::from_buffer (nullptr, 3, 44100); }, ErrorCode::InvalidParameter, "Invalid parameter");
    EXPECT_TRUE (Audio::from_buffer (nullptr, 0, 44100).empty());
}

TEST (Windows, ShapesAreSymmetricWithTheirPublishedValues)
{
    for (const auto type : { WindowType::Hann, WindowType::Hamming, WindowType::Blackman, WindowType::Rectangular })
    {
        // Length 1 is an edge case: a symmetric formula divides by size - 1, which would be 0
        // here. The expected result is a single 1 for each type.
        EXPECT_EQ (create_window (type, 1), std::vector<float> { 1.0f });
        EXPECT_TRUE (create_window (type, 0).empty());

        const auto window = create_window (type, 9);
        for (size_t j = 0; j < window.size(); ++j)
            EXPECT_NEAR (window[j], window[window.size() - 1 - j], 1e-6f);
    }

    // Endpoints and centre of the three shaped windows (symmetric: the centre of an odd length is 1).
    struct Case { WindowType type; float edge; float centre; };
    // The edges follow from the cosine sums at phase 0: Hamming gives 0.54 - 0.46 = 0.08 and
    // Blackman 0.42 - 0.5 + 0.08 = 0. With 101 points the centre is index 50, half a turn on,
    // where the terms add up to 1.
    for (const auto& c : { Case { WindowType::Hann, 0.0f, 1.0f }, Case { WindowType::Hamming, 0.08f, 1.0f },
                           Case { WindowType::Blackman, 0.0f, 1.0f }, Case { WindowType::Rectangular, 1.0f, 1.0f } })
    {
        const auto window = create_window (c.type, 101);
        EXPECT_NEAR (window.front(), c.edge, 1e-6f);
        EXPECT_NEAR (window.back(), c.edge, 1e-6f);
        EXPECT_NEAR (window[50], c.centre, 1e-6f);
    }

    EXPECT_EQ (create_window (static_cast<WindowType> (7), 64), hann_window (64));
}

TEST (Windows, PerThreadCacheIsEmptiedWholeWhenFull)
{
    // The cache belongs to the thread, so a new thread starts with an empty one whatever the other
    // tests have cached.
    std::thread ([]
    {
        EXPECT_EQ (window_cache_size(), 0u);
        const auto& first = get_window_cached (WindowType::Hann, 512);
        EXPECT_EQ (&first, &get_window_cached (WindowType::Hann, 512));
        EXPECT_EQ (first, hann_window (512));

        for (int n = 1; n < 16; ++n)
            get_window_cached (WindowType::Hamming, n);
        EXPECT_EQ (window_cache_size(), 16u);

        // The Hann entry and 15 Hamming sizes fill the 16 places. The 17th key clears them all and
        // is stored alone, so the size drops to 1; evicting a single entry would leave 16.
        get_window_cached (WindowType::Blackman, 77);
        EXPECT_EQ (window_cache_size(), 1u);
    }).join();
}

TEST (FFT, RoundTripAndErrors)
{
    const int n = 2048;
    const auto x = support::white_noise (n, 1);
    FFT fft (n);
    std::vector<std::complex<float>> spectrum (n / 2 + 1);
    std::vector<float> back (n);
    fft.forward (x.data(), spectrum.data());
    fft.inverse (spectrum.data(), back.data());

    float peak = 0.0f, error = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        peak = std::max (peak, std::abs (x[static_cast<size_t> (i)]));
        error = std::max (error, std::abs (x[static_cast<size_t> (i)] - back[static_cast<size_t> (i)]));
    }
    // The inverse has to include the 1 / n scaling, because KissFFT leaves it out and the signal
    // would otherwise come back 2048 times too large.
    EXPECT_LE (error, 1e-6f * peak);

    // Complex forward of a real signal agrees with the real transform's half spectrum.
    std::vector<std::complex<float>> complex_in (x.begin(), x.end()), complex_out (n);
    fft.forward_complex (complex_in.data(), complex_out.data());
    for (int b = 0; b <= n / 2; ++b)
        EXPECT_LT (std::abs (complex_out[static_cast<size_t> (b)] - spectrum[static_cast<size_t> (b)]), 1e-3f);

    expect_error ([] { FFT bad (0); }, ErrorCode::InvalidParameter, "FFT size must be positive");
    expect_error ([] { FFT bad (-4); }, ErrorCode::InvalidParameter, "FFT size must be positive");
    // KissFFT's real transform needs an even length and returns no config for 1023, so an odd size
    // surfaces as an allocation failure and not as a bad parameter.
    expect_error ([] { FFT bad (1023); }, ErrorCode::OutOfMemory, "Failed to allocate KissFFT config");
    expect_error ([&] { fft.forward (nullptr, spectrum.data()); }, ErrorCode::InvalidParameter, "Null pointer passed to FFT::forward");
    expect_error ([&] { fft.inverse (nullptr, back.data()); }, ErrorCode::InvalidParameter, "Null pointer passed to FFT::inverse");
}

TEST (FFT, ForwardMatchesNumpyRfft)
{
    const auto python = support::python_with_numpy();
    if (! python)
        GTEST_SKIP() << "python3 with numpy is not installed";

    const int n = 2048;
    auto x = support::white_noise (n, 2);
    // 0.05 radians per sample puts the added sine near bin 0.05 * 2048 / (2 * pi), about 16, so
    // strong and weak bins are compared in one run.
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t> (i)] += 0.5f * std::sin (0.05f * static_cast<float> (i));

    const auto folder = quillmoor::testing::makeTempFolder ("rfft");
    const auto in = folder.getChildFile ("in.raw"), out = folder.getChildFile ("out.raw");
    support::write_raw_floats (in, x);
    ASSERT_TRUE (support::run_program ({ *python, support::reference_script ("rfft.py").getFullPathName().toStdString(),
                                         in.getFullPathName().toStdString(), out.getFullPathName().toStdString() }));
    const auto reference = support::read_raw_doubles (out);
    // The reference holds interleaved doubles, real part then imaginary part, for 1025 bins: 2050
    // values. The 2 * b indexing below depends on this.
    ASSERT_EQ (reference.size(), static_cast<size_t> (2 * (n / 2 + 1)));

    FFT fft (n);
    std::vector<std::complex<float>> spectrum (n / 2 + 1);
    fft.forward (x.data(), spectrum.data());

    // Largest reference magnitude. A bin weaker than a hundredth of it is allowed an error of 1e-6
    // of the peak, instead of a tolerance that shrinks towards zero with the bin.
    double peak = 0.0;
    for (size_t b = 0; b < spectrum.size(); ++b)
        peak = std::max (peak, std::hypot (reference[2 * b], reference[2 * b + 1]));
    for (size_t b = 0; b < spectrum.size(); ++b)
    {
        const std::complex<double> expected (reference[2 * b], reference[2 * b + 1]);
        const std::complex<double> actual (spectrum[b].real(), spectrum[b].imag());
        // Relative to the bin, with the spectrum's peak as the floor for near-empty bins.
        EXPECT_LE (std::abs (actual - expected), 1e-4 * std::max (std::abs (expected), 1e-2 * peak)) << "bin " << b;
    }
}

TEST (MelScale, SlaneyAndHtkFormulas)
{
    // The Slaney scale is linear up to 1000 Hz at 200 / 3 Hz per mel, so 1000 Hz gives 15 and -100
    // Hz gives -1.5: negative input is extended, not clamped. The literal is one float step above
    // 15, and EXPECT_FLOAT_EQ accepts four steps either way.
    EXPECT_FLOAT_EQ (hz_to_mel (1000.0f), 15.000001f);
    EXPECT_FLOAT_EQ (hz_to_mel (0.0f), 0.0f);
    EXPECT_FLOAT_EQ (hz_to_mel (-100.0f), -1.5f);
    for (const float f : { 20.0f, 440.0f, 999.0f, 1000.0f, 1001.0f, 4000.0f, 11025.0f })
    {
        EXPECT_NEAR (mel_to_hz (hz_to_mel (f)), f, f * 1e-5f) << f;
        EXPECT_NEAR (mel_to_hz_htk (hz_to_mel_htk (f)), f, f * 1e-5f) << f;
    }
    EXPECT_NEAR (hz_to_mel_htk (700.0f), 2595.0f * std::log10 (2.0f), 1e-3f);
}

TEST (Autocorrelation, NormalisedLinearCorrelation)
{
    std::vector<float> out (8, -1.0f);
    // With the mean removed a constant has zero energy to divide by. The result must be zeros and
    // not NaN, and the -1 fill proves that the slots were written.
    const std::vector<float> constant (20, 3.0f);
    compute_autocorrelation (constant.data(), 20, 8, out.data());
    EXPECT_EQ (out, std::vector<float> (8, 0.0f));

    compute_autocorrelation (constant.data(), 20, 0, out.data()); // writes nothing, must not crash

    // Linear (not circular) correlation against a direct sum, with lags past n left at 0.
    const std::vector<float> x = { 1.0f, 3.0f, -2.0f, 0.5f, 4.0f };
    std::vector<float> lagged (8, -1.0f);
    compute_autocorrelation (x.data(), 5, 8, lagged.data());

    // The mean is 6.5 / 5 = 1.3 and the energy 21.8. At lag 1 the products sum to -5.64, so about
    // -0.259 is expected. A circular version would add the wrapped pair 2.7 * -0.3 and miss.
    float mean = 0.0f;
    for (const float v : x)
        mean += v / 5.0f;
    float energy = 0.0f;
    for (const float v : x)
        energy += (v - mean) * (v - mean);
    for (int k = 0; k < 5; ++k)
    {
        float expected = 0.0f;
        for (int i = 0; i + k < 5; ++i)
            expected += (x[static_cast<size_t> (i)] - mean) * (x[static_cast<size_t> (i + k)] - mean);
        EXPECT_NEAR (lagged[static_cast<size_t> (k)], expected / energy, 1e-5f) << k;
    }
    EXPECT_FLOAT_EQ (lagged[0], 1.0f);
    for (int k = 5; k < 8; ++k)
        EXPECT_EQ (lagged[static_cast<size_t> (k)], 0.0f);
}

TEST (FramesToTime, HopTimesFramesOverRate)
{
    EXPECT_FLOAT_EQ (frames_to_time (43, 22050, 512), 43.0f * 512.0f / 22050.0f);
    EXPECT_EQ (frames_to_time (0, 22050, 512), 0.0f);
}

TEST (Resample, LengthsAndArguments)
{
    const auto x = support::sine (440.0f, 0.5f, 44100, 44100);
    EXPECT_EQ (resample (x.data(), x.size(), 44100, 22050).size(), 22050u);
    EXPECT_EQ (resample (x.data(), x.size(), 44100, 48000).size(), 48000u);
    EXPECT_EQ (resample (x.data(), 1001, 44100, 22050).size(), 501u); // 500.5 rounds away from zero
    EXPECT_EQ (resample (x.data(), x.size(), 44100, 44100), x);
    EXPECT_TRUE (resample (x.data(), 0, 44100, 22050).empty());

    expect_error ([&] { resample (x.data(), x.size(), 0, 22050); }, ErrorCode::InvalidParameter, "Invalid parameter");
    expect_error ([&] { resample (x.data(), x.size(), 44100, -1); }, ErrorCode::InvalidParameter, "Invalid parameter");
    expect_error ([&] { resample (nullptr, 10, 44100, 22050); }, ErrorCode::InvalidParameter, "Invalid parameter");

    EXPECT_TRUE (resample (Audio(), 0).empty());
    const auto audio = Audio::from_vector (x, 44100);
    const auto same = resample (audio, 44100);
    // Equal rates still give a new buffer, so the result does not share storage with its input as
    // a copied Audio does.
    EXPECT_NE (same.data(), audio.data());
    EXPECT_EQ (same.size, audio.size);
    const auto lower = resample (audio, 16000);
    EXPECT_EQ (lower.sample_rate, 16000);
    EXPECT_EQ (lower.size, 16000u);
}

TEST (Resample, SineMatchesSoxVeryHighQuality)
{
    const auto sox = support::find_program ("sox");
    if (! sox)
        GTEST_SKIP() << "sox is not installed";

    const auto x = support::sine (1000.0f, 0.5f, 48000, 48000);
    const auto folder = quillmoor::testing::makeTempFolder ("resample");
    const auto in = folder.getChildFile ("in.raw"), out = folder.getChildFile ("out.raw");
    support::write_raw_floats (in, x);
    ASSERT_TRUE (support::run_program ({ *sox, "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "48000", "-c", "1",
                                         in.getFullPathName().toStdString(),
                                         "-t", "raw", "-e", "floating-point", "-b", "32", "-r", "22050", "-c", "1",
                                         out.getFullPathName().toStdString(), "rate", "-v" }));
    const auto reference = support::read_raw_floats (out);
    const auto ours = resample (x.data(), x.size(), 48000, 22050);
    ASSERT_EQ (ours.size(), 22050u);
    // Fatal because the loop bound below subtracts 2000 from an unsigned size, which would wrap to
    // a huge count if the output were very short.
    ASSERT_GE (reference.size(), 22000u);

    // Away from the ends, where both resamplers see the signal switch on and off.
    double peak_residual = 0.0;
    for (size_t i = 2000; i < std::min (reference.size(), ours.size()) - 2000; ++i)
        peak_residual = std::max (peak_residual, std::abs (static_cast<double> (ours[i]) - reference[i]));
    // The 1e-20 keeps log10 finite when both outputs agree exactly. The -80 dB limit means a
    // largest difference below 1e-4 of full scale.
    const double residual_db = 20.0 * std::log10 (peak_residual + 1e-20);
    RecordProperty ("peak_residual_dbfs", std::to_string (residual_db));
    EXPECT_LT (residual_db, -80.0);
}
