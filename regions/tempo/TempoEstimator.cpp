/*
 * Turns a stream of samples into onset signals and decides one tempo from them. push() resamples
 * where needed and feeds the onset analysis; estimateBpm() drains the resampler, subtracts the
 * local mean from each signal and hands them to decideTempo(). That picks a period from the
 * autocorrelation, refines it through its multiples, and then lets evidenceFor() and score() judge
 * whether the beat is really twice as fast or half as fast. Periods are in onset frames until
 * bpmOf() converts them.
 */
#include "regions/tempo/TempoEstimator.h"

#include <cmath>
#include <limits>

namespace quillmoor::tempo
{
namespace detail
{
// Keeps only what stands above the mean of the 43 frames around it, about half a second;
// everything else becomes 0.
std::vector<double> minusLocalMean (const std::vector<double>& x)
{
    const auto n = static_cast<long> (x.size());
    // prefix[i] is the sum of the first i values, so each mean takes one subtraction however wide
    // the window is.
    std::vector<double> prefix (x.size() + 1, 0.0);
    for (long i = 0; i < n; ++i)
        prefix[static_cast<size_t> (i + 1)] = prefix[static_cast<size_t> (i)] + x[static_cast<size_t> (i)];

    std::vector<double> out (x.size());
    for (long i = 0; i < n; ++i)
    {
        // The window shrinks at the ends: at i = 0 it covers frames 0 to 21 and the divisor is 22.
        const auto lo = std::max (0L, i - 21), hi = std::min (n - 1, i + 21);
        const auto mean = (prefix[static_cast<size_t> (hi + 1)] - prefix[static_cast<size_t> (lo)]) / static_cast<double> (hi - lo + 1);
        out[static_cast<size_t> (i)] = std::max (0.0, x[static_cast<size_t> (i)] - mean);
    }
    return out;
}

namespace
{
std::vector<double> smoothed (const std::vector<double>& x)
{
    const auto n = x.size();
    std::vector<double> y (n);
    // Neighbours outside the signal count as 0, so a constant signal of 1 comes out as 0.75 at
    // both ends.
    for (size_t i = 0; i < n; ++i)
        y[i] = 0.25 * (i > 0 ? x[i - 1] : 0.0) + 0.5 * x[i] + 0.25 * (i + 1 < n ? x[i + 1] : 0.0);
    return y;
}
} // namespace

// Dividing by the mean makes signals of different strength comparable. A signal whose mean is 0 is
// returned undivided.
std::vector<double> smoothedUnitMean (const std::vector<double>& x)
{
    auto y = smoothed (x);
    if (y.empty())
        return y;

    double sum = 0.0;
    for (const auto v : y)
        sum += v;
    const auto mean = sum / static_cast<double> (std::max<size_t> (y.size(), 1));
    if (mean > 0.0)
        for (auto& v : y)
            v /= mean;
    return y;
}

namespace
{
/** The cyclic average of a signal over one period of P frames. */
struct Fold
{
    Fold (const std::vector<double>& x, double period) : period (period)
    {
        const auto n = static_cast<double> (x.size());
        // Bins are at most half a frame wide: a period of 43.07 frames gives 87 bins of about
        // 0.495.
        const auto count = std::max (4, static_cast<int> (std::ceil (2.0 * period)));
        binWidth = period / count;
        bins.assign (static_cast<size_t> (count), 0.0);

        for (int j = 0; j < count; ++j)
        {
            const auto phase = j * binWidth;
            // The signal is too short to reach this phase. The bin stays 0, and the division by
            // points below never sees 0.
            if (phase >= n - 1.0)
                continue;

            double sum = 0.0;
            int points = 0;
            // Stopping before n − 1 keeps x[whole + 1] inside the signal for the interpolation.
            for (auto f = phase; f < n - 1.0; f += period)
            {
                const auto whole = static_cast<size_t> (std::floor (f));
                const auto frac = f - std::floor (f);
                sum += (1.0 - frac) * x[whole] + frac * x[whole + 1];
                ++points;
            }
            bins[static_cast<size_t> (j)] = sum / points;
        }
    }

    /** The largest bin from t − below to t + above, cyclically; never below 0. */
    double peak (double t, double below, double above) const
    {
        const auto count = static_cast<long> (bins.size());
        // Rounding outwards makes the window cover every bin it touches. The index may be
        // negative, and the double modulo in the loop wraps it: −1 of 87 bins becomes 86.
        const auto first = static_cast<long> (std::floor ((t - below) / binWidth));
        const auto last = static_cast<long> (std::ceil ((t + above) / binWidth));
        double best = 0.0;
        for (auto i = first; i <= last; ++i)
            best = std::max (best, bins[static_cast<size_t> (((i % count) + count) % count)]);
        return best;
    }

    double period, binWidth = 1.0;
    std::vector<double> bins;
};

struct OctaveInput
{
    explicit OctaveInput (const OnsetStrength::Signals& s)
        : all (smoothedUnitMean (s.all)), low (smoothedUnitMean (s.low)), high (smoothedUnitMean (s.high))
    {
        lowMid = low;
        const auto mid = smoothedUnitMean (s.mid);
        // Low and mid have unit mean by now, so both weigh the same in the sum. The signals must
        // be of equal length.
        for (size_t i = 0; i < lowMid.size(); ++i)
            lowMid[i] += mid[i];
    }

    std::vector<double> all, low, lowMid, high;
};

double bpmOf (double period)
{
    return TempoEstimator::bpmPerFrame / period;
}

// Measures how well a beat of P frames fits. The four values are the evenness of the low band over
// a bar, the balance between alternate beats, the strength of sixteenths against eighths, and the
// tempo in octaves above 120 bpm.
std::array<double, 4> evidenceFor (const OctaveInput& input, double P)
{
    // The phase of the bar: the bin start below one beat whose four beats are strongest.
    const Fold bar (input.all, 4.0 * P);
    const auto barWindow = 0.01 * 4.0 * P;
    double o = 0.0, bestSum = 0.0;
    for (int j = 0; j * bar.binWidth < P && j < static_cast<int> (bar.bins.size()); ++j)
    {
        const auto phase = j * bar.binWidth;
        double sum = 0.0;
        for (int k = 0; k < 4; ++k)
            sum += bar.peak (phase + k * P, barWindow, barWindow);
        // Only a strictly larger sum wins, so ties keep the earliest phase and silence keeps 0.
        if (sum > bestSum)
        {
            bestSum = sum;
            o = phase;
        }
    }

    const auto beatPeaks = [&] (const std::vector<double>& signal)
    {
        // Each band is read at the phase found in the full signal, so beat k means the same moment
        // in all of them.
        const Fold fold (signal, 4.0 * P);
        std::array<double, 4> b {};
        for (int k = 0; k < 4; ++k)
            b[static_cast<size_t> (k)] = fold.peak (o + k * P, barWindow, barWindow);
        return b;
    };

    std::array<double, 4> e {};
    const auto low = beatPeaks (input.low);
    const auto mean = (low[0] + low[1] + low[2] + low[3]) / 4.0;
    // 1 when all four beats are equally strong and 0 when one is missing; peaks of 2, 1, 2, 1 give
    // 1 / 1.5 = 0.67.
    e[0] = mean > 1.0e-9 ? std::min ({ low[0], low[1], low[2], low[3] }) / mean : 0.0;

    const auto lowMid = beatPeaks (input.lowMid);
    const auto a = lowMid[0] + lowMid[2], b = lowMid[1] + lowMid[3];
    // Beats 0 and 2 against 1 and 3: sums of 3 and 1 give 0.33, equal sums give 1.
    e[1] = std::max (a, b) > 1.0e-9 ? std::min (a, b) / std::max (a, b) : 0.0;

    // Sixteenths against eighths in the high band, folded over one beat.
    const Fold beat (input.high, P);
    const auto w = 0.04 * P;
    double c = 0.0, bestEighths = 0.0, u = 0.0;
    bool found = false;
    // Half a beat of phases is enough, since each phase is tested together with the one half a
    // beat later.
    for (int j = 0; j * beat.binWidth < P / 2.0 && j < static_cast<int> (beat.bins.size()); ++j)
    {
        const auto phase = j * beat.binWidth;
        const auto sum = beat.peak (phase, w, w) + beat.peak (phase + P / 2.0, w, w);
        if (sum > bestEighths)
        {
            bestEighths = sum;
            c = phase;
            found = true;
        }
    }
    // The window reaches further after the expected place than before it, so late sixteenths are
    // still found.
    if (found)
        u = beat.peak (c + P / 4.0, w, 0.09 * P) + beat.peak (c + 3.0 * P / 4.0, w, 0.09 * P);

    // The stronger of the two eighths is taken as the beat. The other may come up to 0.17 P late,
    // which takes in a swung eighth at two thirds of the beat.
    const auto anchor = beat.peak (c + P / 2.0, w, w) > beat.peak (c, w, w) ? c + P / 2.0 : c;
    const auto F = beat.peak (anchor, w, w);
    const auto I = beat.peak (anchor + P / 2.0, w, 0.17 * P);
    e[2] = F + I > 0.0 ? u / (F + I) : 0.0;

    // 60 bpm gives −1 and 240 bpm gives 1.
    e[3] = std::log2 (bpmOf (P) / 120.0);
    return e;
}

// Above 0 speaks for the beat, below 0 against it. Evidence of 1, 1 and 0.5 scores 6.89 at 120 bpm
// but 2.19 at 240 bpm, so faster candidates need more support.
double score (const std::array<double, 4>& e)
{
    return 2.76 * e[0] + 3.47 * e[1] - 1.34 + 4.0 * e[2] - 4.7 * e[3];
}

// The offset of the vertex of a parabola through three neighbours: 1, 3, 2 gives 0.17, towards the
// larger side. Both j − 1 and j + 1 must be valid.
double parabolicOffset (const std::vector<double>& a, long j)
{
    const auto l = a[static_cast<size_t> (j - 1)], c = a[static_cast<size_t> (j)], r = a[static_cast<size_t> (j + 1)];
    const auto d = l - 2.0 * c + r;
    return std::abs (d) > 1.0e-30 ? 0.5 * (l - r) / d : 0.0;
}
} // namespace

std::optional<double> decideTempo (const OnsetStrength::Signals& signals)
{
    const auto y = smoothed (signals.all);
    const auto n = static_cast<long> (y.size());
    // 176 frames are about two seconds.
    if (n < 176)
        return std::nullopt;

    // Autocorrelation over about eight seconds of lags.
    const auto M = std::min (n, 695L);
    std::vector<double> a (static_cast<size_t> (M - 1), 0.0);
    for (long lag = 0; lag <= M - 2; ++lag)
    {
        double sum = 0.0;
        for (long i = 0; i <= n - 1 - lag; ++i)
            sum += y[static_cast<size_t> (i)] * y[static_cast<size_t> (i + lag)];
        // Dividing by the number of products keeps long lags from looking weaker merely because
        // fewer frames overlap.
        a[static_cast<size_t> (lag)] = sum / static_cast<double> (n - lag);
    }
    // Written as a negation so that NaN is rejected along with silence.
    if (! (a[0] > 1.0e-12))
        return std::nullopt;

    // Multiples beyond the table count as 0, so a short signal lowers the score of long periods
    // instead of reading out of bounds.
    const auto at = [&] (long lag) { return lag <= M - 2 ? a[static_cast<size_t> (lag)] : 0.0; };

    long best = -1;
    double bestScore = 0.0;
    // Lags 25 to 87 are about 207 down to 59 bpm.
    for (long L = 25; L <= 87 && L < M - 2; ++L)
    {
        if (! (a[static_cast<size_t> (L)] >= a[static_cast<size_t> (L - 1)] && a[static_cast<size_t> (L)] >= a[static_cast<size_t> (L + 1)]))
            continue;

        const auto harmonics = (at (L) + at (2 * L) + at (3 * L) + at (4 * L)) / 4.0;
        const auto octaves = std::log2 (bpmOf (static_cast<double> (L)) / 120.0) / 1.5;
        // The prior is a bell curve over octaves: 60 or 240 bpm keeps about 0.80 of its harmonic
        // mean, 120 bpm all of it.
        const auto s = harmonics * std::exp (-0.5 * octaves * octaves);
        if (s > bestScore)
        {
            bestScore = s;
            best = L;
        }
    }
    if (best < 0)
        return std::nullopt;

    const auto peak = a[static_cast<size_t> (best)];
    // The peak must be at least 15% of the value at lag 0 and also pass an absolute floor, so weak
    // periodicity yields no tempo.
    if (peak < 0.15 * a[0] || std::sqrt (std::max (peak, 0.0)) < 2.0)
        return std::nullopt;

    // The least-squares period through the multiples that are found.
    double N = static_cast<double> (best) + parabolicOffset (a, best), W = 1.0;
    // A peak near k periods adds k × lag to N and k² to W, which makes N / W the least-squares
    // period. Lags 43.0 and 86.4 give (43 + 172.8) / 5 = 43.16. Each better estimate also aims the
    // search for the next multiple.
    for (int k = 2; k <= 8; ++k)
    {
        const auto t = k * (N / W);
        // 689.0625 frames are exactly eight seconds. The second test keeps the search window
        // inside the table.
        if (t > 689.0625 || t + 3.0 > static_cast<double> (M - 2))
            break;

        const auto from = std::max (1L, static_cast<long> (std::floor (t - 2.0)));
        const auto to = std::min (M - 3, static_cast<long> (std::ceil (t + 2.0)));
        long found = -1;
        double value = -1.0;
        for (auto j = from; j <= to; ++j)
            if (a[static_cast<size_t> (j)] >= a[static_cast<size_t> (j - 1)] && a[static_cast<size_t> (j)] >= a[static_cast<size_t> (j + 1)]
                && a[static_cast<size_t> (j)] > value)
            {
                value = a[static_cast<size_t> (j)];
                found = j;
            }

        // A multiple with no local peak is skipped, and the search goes on with the next one.
        if (found >= 0)
        {
            N += k * (static_cast<double> (found) + parabolicOffset (a, found));
            W += static_cast<double> (k * k);
        }
    }

    auto T = N / W;
    if (! (T > 0.0))
        return std::nullopt;

    // Double or half, at most three times, on the rhythm's evidence.
    const OctaveInput input (signals);
    // Moves do not undo each other: doubling needs a positive score for the shorter period,
    // halving a negative score for that same period. The limits keep a doubled tempo at or below
    // 206 bpm and a halved one at or above 58.2.
    for (int move = 0; move < 3; ++move)
    {
        const auto bpm = bpmOf (T);
        if (2.0 * bpm <= 206.0 && score (evidenceFor (input, T / 2.0)) > 0.0)
            T /= 2.0;
        else if (bpm / 2.0 >= 58.2 && score (evidenceFor (input, T)) < 0.0)
            T *= 2.0;
        else
            break;
    }

    return bpmOf (T);
}
} // namespace detail

//==============================================================================
TempoEstimator::TempoEstimator (double sampleRate) : resampler (sampleRate)
{
}

void TempoEstimator::push (const float* samples, int count)
{
    block.clear();
    if (resampler.passesThrough())
        block.assign (samples, samples + count);
    else
    {
        resampler.append (samples, count);
        // Without a flush, the samples whose kernel still lacks input stay in the resampler for
        // the next push.
        resampler.emitWhile (block, std::numeric_limits<long long>::max(), false);
    }
    if (resampler.passesThrough())
        resampler.append (samples, count);

    onsets.push (block.data(), static_cast<int> (block.size()));
}

std::optional<double> TempoEstimator::estimateBpm()
{
    block.clear();
    if (! resampler.passesThrough())
    {
        // The tail is padded with silence up to the exact rounded length of the stream, which is
        // why no push may follow.
        resampler.emitWhile (block, resampler.finalOutputCount(), true);
        onsets.push (block.data(), static_cast<int> (block.size()));
    }

    const auto& raw = onsets.signals();
    const OnsetStrength::Signals signals { detail::minusLocalMean (raw.all), detail::minusLocalMean (raw.low),
                                           detail::minusLocalMean (raw.mid), detail::minusLocalMean (raw.high) };
    return detail::decideTempo (signals);
}
} // namespace quillmoor::tempo
