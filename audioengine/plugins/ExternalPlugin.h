#pragma once

#include "audioengine/model/BoundedQueue.h"
#include "audioengine/model/Plugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

namespace audioengine
{
class Engine;

/** What a processor implements to name MIDI notes (a drum kit's "Kick 1"): JUCE's
    processors have no such call, so a processor that can answer says so through this. */
struct NoteNameSource
{
    virtual ~NoteNameSource() = default;

    /** The name of a note (0..127) on a MIDI channel (1..16), or nothing. */
    virtual std::optional<juce::String> getNameForMidiNoteNumber (int note, int midiChannel) = 0;
};

/** A VST3 or LV2 plug-in from another maker, hosted in this process for playback and
    rendering: type "vst" for every format.

    State (the PLUGIN element; `create` makes it):
        type "vst", uniqueId and uid (the description's uniqueId and deprecatedUid as
        lower-case hexadecimal of the unsigned 32-bit value, no leading zeros, "0" for 0),
        filename (fileOrIdentifier: a VST3 bundle path or an LV2 URI), name, manufacturer,
        and, once flushed, "state": the processor's state in standard base64.
    A tree without "id" is given one by the Edit's plug-in cache; a tree with "state"
    restores it into the new processor.

    Creation (the constructor, message thread), with three outcomes callers tell apart:
      - a processor: getAudioPluginInstance() is not null;
      - still creating: isInitialisingAsync() is true (a format that needs the message
        thread free while it creates; the processor arrives on the message thread later,
        and the graph is rebuilt then);
      - a load error: neither, and getLoadError() says why ("No installed plug-in matches
        <name>", or the format's own text such as "Unable to load VST-3 plug-in file" or
        "Plugin was located, but could not be opened").
    The description comes from the engine's known plug-in list (file and unique id), else
    from the tree itself when its file exists (or, for LV2, its URI is installed). Every
    instance is made through PluginManager::instanceCreationHook when that is set. An
    exception thrown by plug-in code during a synchronous creation reaches the caller.
    A processor that arrives after its plug-in (or Edit) is gone is released like any.

    Parameters: one AutomatableParameter per processor parameter, in the processor's
    order, normalised 0..1. Its id is the parameter's AudioProcessorParameterWithID::paramID
    when it has one, else its index in decimal: hosted VST3 and LV2 parameters are "0",
    "1", ... (saved sessions and the parameter commands rely on these ids).
      - A host write (setParameter and friends, message thread) reaches the parameter's
        listeners inside the call and the processor before it returns; the processor does
        not echo it back.
      - Values that automation changes on the audio side reach the processor at the start
        of the next block when they differ from the value last sent (atomics only).
      - Changes and gestures that start in the processor (any thread, the audio thread
        included) go through a bounded lock-free queue that a message-thread timer drains
        in order into the parameters (listeners hear gesture begin, value, gesture end); a
        full queue drops changes and the drain then reads every value afresh.

    Channels: the graph sees "Left", "Right" and, when the processor has more than two
    input channels in all, "Key Left", "Key Right" (graph channels 2..3 carry the
    side-chain key; see Plugin::makeConnection). Inside: the main buses are set to stereo
    when the processor accepts it; a mono main input gets the mean of left and right, a
    mono output goes to both sides; the second input bus is the side-chain (stereo when
    accepted), fed from channels 2..3 (a mono side-chain gets their mean); a one-channel
    chain (a mono track) feeds both inputs and takes the mean of both outputs back.

    Latency: getLatencySeconds() reads an atomic the processor's change notifications keep
    up to date (the graph's 200 ms check rebuilds once after a change). An LV2 processor
    runs one block of silence after it is prepared (and is then reset), because it reports
    its latency only after a run. The same holds for what an LV2 plug-in and its host tell
    each other about parameters (JUCE 7.0.5 sends them as messages during a run): while no
    graph runs it, an LV2 processor runs one silent block after a restored state (so the
    parameters show the restored values) and before its state is flushed (so the state holds
    the host's last writes).

    Threads: everything is message-thread only except applyToBuffer and
    prepareForNextBlock (audio or render thread: no allocation, lock or wait), the
    processor's own notifications (any thread) and getLatencySeconds (any thread). */
class ExternalPlugin final : public Plugin,
                             private juce::AudioProcessorListener,
                             private juce::Timer
{
public:
    static constexpr const char* xmlTypeName = "vst";

    /** The PLUGIN element of a new plug-in for a description (no "id": the cache adds it). */
    static juce::ValueTree create (Engine&, const juce::PluginDescription&);

    /** The unsigned 32-bit hexadecimal form of an id as the state stores it. */
    static juce::String hexId (int id);

    explicit ExternalPlugin (const PluginCreationInfo&);
    ~ExternalPlugin() override;

    /** The description the processor was (or is being) created from. */
    juce::PluginDescription desc;

    /** The processor, or null while it is being created or after a load error. */
    juce::AudioPluginInstance* getAudioPluginInstance() const noexcept { return instance.get(); }

    bool isInitialisingAsync() const noexcept { return initialisingAsync; }
    juce::String getLoadError() const { return loadError; }

    //==============================================================================
    juce::String getName() const override;
    juce::String getVendor() override;
    juce::String getPluginType() override { return xmlTypeName; }
    juce::String getIdentifierString() override { return desc.createIdentifierString(); }

    void initialise (const PluginInitialisationInfo&) override;
    void deinitialise() override;
    void reset() override;
    void applyToBuffer (const PluginRenderContext&) override;

    void getChannelNames (juce::StringArray* ins, juce::StringArray* outs) override;
    bool takesAudioInput() override;
    bool takesMidiInput() override;
    bool isSynth() override { return desc.isInstrument; }
    bool noTail() override { return getTailLength() <= 0.0; }
    double getTailLength() const override;
    double getLatencySeconds() override;
    bool isMissing() override { return instance == nullptr && ! initialisingAsync; }
    void midiPanic() override { panicRequested.store (true); }

    /** The name the processor gives a note, when it names notes (see NoteNameSource);
        nothing while there is no processor. Message thread. */
    std::optional<juce::String> getNameForMidiNoteNumber (int note, int midiChannel) const;

    /** Writes the processor's state into "state" (standard base64), without undo. */
    void flushPluginStateToValueTree() override;

    /** Takes "state" of `tree` (when present) into this plug-in and its processor. */
    void restorePluginStateFromValueTree (const juce::ValueTree& tree) override;

    //==============================================================================
    /** Delivers the queued processor-side changes now (the timer does it every 20 ms). */
    void dispatchPendingParameterChanges();

    /** Changes dropped because the queue was full (each drop leads to a full re-read). */
    int getNumDroppedParameterChanges() const noexcept { return droppedChanges.load(); }

private:
    static std::optional<juce::String> vst3PitchName (juce::AudioPluginInstance&, int note);

    struct ParameterChange
    {
        enum Kind : std::uint8_t { value, gestureBegin, gestureEnd };
        std::int32_t index = 0;
        float newValue = 0.0f;
        Kind kind = value;
    };

    class PlayHead;
    struct Buses;

    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::atomic<juce::AudioPluginInstance*> activeInstance { nullptr };   // what the audio side runs
    bool initialisingAsync = false;
    juce::String loadError;
    std::shared_ptr<std::atomic<ExternalPlugin*>> selfToken;

    std::vector<AutomatableParameter::Ptr> parametersByIndex;
    std::unique_ptr<std::atomic<float>[]> lastSentValues;
    bool applyingProcessorChange = false;
    BoundedQueue<ParameterChange, 1024> processorChanges;
    std::atomic<bool> processorChangesOverflowed { false };
    std::atomic<int> droppedChanges { 0 };

    std::atomic<int> latencySamples { 0 };
    std::atomic<bool> panicRequested { false };
    bool prepared = false;
    std::unique_ptr<PlayHead> playHead;
    std::unique_ptr<Buses> buses;
    juce::AudioBuffer<float> processBuffer;
    juce::MidiBuffer midiBuffer;

    void resolveDescription();
    void createProcessor();
    void adoptProcessor (std::unique_ptr<juce::AudioPluginInstance>);
    void configureBuses();
    void createParameters();
    void restoreProcessorState (const juce::String& base64);
    void prepareProcessor();
    void resendParameterValues();
    void runSilentBlock (juce::AudioBuffer<float>&);
    void runSilentBlockWhileIdle();
    void sendChangedValuesToProcessor() noexcept;
    void process (juce::AudioBuffer<float>& dest, int numSamples, const PluginRenderContext&) noexcept;

    // juce::AudioProcessorListener (any thread)
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void queueProcessorChange (const ParameterChange&);

    /** A host write (message thread): to the processor before the listeners hear it. */
    void parameterValueSet (AutomatableParameter&, float newValue) override;

    void timerCallback() override { dispatchPendingParameterChanges(); }

    JUCE_DECLARE_NON_COPYABLE (ExternalPlugin)
};
} // namespace audioengine
