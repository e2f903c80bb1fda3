#pragma once

#include "audioengine/graph/GraphHandOver.h"
#include "audioengine/live/Metronome.h"
#include "audioengine/live/ReaderSafeList.h"
#include "audioengine/live/SeqLockedValue.h"
#include "audioengine/live/TakeWriter.h"
#include "audioengine/live/WaveInputDeviceInstance.h"
#include "audioengine/model/GraphBuilder.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace audioengine
{
class Edit;
class TransportControl;
class InputDevice;
class InputDeviceInstance;

/** The transport's loop as the audio thread sees it: both points in seconds, in order. */
struct LoopSettings
{
    double startSeconds = 0.0, endSeconds = 0.0;
    bool enabled = false;
};

/** The live playback of an Edit on the audio device: the current graph, the position model
    and the count of graph (re)builds. Exists while the transport has it allocated; registered
    with the engine's device callback for its whole life.

    Positions: the context keeps one unlooped sample counter, the position the clip and MIDI
    players read. The graph delays everything by its latency L, so the device plays the
    timeline at player - L; published positions are output-aligned (getUnloopedPosition() and
    the transport's getPosition()). After a start or a seek to s the players start at s and
    both positions hold at s for the first L samples, then run. With looping on, the players
    wrap at the loop end inside the block (the block is split there); a start at or after the
    loop end plays on; a loop shorter than one sample is ignored.

    A seek while playing plays one more block at the old position, fading out, and then rests
    (positions at the target, players silent) until every clip's read-ahead is ready at the
    target, at most seekWaitLimitSeconds of device time; then the run starts there as after a
    start, every clip on the same sample.

    The metronome is added to this context's output after the master, on the output-aligned
    timeline, only while the transport rolls (renders never contain it). */
class EditPlaybackContext : private juce::Timer
{
public:
    EditPlaybackContext (TransportControl&, GraphBuilder&);
    /** Returns once the device thread has left the context. */
    ~EditPlaybackContext();

    Edit& edit;
    TransportControl& transport;

    /** The longest a seek during playback waits for the read-ahead of its target. */
    static constexpr double seekWaitLimitSeconds = 1.0;

    //==============================================================================
    /** Message thread: builds a new graph now and hands it to the device, which takes it at
        the start of its next block; the replaced graph is freed on the message thread. */
    void rebuildGraph();

    /** Message thread: takes every graph off the device and frees it; the device plays
        silence for this context until the next rebuild. Used before a rate or block size
        change re-initialises plug-ins. */
    void releaseGraph();

    /** Message thread (also every 200 ms): asks one rebuild when a plug-in of the current graph
        reports another latency than when the graph was built, so delay compensation follows. */
    void checkPluginLatencies();

    /** Message thread (also every 200 ms): asks one rebuild when the inputs the tracks hear
        changed since the current graph was built (monitor modes, record-enable, input-only
        monitoring), so monitoring follows. */
    void checkInputMonitoring();

    /** Message thread: silences the content of each track that a running recording asks to
        (see InputDeviceInstance::shouldTrackContentsBeMuted), without a rebuild. */
    void updateContentMuting();

    /** One more per graph (re)build. */
    std::int64_t getGraphRebuildCount() const noexcept { return rebuildCount.load(); }

    /** Message thread: the newest graph built (running or about to run). */
    PlaybackGraph* getCurrentGraph() const { return latestGraph; }
    int getLatencySamples() const { return latestGraph != nullptr ? latestGraph->getLatencySamples() : 0; }

    graph::GraphHandOver& getGraphHandOver() noexcept { return handOver; }

    double getSampleRate() const { return options.sampleRate; }
    int getBlockSize() const { return options.blockSize; }
    /** Returns true when either value changed. */
    bool setSampleRateAndBlockSize (double sampleRate, int blockSize);

    /** Any thread: the output-aligned playhead without loop wrapping, in seconds. */
    double getUnloopedPosition() const noexcept { return unloopedPosition.read(); }
    void setUnloopedPosition (double seconds) noexcept { unloopedPosition.write (seconds); }

    //==============================================================================
    /** Message thread: brings the live inputs up to date: one instance per enabled input of
        the device manager (audio and MIDI) and per track input of the Edit. Runs when the
        context is made, at every graph rebuild and after a device-list update. An instance
        that goes away leaves the device callback first; its recording ends as if stopped. */
    void updateInputs();
    /** Message thread: the device callback lets go of the instance (called before it is
        destroyed). */
    void releaseInput (InputDeviceInstance&);

    /** Message thread: every live input instance, then the audio ones and the MIDI ones. */
    const juce::Array<InputDeviceInstance*>& getAllInputs() const { return allInputs; }
    juce::Array<InputDeviceInstance*> getAudioInputs() const;
    juce::Array<InputDeviceInstance*> getMidiInputs() const;

    /** Message thread: the thread that writes this context's takes (made on first use). */
    TakeWriterThread& getTakeWriterThread();

    /** Message thread: ends every recording of the live inputs and returns the clips added. */
    RecordedClips stopRecordings (const StopRecordingParameters&);

    /** External controller devices are not supported: nothing to update. */
    void updateExternalControllerDevices() {}

    //==============================================================================
    /** Audio thread: renders `numSamples` of this Edit's stereo output into `output` (which has
        at least that many samples), following the transport. Without a graph at the device
        rate it writes silence and the transport does not advance. The graph's nodes may be
        spread over `threadPool` (null: this thread alone). */
    void processLiveBlock (juce::AudioBuffer<float>& output, int numSamples, double deviceRate,
                           const DeviceInputBlock& inputs = {}, graph::GraphThreadPool* threadPool = nullptr) noexcept;

private:
    GraphBuilder& builder;
    GraphBuildOptions options;
    graph::GraphHandOver handOver;
    PlaybackGraph* latestGraph = nullptr;   // message thread
    ClickSoundLoader clickLoader;           // message thread
    ClickSettingsFollower clickSettings;
    const TempoSequence& tempoSequence;
    MetronomeVoice metronome;               // audio thread
    std::atomic<std::int64_t> rebuildCount { 0 };
    SeqLockedValue<double> unloopedPosition;

    // Live inputs (message thread), and the audio inputs the device callback captures.
    std::vector<std::shared_ptr<InputDevice>> heldDevices;
    juce::Array<InputDeviceInstance*> allInputs;
    ReaderSafeList<WaveInputDeviceInstance> capturedInputs;
    int captureBlockSize = 0;
    std::unique_ptr<TakeWriterThread> takeWriterThread;

    // Audio thread only.
    graph::GraphThreadPool* blockThreadPool = nullptr;
    struct Run
    {
        bool playing = false;
        double rate = 0.0;
        std::uint32_t seenSeek = 0;
        std::uint32_t seenStart = 0;
        juce::int64 start = 0;       // timeline sample the run started at
        juce::int64 elapsed = 0;     // samples played since
        juce::int64 player = 0;      // timeline sample the players read next
        double publishedPosition = 0.0;
        // A seek made while playing: the players rest at the new position until its
        // read-ahead is ready (at most seekWaitLimitSeconds of device samples).
        bool awaitingReadAhead = false;
        juce::int64 waitedSamples = 0;
        // After the faded block: the old audio the graph's delays still hold, kept silent.
        int fadedTailSamples = 0;
    } run;

    juce::String monitoringSignature;   // message thread: of the newest graph

    void timerCallback() override
    {
        checkPluginLatencies();
        checkInputMonitoring();
    }

    juce::String describeMonitoring() const;
    void startRun (double rate) noexcept;
    void captureInputs (const DeviceInputBlock&, int numSamples, bool rolling, int latency) noexcept;
    void captureTrackOutputs (int numSamples, bool rolling, juce::int64 playerStart) noexcept;
    void releaseAllInputs();
    void processRolling (PlaybackGraph&, juce::AudioBuffer<float>&, int numSamples, const LoopSettings&, double rate) noexcept;
    void processStopped (PlaybackGraph&, juce::AudioBuffer<float>&, int numSamples, const LoopSettings&, double rate) noexcept;
    void publishPositions (int latency, const LoopSettings&, double rate) noexcept;
    void addClicks (juce::AudioBuffer<float>&, int numSamples, juce::int64 elapsedAtStart, int latency,
                    const LoopSettings&, const ClickSounds&, double rate) noexcept;

    JUCE_DECLARE_NON_COPYABLE (EditPlaybackContext)
};
} // namespace audioengine
