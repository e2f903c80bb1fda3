#pragma once

#include "regions/RegionJobs.h"

#include <array>
#include <functional>
#include <vector>

#include <juce_dsp/juce_dsp.h>

/** "regions.analyzeAudio": the tempo and key of what a region plays, by the program's own
    signal processing (not the music analysis library). */
namespace quillmoor::regionanalysis
{
/** Key evidence from the first 30 s of a mono stream at its own rate: the magnitude
    spectrum of non-overlapping 16384-sample Hann frames from 20 Hz to 2 kHz folded into
    12 pitch classes, then the Krumhansl-Kessler key profile that correlates best. */
class KeyChromaAccumulator
{
public:
    explicit KeyChromaAccumulator (double sampleRate);

    void push (const float* samples, int count);

    struct Key
    {
        int root = 0; ///< pitch class, 0 = C
        bool minor = false;
    };

    /** The best of the 24 keys (on a tie the earlier: C major, C minor, C# major, …);
        C major when nothing was heard. */
    Key estimate() const;

    static Key estimateFrom (const std::array<float, 12>& chroma);

    /** "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B". */
    static const char* rootName (int pitchClass);

    const std::array<float, 12>& chroma() const noexcept { return pitchClasses; }

private:
    static constexpr int order = 14, size = 1 << order;

    juce::dsp::FFT fft { order };
    std::vector<float> window;
    float binWidth;
    std::vector<float> frame;
    std::array<float, 12> pitchClasses {};
    int filled = 0;

    void analyseFrame();
};

/** {"bpm"?, "keySignature"?} for "tempo", "key" or "both"; {} for any other type, read
    without a look at the file; void when the file cannot be read, the window is empty or
    `shouldCancel` turned true. A looping region is analysed over one pass of its loop.
    Any thread. */
juce::var analyzeAudioSource (const WaveformSourceSnapshot&, const juce::String& type, const std::function<bool()>& shouldCancel);
} // namespace quillmoor::regionanalysis
