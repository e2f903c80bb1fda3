// Record-arming a track: the refusals that name what to change, then the input pass that
// connects and record-enables the track's input.
#include "engine/EngineManager.h"
#include "mix/RoutingValue.h"
#include "mix/TrackRules.h"

namespace quillmoor
{
// Turns an arm request into a flag stored under the track's native key, and from there into engine
// inputs. Arming first passes checks on the stored routings and the open device, and a failed
// check returns its error before anything is changed; disarming skips them. An accepted flag is
// written before syncTrackInputAssignments runs, because that pass reads the flags and may clear
// some again.
juce::String EngineManager::noAudioInputArmRefusal (audioengine::AudioTrack& track)
{
    if (! recordsFromHardwareInput (track) || ! hasOpenDeviceWithoutInput())
        return {};

    return track.getName()
           + " can't be record-enabled because Quillmoor Pro has no audio input. Choose an input in File > Session Settings > Audio Input, then record-enable it again.";
}

bool EngineManager::isTrackArmed (const juce::String& nativeKey) const
{
    const auto found = trackArmStates.find (nativeKey);
    // A track whose arm state was never set has no entry and reads as not armed.
    return found != trackArmStates.end() && found->second;
}

juce::var EngineManager::setTrackArm (const juce::String& trackId, bool armed)
{
    auto* track = findTrackById (trackId);
    if (track == nullptr)
        return {};

    const auto key = nativeTrackKey (*track);

    if (armed)
    {
        const auto input = trackInputRoutings.find (key);
        // Only a stored "none" counts as No Input; a track without a stored routing passes. MIDI
        // and bus tracks are not refused here, since takesAudioInput excludes them.
        const bool noInput = takesAudioInput (*track) && input != trackInputRoutings.end() && routing::typeOf (input->second) == "none";
        const auto output = trackOutputRoutings.find (key);
        const auto outputType = output != trackOutputRoutings.end() ? routing::typeOf (output->second) : juce::String();
        const bool noOutput = outputType == "none" || outputType == "disconnected";
        const auto name = track->getName();

        // Tested before the single cases, which would otherwise name only one of the two things to
        // change.
        if (noInput && noOutput)
            return trackrules::makeEngineError ("VALIDATION", name + " can't be record-enabled because it has No Input and No Output. Choose an input and an output for "
                                                                  + name + " in I/O Settings, then record-enable it again.");
        if (noOutput)
            return trackrules::makeEngineError ("VALIDATION", name + " can't be record-enabled because it has No Output. Choose an output for " + name
                                                                  + " in I/O Settings, then record-enable it again.");
        if (noInput)
            return trackrules::makeEngineError ("VALIDATION", name + " can't be record-enabled because it has No Input. Choose an input for " + name
                                                                  + " in I/O Settings, then record-enable it again.");

        if (const auto refusal = noAudioInputArmRefusal (*track); refusal.isNotEmpty())
            return trackrules::makeEngineError ("VALIDATION", refusal);
    }

    trackArmStates[key] = armed;
    syncTrackInputAssignments (false);

    // The flag alone isn't enough: a MIDI, bus or internally routed track needs no hardware audio
    // input.
    if (armed && recordsFromHardwareInput (*track))
        inputHealth.audioInputRequested();

    return serializeTrack (*track);
}
} // namespace quillmoor
