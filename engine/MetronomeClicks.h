#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quillmoor::clicks
{
/** The click sound: 1809 samples at 44100 Hz, one channel. */
constexpr int numSamples = 1809;
constexpr double sampleRate = 44100.0;

/** Sample `index` of a click at `frequencyHz`: a sine under a 1 ms linear rise to 0.5 and
    a 30 ms exponential fall to 0.001, silent from 31 ms on. */
float sampleAt (int index, double frequencyHz);

/** Writes the click as a 16-bit mono WAV `fileName` in `folder` and returns the file, or an
    empty file on failure. The sound goes to "<fileName>.part" first and is read back before
    it replaces the target, so a failure leaves any earlier file in place. */
juce::File writeMetronomeClickWav (const juce::File& folder, const juce::String& fileName, double frequencyHz);
} // namespace quillmoor::clicks
