/*
 * Turns a stream of stereo frames into the running sums and per-transform histories that the
 * report reads later. Each pushed frame updates the sample statistics and enters a ring; whenever
 * a half ring of new frames has arrived, the ring is windowed, transformed and added to the sums.
 * Closing pads a short stream with silence and transforms whatever the regular steps left over.
 * The histories are flat arrays that grow by one row per transform, so row f of each describes the
 * same moment.
 */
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
      reorderedWindow (transformSize),
      leftRing (transformSize),
      rightRing (transformSize),
      ringPlace (transformSize),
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
        // Dividing by transformSize, not by one less, gives the periodic Hann window, whose
        // squares add up to 3/8 of the size: 3072.
        window[static_cast<size_t> (j)] = 0.5 - 0.5 * std::cos (2.0 * M_PI * j / transformSize);
        windowPower += window[static_cast<size_t> (j)] * window[static_cast<size_t> (j)];
    }

    for (size_t t = 0; t < transformSize; ++t)
    {
        reorderedWindow[t] = window[fft.reorderedIndex (t)];
        ringPlace[t] = static_cast<std::uint16_t> (fft.reorderedIndex (t));
    }

    // NaN equals nothing, so the first sample of a channel can't count as a repeat.
    previousSamples[0] = previousSamples[1] = std::numeric_limits<double>::quiet_NaN();

    // processFrame walks these ranges with one iterator, so the order here must match the order in
    // which it fills the histories.
    for (const auto& band : kBands)
        frameBandRanges.push_back (binRangeOf (band.lowHz, band.highHz, binWidth));
    for (int i = 0; i < thirdOctaveCount; ++i)
        frameBandRanges.push_back (binRangeOf (thirdOctaveLow (i), thirdOctaveHigh (i), binWidth));
    for (int i = 0; i < semitoneCount; ++i)
        frameBandRanges.push_back (binRangeOf (semitoneLow (i), semitoneHigh (i), binWidth));

    // An upper bound on the transforms. For 20000 frames it reserves 7 rows, while three regular
    // transforms and a closing one are made.
    const auto transforms = static_cast<size_t> (length / hopSize + 3);
    framePowerHistory.reserve (transforms);
    bandHistory.reserve (transforms * kBands.size());
    thirdOctaveHistory.reserve (transforms * thirdOctaveCount);
    semitoneHistory.reserve (transforms * semitoneCount);
    // Rounded up so that a partial last block has a place: 1000 frames in blocks of 441 need 3.
    envelope.assign (static_cast<size_t> (std::max<std::int64_t> (1, (length + envelopeBlock - 1) / envelopeBlock)), 0.0);
}

void SpectrumAccumulator::pushFrame (double left, double right) noexcept
{
    const auto n = framesPushed;
    // Frames past the announced length are dropped, which also keeps envelopeIndex inside the
    // envelope.
    if (n >= length)
        return;

    const auto e = left * left + right * right;
    energy += e;
    envelope[envelopeIndex] += e;
    if (++envelopeFill == envelopeBlock)
        envelopeFill = 0, ++envelopeIndex;
    samplePeak = std::max (samplePeak, std::max (std::abs (left), std::abs (right)));

    const double samples[2] { left, right };
    for (int c = 0; c < 2; ++c)
    {
        const auto x = samples[c];
        const auto magnitude = std::abs (x);
        clippedSamples += magnitude >= 1.0 ? 1 : 0;
        channelSums[c] += x;

        // A run of equal loud samples; counted once, when it reaches three. Without
        // branches: on real audio the comparison is unpredictable.
        const bool repeats = (magnitude >= 0.25) & (x == previousSamples[c]);
        // Five equal samples of 0.5 give the lengths 1, 2, 3, 4, 4 and so one flat top; the cap
        // stops the counter from growing through a long run.
        runLengths[c] = repeats ? std::min (runLengths[c] + 1, 4) : 1;
        flatTopRuns += runLengths[c] == 3 ? 1 : 0;
        previousSamples[c] = x;
    }

    const auto place = ringPlace[static_cast<size_t> (ringPosition)];
    leftRing[place] = left;
    rightRing[place] = right;
    ringPosition = (ringPosition + 1) & (transformSize - 1);
    framesPushed = n + 1;

    // The first transform comes after frame 8192, the next after 12288, each overlapping the one
    // before by half.
    if (n >= transformSize - 1 && (n + 1) % hopSize == 0)
    {
        processFrame (transformSize);
        framesAtLastTransform = framesPushed;
    }
}

// validFrames is below transformSize only for a track shorter than one transform; its frames then
// sit at the end of the input, behind zeros.
void SpectrumAccumulator::processFrame (int validFrames) noexcept
{
    double weightPower = 0.0;
    const auto silentPositions = transformSize - validFrames;

    // The transform reads its input in bit-reversed order, and the ring holds each frame at
    // the bit reversal of its slot. The oldest frame sits at the ring's position p, and
    // input j is slot (p + j) mod N. Transforms come every half ring, so p is 0 or N/2 but
    // for the closing one: for p = 0 the ring is in the transform's order already, and for
    // p = N/2 (the top bit of the slot flipped) neighbouring pairs trade places.
    const double* __restrict w = reorderedWindow.data();
    const double* __restrict left = leftRing.data();
    const double* __restrict right = rightRing.data();
    double* __restrict outRe = re.data();
    double* __restrict outIm = im.data();

    if (silentPositions == 0 && (ringPosition == 0 || ringPosition == transformSize / 2))
    {
        const size_t flip = ringPosition == 0 ? 0 : 1;
        for (size_t t = 0; t < transformSize; ++t)
        {
            outRe[t] = w[t] * left[t ^ flip];
            outIm[t] = w[t] * right[t ^ flip];
        }
    }
    else
    {
        for (size_t t = 0; t < transformSize; ++t)
        {
            // The closing frame can start at any slot. With 5000 valid frames, inputs 0 to 3191
            // are silent and input 3192 reads slot (5000 + 3192) mod 8192 = 0, the first frame
            // pushed.
            const auto j = static_cast<int> (fft.reorderedIndex (t));
            const auto place = ringPlace[static_cast<size_t> ((ringPosition + j) & (transformSize - 1))];
            const auto silent = j < silentPositions;
            outRe[t] = silent ? 0.0 : w[t] * left[place];
            outIm[t] = silent ? 0.0 : w[t] * right[place];
        }
    }

    // Only the part of the window that covers real frames counts, so the zeros in front of a short
    // track don't lower its measured power.
    if (silentPositions == 0)
        weightPower = windowPower;
    else
        for (int j = silentPositions; j < transformSize; ++j)
            weightPower += window[static_cast<size_t> (j)] * window[static_cast<size_t> (j)];

    fft.performOnReordered (re.data(), im.data());

    double framePower = 0.0;
    // Summed here, added to the members once: they would be stored on every bin otherwise.
    double stereo[3] {}, lowEnd[5] {};
    // By Parseval's theorem this scale makes the bin powers add up to the window-weighted mean
    // square of the samples.
    const auto scaleBase = weightPower > 0.0 ? 1.0 / (weightPower * transformSize) : 0.0;

    for (int k = 0; k < binCount; ++k)
    {
        // Both channels went through one complex transform: separate them by symmetry.
        const auto mirror = static_cast<size_t> ((transformSize - k) % transformSize);
        const auto zr = re[static_cast<size_t> (k)], zi = im[static_cast<size_t> (k)];
        const auto mr = re[mirror], mi = -im[mirror]; // conj Z[N - k]
        // The left channel went in as the real part and the right as the imaginary part; the half
        // sum with the mirrored conjugate gives the left spectrum, the half difference the right
        // one.
        const auto lr = 0.5 * (zr + mr), li = 0.5 * (zi + mi);
        const auto dr = zr - mr, di = zi - mi;
        const auto rr = 0.5 * di, ri = -0.5 * dr; // (Z - conj Z[N - k]) / 2i

        // Bins between the first and the last also stand for their mirror image, so they count
        // twice.
        const auto s = (k == 0 || k == binCount - 1) ? scaleBase : 2.0 * scaleBase;
        const auto leftPower = lr * lr + li * li, rightPower = rr * rr + ri * ri;
        const auto p = (leftPower + rightPower) * s / 2.0;
        frameSpectrum[static_cast<size_t> (k)] = p;
        spectrumSum[static_cast<size_t> (k)] += p;
        framePower += p;

        if (k >= firstStereoBin)
        {
            const auto cross = s * (lr * rr + li * ri); // Re (L conj R)
            stereo[0] += cross;
            stereo[1] += s * leftPower;
            stereo[2] += s * rightPower;

            if (k < firstLowEndEnd)
            {
                lowEnd[0] += cross;
                lowEnd[1] += s * leftPower;
                lowEnd[2] += s * rightPower;
                // Sum and difference are left without a factor of one half, which cancels when the
                // report divides one by the other.
                lowEnd[3] += s * ((lr + rr) * (lr + rr) + (li + ri) * (li + ri));
                lowEnd[4] += s * ((lr - rr) * (lr - rr) + (li - ri) * (li - ri));
            }
        }
    }

    for (int i = 0; i < 3; ++i)
        stereoSums[i] += stereo[i];
    for (int i = 0; i < 5; ++i)
        lowEndSums[i] += lowEnd[i];

    ++frameCount;
    framePowerHistory.push_back (framePower);

    auto range = frameBandRanges.begin();
    for (size_t b = 0; b < kBands.size(); ++b)
        bandHistory.push_back (bandPower (frameSpectrum.data(), *range++));
    for (int i = 0; i < thirdOctaveCount; ++i)
        thirdOctaveHistory.push_back (bandPower (frameSpectrum.data(), *range++));
    for (int i = 0; i < semitoneCount; ++i)
        semitoneHistory.push_back (bandPower (frameSpectrum.data(), *range++));
}

// Must run once: framesAtLastTransform isn't moved by the closing transform, so another call could
// add that frame again.
void SpectrumAccumulator::close() noexcept
{
    while (framesPushed < length)
        pushFrame (0.0, 0.0);

    // A track too short for a regular transform gets one from its own frames. Otherwise any frames
    // since the last transform are covered by a full one ending at the last frame: for 10000
    // frames, it spans 1808 to 9999. An empty track gets none.
    if (length > 0 && frameCount == 0)
        processFrame (static_cast<int> (length));
    else if (frameCount > 0 && framesAtLastTransform < length)
        processFrame (transformSize);
}
} // namespace quillmoor::spectrum
