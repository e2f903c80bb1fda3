#pragma once

#include "audioengine/dsp/Fades.h"
#include "audioengine/graph/GraphDescription.h"
#include "audioengine/model/MidiMessageArray.h"

#include <array>
#include <bitset>

namespace audioengine::graph
{
/** Plays one wave clip into a track buffer: gain, fades on the clip timeline, offset, a loop
    of the source window, a mono file on both channels. Everything is converted to whole
    samples when the graph is built. */
class WaveClipPlayer
{
public:
    WaveClipPlayer (const WaveClipDescription&, double sampleRate, int maxBlockSize, int numChannels);

    /** Adds timeline samples [timelineStart, timelineStart + num) into `dest` from sample 0. */
    void addTo (juce::AudioBuffer<float>& dest, juce::int64 timelineStart, int num) noexcept;

private:
    std::shared_ptr<const AudioFileSource> source;
    juce::int64 start = 0, end = 0, offset = 0, loopStart = 0, loopLength = 0;
    bool looping = false;
    float gain = 1.0f;
    dsp::ClipFades fades;
    juce::AudioBuffer<float> scratch;

    void readSource (int destOffset, juce::int64 clipSample, int num) noexcept;
};

/** Plays a clip's MIDI events (already on the timeline) into a block's message array, with
    times in seconds from the block start. Keeps a cursor and the notes it holds; a jump in time
    (a seek, a loop wrap of the transport) re-seeks it and first ends every held note, so no note
    is left hanging. */
class MidiPlayer
{
public:
    MidiPlayer (const std::vector<MidiEventDescription>&, double sampleRate);

    void addTo (MidiMessageArray& dest, juce::int64 timelineStart, int num) noexcept;

    /** The transport stopped: note-offs for the held notes at the block start; the next
        addTo() counts as a jump. */
    void stop (MidiMessageArray& dest) noexcept;

private:
    struct Event
    {
        juce::int64 sample;
        juce::MidiMessage message;
    };

    std::vector<Event> events;
    double sampleRate;
    size_t cursor = 0;
    juce::int64 expectedStart = -1;
    std::array<std::bitset<128>, 16> heldNotes {};

    void releaseHeldNotes (MidiMessageArray& dest) noexcept;
    void track (const juce::MidiMessage&) noexcept;
};
} // namespace audioengine::graph
