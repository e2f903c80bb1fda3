// The track settings the page edits one at a time: name, mute, solo, solo safe, trim,
// pan link, fader gain and automation mode, and which tracks solo leaves alone.
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "engine/EngineManager.h"
#include "mix/GainConversion.h"
#include "mix/TrackRules.h"
#include "mix/TrackState.h"

#include <cmath>

namespace quillmoor
{
namespace
{
using namespace trackstate;

/** The page's decibels as a fader position: the fader stops at +6 dB. */
float faderPositionForDecibels (double gainDb)
{
    return std::min (gain::faderPositionForDecibels (gainDb), 1.0f);
}

/** The master JSON for a master id (the master left as it is), void when no audio track
    carries the id, otherwise the track's JSON after `change`. */
template <typename Change>
juce::var changeAudioTrack (EngineManager& manager, const juce::String& id, Change&& change)
{
    // The master is answered without running `change`, so a setter that also applies to the master
    // must handle it before or instead of calling this.
    if (EngineManager::isMasterTrackId (id))
        return manager.serializeMasterTrack();

    auto* track = manager.findTrackById (id);
    if (track == nullptr)
        return {};

    change (*track);
    return manager.serializeTrack (*track);
}

const juce::StringArray& automationModes()
{
    // Lower-case spellings only; setTrackAutomationMode lowers its input before looking here and
    // stores that form.
    static const juce::StringArray modes { "off", "read", "touch", "latch", "touch_latch", "write" };
    return modes;
}
} // namespace

juce::var EngineManager::setTrackName (const juce::String& id, const juce::String& name)
{
    auto* track = findTrackById (id);
    if (track == nullptr)
        return {};

    track->setName (name);
    return serializeTrack (*track);
}

juce::var EngineManager::setTrackMute (const juce::String& id, bool muted)
{
    return changeAudioTrack (*this, id, [this, muted] (audioengine::AudioTrack& track)
    {
        // The user's own choice is kept as a property apart from the engine's mute flag, which
        // syncTrackMuteFlag brings up to date afterwards. The property has to be written first.
        track.state.setProperty (qmUserMuted, muted, nullptr);
        syncTrackMuteFlag (track);
    });
}

juce::var EngineManager::setTrackSolo (const juce::String& id, bool soloed)
{
    return changeAudioTrack (*this, id, [soloed] (audioengine::AudioTrack& track) { track.setSolo (soloed); });
}

juce::var EngineManager::setTrackAutomationTrim (const juce::String& id, bool on)
{
    // For the master only the member changes; the call below then just returns the master's JSON,
    // and its lambda never runs.
    if (isMasterTrackId (id))
        masterAutomationTrim = on;

    return changeAudioTrack (*this, id, [on] (audioengine::AudioTrack& track) { track.state.setProperty (qmAutomationTrim, on, nullptr); });
}

juce::var EngineManager::setTrackSoloSafe (const juce::String& id, bool safe)
{
    return changeAudioTrack (*this, id, [this, safe] (audioengine::AudioTrack& track)
    {
        // shouldTrackBeSoloIsolated reads this property, so it must be written before the
        // isolation is applied.
        track.state.setProperty (qmSoloSafe, safe, nullptr);
        applySoloIsolation (track);
    });
}

juce::var EngineManager::setTrackPanLink (const juce::String& id, const juce::var& link, const juce::var& inverse)
{
    // A void value means "leave as it is", so link and inverse can be set separately. Capturing by
    // reference works because changeAudioTrack runs the lambda before it returns.
    return changeAudioTrack (*this, id, [&link, &inverse] (audioengine::AudioTrack& track)
    {
        if (! link.isVoid())
            track.state.setProperty (qmPanLink, static_cast<bool> (link), nullptr);

        if (! inverse.isVoid())
            track.state.setProperty (qmPanInverse, static_cast<bool> (inverse), nullptr);
    });
}

juce::var EngineManager::setTrackGain (const juce::String& id, double gainDb)
{
    // Converted once for both paths, so the master and the tracks share one scale and one upper
    // stop: a request above +6 dB ends at position 1.0.
    const auto position = faderPositionForDecibels (gainDb);

    if (isMasterTrackId (id))
    {
        if (edit != nullptr)
            if (auto volume = edit->getMasterVolumePlugin())
                volume->setSliderPos (position);

        return serializeMasterTrack();
    }

    return changeAudioTrack (*this, id, [position] (audioengine::AudioTrack& track)
    {
        if (auto* volume = track.getVolumePlugin())
            volume->setSliderPos (position);
    });
}

// An unknown mode is refused before anything changes, and "Touch" is stored as "touch". A missing
// track gives a NOT_FOUND error here, where the other setters in this group return void.
juce::var EngineManager::setTrackAutomationMode (const juce::String& id, const juce::String& mode)
{
    const auto lower = mode.toLowerCase();
    if (! automationModes().contains (lower))
        return trackrules::makeEngineError ("VALIDATION", "Unknown automation mode: " + mode);

    if (isMasterTrackId (id))
    {
        // The order is fixed: note which controls the lanes drive, change the mode, reapply the
        // lanes, then commit the handbacks. Collected after the change, the list would miss the
        // controls that the old mode drove.
        const auto driven = collectDrivenBeforeChange();
        masterAutomationMode = lower;
        reapplyAutomationLanesUnder ("master");
        commitAutomationHandbacks (driven);

        return serializeMasterTrack();
    }

    auto* track = findTrackById (id);
    if (track == nullptr)
        return trackrules::makeEngineError ("NOT_FOUND", "Track not found: " + id);

    // Controls its lanes stop driving keep the value the lanes gave them.
    const auto driven = collectDrivenBeforeChange();
    track->state.setProperty (qmAutomationMode, lower, nullptr);
    reapplyAutomationLanesUnder (nativeTrackKey (*track));
    commitAutomationHandbacks (driven);

    return serializeTrack (*track);
}

// Buses and aux tracks are isolated whatever their solo safe setting, so soloing a track does not
// cut the path it is heard through. A bus is recognised by its stored type or by its key in
// busTrackKeys.
bool EngineManager::shouldTrackBeSoloIsolated (const audioengine::AudioTrack& track) const
{
    const auto type = track.state[qmTrackType].toString();
    return type == "bus" || type == "aux" || busTrackKeys.count (nativeTrackKey (track)) > 0
           || static_cast<bool> (track.state.getProperty (qmSoloSafe, false));
}

void EngineManager::applySoloIsolation (audioengine::AudioTrack& track)
{
    const auto isolated = shouldTrackBeSoloIsolated (track);
    // The engine is written to only when the value differs, so repeated calls cause no needless
    // change.
    if (track.isSoloIsolate (false) != isolated)
        track.setSoloIsolate (isolated);
}
} // namespace quillmoor
