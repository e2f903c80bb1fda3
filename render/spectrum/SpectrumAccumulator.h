#pragma once

#include "foundation/Fft.h"
#include "render/spectrum/SpectrumBands.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace quillmoor::spectrum
{
/** Collects, for one track of a spectrum measurement, everything its report and the
    masking between tracks need, while the offline render runs.

    Stereo frames are pushed in time order; every 4096 frames (once 8192 are in) the last
    8192 are Hann-windowed and transformed, and the frame's power spectrum, its named-band,
    third-octave and semitone powers and the stereo sums are kept. From the samples
    themselves it keeps energy, peak, clipping, flat tops, DC and a 10 ms energy envelope.
    Powers are mean squares relative to full scale (a sample value of 1).

    Everything is allocated in the constructor, with the histories reserved for the
    announced length, so pushing that many frames allocates nothing. One writer (the render
    thread) while the render runs; the readers (finish, masking) only after it ended. */
class SpectrumAccumulator
{
public:
    /** `length`: the frames to expect; a negative one counts as 0. */
    SpectrumAccumulator (double sampleRate, std::int64_t length);

    void pushFrame (double left, double right) noexcept;

    std::int64_t getFramesPushed() const noexcept { return framesPushed; }
    std::int64_t getLength() const noexcept { return length; }

    /** Closes the accumulation (silence up to the length, then the last frame) and returns
        the track's report. Call once. */
    juce::var finish (const juce::String& trackId);

    /** The peaks of an average spectrum over the active frames (part of finish). */
    juce::var findPeaks (const std::vector<double>& averageSpectrum, const std::vector<std::int64_t>& activeFrames) const;

    std::int64_t getFrameCount() const noexcept { return frameCount; }

    /** The 30 third-octave powers of transform frame `f`. */
    const double* thirdOctavesOfFrame (std::int64_t f) const noexcept { return thirdOctaveHistory.data() + f * thirdOctaveCount; }

private:
    void processFrame (int validFrames) noexcept;
    void close() noexcept;

    const double sampleRate;
    const std::int64_t length;
    const double binWidth;
    std::vector<double> window, reorderedWindow; // the Hann window, and the same in the transform's input order
    double windowPower = 0.0;
    std::vector<double> leftRing, rightRing;    // the last transformSize frames, each at ringPlace[its slot]
    std::vector<std::uint16_t> ringPlace;       // the bit reversal of each slot
    int ringPosition = 0;                       // the slot of the next frame (the oldest)
    std::int64_t framesPushed = 0, framesAtLastTransform = 0;
    Fft fft { transformSize };
    std::vector<double> re, im;
    std::vector<double> frameSpectrum, spectrumSum;
    std::int64_t frameCount = 0;
    std::vector<BinRange> frameBandRanges; // the named bands, third octaves and semitones, in that order
    std::vector<double> framePowerHistory, bandHistory, thirdOctaveHistory, semitoneHistory;
    double stereoSums[3] {};  // re(L conj R), |L|^2, |R|^2 from 20 Hz up
    double lowEndSums[5] {};  // the same and |L+R|^2, |L-R|^2 from 20 Hz to below 120 Hz
    double energy = 0.0, samplePeak = 0.0;
    double channelSums[2] {};
    std::int64_t clippedSamples = 0, flatTopRuns = 0;
    int runLengths[2] { 1, 1 };
    double previousSamples[2];
    int envelopeBlock;
    std::vector<double> envelope;
    size_t envelopeIndex = 0;  // the envelope block the next frame adds to
    int envelopeFill = 0;      // frames already in it
    int firstStereoBin, firstLowEndEnd;

    JUCE_DECLARE_NON_COPYABLE (SpectrumAccumulator)
};

/** How much two tracks of one measurement occupy the same third-octave bands at the same
    time: {"trackIdA", "trackIdB", "overlapScore", "quieterCoveredPct", "bands"}. Both
    accumulators must be finished. */
juce::var masking (const SpectrumAccumulator& a, const juce::String& trackIdA, const SpectrumAccumulator& b, const juce::String& trackIdB);
} // namespace quillmoor::spectrum
