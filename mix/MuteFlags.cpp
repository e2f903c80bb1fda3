// The user's track mute against the mute lanes: while a mute lane plays, its curve mutes
// the track and the engine's own mute is released; otherwise the engine mute is the user's.
#include "engine/EngineManager.h"
#include "mix/AutomationLaneReaders.h"
#include "mix/TrackState.h"

namespace quillmoor
{
void EngineManager::syncMuteFlagsForLane (const juce::var& lane)
{
    if (edit == nullptr)
        return;

    if (lanes::laneIsMuteOf (lane, "TRACK"))
    {
        if (auto* track = findTrackById (lanes::getLaneTrackId (lane)))
            syncTrackMuteFlag (*track);
    }
    else if (lanes::laneIsMuteOf (lane, "SEND"))
    {
        if (auto* send = findSendByAppId (lanes::getLaneSendId (lane)))
            syncSendMuteFlag (*send);
    }
}

void EngineManager::syncTrackMuteFlag (audioengine::AudioTrack& track)
{
    using trackstate::qmUserMuted;

    // The first synchronisation adopts the mute the track already has.
    if (! track.state.hasProperty (qmUserMuted))
        track.state.setProperty (qmUserMuted, track.isMuted (false), nullptr);

    const auto wanted = [&]
    {
        if (! static_cast<bool> (track.state[qmUserMuted]))
            return false;

        const auto mode = automationSuspended ? juce::String ("off")
                                              : track.state.getProperty (trackstate::qmAutomationMode, "read").toString();
        if (mode == "off")
            return true;

        if (const auto* stored = trackAutomationLanes.find (nativeTrackKey (track)))
            for (const auto& lane : *stored)
                if (lanes::laneIsMuteOf (lane, "TRACK") && lanes::laneHasPointsAndPlays (lane))
                    return false;

        return true;
    }();

    if (track.isMuted (false) != wanted)
        track.setMute (wanted);
}
} // namespace quillmoor
