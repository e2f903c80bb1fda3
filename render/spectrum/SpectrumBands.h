#pragma once

#include <algorithm>
#include <array>
#include <cmath>

/** The frequency bands a spectrum measurement reports, over the 4097 bins of an
    8192-point transform. */
namespace quillmoor::spectrum
{
constexpr int transformSize = 8192;
constexpr int hopSize = 4096;
constexpr int binCount = transformSize / 2 + 1;
constexpr int thirdOctaveCount = 30;
constexpr int semitoneCount = 120;

/** One named band; a high edge of -1 reaches half the sample rate. */
struct NamedBand
{
    const char* name;
    double lowHz, highHz;
};

constexpr std::array<NamedBand, 11> kBands { {
    { "subsonic", 0, 20 },
    { "sub", 20, 60 },
    { "bass", 60, 120 },
    { "upperBass", 120, 250 },
    { "lowMid", 250, 500 },
    { "mid", 500, 1000 },
    { "upperMid", 1000, 2000 },
    { "presence", 2000, 4000 },
    { "brilliance", 4000, 8000 },
    { "air", 8000, 16000 },
    { "ultra", 16000, -1 },
} };

inline double thirdOctaveCentre (int i) { return 1000.0 * std::pow (2.0, (i - 16) / 3.0); }
inline double thirdOctaveLow (int i) { return thirdOctaveCentre (i) * 0.8908987181403393; }
inline double thirdOctaveHigh (int i) { return thirdOctaveCentre (i) * 1.122462048309373; }
inline double semitoneLow (int i) { return 20.0 * std::pow (2.0, i / 12.0); }
inline double semitoneHigh (int i) { return 20.0 * std::pow (2.0, (i + 1) / 12.0); }

/** The first bin at or above `hz` (bins are k times the bin width). */
inline int firstBinFrom (double hz, double binWidth) { return static_cast<int> (std::ceil (hz / binWidth - 1e-9)); }

/** The bins of a band [low, high]: [first, end), or, for a band narrower than one bin, the
    point between bins `at` and `at + 1` (fraction `t`) at the band's geometric centre. */
struct BinRange
{
    int first = 0, end = 0;
    int at = 1;
    double t = 0.0;
};

inline BinRange binRangeOf (double lowHz, double highHz, double binWidth)
{
    BinRange range;
    range.first = lowHz <= 0.0 ? 0 : std::max (1, firstBinFrom (lowHz, binWidth));
    range.end = highHz < 0.0 ? binCount : std::min (firstBinFrom (highHz, binWidth), binCount);

    if (range.end <= range.first)
    {
        const auto c = std::sqrt (highHz * std::max (lowHz, 1e-9)) / binWidth;
        range.at = std::clamp (static_cast<int> (std::floor (c)), 1, binCount - 2);
        range.t = std::clamp (c - range.at, 0.0, 1.0);
    }
    return range;
}

/** The power of a band in a spectrum of binCount values: the sum over its bins, or the
    spectrum read between two bins for a band narrower than one bin. */
inline double bandPower (const double* spectrum, const BinRange& range)
{
    if (range.end > range.first)
    {
        double sum = 0.0;
        for (int k = range.first; k < range.end; ++k)
            sum += spectrum[k];
        return sum;
    }

    return (1.0 - range.t) * spectrum[range.at] + range.t * spectrum[range.at + 1];
}

inline double bandPower (const double* spectrum, double lowHz, double highHz, double binWidth)
{
    return bandPower (spectrum, binRangeOf (lowHz, highHz, binWidth));
}

/** dB of a mean-square power: max (-120, 10 log10 x), -120 for x <= 0. */
inline double powerDb (double x) { return x > 0.0 ? std::max (-120.0, 10.0 * std::log10 (x)) : -120.0; }
} // namespace quillmoor::spectrum
