#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

namespace audioengine
{
class Edit;
namespace graph { class GraphThreadPool; }

/** What a graph is built for. */
struct GraphBuildOptions
{
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool forRendering = false;
};

/** A complete playback graph of an Edit, built on the message thread and run on the audio
    or a render thread. The audio side's own graph types derive from this; the transport
    hands it to the device and takes it back. */
class PlaybackGraph
{
public:
    virtual ~PlaybackGraph() = default;

    /** The total latency the graph compensates, in samples. */
    virtual int getLatencySamples() const { return 0; }

    /** Message thread: true when a plug-in of the graph now reports another latency than it
        did when the graph was built (the delay compensation is out of date). */
    virtual bool hasPluginLatencyChanged() const { return false; }

    /** The rate the graph was built for (0 when it does not process audio). */
    virtual double getSampleRate() const noexcept { return 0.0; }

    /** The largest block process() takes. */
    virtual int getBlockSize() const noexcept { return 0; }

    /** One block of processing. */
    struct ProcessContext
    {
        juce::int64 playerStart = 0;   // timeline sample the clip and MIDI players read
        int numSamples = 0;            // at most getBlockSize()
        bool isPlaying = true;
        bool isRendering = false;

        /** Live playback: the transport loop the players follow, in player samples (they jump
            from loopEnd back to loopStart); none when loopEnd <= loopStart. */
        juce::int64 loopStart = 0, loopEnd = 0;

        /** Workers that may take part in the block (null: the calling thread alone). The
            output is the same either way. */
        graph::GraphThreadPool* threadPool = nullptr;

        /** With a loop: the players' position counted without wrapping (the run's start plus
            what it played), so a stage that hears the players late can tell which side of a
            seam its audio was read on. */
        juce::int64 unloopedPlayerStart = 0;

        /** The timeline sample the players read `behind` samples before this block's start:
            through the loop when one is set, so the audio a latent plug-in still holds from
            the end of a pass is placed at the end of the pass, not before the loop start. */
        juce::int64 timelineBehindPlayers (juce::int64 behind) const noexcept
        {
            if (loopEnd <= loopStart)
                return playerStart - behind;

            const auto unlooped = unloopedPlayerStart - behind;
            return unlooped >= loopEnd ? loopStart + (unlooped - loopEnd) % (loopEnd - loopStart) : unlooped;
        }
    };

    /** Audio thread, once, when this graph replaces `previous` on a device and before
        `previous` is let go: takes over what must not be lost at the switch (the notes the
        previous graph's MIDI players hold, so none of them hangs). */
    virtual void takeOverFrom (PlaybackGraph& previous) noexcept { juce::ignoreUnused (previous); }

    /** Audio thread, while a seek made during playback waits: true when what the graph reads
        ahead is ready to play from the context's `playerStart` (through its loop), so every clip
        can start there on the same sample. A graph that reads nothing ahead is always ready. */
    virtual bool isReadyToPlayFrom (const ProcessContext& context) noexcept { juce::ignoreUnused (context); return true; }

    /** Audio or render thread: renders one block into output channels 0..1, samples
        [outputStart, outputStart + numSamples). A graph that does not process audio writes
        silence. Never allocates, locks, logs or touches files. */
    virtual void process (const ProcessContext& context, juce::AudioBuffer<float>& output, int outputStart = 0) noexcept
    {
        output.clear (outputStart, juce::jlimit (0, output.getNumSamples() - outputStart, context.numSamples));
    }
};

/** Builds playback graphs. The transport calls it on the message thread whenever a
    (re)build is due; an implementation returns the finished graph or null to keep
    the current one. One builder serves live playback and offline renders. */
class GraphBuilder
{
public:
    virtual ~GraphBuilder() = default;
    virtual std::unique_ptr<PlaybackGraph> buildGraph (Edit&, const GraphBuildOptions&) = 0;

    /** Message thread, as the transport starts: waits (for a bounded time) until what the
        graph reads ahead from the play position is ready. A graph built while the transport
        stands is handed over without that wait, so it comes here. */
    virtual void waitUntilReadyToPlay (Edit&, PlaybackGraph&) {}
};
} // namespace audioengine
