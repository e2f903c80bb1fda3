// The page's automation lanes kept on the engine manager: storing, listing, bypassing,
// deleting and suspending them. Every change applies the lanes it touches to their curves,
// syncs their mute flags and hands back the controls it stopped driving.
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "mix/AutomationLaneReaders.h"
#include "mix/AutomationLanes.h"
#include "mix/TrackRules.h"

namespace quillmoor
{
namespace
{
// Has to equal the literal that automationModeOfKey and the driven-control collection compare keys
// with.
const juce::String masterKey { "master" };

/** Every stored lane, keys in their order: applying lanes never edits the store, but the
    copy keeps the walk safe whatever the hand-back calls. */
juce::Array<juce::var> allLanesOf (const AutomationLaneStore& store)
{
    // Only the arrays are copied: each var still refers to the stored lane object, which is how
    // pointsOf recognises it and reuses the points already read.
    juce::Array<juce::var> all;
    for (const auto& [key, lanesOfKey] : store)
        all.addArray (lanesOfKey);
    return all;
}
} // namespace

juce::var lanes::copyOfLane (const juce::var& lane)
{
    // Writing the lane out and parsing it again gives an object that shares nothing with the
    // caller's, so later edits on either side stay apart.
    return json::parse (json::write (lane, json::Layout::compact)).value;
}

// Suspension outranks the track's own mode. A lane whose track is not found reads as "read" here,
// whereas automationModeOfKey reports no mode for a missing track.
juce::String EngineManager::automationModeOfLane (const juce::var& lane)
{
    if (automationSuspended)
        return "off";

    const auto trackId = lanes::getLaneTrackId (lane);
    if (isMasterTrackId (trackId))
        return masterAutomationMode;

    if (auto* track = findTrackById (trackId))
        return track->state.getProperty ("qmAutomationMode", "read").toString();

    return "read";
}

// Rewrites the curves only; a caller whose change may release controls has to collect them
// beforehand and commit them afterwards.
void EngineManager::reapplyAutomationLanesUnder (const juce::String& key)
{
    const auto* stored = trackAutomationLanes.find (key);
    if (stored == nullptr)
        return;

    for (const auto& lane : juce::Array<juce::var> (*stored))
    {
        applyLaneToCurveOnly (lane);
        syncMuteFlagsForLane (lane);
    }
}

namespace
{
bool laneTargetsInsert (const juce::var& lane, const juce::String& insertId)
{
    const auto target = lane.getProperty ("target", {});
    return lanes::textProperty (target, "type") == "INSERT" && lanes::textProperty (target, "insertId") == insertId;
}
} // namespace

juce::Array<juce::var> EngineManager::automationLanesOfInsert (const juce::String& insertId) const
{
    juce::Array<juce::var> found;
    // A lane without an insert id reads as empty text, so an empty id would match every such
    // INSERT lane.
    if (insertId.isEmpty())
        return found;

    for (const auto& [key, lanesOfKey] : trackAutomationLanes)
        for (const auto& lane : lanesOfKey)
            if (laneTargetsInsert (lane, insertId))
                found.add (lane);

    return found;
}

void EngineManager::reapplyInsertAutomationLanes (const juce::String& insertId)
{
    for (const auto& lane : automationLanesOfInsert (insertId))
    {
        applyLaneToCurveOnly (lane);
        syncMuteFlagsForLane (lane);
    }
}

// Run this while the insert's plugin still exists: once its parameter no longer resolves, the
// lanes leave the store but their curves are not cleared. Nothing is handed back here.
void EngineManager::removeInsertAutomationLanes (const juce::String& insertId)
{
    if (insertId.isEmpty())
        return;

    for (auto& [key, lanesOfKey] : trackAutomationLanes)
    {
        // Walking backwards keeps the indexes still to visit valid when a lane is removed.
        for (int i = lanesOfKey.size(); --i >= 0;)
        {
            const auto lane = lanesOfKey[i];
            if (! laneTargetsInsert (lane, insertId))
                continue;

            writePreviewValues.erase (lanes::getLaneId (lane));
            trackAutomationLanes.forgetPoints (lanes::getLaneId (lane));

            if (const auto parameter = resolveLaneParameter (lane))
            {
                auto& curve = parameter->getCurve();
                // The batch publishes the bypass change and the clearing together.
                const audioengine::AutomationCurve::ScopedPublicationBatch batch (curve);
                // A write preview may have left the curve bypassed, and that flag would outlive
                // the lane.
                setCurveBypass (curve, false);
                curve.clear();
            }

            lanesOfKey.remove (i);
        }
    }
}

void EngineManager::reapplyAllAutomationLanes()
{
    for (const auto& lane : allLanesOf (trackAutomationLanes))
    {
        applyLaneToCurveOnly (lane);
        syncMuteFlagsForLane (lane);
    }
}

// An empty id lists the lanes of every key. The result holds deep copies, so the page cannot alter
// the store through it.
juce::var EngineManager::getAutomationLanes (const juce::String& trackId)
{
    juce::Array<juce::var> copies;
    const auto copyAll = [&copies] (const juce::Array<juce::var>& lanesOfKey)
    {
        for (const auto& lane : lanesOfKey)
            copies.add (lanes::copyOfLane (lane));
    };

    if (trackId.isEmpty())
    {
        for (const auto& [key, lanesOfKey] : trackAutomationLanes)
            copyAll (lanesOfKey);
    }
    else
    {
        // A track that is gone leaves the id itself as the key, which names no lanes.
        auto* track = isMasterTrackId (trackId) ? nullptr : findTrackById (trackId);
        // Lanes are filed under the native track key, not the page's track id, so the id is
        // translated first.
        const auto key = isMasterTrackId (trackId) ? masterKey : track != nullptr ? nativeTrackKey (*track) : trackId;

        if (const auto* stored = trackAutomationLanes.find (key))
            copyAll (*stored);
    }

    return copies;
}

// Storing a lane this way ends its write preview: with the preview value gone, the apply lets the
// curve drive the parameter again.
juce::var EngineManager::setAutomationLane (const juce::var& lane)
{
    if (lane.isObject())
        writePreviewValues.erase (lanes::getLaneId (lane));

    return storeAutomationLane (lane, false);
}

juce::var EngineManager::setAutomationLaneDuringWrite (const juce::var& lane, std::optional<double> previewValue)
{
    // Has to precede the store, whose apply looks the value up, bypasses the curve and sets the
    // parameter directly. Without a new value an earlier preview stays in force.
    if (previewValue.has_value() && lane.isObject() && lanes::getLaneId (lane).isNotEmpty())
        writePreviewValues[lanes::getLaneId (lane)] = *previewValue;

    return storeAutomationLane (lane, true);
}

// Gives nothing for an unusable lane, an error object for a refused master target, a short
// acknowledgement during a write pass, and otherwise the serialized owner.
juce::var EngineManager::storeAutomationLane (const juce::var& lane, bool duringWrite)
{
    if (! lane.isObject())
        return {};

    const auto trackId = lanes::getLaneTrackId (lane);
    const auto laneId = lanes::getLaneId (lane);
    const auto isMaster = isMasterTrackId (trackId);
    auto* track = isMaster ? nullptr : findTrackById (trackId);

    if (trackId.isEmpty() || laneId.isEmpty() || (! isMaster && track == nullptr))
        return {};

    if (isMaster)
    {
        const auto target = lane.getProperty ("target", {});
        if (! target.isObject())
            return trackrules::makeEngineError ("VALIDATION", "Master automation target is missing");

        const auto parameterId = target.getProperty ("parameterId", {});
        // Only TRACK targets are restricted to volume; an INSERT target on the master passes.
        if (target.getProperty ("type", {}).toString() == "TRACK" && ! (parameterId.isString() && parameterId.toString() == "volume"))
            return trackrules::makeEngineError ("VALIDATION", "Master tracks do not have pan controls");
    }

    // Collected after the checks, so a refused lane costs nothing, and before the store changes,
    // while the old curves still give the values.
    const auto driven = collectDrivenBeforeChange();

    // A write pass sends its lane on every change: the request's own object is kept.
    const auto stored = duringWrite ? lane : lanes::copyOfLane (lane);
    auto& lanesOfKey = trackAutomationLanes.lanesUnder (isMaster ? masterKey : nativeTrackKey (*track));

    const auto sameId = std::find_if (lanesOfKey.begin(), lanesOfKey.end(),
                                      [&laneId] (const juce::var& other) { return lanes::getLaneId (other) == laneId; });
    // A known id is replaced in place and keeps its position, which matters because the later of
    // two lanes on one control wins when driven controls are collected.
    if (sameId != lanesOfKey.end())
        *sameId = stored;
    else
        lanesOfKey.add (stored);
    // Comes before the apply, which would otherwise find no points for this object and read them
    // from the lane again.
    trackAutomationLanes.rememberPoints (stored);

    applyLaneToCurveOnly (stored);
    syncMuteFlagsForLane (stored);
    commitAutomationHandbacks (driven);

    if (duringWrite)
        return json::object ({ { "applied", true } });

    if (isMaster)
        return serializeMasterTrack();

    // Looked up again rather than reusing the pointer taken before the hand-back ran its setters.
    auto* owner = findTrackById (trackId);
    return owner != nullptr ? serializeTrack (*owner) : juce::var();
}

// Removes the first lane with this id and stops; false means the id was empty or unknown.
bool EngineManager::deleteAutomationLane (const juce::String& laneId)
{
    if (laneId.isEmpty())
        return false;

    const auto driven = collectDrivenBeforeChange();

    for (auto& [key, lanesOfKey] : trackAutomationLanes)
    {
        for (int i = lanesOfKey.size(); --i >= 0;)
        {
            if (lanes::getLaneId (lanesOfKey.getReference (i)) != laneId)
                continue;

            // This copy keeps the lane alive for the steps that follow its removal from the array.
            const auto removed = lanesOfKey[i];
            writePreviewValues.erase (laneId);
            trackAutomationLanes.forgetPoints (laneId);

            if (const auto parameter = resolveLaneParameter (removed))
            {
                auto& curve = parameter->getCurve();
                const audioengine::AutomationCurve::ScopedPublicationBatch batch (curve);
                setCurveBypass (curve, false);
                curve.clear();
            }

            lanesOfKey.remove (i);   // the array gives back storage once it is under half full
            syncMuteFlagsForLane (removed);
            // The commit collects from the store, so it has to follow the removal, or the deleted
            // lane's key could still count as driven.
            commitAutomationHandbacks (driven);
            return true;
        }
    }

    return false;
}

juce::var EngineManager::setAutomationLaneBypass (const juce::String& laneId, bool bypassed)
{
    if (laneId.isEmpty())
        return {};

    const auto driven = collectDrivenBeforeChange();

    for (auto& [key, lanesOfKey] : trackAutomationLanes)
    {
        for (auto& lane : lanesOfKey)
        {
            if (lanes::getLaneId (lane) != laneId)
                continue;

            // Editing the flag in place keeps the object and its points array, so the points read
            // when it was stored stay usable.
            if (auto* object = lane.getDynamicObject())
                object->setProperty ("bypassed", bypassed);

            // Lane and key are copied so that the answer does not depend on references into the
            // store during the hand-back.
            const auto changed = lane;
            const auto ownerKey = key;
            applyLaneToCurveOnly (changed);
            syncMuteFlagsForLane (changed);
            commitAutomationHandbacks (driven);

            if (ownerKey == masterKey)
                return serializeMasterTrack();

            auto* owner = findTrackByNativeKey (ownerKey);
            // When the track cannot be found, the changed lane itself is the answer.
            return owner != nullptr ? serializeTrack (*owner) : changed;
        }
    }

    return {};
}

void EngineManager::setAutomationSuspended (bool suspended)
{
    if (suspended == automationSuspended)
        return;

    const auto driven = collectDrivenBeforeChange();
    // The flag flips between the two collections: on suspending, the second finds nothing and
    // every driven control is handed back; on resuming, the first is empty and nothing is.
    automationSuspended = suspended;
    reapplyAllAutomationLanes();
    commitAutomationHandbacks (driven);
}

// Brings the send's curves in line with its current state, such as pan curves that clear while it
// follows the main pan.
void EngineManager::reapplySendAutomation (const juce::String& sendId)
{
    for (const auto& lane : allLanesOf (trackAutomationLanes))
    {
        if (lane.getProperty ("target", {}).getProperty ("type", {}).toString() != "SEND" || lanes::getLaneSendId (lane) != sendId)
            continue;

        applyLaneToCurveOnly (lane);
        syncMuteFlagsForLane (lane);
    }

    // Runs even when no lane targets the send, so its mute flag is synced either way.
    if (auto* send = findSendByAppId (sendId))
        syncSendMuteFlag (*send);
}
} // namespace quillmoor
