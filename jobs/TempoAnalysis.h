#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

/** The analyses of the "tempo" lane over a local audio file named by the request's
    "filePath". Worker thread; each returns its result or an error reply and never throws. */
namespace quillmoor::jobs::tempo
{
using StopTest = std::function<bool()>;

/** {"segments": [{"root", "quality"}, {"root", "quality"}], "durationSec"}: the key of
    each half of the file. */
juce::var analyzeKey (const juce::var& params, juce::AudioFormatManager& formats, const StopTest& shouldStop);

/** {"beatTimesSec": [...], "durationSec"}: the beat times, to the microsecond. */
juce::var analyzeBeats (const juce::var& params, juce::AudioFormatManager& formats, const StopTest& shouldStop);
} // namespace quillmoor::jobs::tempo
