#include "render/spectrum/SpectrumAccumulator.h"

#include <cmath>
#include <limits>

namespace quillmoor::spectrum
{
SpectrumAccumulator::SpectrumAccumulator (double rate, std::int64_t frames)
    : sampleRate (rate),
      length (std::max<std::int64_t> (0, frames)),
      binWidth (rate / transformSize),
      window (transformSize),
      leftRing (transformSize),
      rightRing (transformSize),
      re (transformSize),
      im (transformSize),
      frameSpectrum (binCount),
      spectrumSum (binCount),
      envelopeBlock (std::max (1, static_cast<int> (std::lround (rate / 100.0)))),
      firstStereoBin (firstBinFrom (20.0, rate / transformSize)),
      firstLowEndEnd (firstBinFrom (120.0, rate / transformSize))
{
    for (int j = 0; j < transformSize; ++j)
    {
        window[static_cast<size_t> (j)] = 0.5 - 0.5 * std::cos (2.0 * M_PI * j / transformSize);
        windowPower += window[static_cast<size_t> (j)] * window[static_cast<size_t> (j)];
    }

    previousSamples[0] = previousSamples[1] = std::numeric_limits<double>::quiet_NaN();

    const auto transforms = static_cast<size_t> (length / hopSize + 3);
    framePowerHistory.reserve (transforms);
    bandHistory.reserve (transforms * kBands.size());
    thirdOctaveHistory.reserve (transforms * thirdOctaveCount);
    semitoneHistory.reserve (transforms * semitoneCount);
    envelope.assign (static_cast<size_t> (std::max<std::int64_t> (1, (length + envelopeBlock - 1) / envelopeBlock)), 0.0);
}

void SpectrumAccumulator::pushFrame (double left, double right) noexcept
{
    const auto n = framesPushed;
    if (n >= length)
        return;

    const auto e = left * left + right * right;
    energy += e;
    envelope[static_cast<size_t> (n / envelopeBlock)] += e;
    samplePeak = std::max ({ samplePeak, std::abs (left), std::abs (right) });

    const double samples[2] { left, right };
    for (int c = 0; c < 2; ++c)
    {
        const auto x = samples[c];
        clippedSamples += std::abs (x) >= 1.0 ? 1 : 0;
        channelSums[c] += x;

        if (std::abs (x) >= 0.25 && x == previousSamples[c])
        {
            if (++runLengths[c] == 3)
                ++flatTopRuns;
        }
        else
        {
            runLengths[c] = 1;
        }

        previousSamples[c] = x;
    }

    leftRing[static_cast<size_t> (ringPosition)] = left;
    rightRing[static_cast<size_t> (ringPosition)] = right;
    ringPosition = (ringPosition + 1) % transformSize;
    framesPushed = n + 1;

    if (n >= transformSize - 1 && (n + 1) % hopSize == 0)
    {
        processFrame (transformSize);
        framesAtLastTransform = framesPushed;
    }
}

void SpectrumAccumulator::processFrame (int validFrames) noexcept
{
    double weightPower = 0.0;
    const auto silentPositions = transformSize - validFrames;

    for (int j = 0; j < transformSize; ++j)
    {
        const auto slot = static_cast<size_t> ((ringPosition + j) % transformSize);
        const auto w = window[static_cast<size_t> (j)];

        if (j < silentPositions)
        {
            re[static_cast<size_t> (j)] = im[static_cast<size_t> (j)] = 0.0;
        }
        else
        {
            re[static_cast<size_t> (j)] = w * leftRing[slot];
            im[static_cast<size_t> (j)] = w * rightRing[slot];
            weightPower += w * w;
        }
    }

    fft.perform (re.data(), im.data());

    double framePower = 0.0;
    const auto scaleBase = weightPower > 0.0 ? 1.0 / (weightPower * transformSize) : 0.0;

    for (int k = 0; k < binCount; ++k)
    {
        // Both channels went through one complex transform: separate them by symmetry.
        const auto mirror = static_cast<size_t> ((transformSize - k) % transformSize);
        const auto zr = re[static_cast<size_t> (k)], zi = im[static_cast<size_t> (k)];
        const auto mr = re[mirror], mi = -im[mirror]; // conj Z[N - k]
        const auto lr = 0.5 * (zr + mr), li = 0.5 * (zi + mi);
        const auto dr = zr - mr, di = zi - mi;
        const auto rr = 0.5 * di, ri = -0.5 * dr; // (Z - conj Z[N - k]) / 2i

        const auto s = (k == 0 || k == binCount - 1) ? scaleBase : 2.0 * scaleBase;
        const auto leftPower = lr * lr + li * li, rightPower = rr * rr + ri * ri;
        const auto p = (leftPower + rightPower) * s / 2.0;
        frameSpectrum[static_cast<size_t> (k)] = p;
        spectrumSum[static_cast<size_t> (k)] += p;
        framePower += p;

        if (k >= firstStereoBin)
        {
            const auto cross = s * (lr * rr + li * ri); // Re (L conj R)
            stereoSums[0] += cross;
            stereoSums[1] += s * leftPower;
            stereoSums[2] += s * rightPower;

            if (k < firstLowEndEnd)
            {
                lowEndSums[0] += cross;
                lowEndSums[1] += s * leftPower;
                lowEndSums[2] += s * rightPower;
                lowEndSums[3] += s * ((lr + rr) * (lr + rr) + (li + ri) * (li + ri));
                lowEndSums[4] += s * ((lr - rr) * (lr - rr) + (li - ri) * (li - ri));
            }
        }
    }

    ++frameCount;
    framePowerHistory.push_back (framePower);

    for (const auto& band : kBands)
        bandHistory.push_back (bandPower (frameSpectrum.data(), band.lowHz, band.highHz, binWidth));
    for (int i = 0; i < thirdOctaveCount; ++i)
        thirdOctaveHistory.push_back (bandPower (frameSpectrum.data(), thirdOctaveLow (i), thirdOctaveHigh (i), binWidth));
    for (int i = 0; i < semitoneCount; ++i)
        semitoneHistory.push_back (bandPower (frameSpectrum.data(), semitoneLow (i), semitoneHigh (i), binWidth));
}

void SpectrumAccumulator::close() noexcept
{
    while (framesPushed < length)
        pushFrame (0.0, 0.0);

    if (length > 0 && frameCount == 0)
        processFrame (static_cast<int> (length));
    else if (frameCount > 0 && framesAtLastTransform < length)
        processFrame (transformSize);
}
} // namespace quillmoor::spectrum
