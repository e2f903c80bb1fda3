// The two states every input assignment pass refreshes at its end: the render properties
// that tell the playback graph how a track routed from another track plays that source,
// and the Edit's low-latency monitoring.
#include "audioengine/model/Identifiers.h"
#include "devices/AudioDropoutMonitor.h"
#include "engine/EngineManager.h"

namespace quillmoor
{
namespace
{
/** Stores `value` unless the property already holds it; removes the property for a void
    value. True when the state was written. */
bool storeRenderProperty (juce::ValueTree& state, const juce::Identifier& name, const juce::var& value)
{
    if (value.isVoid())
    {
        if (! state.hasProperty (name))
            return false;

        state.removeProperty (name, nullptr);
        return true;
    }

    // An equal value is not written again, so a pass over unchanged routing reports no change.
    if (state.hasProperty (name) && state[name] == value)
        return false;

    state.setProperty (name, value, nullptr);
    return true;
}

// A key without an entry counts as off, and the lookup adds none.
bool isOn (const std::unordered_map<juce::String, bool>& switches, const juce::String& key)
{
    const auto found = switches.find (key);
    return found != switches.end() && found->second;
}
} // namespace

// Brings three render properties of every audio track in line with its routing and monitoring.
// True when at least one was written or removed, so a second pass over the same state answers
// false.
bool EngineManager::updateRoutedInputRenderFlags()
{
    if (edit == nullptr)
        return false;

    namespace IDs = audioengine::IDs;
    bool changed = false;

    for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
    {
        const auto key = nativeTrackKey (*track);
        const auto type = getRoutingType (key);

        // Stays null for other routing types and unknown ids; the calls below then remove whatever
        // an earlier routing left behind.
        audioengine::AudioTrack* source = nullptr;
        if (type == "bus" || type == "track")
            source = findTrackById (getRoutingSourceId (key));

        // A track that names itself as its source counts as not routed.
        const bool routedFromOther = source != nullptr && source != track;
        const bool monitored = isOn (trackInputMonitorStates, key);
        // Gating also needs the source's output to lead straight to this track. A monitored track
        // whose source plays elsewhere still gets clipsMutedWhenRendering.
        const bool gated = routedFromOther && source->getOutput().getDestinationTrack() == track;

        auto& state = track->state;
        // The call stands left of the ||, because with `changed` first a true value would skip the
        // remaining writes.
        changed = storeRenderProperty (state, IDs::gatedInputTrack, gated ? juce::var (source->itemID.toString()) : juce::var()) || changed;
        changed = storeRenderProperty (state, IDs::gatedInputAudibleWhenRendering, gated && monitored ? juce::var (true) : juce::var()) || changed;
        changed = storeRenderProperty (state, IDs::clipsMutedWhenRendering, routedFromOther && monitored ? juce::var (true) : juce::var()) || changed;
    }

    return changed;
}

void EngineManager::updateLowLatencyMonitoringState()
{
    if (edit == nullptr)
        return;

    auto& transport = edit->getTransport();
    // While playing or starting, armed tracks count only if the transport records; when stopped
    // they count regardless.
    const bool armingCounts = transport.isPlaying() || playbackStartInProgress ? transport.isRecording() : true;

    bool wanted = false;
    for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
    {
        if (takesAudioInput (*track) && ! recordsFromHardwareInput (*track))
            continue; // fed from another track or bus

        const auto key = nativeTrackKey (*track);
        const auto monitor = trackInputMonitorStates.find (key);
        if (monitor == trackInputMonitorStates.end())
            continue;

        if (monitor->second || (armingCounts && isOn (trackArmStates, key)))
        {
            wanted = true;
            break;
        }
    }

    const bool state = wanted && appSettings().getValue ("autoLowLatencyMonitoring").getIntValue() != 0;
    AudioDropoutMonitor::instance().setLowLatencyMonitoring (state);

    if (state == edit->getLowLatencyMonitoring())
        return;

    // The Edit keeps its old state here, so the comparison above still differs on the next call
    // and the switch is tried again.
    if (graphHold || edit->isRendering())
        playbackContextPending = true;
    else
        edit->setLowLatencyMonitoring (state, {});
}
} // namespace quillmoor
