/*
 * Keeps a plug-in object and its PLUGIN tree in step. Setters write to the tree, and the listener
 * callback carries the change into cached members and subclass hooks, so a change made by any
 * other writer takes the same path. Preparation for playback is counted, which lets several users
 * share one prepared plug-in as long as each matches its initialise with a deinitialise.
 * Side-chain wires are not cached but read from the tree's children on each call.
 */
#include "audioengine/model/Plugin.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

namespace audioengine
{
static EditItemID ensureItemID (Edit& edit, juce::ValueTree& state)
{
    auto id = EditItemID::fromID (state);

    if (! id.isValid())
    {
        id = edit.createNewItemID();
        // Written without undo, so undoing an edit cannot take the id away from a live plug-in
        // whose itemID is const.
        id.writeID (state, nullptr);
    }

    return id;
}

// The initialiser order matters: state must be set before ensureItemID reads it and perhaps writes
// an id into it. A missing enabled property counts as true. Listening starts last, so the id write
// causes no callback into a half-built object.
Plugin::Plugin (const PluginCreationInfo& info)
    : edit (info.edit), state (info.state), itemID (ensureItemID (info.edit, state))
{
    jassert (state.hasType (IDs::PLUGIN));
    enabledFlag.store (state.getProperty (IDs::enabled, true));
    state.addListener (this);
}

Plugin::~Plugin()
{
    // Stops callbacks first, since the derived part of the object is already gone here.
    state.removeListener (this);

    // Parameters may be held beyond the plug-in: cut their ties to its state and tell
    // the Edit's change handler to let go of them.
    for (auto* p : parameters)
        p->detachFromCurrentValue();

    edit.getParameterChangeHandler().forgetParametersOf (*this);
}

void Plugin::baseClassInitialise (const PluginInitialisationInfo& info)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const bool settingsChanged = sampleRate != info.sampleRate || blockSizeSamples != info.blockSizeSamples;

    // The count goes up on every call, even when initialise() is skipped. Example: a first call at
    // 44100 Hz and 512 samples initialises, a second with the same values only makes the count 2,
    // and a third at 48000 makes it 3 and initialises again with no deinitialise() between.
    // Subclasses must cope with such a repeat.
    if (initialiseCount++ == 0 || settingsChanged)
    {
        sampleRate = info.sampleRate;
        blockSizeSamples = info.blockSizeSamples;
        initialise (info);
    }
}

void Plugin::baseClassDeinitialise()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (initialiseCount == 0)
    {
        jassertfalse;   // unbalanced
        return;
    }

    if (--initialiseCount == 0)
    {
        // Runs before the fields are cleared, so deinitialise() can still read the rate and block
        // size it was prepared with.
        deinitialise();
        sampleRate = 0.0;
        blockSizeSamples = 0;
    }
}

//==============================================================================
void Plugin::getLeftRightChannelNames (juce::StringArray* chans)
{
    if (chans != nullptr)
    {
        chans->add (TRANS ("Left"));
        chans->add (TRANS ("Right"));
    }
}

void Plugin::getChannelNames (juce::StringArray* ins, juce::StringArray* outs)
{
    getLeftRightChannelNames (ins);
    getLeftRightChannelNames (outs);
}

juce::StringArray Plugin::getInputChannelNames()
{
    juce::StringArray ins, outs;
    getChannelNames (&ins, &outs);
    return ins;
}

bool Plugin::canSidechain()
{
    juce::StringArray ins, outs;
    getChannelNames (&ins, &outs);
    // With the default stereo names this is 2 in and 2 out, so false. Four inputs pass the first
    // test; one input with no outputs passes the second.
    return ins.size() > 2 || ins.size() > outs.size();
}

//==============================================================================
void Plugin::setEnabled (bool shouldBeEnabled)
{
    if (! shouldBeEnabled && ! canBeDisabled())
        return;

    // enabledFlag is not set here: the property change calls valueTreePropertyChanged, which
    // updates it before this returns. The change is not undoable.
    state.setProperty (IDs::enabled, shouldBeEnabled, nullptr);
}

void Plugin::changed()
{
    Selectable::changed();
    edit.markAsChanged();
}

Track* Plugin::getOwnerTrack() const
{
    return getTrackContainingPlugin (edit, this);
}

PluginList* Plugin::getOwnerList() const
{
    if (auto* t = getOwnerTrack())
        return &t->pluginList;

    if (edit.getMasterPluginList().contains (this))
        return &edit.getMasterPluginList();

    return nullptr;
}

void Plugin::removeFromParent()
{
    // Removal tells the tree's listeners, which is how the owning PluginList drops the plug-in. A
    // state without a parent is left alone.
    auto parent = state.getParent();

    if (parent.isValid())
        parent.removeChild (state, getUndoManager());
}

juce::UndoManager* Plugin::getUndoManager() const
{
    return edit.getUndoManagerIfEnabled();
}

//==============================================================================
AutomatableParameter::Ptr Plugin::addParam (const juce::String& paramID, const juce::String& name,
                                            juce::NormalisableRange<float> valueRange)
{
    // IDs must be unique within the plug-in: lookup by ID returns the first match, so a second
    // parameter with the same ID could be reached by index only.
    jassert (getAutomatableParameterByID (paramID) == nullptr);
    AutomatableParameter::Ptr p (new AutomatableParameter (*this, paramID, name, valueRange));
    parameters.add (p);
    return p;
}

AutomatableParameter::Ptr Plugin::getAutomatableParameterByID (const juce::String& paramID) const
{
    for (auto* p : parameters)
        if (p->paramID == paramID)
            return p;

    return {};
}

//==============================================================================
EditItemID Plugin::getSidechainSourceID() const
{
    return EditItemID::fromProperty (state, IDs::sidechainSourceID);
}

void Plugin::setSidechainSourceID (EditItemID id)
{
    // Deliberately without undo: the source is part of the routing, not an edit step.
    if (id.isValid())
        state.setProperty (IDs::sidechainSourceID, id.toVar(), nullptr);
    else
        state.removeProperty (IDs::sidechainSourceID, nullptr);
}

int Plugin::getNumWires() const
{
    int n = 0;
    for (auto child : state)
        if (child.hasType (IDs::SIDECHAINCONNECTION))
            ++n;
    return n;
}

// The index counts wires, not children: with children other, wire A, wire B, index 1 gives B,
// because n++ runs only for a child of the right type. Past the end the result is a default 0 to 0
// wire, which looks like a real one, so keep the index below getNumWires().
PluginWire Plugin::getWire (int index) const
{
    int n = 0;
    for (auto child : state)
        if (child.hasType (IDs::SIDECHAINCONNECTION) && n++ == index)
            return { static_cast<int> (child[IDs::srcChannel]), static_cast<int> (child[IDs::dstChannel]) };

    return {};
}

bool Plugin::makeConnection (int sourceChannel, int destChannel, juce::UndoManager* um)
{
    for (int i = 0; i < getNumWires(); ++i)
    {
        auto w = getWire (i);
        if (w.sourceChannelIndex == sourceChannel && w.destChannelIndex == destChannel)
            return false;
    }

    juce::ValueTree wire (IDs::SIDECHAINCONNECTION);
    // The wire is in no tree yet, so its properties need no undo; appending it is the one undoable
    // step.
    wire.setProperty (IDs::srcChannel, sourceChannel, nullptr);
    wire.setProperty (IDs::dstChannel, destChannel, nullptr);
    state.appendChild (wire, um);
    return true;
}

void Plugin::breakConnection (int sourceChannel, int destChannel)
{
    for (auto child : state)
    {
        if (child.hasType (IDs::SIDECHAINCONNECTION)
             && static_cast<int> (child[IDs::srcChannel]) == sourceChannel
             && static_cast<int> (child[IDs::dstChannel]) == destChannel)
        {
            state.removeChild (child, getUndoManager());
            // Must leave the loop here, as the removal changes the children being iterated. One
            // match is enough because makeConnection refuses duplicate pairs.
            return;
        }
    }
}

//==============================================================================
void Plugin::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // A tree listener also hears changes in child elements, such as wire properties; those are
    // ignored.
    if (tree != state)
        return;

    if (property == IDs::enabled)
    {
        enabledFlag.store (state.getProperty (IDs::enabled, true));
        valueTreeChanged();
    }
    else if (property == IDs::process)
    {
        processingChanged();
    }
    else
    {
        valueTreeChanged();
    }
}
} // namespace audioengine
