// When automation stops driving a control, the control keeps the value the automation gave
// it: the driven controls are taken before a lane change and every one the change released
// gets its automated value as its own setting.
#include "audioengine/model/AuxSendPlugin.h"
#include "engine/EngineManager.h"
#include "mix/AutomationLaneReaders.h"
#include "mix/GainConversion.h"
#include "mix/SendState.h"

namespace quillmoor
{
namespace
{
// Reads the target's channel as a whole number from 0 up; a missing or non-numeric index counts as
// channel 0.
int channelIndexOf (const juce::var& target)
{
    const auto index = target.getProperty ("channelIndex", {});
    if (! (index.isInt() || index.isInt64() || index.isDouble()))
        return 0;

    // The limit applies while the index is still a double, so a huge number cannot overflow the
    // int, and it bounds the padding loop in withChannelPan. An index of -3 gives 0 and 1.7 gives
    // 1.
    return static_cast<int> (juce::jlimit (0.0, 1.0e6, static_cast<double> (index)));
}

/** The kind of control a lane drives, or empty when it drives none that is handed back. */
juce::String kindOf (const juce::var& target, bool isMasterEntry, const audioengine::AuxSendPlugin* send)
{
    const auto type = lanes::textProperty (target, "type");
    const auto parameterId = lanes::textProperty (target, "parameterId");

    if (type == "TRACK")
    {
        if (parameterId == "volume")
            return "volume";
        // On the master entry a pan or mute lane falls through to the empty kind, which the
        // collector skips.
        if (! isMasterEntry && (parameterId == "pan" || parameterId == "mute"))
            return parameterId;
        return {};
    }

    if (type == "INSERT")
        return lanes::textProperty (target, "insertId").isNotEmpty() && parameterId.isNotEmpty() ? "insert" : "";

    if (type == "SEND" && send != nullptr)
    {
        if (parameterId == "level")
            return "sendLevel";
        if (parameterId == "mute")
            return "sendMute";
        // A send that follows the main pan has its pan curves cleared by applyLaneToCurveOnly, so
        // its pan lanes do not count as driving.
        if (parameterId == "pan" && ! static_cast<bool> (send->state.getProperty (sendstate::qmSendFollowMainPan, false)))
            return "sendPan";
    }

    return {};
}

/** An engine value in the page's units for a kind of control. */
float pageValueOf (const juce::String& kind, float engineValue)
{
    // Gain curves hold fader positions; the value kept for the hand-back is in decibels, and the
    // send level is converted back when it is written.
    if (kind == "volume" || kind == "sendLevel")
        return gain::decibelsForFaderPosition (engineValue);

    if (kind == "mute" || kind == "sendMute")
        return engineValue >= 0.5f ? 1.0f : 0.0f;

    return engineValue;
}

/** The send's "," joined pans with `value` at `channel` ("0" filling the gap). */
juce::String withChannelPan (const juce::String& stored, int channel, float value)
{
    juce::StringArray pans;
    pans.addTokens (stored, ",", "");

    // StringArray::set appends when the index is past the end, so without the padding the value
    // would land on a lower channel. With "0.2" stored, -0.5 for channel 2 gives "0.2,0,-0.5".
    while (pans.size() <= channel)
        pans.add ("0");

    pans.set (channel, juce::String (static_cast<double> (value)));
    return pans.joinIntoString (",");
}
} // namespace

// Identifies a control across two collections. Value and lane are left out, so a control that is
// still driven matches even when its value or lane has changed. The left pan of track t1 reads
// "pan|t1||0||".
juce::String EngineManager::DrivenAutomationControl::key() const
{
    return juce::StringArray { kind, trackId, sendId, juce::String (channelIndex), insertId, parameterId }.joinIntoString ("|");
}

// Values come from the published curves, so this has to run before a change clears or rewrites
// them.
EngineManager::DrivenAutomationControls EngineManager::collectDrivenAutomationControls()
{
    DrivenAutomationControls driven;
    if (edit == nullptr || trackAutomationLanes.isEmpty())
        return driven;

    const auto position = edit->getTransport().getPosition();

    for (const auto& [key, lanesOfKey] : trackAutomationLanes)
    {
        const auto mode = automationModeOfKey (key);
        // A key whose track is gone has no mode, and suspension reports "off" for the others, so a
        // suspended engine yields an empty result.
        if (! mode.has_value() || *mode == "off")
            continue;

        for (const auto& lane : lanesOfKey)
        {
            if (! lanes::laneHasPointsAndPlays (lane))
                continue;

            const auto target = lane.getProperty ("target", {});
            const auto* send = lanes::textProperty (target, "type") == "SEND" ? findSendByAppId (lanes::textProperty (target, "sendId")) : nullptr;
            const auto kind = kindOf (target, key == "master", send);
            if (kind.isEmpty())
                continue;

            const auto parameter = resolveLaneParameter (lane);
            if (parameter == nullptr)
                continue;

            DrivenAutomationControl control;
            control.kind = kind;
            control.trackId = lanes::getLaneTrackId (lane);
            control.channelIndex = channelIndexOf (target);
            // The curve's value at the playhead (the parameter's own value when it has no
            // points), read from its published points.
            const auto engineValue = parameter->getCurve().getSnapshot()->valueAt (position.inSeconds(), parameter->getCurrentValue());
            control.value = pageValueOf (kind, engineValue);
            // The lane is kept because the commit resolves its parameter again, possibly after the
            // lane has left the store.
            control.lane = lane;

            if (kind.startsWith ("send"))
                control.sendId = lanes::textProperty (target, "sendId");

            if (kind == "insert")
            {
                control.insertId = lanes::textProperty (target, "insertId");
                control.parameterId = lanes::textProperty (target, "parameterId");
            }

            // A later lane of the same control takes its place.
            const auto controlKey = control.key();
            driven.insert_or_assign (controlKey, std::move (control));
        }
    }

    return driven;
}

// Inside a batch the outermost begin has already taken the controls; the empty result turns the
// change's own commit into a no-op.
EngineManager::DrivenAutomationControls EngineManager::collectDrivenBeforeChange()
{
    if (handbackBatchDepth > 0)
        return {};

    return collectDrivenAutomationControls();
}

void EngineManager::beginAutomationHandbackBatch()
{
    // Nested begins only raise the depth, so the values kept are those from before the first
    // change of the batch.
    if (handbackBatchDepth++ == 0)
        handbackBatchDriven = collectDrivenAutomationControls();
}

void EngineManager::endAutomationHandbackBatch()
{
    // An end without a begin is ignored, and an inner end only lowers the depth; the last one
    // commits.
    if (handbackBatchDepth == 0 || --handbackBatchDepth > 0)
        return;

    // The member is emptied before the commit runs, so the next batch cannot inherit these
    // controls.
    commitAutomationHandbacks (std::exchange (handbackBatchDriven, {}));
}

// Call this once the store and the curves hold the new state: a control in `before` that a fresh
// collection no longer finds is the one released.
void EngineManager::commitAutomationHandbacks (const DrivenAutomationControls& before)
{
    if (before.empty())
        return;

    const auto now = collectDrivenAutomationControls();

    for (const auto& entry : before)
    {
        // Another lane may still drive the same control, and then automation keeps it.
        if (now.count (entry.first) > 0)
            continue;

        const auto& control = entry.second;
        const auto& kind = control.kind;

        if (kind == "volume")
        {
            setTrackGain (control.trackId, control.value);
        }
        else if (kind == "pan")
        {
            setTrackPan (control.trackId, control.value, control.channelIndex);
            // Left and right pan are separate controls, so a track can come by twice but is listed
            // once.
            pendingPanHandbacks.addIfNotAlreadyThere (control.trackId);
        }
        else if (kind == "mute")
        {
            // The lane's curve released the track: the user's mute takes its value.
            if (const auto trackMute = resolveLaneParameter (control.lane))
                trackMute->setParameter (0.0f, juce::sendNotification);

            setTrackMute (control.trackId, control.value >= 0.5f);
        }
        else if (kind == "insert")
        {
            const auto parameter = resolveLaneParameter (control.lane);
            if (parameter == nullptr)
                continue;

            const auto range = parameter->getValueRange();
            const auto end = juce::jmax (range.start, range.end);
            // The value is limited to the parameter's range before it snaps to a state: in a range
            // of 0 to 1, 1.2 becomes 1. The larger bound serves as the end because jlimit needs
            // ordered limits.
            const auto value = parameter->snapToState (juce::jlimit (range.start, end, control.value));
            // Parameter and value are captured by copy, so the write does not refer to this loop's
            // locals when the runner calls it.
            const auto write = [parameter, value] { parameter->setParameter (value, juce::sendNotification); };

            if (insertChangeRunner)
                insertChangeRunner (write);
            else
                write();

            pendingInsertHandbacks.addIfNotAlreadyThere (control.insertId);
        }
        else if (auto* send = findSendByAppId (control.sendId))
        {
            using namespace sendstate;

            if (kind == "sendLevel")
            {
                send->gainParam->setParameter (gain::faderPositionForDecibels (control.value), juce::sendNotification);
                send->changed();
            }
            else if (kind == "sendMute")
            {
                // The mute moves from the parameter the curve drove to the user's own flag; the
                // parameter returns to 0 so that it does not stay at the curve's last value.
                send->muteParam->setParameter (0.0f, juce::sendNotification);
                send->state.setProperty (qmSendUserMuted, control.value >= 0.5f, nullptr);
                syncSendMuteFlag (*send);
            }
            else if (kind == "sendPan")
            {
                const auto pans = withChannelPan (send->state[qmSendChannelPans].toString(), control.channelIndex, control.value);
                send->state.setProperty (qmSendChannelPans, pans, nullptr);
                // The single pan property mirrors the first channel: with "0.3,-0.2" stored, 0.5
                // for channel 1 gives "0.3,0.5" and leaves this at 0.3.
                send->state.setProperty (qmSendPan, pans.upToFirstOccurrenceOf (",", false, false).getDoubleValue(), nullptr);

                auto& pan = control.channelIndex == 1 ? send->panRParam : send->panLParam;
                pan->setParameter (control.value, juce::sendNotification);
            }
        }
    }
}
} // namespace quillmoor
