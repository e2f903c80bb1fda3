/*
 * Cuts a stream into overlapping frames and turns each into four onset values. push() collects one
 * whole frame, then slides it on by one hop at a time, and analyseFrame() transforms each complete
 * frame and compares its band powers with those kept from the frame before. The partial frame and
 * the previous powers persist between calls, so the way the stream is split into blocks does not
 * change the result.
 */
#include "regions/tempo/OnsetStrength.h"

#include <cmath>

namespace quillmoor::tempo
{
namespace
{
constexpr double twoPi = 6.283185307179586476925;
constexpr double analysisRate = 22050.0;
} // namespace

std::array<int, OnsetStrength::bandCount + 1> OnsetStrength::bandEdges()
{
    std::array<int, bandCount + 1> result {};
    for (int i = 0; i <= bandCount; ++i)
    {
        const auto hz = 30.0 * std::pow (11000.0 / 30.0, static_cast<double> (i) / bandCount);
        // The first edge is 30 × 2048 / 22050 = 2.79, so bin 3. The lower clamp keeps bin 0, the
        // constant part, out of the bands.
        result[static_cast<size_t> (i)] = std::clamp (static_cast<int> (std::lround (hz * frameSize / analysisRate)), 1, frameSize / 2);
    }
    return result;
}

OnsetStrength::OnsetStrength()
    : window (frameSize), re (frameSize), im (frameSize), fft (frameSize), edges (bandEdges())
{
    frame.reserve (2 * frameSize);
    for (int i = 0; i < frameSize; ++i)
        window[static_cast<size_t> (i)] = 0.5 - 0.5 * std::cos (twoPi * i / frameSize);
}

void OnsetStrength::push (const float* samples, int count)
{
    for (int i = 0; i < count;)
    {
        if (! primed && filled < frameSize)
        {
            const auto n = std::min (count - i, frameSize - filled);
            frame.insert (frame.end(), samples + i, samples + i + n);
            filled += n;
            i += n;
            if (filled == frameSize)
                analyseFrame();
            continue;
        }

        const auto n = std::min (count - i, hop - sinceFrame);
        frame.insert (frame.end(), samples + i, samples + i + n);
        sinceFrame += n;
        i += n;
        if (sinceFrame == hop)
        {
            // The buffer now holds 2304 samples; dropping the oldest 256 leaves exactly one frame.
            frame.erase (frame.begin(), frame.begin() + hop);
            analyseFrame();
        }
    }
}

void OnsetStrength::transform()
{
    for (size_t j = 0; j < static_cast<size_t> (frameSize); ++j)
    {
        re[fft.reorderedIndex (j)] = static_cast<double> (frame[j]) * window[j];
        // The previous transform left its result here, so it must be cleared.
        im[j] = 0.0;
    }
    fft.performOnReordered (re.data(), im.data());
}

void OnsetStrength::analyseFrame()
{
    transform();

    double sums[4] = {};
    for (int band = 0; band < bandCount; ++band)
    {
        const auto first = edges[static_cast<size_t> (band)];
        // Low bands can be narrower than a bin: edges 0 and 1 are both 3, and the maximum makes
        // band 0 read bin 3 instead of nothing.
        const auto last = std::max (first, edges[static_cast<size_t> (band + 1)] - 1);
        double power = 0.0;
        for (int bin = first; bin <= last; ++bin)
            power += re[static_cast<size_t> (bin)] * re[static_cast<size_t> (bin)] + im[static_cast<size_t> (bin)] * im[static_cast<size_t> (bin)];

        // Silence gives log10 (1e-10) = −10, which is raised to −8, so changes below that level do
        // not count as onsets.
        const auto value = std::max (-8.0, std::log10 (power + 1.0e-10));
        if (primed)
        {
            const auto rise = std::max (0.0, value - previous[static_cast<size_t> (band)]);
            sums[0] += rise;
            // Each band belongs to one group, so low, mid and high add up to the total.
            sums[band < 12 ? 1 : band < 30 ? 2 : 3] += rise;
        }
        previous[static_cast<size_t> (band)] = value;
    }

    primed = true;
    onsets.all.push_back (sums[0]);
    onsets.low.push_back (sums[1]);
    onsets.mid.push_back (sums[2]);
    onsets.high.push_back (sums[3]);
    sinceFrame = 0;
}
} // namespace quillmoor::tempo
