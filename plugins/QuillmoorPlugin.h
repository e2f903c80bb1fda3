#pragma once

#include "audioengine/model/Plugin.h"
#include "plugins/NoteValues.h"
#include "plugins/TelemetryRings.h"
#include "diagnostics/RecursivePriorityMutex.h"

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quillmoor
{
/** One MIDI event of the block a built-in instrument is rendering. */
struct QuillmoorQueuedMidiEvent
{
    /** 0 .. block length - 1. */
    int samplePosition = 0;
    juce::MidiMessage message;
};

/** The base of every built-in processor (effects, instruments, the FX Designer).

    It turns the engine's render call into a plain contract: prepare once with
    prepareToPlay(), then processBlock() on buffers of at most two channels and never more
    samples than were announced. A type implements getName, getPluginType, prepareToPlay
    and processBlock and declares its parameters in its constructor.

    Threads: construction, parameter declaration, initialise/deinitialise, state restore
    and setUndeclaredParameter run on the message thread. applyToBuffer, processBlock,
    collectBlockMidi, blockTempoBpm and syncedLfoPhase run on the render thread and never
    allocate or lock. queueMidiMessage may be called from any thread. */
class QuillmoorPlugin : public audioengine::Plugin
{
public:
    /** Where a tempo-synced LFO stands at the start of a block: its phase in cycles at
        sample i of the block is frac ((startSample + i) * cyclesPerSample + phaseOffset). */
    struct SyncedPhase
    {
        std::int64_t startSample = 0;
        double cyclesPerSample = 0.0;
        double phaseOffset = 0.0;
    };

    /** One declared float parameter: an automatable engine parameter kept in step with
        the numeric state property named by its id. */
    struct ParamInfo
    {
        juce::String id;
        float defaultValue = 0.0f;
        juce::NormalisableRange<float> range;
        audioengine::AutomatableParameter::Ptr parameter;
        std::unique_ptr<juce::CachedValue<float>> cachedValue;
    };

    /** Plain code-point order of ids. */
    struct ParamIdLess
    {
        bool operator() (const juce::String& a, const juce::String& b) const { return a.compare (b) < 0; }
    };

    /** Messages waiting for the render thread; one slot always stays free. */
    static constexpr int midiQueueSlots = 257;
    /** Events one block can carry; the rest are dropped. */
    static constexpr int maxBlockMidiEvents = 2048;

    explicit QuillmoorPlugin (const audioengine::PluginCreationInfo&);
    ~QuillmoorPlugin() override;

    //==============================================================================
    // The engine's side

    void initialise (const audioengine::PluginInitialisationInfo&) override;
    void deinitialise() override;
    void applyToBuffer (const audioengine::PluginRenderContext&) override;

    /** "Left", "Right" both ways; the inputs add "Key Left", "Key Right" for a type with
        the external key switch, which makes the engine offer it a side-chain source. */
    void getChannelNames (juce::StringArray* inputs, juce::StringArray* outputs) override;
    bool takesAudioInput() override { return true; }
    bool takesMidiInput() override { return false; }
    bool canBeAddedToClip() override { return false; }
    bool canBeAddedToRack() override { return true; }
    bool needsConstantBufferSize() override { return false; }

    /** Takes every declared float parameter's value from the given tree (properties the
        tree lacks are left alone); string and undeclared properties are not touched. */
    void restorePluginStateFromValueTree (const juce::ValueTree&) override;

    //==============================================================================
    // What each built-in type implements

    /** Message thread, before any processBlock; sizes work buffers for maximumBlockSize. */
    virtual void prepareToPlay (double sampleRate, int maximumBlockSize) = 0;
    /** Render thread: processes numSamples (<= the prepared block size) of at most two
        channels in place. */
    virtual void processBlock (juce::AudioBuffer<float>& buffer, int numSamples) = 0;
    virtual void releaseResources() {}

    //==============================================================================
    // Parameters (message thread)

    /** Declares an automatable float parameter stored as the numeric state property `id`.
        The order of calls is the order of the engine's parameter list. */
    audioengine::AutomatableParameter* addFloatParam (const juce::String& id, const juce::String& name, float min, float max,
                                                      float defaultValue, float step);
    /** Declares the "externalKey" switch: the type then takes a side-chain key as buffer
        channels 2 and 3. */
    void addExternalKeyParam();
    /** Declares a text parameter stored as a plain state property; the default is written
        only when the state holds no value yet. */
    void addStringParam (const juce::String& id, const juce::String& defaultValue);

    /** The state property as text, else the declared default, else "". */
    juce::String getStringParamValue (const juce::String& id) const;

    /** Writes a state property that no float parameter declares. Refuses (false, nothing
        written) an empty id, an id the engine keeps on every plug-in element ("type",
        "id", "enabled", ...) and the program's own ids ("qm...", "quillmoor..."), so a page
        cannot overwrite what identifies or routes the insert. */
    bool setUndeclaredParameter (const juce::String& id, const juce::var& value);

    /** The current value of a declared float parameter, automation included; 0 for an
        unknown id. Lock-free. */
    float readFloatParam (const juce::String& id) const;

    bool hasExternalKey() const noexcept { return externalKeyParam != nullptr; }
    audioengine::AutomatableParameter* getExternalKeyParam() const noexcept { return externalKeyParam; }
    const juce::StringArray& getStringParamIds() const noexcept { return stringParamIds; }
    const juce::StringArray& getUndeclaredParamIds() const noexcept { return undeclaredParamIds; }
    const std::map<juce::String, ParamInfo, ParamIdLess>& getFloatParams() const noexcept { return floatParams; }

    //==============================================================================
    // MIDI

    /** Any thread: queues a message for the next block at position 0. A full queue (256
        waiting) drops it silently. */
    void queueMidiMessage (const juce::MidiMessage&);

    /** Render thread: the block's MIDI (the context's messages, then the queued ones at 0),
        sorted by position with equal positions in that arrival order; at most
        maxBlockMidiEvents. */
    const std::vector<QuillmoorQueuedMidiEvent>& collectBlockMidi (const audioengine::PluginRenderContext&, int numSamples);

    //==============================================================================
    // Tempo (render thread, or the message thread)

    /** The tempo at the start of the current block, in bpm (120 without a usable one). */
    double blockTempoBpm() const;

    /** Where an LFO of `cycleBeats` beats stands for the next `numSamples` samples: locked
        to the song position while the transport runs, free-running while it is stopped. */
    SyncedPhase syncedLfoPhase (int numSamples, double cycleBeats);

    //==============================================================================
    // Block state, as processBlock sees it

    audioengine::TimeRange getBlockTimeRange() const noexcept { return blockTimeRange; }
    bool isTransportRunning() const noexcept { return transportRunning; }
    int getNumKeyChannels() const noexcept { return numKeyChannels; }
    const float* getKeyChannel (int index) const noexcept { return keyChannels[static_cast<size_t> (index)]; }
    double getCurrentSampleRate() const noexcept { return currentSampleRate; }
    int getCurrentBlockSize() const noexcept { return currentBlockSize; }
    bool isPreparedToPlay() const noexcept { return isPrepared; }

    //==============================================================================
    // Telemetry: what the telemetry hub asks for and collects

    /** Telemetry kinds, bits of the mask. */
    enum TelemetryKind : std::uint32_t
    {
        gainReductionKind = 1,
        spectrumKind = 2,
        spectrumPreKind = 4,
        stereoKind = 8,
        levelsKind = 16
    };

    using TelemetryRings = telemetry::TelemetryRings;

    /** A gain-reduction reading of one module of a plug-in that hosts several. */
    struct ModuleGainReduction
    {
        juce::String blockId;
        std::int32_t moduleIndex = 0;
        float gainReductionDb = 0.0f;
    };

    /** Input and output peaks (linear) of one module of a plug-in that hosts several. */
    struct ModuleLevels
    {
        juce::String blockId;
        std::int32_t moduleIndex = 0;
        float inputPeak = 0.0f, outputPeak = 0.0f;
    };

    /** Appends and resets the module readings; nothing for a single-module plug-in. */
    virtual void takeModuleGainReduction (std::vector<ModuleGainReduction>&) {}
    virtual void takeModuleLevels (std::vector<ModuleLevels>&) {}

    /** Message thread: sets what is recorded. The first non-zero mask allocates the rings;
        a kind switched on starts from an empty ring; readings of kinds switched off go back
        to rest. */
    void setTelemetryKinds (std::uint32_t kinds);

    /** The rings, for their reader (message thread); null before the first non-zero mask. */
    TelemetryRings* getTelemetryRings() const noexcept { return telemetryRings.get(); }

    /** Raises an atomic reading to `value` when that is greater (lock-free, any thread). */
    static void raiseTelemetryMaximum (std::atomic<float>& reading, float value) noexcept;

    /** The mask (read once per engine block by the render thread). */
    std::atomic<std::uint32_t> telemetryKinds { 0 };

    /** Readings since the hub last took them (by exchange with their resting value): -1, or
        false for the transport flag. Peaks are linear, gain reduction in positive dB. */
    std::atomic<float> telemetryGainReductionDb { -1.0f };
    std::atomic<float> telemetryInputPeak { -1.0f };
    std::atomic<float> telemetryOutputPeak { -1.0f };
    std::atomic<float> telemetrySidechainPeak { -1.0f };
    std::atomic<bool> telemetryTransportRunning { false };

protected:
    double currentSampleRate = 44100.0;
    /** Set by every initialise, cleared after each processBlock: smoothers jump to their
        targets on the first block after preparation. */
    bool firstBlockPending = true;
    int currentBlockSize = 512;
    bool isPrepared = false;
    audioengine::AutomatableParameter* externalKeyParam = nullptr;
    std::array<const float*, 2> keyChannels {};
    int numKeyChannels = 0;

    /** The tempo section in force at the start of the current block: its bpm (120 with
        no sections, as the map gives it otherwise), the beat position of the block start
        within it, and whether the map changes tempo after its start. Render thread (from
        the published map, no lock, no allocation) or the message thread. */
    struct TempoAtBlock
    {
        double bpm = 120.0;
        double beats = 0.0;
        bool hasTempoChanges = false;
    };
    TempoAtBlock tempoAtBlockStart() const;

    /** Runs one block or chunk through processBlock, with the taps of the given telemetry
        kinds around it. Render thread. */
    void processTapped (juce::AudioBuffer<float>& buffer, int numSamples, std::uint32_t kinds);
    /** Copies a block into the post rings, or its mono average into the pre ring; what does
        not fit is dropped. Render thread. */
    void writeTelemetry (const juce::AudioBuffer<float>& buffer, int numSamples, bool pre) noexcept;

private:
    /** The message thread: construction runs on it. */
    const std::thread::id messageThreadId = std::this_thread::get_id();
    audioengine::TimeRange blockTimeRange;
    bool transportRunning = false;
    std::int64_t freeRunningSample = 0;

    std::map<juce::String, ParamInfo, ParamIdLess> floatParams;
    std::unordered_map<std::string, juce::String> stringParamDefaults;
    juce::StringArray stringParamIds;
    juce::StringArray undeclaredParamIds;

    RecursivePriorityMutex midiQueueLock;
    std::array<juce::MidiMessage, midiQueueSlots> midiQueue;
    std::atomic<int> midiQueueRead { 0 }, midiQueueWrite { 0 };
    std::vector<QuillmoorQueuedMidiEvent> blockMidi;

    /** The render thread's view of the rings: published with release once they exist. */
    std::atomic<TelemetryRings*> audioTelemetryRings { nullptr };
    std::unique_ptr<TelemetryRings> telemetryRings;

    void setRunningFrom (audioengine::TimeRange, const audioengine::PluginRenderContext&) noexcept;
    void processView (juce::AudioBuffer<float>& dest, int mainChannels, int start, int numSamples, std::uint32_t kinds);


    JUCE_DECLARE_NON_COPYABLE (QuillmoorPlugin)
};
} // namespace quillmoor
