/*
 * Keeps the settings of both ends of an aux bus, the send and the return, in their plug-in state
 * trees; neither changes the buffer it is given. A send and a return belong together when their
 * busNum properties hold the same number. The send's level, pans and mute are parameters tied to
 * cached values, while pan law, depth, fader following and phase are read from the state and
 * published to the audio side as one value by refreshAudioCopies. setPanLaw and
 * setFollowsTrackFader change the state first and publish afterwards.
 */
#include "audioengine/model/AuxSendPlugin.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

namespace audioengine
{
static juce::ValueTree createAuxState (const char* type, int busNumber)
{
    juce::ValueTree v (IDs::PLUGIN);
    v.setProperty (IDs::type, type, nullptr);
    v.setProperty (IDs::busNum, busNumber, nullptr);
    return v;
}

//==============================================================================
AuxSendPlugin::AuxSendPlugin (const PluginCreationInfo& info) : Plugin (info)
{
    auto* um = getUndoManager();
    busNumber.referTo (state, IDs::busNum, um, 0);
    sendLevel.referTo (state, IDs::sendLevel, um, unityVolumeFaderPosition);
    invertPhase.referTo (state, IDs::invertPhase, um, false);

    // The pan stage's parameters are written without undo.
    sendPanL.referTo (state, IDs::sendPanL, nullptr, -1.0f);
    sendPanR.referTo (state, IDs::sendPanR, nullptr, 1.0f);
    sendMute.referTo (state, IDs::sendMute, nullptr, 0.0f);

    gainParam = addParam ("sendLevel", TRANS ("Send level"), { 0.0f, 1.0f });
    panLParam = addParam ("sendPanL", TRANS ("Send pan L"), { -1.0f, 1.0f });
    panRParam = addParam ("sendPanR", TRANS ("Send pan R"), { -1.0f, 1.0f });
    muteParam = addParam ("sendMute", TRANS ("Send mute"), { 0.0f, 1.0f, 1.0f });

    // The parameters are tied to the cached values, so those must already refer to the state at
    // this point.
    gainParam->attachToCurrentValue (sendLevel);
    panLParam->attachToCurrentValue (sendPanL);
    panRParam->attachToCurrentValue (sendPanR);
    muteParam->attachToCurrentValue (sendMute);

    // Publishes what a loaded state holds; without this the audio side would see the defaults of
    // AudioSettings until the first change.
    refreshAudioCopies();
}

AuxSendPlugin::~AuxSendPlugin()
{
    notifyListenersOfDeletion();

    // The parameters are reference-counted and may outlive this object, but the cached values they
    // are attached to are its members.
    for (auto* p : { gainParam.get(), panLParam.get(), panRParam.get(), muteParam.get() })
        p->detachFromCurrentValue();
}

juce::ValueTree AuxSendPlugin::create (int bus) { return createAuxState (xmlTypeName, bus); }

juce::String AuxSendPlugin::getName() const
{
    // Bus numbers count from 0 in the state and from 1 on screen: bus 0 shows as "Send 1".
    return TRANS ("Send") + " " + juce::String (busNumber.get() + 1);
}

void AuxSendPlugin::initialise (const PluginInitialisationInfo&) {}
void AuxSendPlugin::deinitialise() {}
void AuxSendPlugin::applyToBuffer (const PluginRenderContext&) {}

void AuxSendPlugin::setBusNumber (int bus)   { busNumber = juce::jmax (0, bus); }
void AuxSendPlugin::setGainDb (float dB)     { gainParam->setParameter (decibelsToVolumeFaderPosition (dB), juce::sendNotification); }
void AuxSendPlugin::setPhaseInverted (bool b) { invertPhase = b; }

void AuxSendPlugin::setPanLaw (PanLaw law, float depthDb)
{
    // An enum cast from a stray integer is pulled into range, so 5 becomes 2 (constantPower).
    const int lawValue = juce::jlimit (0, 2, static_cast<int> (law));

    if (! state.hasProperty (IDs::sendPanLaw) || static_cast<int> (state[IDs::sendPanLaw]) != lawValue)
        state.setProperty (IDs::sendPanLaw, lawValue, nullptr);

    // A stored NaN never equals anything, so it is always rewritten.
    const auto stored = static_cast<float> (state[IDs::sendPanDepth]);
    // A missing depth reads as 0, so a requested depth of 0 would look unchanged without the
    // hasProperty test, and the refresh below would then publish the -3 default.
    if (! state.hasProperty (IDs::sendPanDepth) || ! (stored == depthDb))
        state.setProperty (IDs::sendPanDepth, depthDb, nullptr);

    refreshAudioCopies();
}

void AuxSendPlugin::setFollowsTrackFader (bool follows)
{
    if (! state.hasProperty (IDs::sendFollowsTrackFader) || static_cast<bool> (state[IDs::sendFollowsTrackFader]) != follows)
        state.setProperty (IDs::sendFollowsTrackFader, follows, nullptr);

    refreshAudioCopies();
}

void AuxSendPlugin::refreshAudioCopies()
{
    // One write carries all four values, so a reader cannot pair a new law with an old depth. The
    // law is limited here as well, because a loaded state may hold a number outside 0 to 2.
    audioSettings.write ({ juce::jlimit (0, 2, static_cast<int> (state.getProperty (IDs::sendPanLaw, 0))),
                           static_cast<float> (state.getProperty (IDs::sendPanDepth, -3.0f)),
                           static_cast<bool> (state.getProperty (IDs::sendFollowsTrackFader, false)),
                           static_cast<bool> (state.getProperty (IDs::invertPhase, false)) });
}

void AuxSendPlugin::valueTreeChanged()
{
    refreshAudioCopies();
}

//==============================================================================
AuxReturnPlugin::AuxReturnPlugin (const PluginCreationInfo& info) : Plugin (info)
{
    busNumber.referTo (state, IDs::busNum, getUndoManager(), 0);
}

AuxReturnPlugin::~AuxReturnPlugin()
{
    notifyListenersOfDeletion();
}

juce::ValueTree AuxReturnPlugin::create (int bus) { return createAuxState (xmlTypeName, bus); }

juce::String AuxReturnPlugin::getName() const
{
    return TRANS ("Return") + " " + juce::String (busNumber.get() + 1);
}

void AuxReturnPlugin::initialise (const PluginInitialisationInfo&) {}
void AuxReturnPlugin::deinitialise() {}
void AuxReturnPlugin::applyToBuffer (const PluginRenderContext&) {}
void AuxReturnPlugin::setBusNumber (int bus) { busNumber = juce::jmax (0, bus); }
} // namespace audioengine
