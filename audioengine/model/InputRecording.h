#pragma once

#include "audioengine/model/Clip.h"
#include "audioengine/model/Time.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace audioengine
{
/** A non-owning view of a block of input audio: `numChannels` channel pointers, each read
    from `frameOffset` for `numFrames` frames. Valid only for the call it is passed to. */
struct ChannelBufferView
{
    const float* const* channels = nullptr;
    int frameOffset = 0, numChannels = 0, numFrames = 0;

    const float* getReadPointer (int channel) const noexcept { return channels[channel] + frameOffset; }
};

/** Something that listens to a live input: the recorders, the live peak meters, tests.
    Attached with InputDeviceInstance::addConsumer. */
class InputConsumer
{
public:
    virtual ~InputConsumer() = default;

    /** Audio thread, for an audio input: every captured block while the transport rolls,
        from the first rolling block (a count-in pre-roll included) until it stops. Must not
        allocate, lock or wait. */
    virtual void acceptInputBuffer (const ChannelBufferView&) noexcept {}

    /** The MIDI thread that delivered the message, for a MIDI input. Must not allocate,
        lock or wait. */
    virtual void handleIncomingMidiMessage (const juce::MidiMessage&) noexcept {}

    /** Message thread: the recording this consumer belongs to is being thrown away. */
    virtual void discardRecordings() {}
};

/** What a recording starts with (message thread). Positions are on the unlooped timeline,
    in seconds. */
struct RecordingParameters
{
    /** Where the take starts: input for earlier times is not kept. */
    TimePosition punchIn;
    /** The transport's loop when looping is on (empty otherwise). */
    TimeRange loopRange;
    bool isLooping = false;
};

/** How a recording ends (message thread). */
struct StopRecordingParameters
{
    /** The range the recording covered: record start to the stop, unlooped. */
    TimeRange markedRange;
    bool isLooping = false;
    /** The unlooped time at which the recording ended. */
    TimePosition unloopedTimeToEndRecording;
    /** True: delete what was recorded and add nothing. */
    bool discardRecordings = false;
};

/** What a stopped recording added to the Edit. */
using RecordedClips = juce::Array<Clip::Ptr>;
} // namespace audioengine
