// The notices of the input assignment pass: tracks disarmed for want of an audio input, a
// chosen input replaced by the session's input (held back while a session is restored), and
// the per-track MIDI input warnings, each kept from repeating.
#include "diagnostics/ProgramLog.h"
#include "engine/EngineManager.h"

namespace quillmoor
{
namespace
{
/** "A", "A and B", "A, B and C". */
juce::String joinedAsList (const juce::StringArray& names)
{
    juce::String text;
    for (int i = 0; i < names.size(); ++i)
        text << (i == 0 ? "" : i == names.size() - 1 ? " and " : ", ") << names[i];
    return text;
}
} // namespace

juce::String EngineManager::disarmedNoticeMessage (const juce::StringArray& names)
{
    const bool one = names.size() == 1;
    return "Quillmoor Pro has no audio input now, so " + joinedAsList (names) + (one ? " is" : " are")
           + " no longer record-enabled. Choose an input in File > Session Settings > Audio Input, then record-enable "
           + (one ? "it" : "them") + " again.";
}

juce::String EngineManager::trackInputReplacedNoticeMessage (const juce::String& requested, const juce::String& inUse,
                                                             const juce::StringArray& trackNames)
{
    juce::StringArray quoted;
    for (const auto& name : trackNames)
        quoted.add ("\"" + name + "\"");

    const auto phrase = quoted.size() == 1
                            ? "Track " + quoted[0] + " uses"
                            : "Tracks " + quoted.joinIntoString (", ", 0, quoted.size() - 1) + " and " + quoted[quoted.size() - 1] + " use";

    return "The audio input \"" + requested + "\" isn't open. " + phrase + " the session's audio input \"" + inUse
           + "\" instead. The track's input setting is kept: it uses \"" + requested + "\" again when that device is the session's audio input.";
}

void EngineManager::announceDisarmedTracks (const juce::StringArray& names)
{
    logLine ("[input-health] no audio input open: disarmed " + names.joinIntoString (", "));
    inputHealth.emit ("tracks-disarmed-no-input", "No audio input", disarmedNoticeMessage (names));
}

void EngineManager::announceReplacedInputs (const ReplacedInputGroups& groups)
{
    for (const auto& [requested, group] : groups)
    {
        const auto& [inUse, names] = group;
        if (names.isEmpty() || notifiedReplacedInputs.count (requested) > 0)
            continue;

        if (! trackInputNoticesArmed)
        {
            auto& deferred = deferredReplacedInputNotices[requested];
            deferred.first = inUse;
            for (const auto& name : names)
                deferred.second.addIfNotAlreadyThere (name);
            continue;
        }

        notifiedReplacedInputs.insert (requested);
        logLine ("[syncInputs] Track input '" + requested + "' is not the open input; " + names.joinIntoString (", ") + " use '" + inUse + "'");

        if (noticeCallback)
            noticeCallback ("track-input-replaced", "Track input not available", trackInputReplacedNoticeMessage (requested, inUse, names));
    }
}

void EngineManager::armTrackInputNotices()
{
    if (trackInputNoticesArmed)
        return;

    trackInputNoticesArmed = true;

    // With nothing held back no list is needed: the first ask for the driver types scans
    // every driver, JACK through a client of its own that a busy server may hang at its close.
    const auto deferred = std::exchange (deferredReplacedInputNotices, {});
    if (deferred.empty())
        return;

    // Only inputs the current driver still lists are worth a word.
    juce::StringArray listed;
    auto& devices = getAudioDeviceManager();
    const auto& types = devices.getAvailableDeviceTypes();
    juce::AudioIODeviceType* type = nullptr;
    for (auto* candidate : types)
        if (candidate->getTypeName() == devices.getCurrentAudioDeviceType())
            type = candidate;
    if (type == nullptr && ! types.isEmpty())
        type = types.getFirst();
    if (type != nullptr)
        listed = type->getDeviceNames (true);

    for (const auto& [requested, group] : deferred)
    {
        notifiedReplacedInputs.insert (requested);
        if (listed.contains (requested) && noticeCallback)
            noticeCallback ("track-input-replaced", "Track input not available", trackInputReplacedNoticeMessage (requested, group.first, group.second));
    }
}

void EngineManager::resetTrackInputNotices()
{
    trackInputNoticesArmed = false;
    notifiedReplacedInputs.clear();
    deferredReplacedInputNotices.clear();
}

void EngineManager::reportMidiInputWarning (audioengine::AudioTrack& track, const juce::String& key, const juce::String& code,
                                            const juce::String& message)
{
    if (auto found = midiInputWarningCodes.find (key); found != midiInputWarningCodes.end() && found->second == code)
        return;

    midiInputWarningCodes[key] = code;

    if (trackNoticeCallback)
        trackNoticeCallback (getTrackAppId (track), code, message);
}
} // namespace quillmoor
