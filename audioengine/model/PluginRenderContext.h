#pragma once

#include "audioengine/model/MidiMessageArray.h"
#include "audioengine/model/Time.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace audioengine
{
/** What a plug-in is prepared with, on the message thread. */
struct PluginInitialisationInfo
{
    TimePosition startTime;
    double sampleRate = 44100.0;
    int blockSizeSamples = 512;
};

/** One block of processing handed to Plugin::applyToBuffer. */
struct PluginRenderContext
{
    /** May be null (a MIDI-only path). */
    juce::AudioBuffer<float>* destBuffer = nullptr;
    juce::AudioChannelSet destBufferChannels;
    int bufferStartSample = 0;
    int bufferNumSamples = 0;

    /** Timestamps in seconds from the block start; may be null. */
    MidiMessageArray* bufferForMidiMessages = nullptr;
    double midiBufferOffset = 0.0;

    /** The block's stretch of the timeline while playing or rendering, the playhead
        (an empty range) while stopped. */
    TimeRange editTime;
    bool isPlaying = false;
    bool isRendering = false;
};
} // namespace audioengine
