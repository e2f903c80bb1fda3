// The page's edits of sends: making one (with the destination's bus and return), removing,
// level, bypass, pans, fader side, list position and moving a send to another track.
#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "engine/EngineManager.h"
#include "inserts/InsertHost.h"
#include "mix/SendManager.h"
#include "mix/SendState.h"
#include "mix/TrackRules.h"
#include "mix/TrackState.h"

namespace quillmoor
{
namespace
{
using namespace sendstate;

// Serves each refusal in these edits, the duplicate id as well as the feedback route.
juce::var feedbackError (const juce::String& sentence)
{
    return trackrules::makeEngineError ("VALIDATION", sentence);
}

double clampedPan (double pan)
{
    return pan < -1.0 ? -1.0 : std::min (pan, 1.0);
}

/** Pans as the send stores them: each clamped, written as juce::String writes a double,
    joined by ",". */
juce::String formatPans (const std::vector<double>& pans)
{
    juce::StringArray texts;
    for (const auto pan : pans)
        texts.add (juce::String (clampedPan (pan)));
    // An empty list gives "", which parsePans reads back as no pans. Pans of -2 and 0.5 are stored
    // as -1 and 0.5.
    return texts.joinIntoString (",");
}

/** Moves `child` within its parent so that it sits directly before `anchor` (no undo). */
void moveStateBefore (juce::ValueTree child, const juce::ValueTree& anchor)
{
    auto parent = child.getParent();
    const auto from = parent.indexOf (child);
    const auto anchorIndex = parent.indexOf (anchor);
    // The target is the index after the child has left its old place. From 1 to an anchor at 4,
    // the anchor slides to 3 and the child takes 3; from 5 to an anchor at 2 nothing in front
    // shifts, so it takes 2.
    parent.moveChild (from, from < anchorIndex ? anchorIndex - 1 : anchorIndex, nullptr);
}

/** Moves `child` within its parent so that it sits directly after `anchor` (no undo). */
void moveStateAfter (juce::ValueTree child, const juce::ValueTree& anchor)
{
    auto parent = child.getParent();
    const auto from = parent.indexOf (child);
    const auto anchorIndex = parent.indexOf (anchor);
    // The same shift applies here: from 1 to an anchor at 4 the child lands on 4, with the anchor
    // now on 3; from 4 to an anchor at 1 it lands on 2.
    parent.moveChild (from, from < anchorIndex ? anchorIndex : anchorIndex + 1, nullptr);
}

void removeSend (audioengine::Plugin& send)
{
    send.setEnabled (false);
    send.removeFromParent();
}

/** What travels with a send to another track (its engine state does not). */
struct KeptSettings
{
    float levelDb;
    int bus;
    bool userMuted, preFader, followMainPan;
    juce::var pan;
    juce::String channelPans, destinationId;

    // The values are matched to the fields by position, so a reordered field needs the same change
    // here; the three bools would swap without a compile error. A send with no stored user mute
    // takes it from its enabled state, as serializeSend does. Id and slot index are left out
    // because transferSend gets them from its caller.
    static KeptSettings of (audioengine::AuxSendPlugin& send)
    {
        const auto& s = send.state;
        return { send.getGainDb(),
                 send.getBusNumber(),
                 static_cast<bool> (s.getProperty (qmSendUserMuted, ! send.isEnabled())),
                 static_cast<bool> (s.getProperty (qmSendPreFader, false)),
                 static_cast<bool> (s.getProperty (qmSendFollowMainPan, false)),
                 s.getProperty (qmSendPan, 0.0),
                 s[qmSendChannelPans].toString(),
                 s[qmSendDestinationTrackId].toString() };
    }
};
} // namespace

//==============================================================================
juce::var SendManager::createSend (const NewSend& request)
{
    auto* source = engine.findTrackById (request.sourceTrackId);
    auto* destination = engine.findTrackById (request.destinationTrackId);
    if (source == nullptr || destination == nullptr)
        return {};

    if (const auto refusal = engine.sendFeedbackRefusal (*source, *destination))
        return feedbackError (*refusal);

    // A second send with an id would hide behind the first: lookups find the older one.
    if (request.sendId.isNotEmpty() && findSendById (request.sendId) != nullptr)
        return feedbackError ("Duplicate send ID: " + request.sendId);

    if (engine.getEdit() == nullptr)
        return {};

    // The bus number is kept on the destination track, so all sends made to it share one bus. From
    // here on the Edit changes, which is why the refusals stand above; a bus and return made here
    // stay for later sends even if the send cannot be inserted.
    int bus = destination->state.getProperty (qmAuxBusNumber, -1);
    if (bus < 0)
    {
        bus = allocateBusNumber();
        destination->state.setProperty (qmAuxBusNumber, bus, nullptr);
    }

    // Asked for an existing bus number too, since its return may be gone from the chain or sit
    // behind an insert.
    if (! ensureAuxReturn (*destination, bus))
        return {};

    auto* send = insertSend (*source, bus, request.preFader);
    if (send == nullptr)
        return {};

    send->setGainDb (static_cast<float> (request.levelDb));

    auto& state = send->state;
    const auto pan = clampedPan (request.pan);
    // The fallback is the same text getSendAppId would store for a send without an id.
    state.setProperty (qmAppSendId, request.sendId.isNotEmpty() ? request.sendId : juce::String (static_cast<juce::int64> (send->itemID.getRawID())), nullptr);
    state.setProperty (qmSendDestinationTrackId, request.destinationTrackId, nullptr);
    state.setProperty (qmSendSlotIndex, std::max (0, request.slotIndex), nullptr);
    state.setProperty (qmSendPan, pan, nullptr);

    // Given channel pans win. Without them a source of two or more channels starts hard left and
    // right whatever `pan` says, and a mono source takes the clamped `pan`.
    if (! request.channelPans.empty())
        state.setProperty (qmSendChannelPans, formatPans (request.channelPans), nullptr);
    else
        state.setProperty (qmSendChannelPans,
                           static_cast<int> (source->state.getProperty (trackstate::qmChannelCount, 1)) >= 2 ? juce::String ("-1,1")
                                                                                                           : juce::String (pan),
                           nullptr);

    state.setProperty (qmSendPreFader, request.preFader, nullptr);
    state.setProperty (qmSendFollowMainPan, request.followMainPan, nullptr);

    // Comes after the properties above, because the effective pans are read from them.
    applyPanMatrix (*send, *source);
    engine.reapplySendAutomation (getSendAppId (*send));
    return serializeOnItsTrack (*send);
}

// One above the highest number found on tracks, sends and returns: 0 and 3 in use give 4, and an
// Edit with none gives 0. Sends and returns are counted as well as the tracks' own property, so a
// number still used in a chain is not handed out again. Gaps are not filled. The Edit is
// dereferenced unchecked, so the caller must have tested it.
int SendManager::allocateBusNumber() const
{
    int highest = -1;

    for (auto* track : audioengine::getAudioTracks (*engine.getEdit()))
    {
        highest = std::max (highest, static_cast<int> (track->state.getProperty (qmAuxBusNumber, -1)));

        for (auto* plugin : track->pluginList)
        {
            if (auto* send = dynamic_cast<audioengine::AuxSendPlugin*> (plugin))
                highest = std::max (highest, send->getBusNumber());
            else if (auto* auxReturn = dynamic_cast<audioengine::AuxReturnPlugin*> (plugin))
                highest = std::max (highest, auxReturn->busNumber.get());
        }
    }

    return highest + 1;
}

// Makes sure the destination plays the bus back, and puts its returns in front of its inserts.
// False only when a missing return could not be inserted.
bool SendManager::ensureAuxReturn (audioengine::AudioTrack& destination, int bus) const
{
    auto& plugins = destination.pluginList;

    const auto hasReturnOnBus = [&plugins, bus]
    {
        for (auto* plugin : plugins)
            if (auto* auxReturn = dynamic_cast<audioengine::AuxReturnPlugin*> (plugin); auxReturn != nullptr && auxReturn->busNumber.get() == bus)
                return true;
        return false;
    };

    if (! hasReturnOnBus())
        return plugins.insertPlugin (audioengine::AuxReturnPlugin::create (bus), 0) != nullptr;

    // Returns play in front of the inserts: one that ended up behind an insert moves to the
    // insert's place, one return per round.
    bool moved = false;

    // The indices are searched afresh each round because a move shifts them. With insert A,
    // return, insert B, return, the first round moves the return at 1 to 0, the second moves the
    // one at 3 to 1, and the third finds none and stops. The list size bounds the number of
    // rounds.
    for (int round = 0; round < plugins.size(); ++round)
    {
        int firstInsert = -1, returnAfterIt = -1;

        for (int i = 0; i < plugins.size() && returnAfterIt < 0; ++i)
        {
            if (firstInsert < 0 && InsertHost::isInsertPlugin (*plugins[i]))
                firstInsert = i;
            else if (firstInsert >= 0 && dynamic_cast<audioengine::AuxReturnPlugin*> (plugins[i]) != nullptr)
                returnAfterIt = i;
        }

        if (returnAfterIt < 0)
            break;

        moveStateBefore (plugins[returnAfterIt]->state, plugins[firstInsert]->state);
        moved = true;
    }

    if (moved)
        destination.edit.restartPlayback();

    return true;
}

// Null when the chain did not take the plug-in. A position of -1, for a track without a volume
// plug-in, means the end of the chain.
audioengine::AuxSendPlugin* SendManager::insertSend (audioengine::AudioTrack& source, int bus, bool preFader) const
{
    const auto inserted = source.pluginList.insertPlugin (audioengine::AuxSendPlugin::create (bus), sendChainPositionFor (source, preFader));
    return dynamic_cast<audioengine::AuxSendPlugin*> (inserted.get());
}

//==============================================================================
bool SendManager::deleteSend (const juce::String& sendId)
{
    auto* send = findSendById (sendId);
    if (send == nullptr)
        return false;

    removeSend (*send);
    return true;
}

void SendManager::deleteSendsToTrack (const juce::String& trackId)
{
    // An empty id must stop here: a send with no stored destination reads as "" and would match
    // it.
    const auto* edit = engine.getEdit();
    if (trackId.isEmpty() || edit == nullptr)
        return;

    // Collected first, because removing a send changes the plug-in list being walked. The array's
    // references keep each send alive until it has been dealt with.
    juce::ReferenceCountedArray<audioengine::Plugin> feeding;
    for (auto* track : audioengine::getAudioTracks (*edit))
        for (auto* plugin : track->pluginList)
            if (dynamic_cast<audioengine::AuxSendPlugin*> (plugin) != nullptr && plugin->state[qmSendDestinationTrackId].toString() == trackId)
                feeding.add (plugin);

    for (auto* send : feeding)
        removeSend (*send);
}

juce::var SendManager::setSendLevel (const juce::String& sendId, double levelDb)
{
    auto* send = findSendById (sendId);
    if (send == nullptr)
        return {};

    send->setGainDb (static_cast<float> (levelDb));
    // The level in the answer is read back from the gain parameter, not echoed from the argument.
    return serializeOnItsTrack (*send);
}

juce::var SendManager::setSendBypass (const juce::String& sendId, bool bypassed)
{
    auto* send = findSendById (sendId);
    if (send == nullptr)
        return {};

    // serializeSend reports "bypassed" from this property rather than from the enabled state, so
    // the answer shows the user's choice.
    send->state.setProperty (qmSendUserMuted, bypassed, nullptr);
    engine.syncSendMuteFlag (*send);
    return serializeOnItsTrack (*send);
}

juce::var SendManager::setSendPan (const juce::String& sendId, int channel, double pan)
{
    auto* send = findSendById (sendId);
    auto* track = send != nullptr ? sourceTrackOf (*send) : nullptr;
    if (track == nullptr)
        return {};

    const size_t size = static_cast<int> (track->state.getProperty (trackstate::qmChannelCount, 1)) >= 2 ? 2 : 1;

    auto pans = parsePans (send->state[qmSendChannelPans].toString());
    // With nothing stored, the untouched channel keeps its default: panning channel 1 of a stereo
    // source to 0.3 stores -1 and 0.3. The resize below guarantees that front() and the index are
    // valid.
    if (pans.empty())
        pans = size == 1 ? std::vector<double> { 0.0 } : std::vector<double> { -1.0, 1.0 };
    pans.resize (size, 0.0);

    // The cast keeps the comparison signed. Against an unsigned size, a channel of -1 would become
    // a huge number and be skipped instead of meaning the first.
    if (channel < static_cast<int> (size))
        pans[static_cast<size_t> (std::max (0, channel))] = clampedPan (pan);

    send->state.setProperty (qmSendChannelPans, formatPans (pans), nullptr);
    send->state.setProperty (qmSendPan, pans.front(), nullptr);

    applyPanMatrix (*send, *track);
    return serializeSend (*send, *track);
}

juce::var SendManager::setSendChannelPans (const juce::String& sendId, const std::vector<double>& pans)
{
    auto* send = findSendById (sendId);
    auto* track = send != nullptr ? sourceTrackOf (*send) : nullptr;
    if (track == nullptr)
        return {};

    // The list is stored at the length given; effectivePansFor fits it to the source's channels on
    // reading. A single pan on a stereo source is therefore stored but takes effect as hard left
    // and right.
    send->state.setProperty (qmSendChannelPans, formatPans (pans), nullptr);
    send->state.setProperty (qmSendPan, pans.empty() ? 0.0 : clampedPan (pans.front()), nullptr);

    applyPanMatrix (*send, *track);
    return serializeSend (*send, *track);
}

juce::var SendManager::setSendPreFader (const juce::String& sendId, bool preFader)
{
    auto* send = findSendById (sendId);
    auto* track = send != nullptr ? sourceTrackOf (*send) : nullptr;
    if (track == nullptr)
        return {};

    send->state.setProperty (qmSendPreFader, preFader, nullptr);

    // Where a new send of this kind would go in the chain without this one.
    juce::Array<audioengine::Plugin*> others;
    // The send itself is left out, since its own place in the chain would shift the indices
    // compared below.
    for (auto* plugin : track->pluginList)
        if (plugin != send)
            others.add (plugin);

    int volumeIndex = -1;
    for (int i = 0; i < others.size() && volumeIndex < 0; ++i)
        if (dynamic_cast<audioengine::VolumeAndPanPlugin*> (others[i]) != nullptr)
            volumeIndex = i;

    // Without a volume plug-in there is no fader side to choose, so the send keeps its place and
    // only the property changes.
    if (volumeIndex >= 0)
    {
        // The same rule as sendChainPositionFor: a mono audio track's sends stay in front of the
        // fader either way. For EQ, send, volume, meter, the others are EQ, volume, meter with the
        // volume at 1; a post-fader send on a stereo track gets target 2 and goes before the
        // meter. Without the meter, 2 is past the end and it goes behind the last plug-in, the
        // volume.
        const auto target = volumeIndex + (preFader || EngineManager::isMonoAudioTrack (*track) ? 0 : 1);

        if (target < others.size())
            moveStateBefore (send->state, others[target]->state);
        else
            moveStateAfter (send->state, others.getLast()->state);
    }

    // Needed even when the send did not move, as on a mono track, because the follows-fader flag
    // depends on the new setting.
    applyPanMatrix (*send, *track);
    return serializeSend (*send, *track);
}

juce::var SendManager::setFollowMainPan (const juce::String& sendId, bool follow)
{
    auto* send = findSendById (sendId);
    if (send == nullptr)
        return {};

    // The send's own pans stay stored while it follows the track, so switching this off brings
    // them back.
    send->state.setProperty (qmSendFollowMainPan, follow, nullptr);

    auto* track = sourceTrackOf (*send);
    if (track == nullptr)
        return {};

    applyPanMatrix (*send, *track);
    engine.reapplySendAutomation (sendId);
    return serializeSend (*send, *track);
}

juce::var SendManager::moveSend (const juce::String& sendId, int slotIndex)
{
    auto* send = findSendById (sendId);
    if (send == nullptr)
        return {};

    send->state.setProperty (qmSendSlotIndex, std::max (0, slotIndex), nullptr);
    return serializeOnItsTrack (*send);
}

juce::var SendManager::transferSend (const juce::String& sendId, const juce::String& newSourceTrackId, int slotIndex)
{
    // The counted pointer keeps the old send alive after it leaves its chain.
    audioengine::AuxSendPlugin::Ptr old = findSendById (sendId);
    auto* newSource = engine.findTrackById (newSourceTrackId);
    if (old == nullptr || newSource == nullptr)
        return {};

    // Both values must be read before any removal: the source track is found through the chain
    // that holds the send.
    const auto kept = KeptSettings::of (*old);
    const bool sameTrack = sourceTrackOf (*old) == newSource;

    // Staying on the same track adds no new route, so only a real change of source is checked for
    // feedback.
    if (auto* destination = engine.findTrackById (kept.destinationId); destination != nullptr && ! sameTrack)
        if (const auto refusal = engine.sendFeedbackRefusal (*newSource, *destination))
            return feedbackError (*refusal);

    // The new send is made before the old one goes, so a chain that cannot take it changes
    // nothing. On its own track the old send goes first: the place it frees is the new one's.
    if (sameTrack)
        removeSend (*old);

    // The kept bus number already leads to the destination's return, so neither is made again
    // here.
    auto* send = insertSend (*newSource, kept.bus, kept.preFader);
    if (send == nullptr)
        return {};

    send->setGainDb (kept.levelDb);

    auto& state = send->state;
    state.setProperty (qmSendUserMuted, kept.userMuted, nullptr);
    state.setProperty (qmSendDestinationTrackId, kept.destinationId, nullptr);
    state.setProperty (qmSendSlotIndex, std::max (0, slotIndex), nullptr);
    state.setProperty (qmSendPan, kept.pan, nullptr);
    state.setProperty (qmSendChannelPans, kept.channelPans, nullptr);
    state.setProperty (qmSendPreFader, kept.preFader, nullptr);
    state.setProperty (qmSendFollowMainPan, kept.followMainPan, nullptr);

    if (! sameTrack)
        removeSend (*old);

    // The id goes on last: until the old send is gone, a lookup must not find two.
    state.setProperty (qmAppSendId, sendId, nullptr);

    engine.syncSendMuteFlag (*send);
    applyPanMatrix (*send, *newSource);
    // Gets only the id, so the new send must already carry it.
    engine.reapplySendAutomation (sendId);
    return serializeOnItsTrack (*send);
}
} // namespace quillmoor
