#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>
#include <vector>

/** Local audio files for the tempo lane's jobs: the keyframed time-warp render, and the
    source checks, the reader, the mono load and the error replies those jobs share. Plain functions on the calling worker
    thread; they touch no model state and never throw. */
namespace quillmoor::timewarp
{
/** True when the caller's work should stop; may be empty (never stop). */
using CancelCheck = std::function<bool()>;

/** A moment of the source (seconds into the file) and where it lands in the output. */
struct Keyframe
{
    double sourceSec = 0.0;
    double targetSec = 0.0;
};

/** The most keyframes one render takes. */
inline constexpr int maxKeyframes = 100000;

/** Re-times the request's "filePath" by its "keyframes" into a new 24-bit WAV at
    "outputFilePath" exactly "outputDurationSec" long, optionally shifting the pitch
    ("pitchSemitones", within an octave), through an offline Rubber Band stretcher with
    the keyframes as its map. The output is written beside its target under a hidden name
    and appears in one step that never replaces a file. {"durationSec", "contentType",
    "filePath"} or an error reply; nothing is left behind on failure. */
juce::var renderTimeWarp (const juce::var& request, juce::AudioFormatManager& formats, const CancelCheck& shouldCancel);

/** {"error": {"code": code, "message": message}}. */
juce::var makeError (const juce::String& code, const juce::String& message);

/** INVALID_STATE "Cancelled". */
juce::var cancelled();

/** True when `reply` is an object whose "error" member is an object. */
bool isError (const juce::var& reply);

/** The file named by the request's "filePath" ("/" or "~" first, an existing regular
    file): a void value with `file` set, else an error reply. */
juce::var resolveSource (const juce::var& request, juce::File& file);

/** A reader of `file` owned by the caller, or none with `error` set (no decoder, or a
    reader without rate, frames or channels). */
std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& formats, const juce::File& file, juce::var& error);

/** The request's "filePath" as one channel, the average of all of them, at most an hour
    long, read in blocks with the cancel check before each. Empty with `error` set on any
    failure; `sampleRate` is the file's rate. */
std::vector<float> readMono (const juce::var& request, juce::AudioFormatManager& formats, const CancelCheck& shouldCancel,
                             double& sampleRate, juce::var& error);
} // namespace quillmoor::timewarp
