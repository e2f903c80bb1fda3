// Where a track's audio goes and where it comes from: the page's output and input routings,
// the engine outputs derived from them, the walk that tells whether one track already
// reaches another, the refusal sentences that keep audio from feeding back on itself, and
// input monitoring.
#include "audioengine/model/AuxSendPlugin.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "mix/RoutingValue.h"

#include <unordered_map>
#include <unordered_set>

namespace quillmoor
{
namespace
{
using AudioTrack = audioengine::AudioTrack;

juce::var makeEngineError (const juce::String& code, const juce::String& message)
{
    // The error is nested one level down, so a caller recognises a refusal by the "error" property
    // and tells the kinds apart by its "code".
    return json::object ({ { "error", json::object ({ { "code", code }, { "message", message } }) } });
}

juce::Array<AudioTrack*> routingTracksOf (const audioengine::Edit& edit)
{
    return audioengine::getTracksOfType<AudioTrack> (edit, true);
}

bool isTrackOrBus (const juce::String& type)
{
    return type == "track" || type == "bus";
}

// Both kinds of missing value count as "no routing given", which the two setters take as the wish
// to drop the stored routing rather than as an error.
bool isVoidRouting (const juce::var& routing)
{
    return routing.isVoid() || routing.isUndefined();
}

using ListenerMap = std::unordered_map<AudioTrack*, juce::Array<AudioTrack*>>;

/** For every track, the other tracks that take it as their input ("track" or "bus"
    routing), in track order. */
ListenerMap routedInputListeners (EngineManager& manager, const juce::Array<AudioTrack*>& tracks)
{
    // Tracks without a listener get no entry at all, so callers test for presence and can count on
    // a found array holding at least one track.
    ListenerMap listeners;
    for (auto* listener : tracks)
    {
        const auto key = EngineManager::nativeTrackKey (*listener);
        if (! isTrackOrBus (manager.getRoutingType (key)))
            continue;

        // A source id that no longer resolves is skipped, and so is a track naming itself. Every
        // key and every listener in the map is therefore a real track, and nobody listens to
        // itself.
        if (auto* source = manager.findTrackById (manager.getRoutingSourceId (key)); source != nullptr && source != listener)
            listeners[source].add (listener);
    }

    return listeners;
}

/** Everything that carries audio from one track to another, read once from the Edit:
    engine outputs, routed inputs, aux sends into returns and plug-in key inputs. */
class FeedGraph
{
public:
    // Returns and key inputs are indexed by what feeds them, a bus number or a source track id, so
    // the walk can look up the next tracks directly instead of scanning every plug-in at each
    // step.
    FeedGraph (EngineManager& manager, const juce::Array<AudioTrack*>& tracks)
        : listeners (routedInputListeners (manager, tracks))
    {
        for (auto* track : tracks)
            for (auto* plugin : track->pluginList)
            {
                // Several tracks may hold a return for the same bus, and one track may hold two of
                // them. Each track is listed once per bus.
                if (auto* auxReturn = dynamic_cast<audioengine::AuxReturnPlugin*> (plugin))
                    returnsByBus[auxReturn->getBusNumber()].addIfNotAlreadyThere (track);

                if (const auto source = plugin->getSidechainSourceID(); source.isValid())
                    keyedBySource[source.getRawID()].addIfNotAlreadyThere (track);
            }
    }

    /** True when audio of `from` reaches `to`; a track always reaches itself. */
    bool reaches (AudioTrack& from, AudioTrack& to, bool includeKeyInputs) const
    {
        // The walk marks a track as visited before it compares it with the stop track, so a target
        // that was met is in the returned set, and `from` equal to `to` gives true at once.
        return walk (from, &to, includeKeyInputs).count (&to) > 0;
    }

    /** Every track that audio of `from` reaches, `from` included. */
    std::unordered_set<const AudioTrack*> reachable (AudioTrack& from, bool includeKeyInputs) const
    {
        // With no stop track the walk runs until nothing is left, because null is never pushed and
        // so never matches.
        return walk (from, nullptr, includeKeyInputs);
    }

private:
    // These three maps are filled at construction, while engine outputs and aux sends are read
    // during each walk. Build a new graph after any routing change instead of keeping one.
    ListenerMap listeners;
    std::unordered_map<int, juce::Array<AudioTrack*>> returnsByBus;
    std::unordered_map<juce::int64, juce::Array<AudioTrack*>> keyedBySource;

    /** Depth-first from `from`, stopping early once `stopAt` is met. */
    std::unordered_set<const AudioTrack*> walk (AudioTrack& from, const AudioTrack* stopAt, bool includeKeyInputs) const
    {
        std::vector<AudioTrack*> stack { &from };
        std::unordered_set<const AudioTrack*> visited;

        while (! stack.empty())
        {
            auto* track = stack.back();
            stack.pop_back();

            // A track can be pushed several times, for instance as an output destination and as a
            // listener. Expanding it only on the first visit also ends the walk when the session
            // already contains a loop.
            if (! visited.insert (track).second)
                continue;

            if (track == stopAt)
                break;

            if (auto* destination = track->getOutput().getDestinationTrack())
                stack.push_back (destination);

            // Every listener counts here, though the engine output can lead to only one of them.
            // With B and C both taking A as input, A reaches both, whichever one its output goes
            // to.
            if (const auto taking = listeners.find (track); taking != listeners.end())
                for (auto* listener : taking->second)
                    stack.push_back (listener);

            for (auto* plugin : track->pluginList)
                if (auto* send = dynamic_cast<audioengine::AuxSendPlugin*> (plugin))
                    if (const auto returns = returnsByBus.find (send->getBusNumber()); returns != returnsByBus.end())
                        for (auto* returning : returns->second)
                            stack.push_back (returning);

            // A key input lets one track control a plug-in on another. It is followed only on
            // request, so that feedRoutePhrase can tell a loop made by outputs, inputs and sends
            // from one that needs a key input.
            if (includeKeyInputs)
                if (const auto keyed = keyedBySource.find (track->itemID.getRawID()); keyed != keyedBySource.end())
                    for (auto* listener : keyed->second)
                        stack.push_back (listener);
        }

        return visited;
    }
};

/** The sentence that refuses an input route which would close a loop. */
juce::String feedbackRefusal (const juce::String& trackName, const juce::String& sourceName, bool forRecording,
                              const juce::String& phrase)
{
    return trackName + " can't take " + sourceName + " as its input: " + trackName + " already feeds " + sourceName + phrase
           + " so the audio would feed back on itself. "
           + (forRecording ? "Remove that route or choose another input, then press Record again."
                           : "Remove that route, or choose another input.");
}
} // namespace

//==============================================================================
bool EngineManager::wouldCreateCycle (AudioTrack* source, AudioTrack* destination) const
{
    // Follows engine outputs only, from the destination onwards; sends, routed inputs and key
    // inputs are the business of trackFeeds. Example: with B going to C and C going to A, asking
    // for A to B visits B, C and then A, which is already in the set, so the answer is true. A
    // loop further down that does not include the source is reported as well.
    if (source == nullptr || destination == nullptr)
        return false;

    if (source == destination)
        return true;

    std::unordered_set<juce::int64> visited { source->itemID.getRawID() };

    for (auto* t = destination; t != nullptr; t = t->getOutput().getDestinationTrack())
        if (! visited.insert (t->itemID.getRawID()).second)
            return true;

    return false;
}

// Derives engine outputs from the stored input routings: a track that others take as input is sent
// to one of them instead of the default output. It has to run after any change to either routing
// map, directly or through endRoutingBatch.
void EngineManager::applyRoutedInputSources()
{
    if (edit == nullptr)
        return;

    ++routedInputGeneration;
    const auto tracks = routingTracksOf (*edit);

    const auto listeners = routedInputListeners (*this, tracks);

    for (auto* track : tracks)
    {
        // A track with no stored output routing has an empty type and is handled like "master" and
        // "device": its engine output may be moved to a listener here.
        const auto stored = trackOutputRoutings.find (nativeTrackKey (*track));
        const auto outputType = stored != trackOutputRoutings.end() ? routing::typeOf (stored->second) : juce::String();

        // An explicit track, bus or "none" output belongs to the output routing setter.
        if (outputType.isNotEmpty() && outputType != "master" && outputType != "device")
            continue;

        auto& output = track->getOutput();

        if (const auto found = listeners.find (track); found != listeners.end())
        {
            const auto& candidates = found->second;
            // An output that already leads to one of the listeners is left alone, so repeated
            // calls do not move a track between equally valid listeners.
            if (candidates.contains (output.getDestinationTrack()))
                continue;

            bool routed = false;
            // The first listener in track order that closes no output loop and that the engine
            // accepts wins. If B and C listen to A but B's output already leads to A, then A goes
            // to C.
            for (auto* candidate : candidates)
                if (! wouldCreateCycle (track, candidate))
                {
                    routed = output.setOutputToTrack (candidate);
                    if (routed)
                        break;
                }

            // With no usable listener the track is silenced rather than left on its old output, so
            // a track that serves as an input does not also play through the default device.
            if (! routed && ! output.outputsToNothing())
                output.setOutputToNothing();
        }
        else if (output.getDestinationTrack() != nullptr || output.outputsToNothing())
        {
            // Nobody takes this track (or bus) as input any more: it plays through the
            // default output again, as a new track does.
            output.setOutputToDefaultDevice();
        }
    }

    // Playback restarts only when the render flags report a change, after all outputs are in
    // place.
    if (updateRoutedInputRenderFlags())
        edit->restartPlayback();
}

//==============================================================================
bool EngineManager::trackFeeds (AudioTrack& from, AudioTrack& to, bool includeKeyInputs)
{
    // Each call reads the whole session into a new graph, so the answer reflects the routing at
    // that moment. Without an Edit nothing feeds anything.
    return edit != nullptr && FeedGraph (*this, routingTracksOf (*edit)).reaches (from, to, includeKeyInputs);
}

// Meant for a pair that trackFeeds has already confirmed, since it explains a route and does not
// test for one. If the route holds without key inputs, the general phrase at the end is returned.
juce::String EngineManager::feedRoutePhrase (AudioTrack& from, AudioTrack& to)
{
    if (edit != nullptr)
    {
        const auto tracks = routingTracksOf (*edit);
        const FeedGraph graph (*this, tracks);

        if (! graph.reaches (from, to, false))
        {
            // The key input that closes the route: a plug-in on K, keyed from a track P
            // that `from` reaches, where K reaches `to`.
            const auto reachedFromSource = graph.reachable (from, false);

            for (auto* keyed : tracks)
            {
                // The rest of the way from the keyed track may itself use key inputs, so a route
                // with several of them is found too. Example: A outputs to P, a plug-in on K is
                // keyed from P, and K outputs to B. Asked about A and B, this names that plug-in
                // and K.
                if (! graph.reaches (*keyed, to, true))
                    continue;

                for (auto* source : tracks)
                {
                    if (reachedFromSource.count (source) == 0)
                        continue;

                    for (auto* plugin : keyed->pluginList)
                        if (plugin->getSidechainSourceID() == source->itemID)
                            return ", through the key input of " + plugin->getName() + " on " + keyed->getName() + ",";
                }
            }
        }
    }

    return ", through its output or a send,";
}

// The last guard before the engine is changed. It checks output loops only, so callers that must
// also rule out sends, inputs and key inputs ask trackFeeds first.
bool EngineManager::setTrackOutputToTrack (AudioTrack& source, AudioTrack& destination)
{
    if (edit == nullptr || wouldCreateCycle (&source, &destination))
        return false;

    return source.getOutput().setOutputToTrack (&destination);
}

std::optional<juce::String> EngineManager::sendFeedbackRefusal (AudioTrack& source, AudioTrack& destination)
{
    const auto sourceName = source.getName();

    if (&source == &destination)
        return sourceName + " can't send to itself: the audio would feed back on itself.";

    // A send adds a path from source to destination, so the loop exists if audio already flows the
    // other way. That is why the arguments are swapped. Nothing is changed here; an empty result
    // means that the send may be made.
    if (trackFeeds (destination, source, true))
    {
        const auto destinationName = destination.getName();
        return sourceName + " can't send to " + destinationName + ": " + destinationName + " already feeds " + sourceName
               + feedRoutePhrase (destination, source)
               + " so the audio would feed back on itself. Remove that route, or choose another destination.";
    }

    return std::nullopt;
}

std::optional<juce::String> EngineManager::recordSourceRefusal()
{
    if (edit == nullptr)
        return std::nullopt;

    // Only armed audio tracks fed by another track or a bus matter here, and the first problem in
    // track order is the one reported. The route is tested against the current session, whatever
    // it was when the input was chosen.
    for (auto* track : routingTracksOf (*edit))
    {
        const auto key = nativeTrackKey (*track);
        const auto armed = trackArmStates.find (key);

        if (armed == trackArmStates.end() || ! armed->second || isMidiTrack (*track) || ! takesAudioInput (*track)
            || ! isTrackOrBus (getRoutingType (key)))
            continue;

        auto* source = findTrackById (getRoutingSourceId (key));
        if (source == nullptr)
            return track->getName()
                   + "'s input is no longer in the session, so there is nothing to record. Choose another input in I/O Settings, then press Record again.";

        if (trackFeeds (*track, *source, true))
            return feedbackRefusal (track->getName(), source->getName(), true, feedRoutePhrase (*track, *source));
    }

    return std::nullopt;
}

//==============================================================================
juce::var EngineManager::setTrackOutputRouting (const juce::String& trackId, const juce::var& routing)
{
    auto* track = findTrackById (trackId);
    if (track == nullptr)
        return makeEngineError ("NOT_FOUND", "Track not found: " + trackId);

    const auto key = nativeTrackKey (*track);

    // Clearing the routing puts the track on the default output for now. The call to
    // applyRoutedInputSources below may then send it to a track that takes it as input, because no
    // stored output holds it any longer.
    if (isVoidRouting (routing))
    {
        trackOutputRoutings.erase (key);
        track->getOutput().setOutputToDefaultDevice();
    }
    else
    {
        const auto type = routing::typeOf (routing);

        if (type.isEmpty() || type == "master" || type == "device")
        {
            track->getOutput().setOutputToDefaultDevice();
        }
        else if (type == "none" || type == "disconnected")
        {
            track->getOutput().setOutputToNothing();
        }
        else if (isTrackOrBus (type))
        {
            const auto targetId = routing::idOf (routing, "targetId", "trackId");
            auto* target = findTrackById (targetId);

            if (target == nullptr)
                return makeEngineError ("NOT_FOUND", "Routing target not found: " + targetId);

            const auto name = track->getName();
            if (target == track)
                return makeEngineError ("VALIDATION", name + "'s output can't go to itself: the audio would feed back on itself. Choose another output.");

            // The order matters: setTrackOutputToTrack changes the engine, so it runs only after
            // the full feed check has passed. The check starts at the target, because the new
            // output would add the path from this track to it.
            if (trackFeeds (*target, *track, true) || ! setTrackOutputToTrack (*track, *target))
            {
                const auto targetName = target->getName();
                return makeEngineError ("VALIDATION", name + "'s output can't go to " + targetName + ": " + targetName + " already feeds " + name
                                                          + feedRoutePhrase (*target, *track)
                                                          + " so the audio would feed back on itself. Remove that route, or choose another output.");
            }
        }
        else
        {
            return makeEngineError ("VALIDATION", "Unknown output routing type: " + type);
        }

        // Refusals return before this point and leave the earlier routing stored. The new value
        // must be stored before applyRoutedInputSources runs, since that reads it to decide
        // whether it may move the output.
        trackOutputRoutings[key] = routing;

        // Disconnecting the output also disarms an armed track, and the input assignments are then
        // brought in line, at once or at the end of the batch.
        if (type == "none" || type == "disconnected")
            if (auto armed = trackArmStates.find (key); armed != trackArmStates.end() && armed->second)
            {
                armed->second = false;
                if (routingBatchDepth > 0)
                    inputAssignmentsSyncPending = true;
                else
                    syncTrackInputAssignments (false);
            }
    }

    if (routingBatchDepth > 0)
        routedInputsApplyPending = true;
    else
        applyRoutedInputSources();

    return serializeTrack (*track);
}

juce::var EngineManager::setTrackInputRouting (const juce::String& trackId, const juce::var& routing)
{
    auto* track = findTrackById (trackId);
    if (track == nullptr)
        return makeEngineError ("NOT_FOUND", "Track not found: " + trackId);

    const auto key = nativeTrackKey (*track);
    // Taken before the routing changes, to be compared with the state afterwards: only a track
    // that newly records from hardware leads to an input request below.
    const bool recordedFromHardware = recordsFromHardwareInput (*track);

    if (isVoidRouting (routing))
    {
        trackInputRoutings.erase (key);
        edit->getEditInputDevices().clearAllInputs (*track, nullptr);
    }
    else
    {
        const auto type = routing::typeOf (routing);

        if (isTrackOrBus (type))
        {
            const auto sourceId = routing::sourceIdOf (routing);
            auto* source = findTrackById (sourceId);

            if (source == nullptr)
                return makeEngineError ("NOT_FOUND", "Routing source not found: " + sourceId);

            if (source == track)
                return makeEngineError ("VALIDATION", track->getName()
                                                          + " can't take its own output as its input: the audio would feed back on itself. Choose another input.");

            // Taking an input adds a path from source to this track, so the check asks whether
            // this track already reaches the source. A refusal leaves the stored input untouched.
            if (trackFeeds (*track, *source, true))
                return makeEngineError ("VALIDATION", feedbackRefusal (track->getName(), source->getName(), false, feedRoutePhrase (*track, *source)));
        }

        trackInputRoutings[key] = routing;

        // A track that takes audio has nothing to record once its input is "none", so it is
        // disarmed before the assignments are synced.
        if (type == "none" && takesAudioInput (*track))
            trackArmStates[key] = false;
    }

    if (routingBatchDepth > 0)
        routedInputsApplyPending = true;
    else
        applyRoutedInputSources();

    bool requestInput = false;
    if (! recordedFromHardware && recordsFromHardwareInput (*track))
    {
        const auto armed = trackArmStates.find (key);
        const auto monitored = trackInputMonitorStates.find (key);
        // Armed or monitored is enough. An armed track switched from a bus to a hardware input
        // asks for audio input; one that already recorded from hardware does not ask again.
        requestInput = armed != trackArmStates.end() && armed->second ? true
                                                                       : monitored != trackInputMonitorStates.end() && monitored->second;
    }

    if (routingBatchDepth > 0)
        inputAssignmentsSyncPending = true;
    else
        syncTrackInputAssignments (false);

    if (requestInput)
        inputHealth.audioInputRequested();

    if (pendingDevicePositionSet)
        preserveTransportPositionAfterDeviceChange (pendingDevicePosition);

    return serializeTrack (*track);
}

// Batches nest, and only the outermost end does the work: from depth 2 the first call just lowers
// the count to 1. However many routings changed, each pending step then runs once.
void EngineManager::endRoutingBatch()
{
    if (routingBatchDepth > 0)
        --routingBatchDepth;

    if (routingBatchDepth > 0)
        return;

    // Outputs are derived before inputs are assigned, the same order setTrackInputRouting uses
    // outside a batch. Each flag is cleared before its step runs.
    if (routedInputsApplyPending)
    {
        routedInputsApplyPending = false;
        applyRoutedInputSources();
    }

    if (inputAssignmentsSyncPending)
    {
        inputAssignmentsSyncPending = false;
        syncTrackInputAssignments (false);
    }
}

//==============================================================================
juce::var EngineManager::setTrackInputMonitor (const juce::String& trackId, bool enabled)
{
    auto* track = findTrackById (trackId);
    if (track == nullptr)
        return {};

    // The state is stored before the sync so that the sync can see it. Unlike the routing setters,
    // this one does not wait for the end of a batch.
    trackInputMonitorStates[nativeTrackKey (*track)] = enabled;
    syncTrackInputAssignments (false);

    if (enabled && recordsFromHardwareInput (*track))
        inputHealth.audioInputRequested();

    return serializeTrack (*track);
}
} // namespace quillmoor
