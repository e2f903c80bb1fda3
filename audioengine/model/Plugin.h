#pragma once

#include "audioengine/model/AutomatableParameter.h"
#include "audioengine/model/EditItemID.h"
#include "audioengine/model/PluginRenderContext.h"
#include "audioengine/model/Selectable.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>

namespace audioengine
{
class Edit;
class Track;
class PluginList;

struct PluginCreationInfo
{
    Edit& edit;
    juce::ValueTree state;
    bool isNewPlugin = false;
};

/** A wire from the side-chain input space to one of the plug-in's inputs. Source
    channels 0..1 are the track's own left/right, 2..3 the key source's. */
struct PluginWire
{
    int sourceChannelIndex = 0;
    int destChannelIndex = 0;
};

/** The base of every plug-in: a view over one PLUGIN element with its parameters,
    enablement and the counted preparation for playback.

    Threads: everything here runs on the message thread except applyToBuffer and
    prepareForNextBlock, which the graph calls on the audio or render thread, and the
    lock-free reads it makes (parameter values, isEnabled). */
class Plugin : public juce::ReferenceCountedObject,
               public Selectable,
               protected juce::ValueTree::Listener
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<Plugin>;
    using Array = juce::ReferenceCountedArray<Plugin>;

    explicit Plugin (const PluginCreationInfo&);
    ~Plugin() override;

    Edit& edit;
    juce::ValueTree state;
    const EditItemID itemID;

    //==============================================================================
    virtual juce::String getName() const = 0;
    virtual juce::String getShortName (int /*suggestedMaxLength*/) { return getName(); }
    virtual juce::String getVendor() { return "Quillmoor"; }
    virtual juce::String getPluginType() = 0;
    virtual juce::String getIdentifierString() { return getPluginType(); }
    juce::String getSelectableDescription() override { return getName(); }
    virtual juce::String getTooltip() { return getName(); }

    //==============================================================================
    /** Prepare/release for processing; only ever called through the counted
        baseClassInitialise / baseClassDeinitialise, on the message thread, while the
        plug-in is in no running graph. */
    virtual void initialise (const PluginInitialisationInfo&) = 0;
    virtual void deinitialise() = 0;
    virtual void initialiseFully() {}
    virtual void initialiseWithoutStopping() {}
    virtual void reset() {}

    /** Processes one block in place. Audio/render thread: no allocation, no locks. */
    virtual void applyToBuffer (const PluginRenderContext&) = 0;
    virtual void prepareForNextBlock (TimePosition /*editTime*/) {}

    /** Takes one preparation count: runs initialise() on the first count, or again
        when the rate or block size changed. Message thread only. */
    void baseClassInitialise (const PluginInitialisationInfo&);
    /** Drops one count; runs deinitialise() when the last one goes. */
    void baseClassDeinitialise();
    bool isInitialised() const { return initialiseCount > 0; }
    int getInitialiseCount() const { return initialiseCount; }
    double getSampleRate() const { return sampleRate; }
    int getBlockSize() const { return blockSizeSamples; }

    //==============================================================================
    virtual void getChannelNames (juce::StringArray* ins, juce::StringArray* outs);
    virtual juce::StringArray getInputChannelNames();
    virtual int getNumOutputChannelsGivenInputs (int numInputChannels) { return numInputChannels; }
    static void getLeftRightChannelNames (juce::StringArray*);

    virtual bool takesAudioInput() { return true; }
    virtual bool takesMidiInput() { return false; }
    virtual bool producesAudioWhenNoAudioInput() { return isSynth(); }
    virtual bool isSynth() { return false; }
    virtual bool noTail() { return true; }
    /** Seconds of output after the input stops; callers ignore non-finite values. */
    virtual double getTailLength() const { return 0.0; }
    virtual double getLatencySeconds() { return 0.0; }
    int getLatencySamples (double rate) { return static_cast<int> (std::round (getLatencySeconds() * rate)); }

    virtual bool canSidechain();
    virtual bool canBeAddedToClip() { return true; }
    virtual bool canBeAddedToRack() { return true; }
    virtual bool canBeAddedToFolderTrack() { return false; }
    virtual bool canBeAddedToMaster() { return true; }
    virtual bool canBeDisabled() { return true; }
    virtual bool canBeMoved() { return true; }
    virtual bool needsConstantBufferSize() { return false; }
    virtual bool isMissing() { return false; }
    virtual bool shouldMeasureCpuUsage() const noexcept { return true; }
    virtual void midiPanic() {}
    virtual void trackPropertiesChanged() {}
    virtual bool hasNameForMidiNoteNumber (int /*note*/, int /*midiChannel*/, juce::String&) { return false; }
    virtual bool hasNameForMidiProgram (int /*programNum*/, int /*bank*/, juce::String&) { return false; }
    virtual bool hasNameForMidiBank (int /*bank*/, juce::String&) { return false; }

    //==============================================================================
    /** Disabled plug-ins are skipped: audio passes unchanged (a disabled send is silent). */
    bool isEnabled() const noexcept { return enabledFlag.load (std::memory_order_relaxed); }
    void setEnabled (bool);

    /** Tells listeners and marks the Edit as significantly changed. */
    void changed() override;

    virtual void flushPluginStateToValueTree() {}
    virtual void restorePluginStateFromValueTree (const juce::ValueTree&) {}

    Track* getOwnerTrack() const;
    PluginList* getOwnerList() const;
    /** Removes the PLUGIN element from its parent (list membership ends). */
    void removeFromParent();

    //==============================================================================
    AutomatableParameter::Ptr addParam (const juce::String& paramID, const juce::String& name,
                                        juce::NormalisableRange<float> valueRange);

    /** Called by a parameter of this plug-in whenever its value is set on the message thread
        (by the host, a curve followed there, a state write), before its listeners hear of
        it. Not called for values automation sets on the audio side. */
    virtual void parameterValueSet (AutomatableParameter&, float /*newValue*/) {}
    AutomatableParameter::Ptr getAutomatableParameterByID (const juce::String& paramID) const;
    juce::ReferenceCountedArray<AutomatableParameter> getAutomatableParameters() const { return parameters; }
    int getNumAutomatableParameters() const { return parameters.size(); }
    AutomatableParameter::Ptr getAutomatableParameter (int index) const { return parameters[index]; }
    /** The parameters in order without taking a reference to each: for message-thread
        readers that only look, such as lists built over a whole session. */
    const juce::ReferenceCountedArray<AutomatableParameter>& viewAutomatableParameters() const noexcept { return parameters; }

    //==============================================================================
    EditItemID getSidechainSourceID() const;
    void setSidechainSourceID (EditItemID);
    int getNumWires() const;
    PluginWire getWire (int index) const;
    /** Adds a SIDECHAINCONNECTION unless the same pair exists. Returns true when added. */
    bool makeConnection (int sourceChannel, int destChannel, juce::UndoManager*);
    void breakConnection (int sourceChannel, int destChannel);

protected:
    virtual void processingChanged() {}
    virtual void valueTreeChanged() {}

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

    juce::UndoManager* getUndoManager() const;

private:
    juce::ReferenceCountedArray<AutomatableParameter> parameters;
    std::atomic<bool> enabledFlag { true };
    int initialiseCount = 0;
    double sampleRate = 0.0;
    int blockSizeSamples = 0;

    JUCE_DECLARE_NON_COPYABLE (Plugin)
};

/** An empty stand-in: racks are not supported; the type name is reserved. */
class RackInstance
{
public:
    static constexpr const char* xmlTypeName = "rack";
};
} // namespace audioengine
