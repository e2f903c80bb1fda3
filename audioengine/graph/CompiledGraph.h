#pragma once

#include "audioengine/graph/ClipPlayers.h"
#include "audioengine/graph/DelayLine.h"
#include "audioengine/graph/GraphDescription.h"
#include "audioengine/graph/GraphSchedule.h"
#include "audioengine/dsp/GainLaws.h"
#include "audioengine/model/GraphBuilder.h"

#include <memory>
#include <vector>

namespace audioengine
{
class AuxSendPlugin;
class VolumeAndPanPlugin;
}

namespace audioengine::graph
{
/** The playback graph of one Edit, ready to run.

    Made completely on the message thread from a GraphDescription: tracks sorted so that every
    track runs after the tracks that feed it (outputs, sends into the buses it returns, side-chain
    keys), cycles broken, latencies compensated, every buffer, delay line and MIDI array
    allocated, every plug-in initialised (one count each, dropped again when the graph is
    destroyed, also on the message thread). process() then runs on the audio or render thread
    without allocating, locking, logging or touching files.

    Threads: each track is a node of a GraphSchedule built with the graph (the master is the
    last node). A track waits for the tracks that feed it or that it monitors, for every track
    whose sends reach a bus it returns, for its side-chain key sources and for the earlier track
    holding the same plug-in object. Every node owns its buffers, each send has a buffer of its
    own for what it adds to its bus, and a return sums its bus's sends in processing order,
    never in finishing order: the output is bit-identical whether the block runs on the calling
    thread alone or is spread over a GraphThreadPool (ProcessContext::threadPool).

    Timing: process() is given the "player" position. With a graph latency of L samples the
    output of a block starting at player sample p is the timeline at p - L: a renderer starts L
    samples early (or drops the first L output samples); live playback plays ahead by L. */
class CompiledGraph : public PlaybackGraph
{
public:
    explicit CompiledGraph (GraphDescription);
    ~CompiledGraph() override;

    using ProcessContext = PlaybackGraph::ProcessContext;

    /** Renders one block into output channels 0..1 (or the first channel only for a mono
        output), samples [outputStart, outputStart + numSamples).

        While the transport is stopped (isPlaying false) the graph still runs: clip and MIDI
        players are silent (a MIDI player first ends the notes it was holding), plug-ins see
        an empty edit time at the playhead, and live MIDI, tails and meters go on. */
    void process (const ProcessContext&, juce::AudioBuffer<float>& output, int outputStart = 0) noexcept override;

    /** Each track takes over the notes that the previous graph's track of the same id holds:
        its next block plays on those its own MIDI still holds and ends the others. */
    void takeOverFrom (PlaybackGraph& previous) noexcept override;

    double getSampleRate() const noexcept override { return sampleRate; }
    int getBlockSize() const noexcept override { return blockSize; }
    bool isForRendering() const noexcept { return forRendering; }

    /** Total latency from the players to the output, in samples. */
    int getLatencySamples() const override { return totalLatency; }

    /** True when anything in the graph can make a sound: a readable clip, MIDI, or a plug-in
        that produces audio without input. */
    bool hasAudioSources() const noexcept { return audioSources; }

    /** The longest finite tail of the enabled plug-ins, in seconds. */
    double getTailSeconds() const noexcept { return tailSeconds; }

    /** Indices into the description's tracks in processing order. */
    const std::vector<int>& getProcessingOrder() const noexcept { return order; }

    /** Edges dropped to break routing cycles ("source -> destination" names), for the log. */
    const juce::StringArray& getBrokenCycles() const noexcept { return brokenCycles; }

    bool hasPluginLatencyChanged() const override;

    /** What the graph was built from. */
    const GraphDescription& getDescription() const noexcept { return description; }

    bool isReadyToPlayFrom (const ProcessContext&) noexcept override;

    /** Latency at a track's output, in samples (for tests and the transport). */
    int getTrackOutputLatency (int trackIndex) const noexcept;

    /** The nodes of a block: node i is the track getProcessingOrder()[i], the last node the
        master. */
    const GraphSchedule& getSchedule() const noexcept { return schedule; }


private:
    struct Stage;
    struct Track;
    struct Bus;
    struct Input;
    struct Buffers;
    struct BlockRunner;

    GraphDescription description;
    double sampleRate;
    int blockSize;
    bool forRendering;

    std::vector<std::unique_ptr<Track>> tracks;     // same indexing as the description
    std::vector<int> order;
    std::vector<std::unique_ptr<Bus>> buses;
    std::vector<std::unique_ptr<Stage>> masterStages;
    std::vector<Input> masterInputs;
    std::vector<Plugin*> initialisedPlugins;
    std::vector<double> reportedLatencySeconds;   // of initialisedPlugins, when built
    juce::StringArray brokenCycles;

    juce::AudioBuffer<float> masterBuffer;
    std::unique_ptr<Buffers> masterWork;
    GraphSchedule schedule;
    std::unique_ptr<BlockRunner> blockRunner;
    MidiMessageArray emptyMidi { 0 };

    std::vector<float> gainNow, gainBefore;
    bool firstBlock = true;

    int masterInputLatency = 0, totalLatency = 0;
    int liveInputOffset = 0;   // where this block starts in the captured input blocks
    double tailSeconds = 0.0;
    bool audioSources = false;

    void sortTracks();
    void computeLatencies();
    void connectReturns();
    void buildSchedule();
    void runNode (int node, const ProcessContext&) noexcept;
    void processMaster (const ProcessContext&) noexcept;
    void initialisePlugins();
    void updateAudibility() noexcept;
    void processTrack (Track&, const ProcessContext&) noexcept;
    void playMidi (Track&, const ProcessContext&, juce::int64 clipTime, bool audible) noexcept;
    void processStage (Stage&, juce::AudioBuffer<float>&, MidiMessageArray*, int trackIndex,
                       const ProcessContext&, juce::int64 stageTime, Buffers&) noexcept;
    void addInput (Input&, juce::AudioBuffer<float>& dest, int num, Buffers&) noexcept;
    void addLiveInputs (Track&, juce::AudioBuffer<float>& dest, int num) noexcept;
    bool skipsAlignment (const Track& source) const noexcept;
    int alignmentDelay (const Track& source, int latencyWherePathsMeet) const noexcept;
    void applyVolume (Stage&, juce::AudioBuffer<float>& chain, bool monoInput, juce::int64 stageTime, int num,
                      const ProcessContext&) noexcept;

    JUCE_DECLARE_NON_COPYABLE (CompiledGraph)
};
} // namespace audioengine::graph
