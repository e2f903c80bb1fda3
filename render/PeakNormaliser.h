#pragma once

#include <juce_core/juce_core.h>

/** Peak normalisation of a rendered file. Any thread but the audio thread. */
namespace quillmoor::normaliser
{
/** The peak a normalised file reaches: -0.1 dBFS. */
constexpr double targetPeak = 0.98855311;

/** Scales every sample of `file` by targetPeak / its peak (louder files are turned down
    the same way), in two streaming passes, so that memory does not grow with the file:
    the first finds the peak, the second writes the scaled samples into a hidden sibling
    that then replaces the file. The format stays: the file's rate, its channel count
    (mono stays mono) and its bit depth (16 and 24-bit integer, 32-bit float; less than 16
    becomes 16). A silent file is left untouched. False when the file cannot be read or
    the result cannot be written; the file is then unchanged. */
bool normaliseToPeak (const juce::File& file);
} // namespace quillmoor::normaliser
