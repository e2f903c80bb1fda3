#pragma once

#include "regions/RegionJobs.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <memory>

/** The worker halves of phase invert and time stretch: the region's source window read
    in blocks and written, flipped or through Rubber Band, into a new WAV file. Nothing
    here touches the model; the functions run on any thread and never throw. */
namespace quillmoor::regionprocess
{
/** True when the work should stop (may be empty). */
using CancelTest = std::function<bool()>;

/** Called with the fraction done, 0 to 1 (may be empty). */
using Progress = std::function<void (double)>;

/** Frames read, stretched and written at a time. */
inline constexpr int blockFrames = 16384;

/** The source window of a snapshot, opened for reading block by block: from
    floor(sourceOffset × rate), clamped to the file, for ceil(clipLength × rate) frames
    (at least 1), never past the end of the file. Every channel of the file. */
class SourceSlice
{
public:
    /** False when the file has no reader, no rate or no frames. */
    bool open (const RegionAudioSnapshot&, juce::AudioFormatManager&);

    /** Reads `frames` frames from `position` (frames into the window) into `block`, which
        has at least channelCount() channels. */
    bool read (juce::AudioBuffer<float>& block, std::int64_t position, int frames);

    void close() { reader.reset(); }

    double sampleRate() const noexcept { return rate; }
    int channelCount() const noexcept { return channels; }
    std::int64_t length() const noexcept { return frameCount; }
    bool isFloatingPoint() const noexcept { return floatingPoint; }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    double rate = 0.0;
    int channels = 0;
    std::int64_t firstFrame = 0, frameCount = 0;
    bool floatingPoint = false;
};

/** Where processed frames go, in order. False when a write failed. */
using FrameSink = std::function<bool (const float* const* channels, int frames)>;

/** How a stretch of a whole slice ended. */
enum class StretchResult
{
    done,
    cancelled,
    readFailed,
    writeFailed
};

/** Factor and pitch within 0.0001 of no change: the slice is copied as it is. */
bool changesNothing (double factor, double pitchSemitones);

/** The frames a stretch of `inputFrames` by `factor` gives: rounded to the nearest (ties to
    even), at least 1. */
std::int64_t stretchedLength (std::int64_t inputFrames, double factor);

/** Stretches the whole slice by `factor` and shifts it by `pitchSemitones` through an
    offline Rubber Band stretcher (study pass, then process pass, both reading the slice
    in blocks), handing exactly stretchedLength() frames to `sink`: what the stretcher
    delivers beyond is dropped, what it fails to deliver is silence. Factor and pitch
    within 0.0001 of no change copy the slice. Progress runs 0 to 0.15 while studying and
    on to 1 while processing. */
StretchResult processTimeAndPitch (SourceSlice&, double factor, double pitchSemitones, TimeStretchQuality, const CancelTest&,
                                   const Progress&, const FrameSink& sink);

/** The whole job: reads the source window, writes the flipped or stretched audio through
    the output's ".partial" sibling and moves it into place, then writes the new clip's
    peaks. A failure or cancellation leaves none of the job's files. Reports 0.1 before
    stretching (stretch), 0.9 before writing, 0.97 and 1. */
RegionProcessOutcome runRegionProcess (const RegionProcessRequest&, const CancelTest&, const Progress&);

/** Tests only: called before every block the jobs read, so that a test can hold a job at
    a block. Empty by default. Set while no job runs. */
void setBlockHookForTests (std::function<void()> hook);
void blockHook();
} // namespace quillmoor::regionprocess
