// A send's user mute against its send mute lanes: while such a lane drives the send, the
// send stays enabled and the lane's curve mutes it; otherwise a user-muted send is disabled.
#include "audioengine/model/AuxSendPlugin.h"
#include "engine/EngineManager.h"
#include "mix/AutomationLaneReaders.h"
#include "mix/SendState.h"

namespace quillmoor
{
void EngineManager::syncSendMuteFlag (audioengine::AuxSendPlugin& send)
{
    using namespace sendstate;

    const auto sendId = send.state[qmAppSendId].toString();

    // The first synchronisation adopts the send's present state.
    if (! send.state.hasProperty (qmSendUserMuted))
        send.state.setProperty (qmSendUserMuted, ! send.isEnabled(), nullptr);

    const auto wanted = [&]
    {
        if (! static_cast<bool> (send.state[qmSendUserMuted]))
            return true;

        // A lane drives the send exactly when it is applied to the send's mute curve: in
        // the mode of the lane's own track (the master's for a master lane), never while
        // automation is suspended. A lane kept under a key without a track is no exception.
        for (const auto& [key, lanesOfKey] : trackAutomationLanes)
            for (const auto& lane : lanesOfKey)
                if (lanes::laneIsMuteOf (lane, "SEND") && lanes::laneHasPointsAndPlays (lane)
                    && lanes::getLaneSendId (lane) == sendId && automationModeOfLane (lane) != "off")
                    return true;

        return false;
    }();

    if (send.isEnabled() != wanted)
        send.setEnabled (wanted);
}
} // namespace quillmoor
