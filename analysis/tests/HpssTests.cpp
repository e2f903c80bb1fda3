/*
 * Compares the sliding median filters with a median found by plain sorting, then checks the
 * harmonic and percussive split on hand-built spectrograms and on a synthetic mix. The filter
 * cases treat one row-major buffer both as rows and as columns. The spectrogram cases pin the
 * masks cell by cell. The last test goes through audio, where the mix is a known sine plus known
 * clicks, so the energy kept and the energy leaked can be measured directly.
 */
#include "AnalysisTestSupport.h"

#include "analysis/Errors.h"
#include "analysis/Hpss.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace arvane;
namespace support = arvane::testing;
using support::expect_code;
using support::expect_invalid;

namespace
{
/** Clipped-window median computed the plain way, for comparison. */
std::vector<float> naive_median (const std::vector<float>& line, int kernel_size)
{
    // The window reaches `half` values to each side of j and loses whatever falls outside the
    // line, so it gets shorter near the ends instead of being padded. An even count is possible
    // only through that clipping, since the kernels used here are odd.
    const int n = static_cast<int> (line.size()), half = kernel_size / 2;
    std::vector<float> out;
    for (int j = 0; j < n; ++j)
    {
        // The end is exclusive, hence the + 1. The window always holds j itself, so it is never
        // empty. With six values and kernel 31, half is 15 and each window is the whole line,
        // giving the mean of the two middle values.
        std::vector<float> window (line.begin() + std::max (0, j - half), line.begin() + std::min (n, j + half + 1));
        std::sort (window.begin(), window.end());
        const size_t c = window.size();
        out.push_back (c % 2 == 1 ? window[c / 2] : 0.5f * (window[c / 2 - 1] + window[c / 2]));
    }
    return out;
}

// Sum of squares over the half-open range [first, last). It accumulates in double, because a float
// sum over tens of thousands of samples would lose the small terms.
double energy (const float* x, size_t first, size_t last)
{
    double sum = 0.0;
    for (size_t i = first; i < last; ++i)
        sum += static_cast<double> (x[i]) * x[i];
    return sum;
}
} // namespace

// The shapes cover single rows and single columns, a kernel of 1, which must return the input, and
// kernels longer than the line, such as 31 over rows of 6, where every window is clipped.
TEST (MedianFilter, MatchesPlainMedianInBothDirections)
{
    struct Case { int rows; int cols; int kernel; };
    const Case cases[] = { { 5, 40, 7 }, { 3, 4, 3 }, { 9, 2, 5 }, { 1, 33, 31 }, { 33, 1, 31 }, { 6, 17, 1 }, { 4, 6, 31 } };

    for (const auto& c : cases)
    {
        auto values = support::white_noise (c.rows * c.cols, static_cast<unsigned> (c.rows * 100 + c.cols));
        for (size_t i = 0; i < values.size(); i += 5)
            values[i] = 0.25f; // repeated values exercise equal elements in the sliding window

        const auto horizontal = median_filter_horizontal (values.data(), c.rows, c.cols, c.kernel);
        // Both directions read the same row-major buffer and return row-major results, so the
        // column checks below also index with r * cols + col.
        const auto vertical = median_filter_vertical (values.data(), c.rows, c.cols, c.kernel);

        for (int r = 0; r < c.rows; ++r)
        {
            const std::vector<float> row (values.begin() + r * c.cols, values.begin() + (r + 1) * c.cols);
            const auto expected = naive_median (row, c.kernel);
            for (int col = 0; col < c.cols; ++col)
                ASSERT_FLOAT_EQ (horizontal[static_cast<size_t> (r * c.cols + col)], expected[static_cast<size_t> (col)]) << c.rows << "x" << c.cols;
        }
        for (int col = 0; col < c.cols; ++col)
        {
            std::vector<float> column;
            for (int r = 0; r < c.rows; ++r)
                column.push_back (values[static_cast<size_t> (r * c.cols + col)]);
            const auto expected = naive_median (column, c.kernel);
            for (int r = 0; r < c.rows; ++r)
                ASSERT_FLOAT_EQ (vertical[static_cast<size_t> (r * c.cols + col)], expected[static_cast<size_t> (r)]) << c.rows << "x" << c.cols;
        }
    }

    // Line of four, kernel three: the ends average their two neighbours.
    const std::vector<float> line = { 1.0f, 5.0f, 2.0f, 8.0f };
    // The windows are {1, 5}, {1, 5, 2}, {5, 2, 8} and {2, 8}, with medians 3, 2, 5 and 5. All are
    // exact in float, so plain equality is enough.
    EXPECT_EQ (median_filter_horizontal (line.data(), 1, 4, 3), (std::vector<float> { 3.0f, 2.0f, 5.0f, 5.0f }));
    EXPECT_EQ (median_filter_horizontal (line.data(), 1, 4, 1), line);
}

TEST (MedianFilter, NanValuesStayLocal)
{
    // Corrupt input must not break the ordering the filter relies on: a NaN only touches
    // the windows that hold it.
    auto line = support::white_noise (64, 9);
    // Neighbouring NaNs at 0 and 1 put two of them in one clipped window at the start; the one at
    // 40 sits in full windows.
    for (const int i : { 0, 1, 40 })
        line[static_cast<size_t> (i)] = std::numeric_limits<float>::quiet_NaN();
    const auto filtered = median_filter_horizontal (line.data(), 1, 64, 5);
    // The same 64 values seen as one column, so both directions must give the same answers.
    const auto vertical = median_filter_vertical (line.data(), 64, 1, 5);

    // The reference sorts its windows, and std::sort needs an ordering that NaN breaks, so zeros
    // stand in for the NaNs. They affect only windows that the loop below skips.
    auto clean = line;
    for (const int i : { 0, 1, 40 })
        clean[static_cast<size_t> (i)] = 0.0f;
    const auto expected = naive_median (clean, 5);
    for (int j = 0; j < 64; ++j)
    {
        // Kernel 5 reaches two values to each side: the NaNs at 0 and 1 touch outputs 0 to 3, and
        // the one at 40 touches 38 to 42. Every other output must match exactly as if the line
        // held no NaN.
        if (j <= 3 || std::abs (j - 40) <= 2)
            continue;
        EXPECT_FLOAT_EQ (filtered[static_cast<size_t> (j)], expected[static_cast<size_t> (j)]) << j;
        EXPECT_FLOAT_EQ (vertical[static_cast<size_t> (j)], expected[static_cast<size_t> (j)]) << j;
    }
}

TEST (MedianFilter, RejectsBadKernelsAndSplitsWork)
{
    const float value = 1.0f;
    // Zero, negative and even kernels are refused; an even one has no centre value.
    for (const int kernel : { 0, -1, 4 })
        expect_invalid ([&] { median_filter_horizontal (&value, 1, 1, kernel); });
    expect_invalid ([] { median_filter_vertical (nullptr, 1, 1, 3); });

    // The expected counts follow from giving each worker the line count divided by the limit,
    // rounded up. For 1025 lines and 8 workers that is 129 lines each, and 1025 / 129 rounds up to
    // 8 chunks.
    EXPECT_EQ (median_filter_worker_count (3, 8), 3);
    EXPECT_EQ (median_filter_worker_count (10, 8), 5); // chunks of 2 lines
    EXPECT_EQ (median_filter_worker_count (1, 8), 1);
    EXPECT_EQ (median_filter_worker_count (100, 1), 1);
    EXPECT_EQ (median_filter_worker_count (1025, 8), 8);
}

TEST (Hpss, MasksSplitEveryCell)
{
    // Bin 0 steady over time (harmonic), frame 3 spread over bins (percussive).
    const int bins = 9, frames = 9;
    std::vector<std::complex<float>> values (bins * frames, { 0.01f, 0.0f });
    for (int t = 0; t < frames; ++t)
        values[static_cast<size_t> (0 * frames + t)] = { 1.0f, 0.0f };
    // Runs after the loop over bin 0, so the crossing cell at bin 0, frame 3 ends as (0, 1). Its
    // magnitude is 1 either way.
    for (int b = 0; b < bins; ++b)
        values[static_cast<size_t> (b * frames + 3)] = { 0.0f, 1.0f };
    const auto spectrogram = Spectrogram::from_complex (values.data(), bins, frames, 16, 4, 8000);

    for (const bool soft : { true, false })
    {
        // Soft and hard masks must both divide each cell without losing anything: the two parts
        // add back to the input within 1e-5.
        const auto parts = hpss (spectrogram, { 5, 5, 2.0f, 3.0f, 3.0f, soft });
        EXPECT_EQ (parts.harmonic.n_bins, bins);
        EXPECT_EQ (parts.percussive.n_frames, frames);
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_NEAR (std::abs (parts.harmonic.data[i] + parts.percussive.data[i] - values[i]), 0.0f, 1e-5f) << i;

        // At bin 0, frame 6 the median over time is 1, while over bins it is that of {1, 0.01,
        // 0.01}, or 0.01, so the cell is clearly harmonic. At bin 5, frame 3 it is the reverse: 1
        // over bins 3 to 7 and 0.01 over frames 1 to 5.
        EXPECT_GT (std::abs (parts.harmonic.data[0 * frames + 6]), 0.9f);
        EXPECT_GT (std::abs (parts.percussive.data[5 * frames + 3]), 0.9f);
    }

    // Equal filtered magnitudes: the hard mask gives the cell to the harmonic part, and an
    // all-zero spectrogram gets zero in both soft masks.
    const std::vector<std::complex<float>> flat (16, { 0.5f, 0.0f });
    const auto hard = hpss (Spectrogram::from_complex (flat.data(), 4, 4, 6, 2, 8000), { 3, 3, 2.0f, 3.0f, 3.0f, false });
    EXPECT_EQ (hard.harmonic.data, flat);
    const std::vector<std::complex<float>> silent (16);
    // A ratio of filtered magnitudes would be 0 / 0 here. The exact comparison would catch a NaN,
    // which is not equal to anything.
    const auto soft = hpss (Spectrogram::from_complex (silent.data(), 4, 4, 6, 2, 8000), { 3, 3, 2.0f, 3.0f, 3.0f, true });
    EXPECT_EQ (soft.harmonic.data, silent);
    EXPECT_EQ (soft.percussive.data, silent);

    expect_invalid ([] { hpss (Spectrogram(), { 3, 3, 2.0f, 3.0f, 3.0f, true }); });
    expect_invalid ([] { hpss (Audio(), { 3, 3, 2.0f, 3.0f, 3.0f, true }, { 2048, 512, 0, WindowType::Hann, true }); });
    // This spectrogram passed above, so the even kernel of 4 is the only reason left for refusing
    // it.
    expect_invalid ([&] { hpss (spectrogram, { 4, 3, 2.0f, 3.0f, 3.0f, true }); });
}

TEST (Hpss, SineStaysHarmonicAndClicksGoPercussive)
{
    const int rate = 22050;
    const int count = 3 * rate;
    const auto tone = support::sine (440.0f, 0.3f, rate, count);
    const auto clicks = support::click_train (count, rate / 4, 4);
    std::vector<float> mix (static_cast<size_t> (count));
    for (size_t i = 0; i < mix.size(); ++i)
        mix[i] = tone[i] + clicks[i];

    const HpssConfig config { 31, 31, 2.0f, 3.0f, 3.0f, true };
    const StftConfig stft { 2048, 512, 0, WindowType::Hann, true };
    const auto parts = hpss (Audio::from_vector (mix, rate), config, stft);
    ASSERT_EQ (parts.harmonic.size, mix.size());
    ASSERT_EQ (parts.percussive.size, mix.size());
    // The harmonic-only routes must give the same samples as the full split, bit for bit;
    // std::equal allows no tolerance.
    const auto harmonic_only = harmonic (Audio::from_vector (mix, rate), config, stft);
    ASSERT_EQ (harmonic_only.size, mix.size());
    EXPECT_TRUE (std::equal (harmonic_only.data(), harmonic_only.data() + mix.size(), parts.harmonic.data()));
    // The length has to be passed in, since the frames alone do not fix it: 66150 samples are not
    // a multiple of the hop of 512.
    const auto from_transform = harmonic (Spectrogram::compute (Audio::from_vector (mix, rate), stft, nullptr), config, count);
    ASSERT_EQ (from_transform.size, mix.size());
    EXPECT_TRUE (std::equal (from_transform.data(), from_transform.data() + mix.size(), parts.harmonic.data()));

    // Split the harmonic output into its component along the sine and the rest: the first
    // tells how much of the sine's energy it keeps, the second how much click energy leaks
    // in. Both are measured away from the ends.
    const size_t first = static_cast<size_t> (rate / 2), last = static_cast<size_t> (count - rate / 2);
    // The range is samples 11025 to 55125, half a second short of each end.
    const double tone_energy = energy (tone.data(), first, last);
    double dot = 0.0;
    for (size_t i = first; i < last; ++i)
        dot += static_cast<double> (parts.harmonic.data()[i]) * tone[i];
    // Least-squares gain of the sine within the output. Energy goes with the square of the gain,
    // so an output holding 0.95 of the sine keeps 0.9025 of its energy, just over the limit of 0.9
    // below.
    const double along_tone = dot / tone_energy;
    const double kept = along_tone * along_tone;

    // Everything not proportional to the sine stays in the residual, including any phase-shifted
    // part of the sine, so that counts as leakage too.
    std::vector<float> residual (mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        residual[i] = parts.harmonic.data()[i] - static_cast<float> (along_tone) * tone[i];
    const double leaked = energy (residual.data(), first, last) / energy (clicks.data(), first, last);

    RecordProperty ("sine_energy_kept", std::to_string (kept));
    RecordProperty ("click_energy_leaked", std::to_string (leaked));
    EXPECT_GT (kept, 0.9);
    EXPECT_LT (leaked, 0.1);
}
