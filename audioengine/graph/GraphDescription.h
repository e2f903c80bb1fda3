#pragma once

#include "audioengine/graph/AudioFileSource.h"
#include "audioengine/graph/LiveInputTap.h"
#include "audioengine/model/Plugin.h"
#include "audioengine/model/Track.h"

#include <memory>
#include <vector>

namespace audioengine::graph
{
class ClipStream;

/** What the graph builder reads out of an Edit on the message thread: plain copies of every
    value the audio side needs, plus references to the plug-ins. The compiled graph is made
    from this and never looks at the Edit again. */

/** A wave clip, in timeline seconds. */
struct WaveClipDescription
{
    std::shared_ptr<const AudioFileSource> source;  // null: the clip plays silence
    std::shared_ptr<ClipStream> stream;             // live graphs: the reader's read-ahead
    double startSeconds = 0.0, lengthSeconds = 0.0;
    double offsetSeconds = 0.0;                      // into the source, or into the loop
    bool looping = false;
    double loopStartSeconds = 0.0, loopLengthSeconds = 0.0;  // window of the source
    float gainDb = 0.0f;
    double fadeInSeconds = 0.0, fadeOutSeconds = 0.0;        // effective lengths
};

/** One MIDI message at a timeline time. The builder unrolls loops, clips the sequence to the
    clip and adds the note-offs of notes still sounding at the clip end. */
struct MidiEventDescription
{
    double timeSeconds = 0.0;
    juce::MidiMessage message;
};

/** One step of a track's (or the master's) chain, in list order. */
struct StageDescription
{
    enum class Kind { plugin, auxSend, auxReturn };

    Kind kind = Kind::plugin;
    Plugin::Ptr plugin;
    int busNumber = 0;

    /** Side-chain: the index of the key source track in GraphDescription::tracks (-1: none)
        and the wires from the 0..3 source space into the plug-in's inputs. */
    int keySourceTrack = -1;
    std::vector<PluginWire> wires;
    bool takesKeyInput = false;

    /** For sends: the plug-ins of the source track the stage reads (may be null). */
    Plugin::Ptr sourceVolume;                  // the track's volume plug-in (follows-fader)
    AutomatableParameter::Ptr trackMuteParam;  // the first "trackMute" parameter of the track
};

struct TrackDescription
{
    EditItemID id;
    juce::String name;

    /** The model track whose audibility flag (mute, solo and isolate, worked out by the Edit on
        the message thread) the graph reads every block; null means always audible. */
    juce::ReferenceCountedObjectPtr<Track> track;

    std::vector<WaveClipDescription> clips;
    std::vector<MidiEventDescription> midi;
    /** Every channel and controller the track's MIDI has carried since the track was made
        (the events above included): reset when its MIDI starts playing. */
    MidiControllerSet midiControllers;
    std::vector<StageDescription> stages;

    static constexpr int toMaster = -1;
    static constexpr int toNothing = -2;
    /** Index of the destination track, or toMaster / toNothing. */
    int destination = toMaster;

    /** Live audio inputs the track hears (live graphs only): added at its input, before its
        plug-ins, like a feeding track. */
    std::vector<std::shared_ptr<const LiveInputTap>> liveInputs;
    /** Live graphs: where the track's output goes as its track input (null: nowhere). */
    std::shared_ptr<LiveInputTap> outputTap;
    /** Tracks (by index) whose output this track hears through their track inputs (live
        graphs only): taken where a side-chain key is taken, added at this track's input. */
    std::vector<int> monitoredTracks;
    /** An input monitored alone: the track's own clips are silent. */
    bool clipsSilencedByInput = false;

    /** Feeding tracks (by index) whose direct contribution is processed but silenced. */
    std::vector<int> silencedInputs;

    /** Processed (meters, sends, key inputs) but its output never reaches the mix. */
    bool silent = false;

    /** A mono track carries one channel until its volume plug-in pans it to stereo (or until
        the end of its chain, where the channel is copied to both sides). */
    bool mono = false;
};

struct GraphDescription
{
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool forRendering = false;

    std::vector<TrackDescription> tracks;

    /** The master chain: master plug-ins (when used) and the master volume, in order. */
    std::vector<StageDescription> masterStages;

    /** Low-latency monitoring: tracks that hear a live input are not delayed to line up
        with slower paths where paths meet. */
    bool lowLatencyMonitoring = false;

    /** Whether parameters follow their automation curves while this graph runs. */
    bool followAutomation = true;
};
} // namespace audioengine::graph
