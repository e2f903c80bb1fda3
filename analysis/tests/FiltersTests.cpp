/*
 * Tests the recursive filters, preemphasis and the onset strength curve. The high-pass design
 * returns a cascade of second-order sections: one section is run alone against scipy, and the
 * whole cascade is run forwards and backwards and its gain measured on sines. Onset strength is
 * fed small mel matrices with known log steps, so the expected flux can be worked out by hand. The
 * scipy comparisons are skipped when Python is not found.
 */
#include "AnalysisTestSupport.h"

#include "analysis/Errors.h"
#include "analysis/Filters.h"
#include "analysis/Onset.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace arvane;
namespace support = arvane::testing;
using support::expect_code;
using support::expect_invalid;

namespace
{
// Level over samples first up to but not including last. last must be greater than first, or the
// division is by zero.
float rms (const std::vector<float>& x, size_t first, size_t last)
{
    double sum = 0.0;
    for (size_t i = first; i < last; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return static_cast<float> (std::sqrt (sum / static_cast<double> (last - first)));
}
} // namespace

TEST (Biquad, ImpulseResponseAndArguments)
{
    std::vector<float> impulse (6, 0.0f);
    impulse[0] = 1.0f;
    // Coefficients come in the order b0, b1, b2, a1, a2 and feedback is subtracted: a1 = -0.5
    // gives y[i] = x[i] + 0.5 * y[i - 1], so the impulse decays as 1, 0.5, 0.25.
    const auto response = apply_biquad (impulse.data(), impulse.size(), { 1.0f, 0.0f, 0.0f, -0.5f, 0.0f });
    for (size_t i = 0; i < response.size(); ++i)
        EXPECT_FLOAT_EQ (response[i], std::pow (0.5f, static_cast<float> (i)));

    EXPECT_TRUE (apply_biquad (nullptr, 0, {}).empty());
    expect_invalid ([] { apply_biquad (nullptr, 3, {}); });
    expect_invalid ([] { apply_biquad_filtfilt (nullptr, 3, {}); });
    const float one = 1.0f;
    // Length 0 is an error for the zero-phase filter, although the one-way filter above accepts it
    // and returns an empty result.
    expect_invalid ([&] { apply_biquad_filtfilt (&one, 0, {}); });
    expect_invalid ([&] { apply_cascade_filtfilt (&one, 1, CascadedBiquad {}); });
}

TEST (Biquad, MatchesScipyLfilter)
{
    const auto python = support::python_with_numpy();
    if (! python)
        GTEST_SKIP() << "python3 with scipy is not installed";

    const auto x = support::white_noise (4000, 8);
    const auto section = highpass_coeffs_4th (200.0f, 16000).sections[1];
    const auto folder = quillmoor::testing::makeTempFolder ("lfilter");
    const auto in = folder.getChildFile ("in.raw"), out = folder.getChildFile ("out.raw");
    support::write_raw_floats (in, x);

    // Nine decimals keep each coefficient within about 5e-10 of its float; std::to_string would
    // stop at six.
    auto text = [] (float v) { return juce::String (v, 9).toStdString(); };
    ASSERT_TRUE (support::run_program ({ *python, support::reference_script ("filters.py").getFullPathName().toStdString(), "lfilter",
                                         in.getFullPathName().toStdString(), text (section.b0), text (section.b1), text (section.b2),
                                         text (section.a1), text (section.a2), out.getFullPathName().toStdString() }));
    const auto reference = support::read_raw_doubles (out);
    const auto ours = apply_biquad (x.data(), x.size(), section);
    ASSERT_EQ (reference.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        ASSERT_NEAR (ours[i], reference[i], 1e-4) << i;
}

TEST (Highpass, CoefficientsAndArguments)
{
    const auto cascade = highpass_coeffs_4th (80.0f, 22050);
    ASSERT_EQ (cascade.sections.size(), 2u);
    for (const auto& s : cascade.sections)
    {
        // A numerator of the form (g, -2g, g) puts both zeros at 0 Hz, so each section blocks a
        // constant input.
        EXPECT_FLOAT_EQ (s.b0, s.b2);
        EXPECT_FLOAT_EQ (s.b0, -s.b1 / 2.0f);
    }

    expect_invalid ([] { highpass_coeffs_4th (11025.0f, 22050); });
    expect_invalid ([] { highpass_coeffs_4th (0.0f, 22050); });
    expect_invalid ([] { highpass_coeffs_4th (80.0f, 0); });
}

TEST (Highpass, ZeroPhaseGainIsButterworthSquared)
{
    const int rate = 22050;
    const auto cascade = highpass_coeffs_4th (80.0f, rate);

    // Constant input dies away from the ends.
    const std::vector<float> constant (rate, 1.0f);
    const auto settled = apply_cascade_filtfilt (constant.data(), constant.size(), cascade);
    EXPECT_LT (std::abs (settled[static_cast<size_t> (rate / 2)]), 1e-3f);

    const auto python = support::python_with_numpy();
    if (! python)
        GTEST_SKIP() << "python3 with scipy is not installed";

    const std::vector<float> frequencies = { 40.0f, 80.0f, 120.0f, 400.0f, 2000.0f };
    std::vector<std::string> command { *python, support::reference_script ("filters.py").getFullPathName().toStdString(),
                                       "butter_highpass_gain", "80", std::to_string (rate) };
    for (const float f : frequencies)
        command.push_back (std::to_string (f));
    const auto output = support::run_program (command);
    ASSERT_TRUE (output);
    const auto gains = support::parse_numbers (*output);
    ASSERT_EQ (gains.size(), frequencies.size());

    for (size_t i = 0; i < frequencies.size(); ++i)
    {
        const auto x = support::sine (frequencies[i], 1.0f, rate, 4 * rate);
        const auto y = apply_cascade_filtfilt (x.data(), x.size(), cascade);
        // Four seconds are filtered but only seconds 1 to 3 are measured, which leaves out the
        // transients at both ends. Filtering both ways squares the gain: at the 80 Hz cutoff one
        // pass gives 0.707 and the pair 0.5.
        const float gain = rms (y, static_cast<size_t> (rate), static_cast<size_t> (3 * rate)) / rms (x, static_cast<size_t> (rate), static_cast<size_t> (3 * rate));
        EXPECT_NEAR (gain, gains[i], 2e-3 + 2e-3 * gains[i]) << frequencies[i] << " Hz";
    }
}

TEST (Preemphasis, DifferenceWithCoefficient)
{
    const std::vector<float> x = { 1.0f, 1.0f, 1.0f };
    const auto y = preemphasis (x.data(), x.size(), 0.97f);
    ASSERT_EQ (y.size(), 3u);
    // The first sample has no predecessor and passes unchanged; the later ones are 1 - 0.97 * 1 =
    // 0.03.
    EXPECT_FLOAT_EQ (y[0], 1.0f);
    EXPECT_NEAR (y[1], 0.03f, 1e-6f);
    EXPECT_NEAR (y[2], 0.03f, 1e-6f);
    EXPECT_TRUE (preemphasis (nullptr, 0, 0.97f).empty());
    expect_invalid ([] { preemphasis (nullptr, 2, 0.97f); });
}

namespace
{
MelSpectrogram mel_of (std::vector<float> data, int n_mels, int n_frames)
{
    MelSpectrogram mel;
    mel.data = std::move (data);
    mel.n_mels = n_mels;
    mel.n_frames = n_frames;
    mel.sample_rate = 22050;
    mel.hop_length = 512;
    return mel;
}
} // namespace

TEST (OnsetStrength, SpectralFluxOfLogPower)
{
    // Two bands, five frames; the flux sums positive log increases over bands.
    const float e = std::exp (1.0f);
    const auto mel = mel_of ({ 1.0f, e, e, 1.0f, e * e,      // band 0
                               1.0f, 1.0f, e, e, 1.0f },     // band 1
                             2, 5);
    const auto raw = compute_onset_strength (mel, { 1, false, false });
    // Frame 4 shows the clipping: band 0 rises from log 1 to log e^2 and adds 2, while band 1
    // falls by 1 and adds nothing.
    const std::vector<float> expected = { 0.0f, 1.0f, 1.0f, 0.0f, 2.0f };
    for (size_t t = 0; t < 5; ++t)
        EXPECT_NEAR (raw[t], expected[t], 1e-5f) << t;

    // With a lag of 2, frame 2 is compared with frame 0 and both bands have risen by 1, giving 2.
    // A lag of 5 leaves no frame with a partner, so that curve is all zeros.
    const auto lag_two = compute_onset_strength (mel, { 2, false, false });
    EXPECT_EQ (lag_two[0], 0.0f);
    EXPECT_EQ (lag_two[1], 0.0f);
    EXPECT_NEAR (lag_two[2], 2.0f, 1e-5f);
    EXPECT_EQ (compute_onset_strength (mel, { 5, false, false }), std::vector<float> (5, 0.0f));

    // The second flag subtracts the mean, here 4 / 5 = 0.8, so the leading 0 becomes -0.8.
    const auto detrended = compute_onset_strength (mel, { 1, true, false });
    EXPECT_NEAR (detrended[0], -0.8f, 1e-5f);

    const auto normalised = compute_onset_strength (mel, { 1, true, true });
    float mean = 0.0f, squares = 0.0f;
    for (const float v : normalised)
        mean += v / 5.0f;
    for (const float v : normalised)
        squares += (v - mean) * (v - mean);
    // The third flag divides by the sample standard deviation, which is why the squares are
    // divided by 4 and not 5.
    EXPECT_NEAR (mean, 0.0f, 1e-5f);
    EXPECT_NEAR (squares / 4.0f, 1.0f, 1e-4f);
}

TEST (OnsetStrength, FlatAndDegenerateInputs)
{
    const auto flat = mel_of (std::vector<float> (3 * 6, 0.5f), 3, 6);
    // A flat input has zero flux and zero deviation; the result must be zeros and not 0 / 0.
    EXPECT_EQ (compute_onset_strength (flat, { 1, true, true }), std::vector<float> (6, 0.0f));

    const auto single = mel_of ({ 2.0f, 3.0f }, 2, 1);
    // A single frame has no predecessor and no sample deviation, since n - 1 is 0, yet must still
    // give one 0.
    EXPECT_EQ (compute_onset_strength (single, { 1, false, true }), std::vector<float> { 0.0f });

    expect_invalid ([] { compute_onset_strength (MelSpectrogram(), { 1, true, true }); });
    expect_invalid ([&] { compute_onset_strength (flat, { 0, true, true }); });
    expect_invalid ([] { compute_onset_strength (Audio(), MelConfig { 128, 0, 0, false, 1, 2048, 512, 0, WindowType::Hann, true }, { 1, true, false }); });
}
