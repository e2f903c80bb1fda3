/*
 * Keeps a track's routing in one DEVICE element of the track's own state: a name and, when the
 * destination is a track, that track's ID. Setters create the element on demand and change both
 * properties together, while getters read the tree afresh. Each destination has its own
 * TrackOutput, so routings form chains, which are walked before a new link is written.
 */
#include "audioengine/model/TrackOutput.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

namespace audioengine
{
TrackOutput::TrackOutput (AudioTrack& t) : owner (t) {}

juce::ValueTree TrackOutput::getDeviceState() const
{
    // A missing OUTPUTDEVICES gives an invalid tree, whose child lookup is invalid too, so callers
    // test only the final result.
    return owner.state.getChildWithName (IDs::OUTPUTDEVICES).getChildWithName (IDs::DEVICE);
}

juce::ValueTree TrackOutput::getOrCreateDeviceState()
{
    auto outputs = owner.state.getChildWithName (IDs::OUTPUTDEVICES);

    if (! outputs.isValid())
    {
        outputs = juce::ValueTree (IDs::OUTPUTDEVICES);
        owner.state.appendChild (outputs, nullptr);
    }

    auto device = outputs.getChildWithName (IDs::DEVICE);

    if (! device.isValid())
    {
        device = juce::ValueTree (IDs::DEVICE);
        device.setProperty (IDs::name, defaultAudioOutputName, nullptr);
        outputs.appendChild (device, nullptr);
    }

    return device;
}

EditItemID TrackOutput::getDestinationTrackID() const
{
    return EditItemID::fromProperty (getDeviceState(), IDs::dstTrack);
}

AudioTrack* TrackOutput::getDestinationTrack() const
{
    auto id = getDestinationTrackID();
    return id.isValid() ? findAudioTrackForID (owner.edit, id) : nullptr;
}

bool TrackOutput::wouldCreateCycle (const AudioTrack& destination) const
{
    // Follow the destination's outputs: meeting this track again closes a loop.
    juce::Array<const AudioTrack*> seen;

    // With A feeding B and B feeding C, asking C about A visits A, B, then C and returns true. The
    // seen list ends the walk if the stored routing already holds a loop without this track.
    for (auto* t = &destination; t != nullptr && ! seen.contains (t); t = t->getOutput().getDestinationTrack())
    {
        if (t == &owner)
            return true;

        seen.add (t);
    }

    return false;
}

bool TrackOutput::setOutputToTrack (AudioTrack* destination)
{
    if (destination == nullptr)
    {
        setOutputToDefaultDevice();
        return true;
    }

    // Destination IDs are looked up in the owner's Edit only, so a foreign track is refused before
    // anything is written.
    if (&destination->edit != &owner.edit || wouldCreateCycle (*destination))
        return false;

    auto device = getOrCreateDeviceState();
    device.setProperty (IDs::name, "track " + destination->itemID.toString(), nullptr);
    device.setProperty (IDs::dstTrack, destination->itemID.toVar(), nullptr);
    return true;
}

void TrackOutput::setOutputToDefaultDevice (bool isMidi)
{
    auto device = getOrCreateDeviceState();
    device.setProperty (IDs::name, isMidi ? defaultMidiOutputName : defaultAudioOutputName, nullptr);
    // getDestinationTrack goes by this ID and ignores the name; left in place, it would keep the
    // old track routing.
    device.removeProperty (IDs::dstTrack, nullptr);
}

void TrackOutput::setOutputToNothing()
{
    auto device = getOrCreateDeviceState();
    device.setProperty (IDs::name, noOutputName, nullptr);
    device.removeProperty (IDs::dstTrack, nullptr);
}

juce::String TrackOutput::getOutputDeviceID() const
{
    auto device = getDeviceState();
    return device.isValid() ? device[IDs::name].toString() : juce::String (defaultAudioOutputName);
}

juce::String TrackOutput::getDescription() const
{
    if (auto* dest = getDestinationTrack())
        return dest->getName();

    return getOutputDeviceID();
}

bool TrackOutput::usesDefaultAudioOut() const   { return getOutputDeviceID() == defaultAudioOutputName; }
bool TrackOutput::outputsToNothing() const      { return getOutputDeviceID() == noOutputName; }
} // namespace audioengine
