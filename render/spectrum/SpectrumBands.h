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

/** The power of a band [low, high] in a spectrum of binCount values: the sum over its bins,
    or, for a band narrower than one bin, the spectrum read between two bins at the band's
    geometric centre. */
inline double bandPower (const double* spectrum, double lowHz, double highHz, double binWidth)
{
    const auto first = lowHz <= 0.0 ? 0 : std::max (1, firstBinFrom (lowHz, binWidth));
    const auto end = highHz < 0.0 ? binCount : std::min (firstBinFrom (highHz, binWidth), binCount);

    if (end > first)
    {
        double sum = 0.0;
        for (int k = first; k < end; ++k)
            sum += spectrum[k];
        return sum;
    }

    const auto c = std::sqrt (highHz * std::max (lowHz, 1e-9)) / binWidth;
    const auto i = std::clamp (static_cast<int> (std::floor (c)), 1, binCount - 2);
    const auto t = std::clamp (c - i, 0.0, 1.0);
    return (1.0 - t) * spectrum[i] + t * spectrum[i + 1];
}

/** dB of a mean-square power: max (-120, 10 log10 x), -120 for x <= 0. */
inline double powerDb (double x) { return x > 0.0 ? std::max (-120.0, 10.0 * std::log10 (x)) : -120.0; }
} // namespace quillmoor::spectrum
