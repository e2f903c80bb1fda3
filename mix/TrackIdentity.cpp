// How a track of the live Edit carries the program's id, and the lookups from an id to an
// engine track and back.
#include "engine/EngineManager.h"
#include "foundation/NumberText.h"
#include "mix/TrackState.h"

namespace quillmoor
{
namespace
{
using trackstate::qmAppTrackId;
using trackstate::qmTrackType;

/** Every audio track of the Edit, nested ones included, in the Edit's order. */
juce::Array<audioengine::AudioTrack*> allAudioTracks (const audioengine::Edit& edit)
{
    return audioengine::getTracksOfType<audioengine::AudioTrack> (edit, true);
}
} // namespace

// The engine's own item id as text. It keys the arm, monitor and routing maps and, unlike the
// program's id, can be read without creating anything.
juce::String EngineManager::nativeTrackKey (const audioengine::Track& track)
{
    return juce::String (track.itemID.getRawID());
}

juce::String EngineManager::makeUniqueAppTrackId() const
{
    const auto base = clock.wallMillis();

    // Counts up from the clock until a number is free: with a base of 5000 and a track already
    // holding "5000", the result is "5001".
    for (std::int64_t offset = 0; offset < 10000; ++offset)
    {
        const auto candidate = juce::String (base + offset);
        // 999 is the master's id, so no audio track may get it.
        if (candidate == "999")
            continue;

        if (edit == nullptr)
            return candidate;

        bool taken = false;
        // Reads the raw property: getTrackAppId would call back into this method for a track
        // without an id.
        for (auto* track : allAudioTracks (*edit))
            taken = taken || track->state[qmAppTrackId].toString() == candidate;

        if (! taken)
            return candidate;
    }

    // All 10000 candidates were taken; getTrackAppId does not store this empty result.
    return {};
}

// Reading can write: a track without an id is given one here, outside the undo history.
juce::String EngineManager::getTrackAppId (audioengine::Track& track)
{
    if (const auto stored = track.state[qmAppTrackId].toString(); stored.isNotEmpty())
        return stored;

    const auto id = makeUniqueAppTrackId();
    if (id.isNotEmpty())
        track.state.setProperty (qmAppTrackId, id, nullptr);

    return id;
}

audioengine::AudioTrack* EngineManager::findTrackById (const juce::String& id)
{
    if (edit == nullptr)
        return nullptr;

    // A rebuild of the index asks getTrackAppId about each audio track, so a mere lookup can hand
    // out missing ids.
    return trackIdIndex.find (*edit, id, [this] (audioengine::AudioTrack& track) { return getTrackAppId (track); });
}

audioengine::AudioTrack* EngineManager::findTrackByNativeKey (const juce::String& key) const
{
    if (edit == nullptr)
        return nullptr;

    for (auto* track : allAudioTracks (*edit))
        if (nativeTrackKey (*track) == key)
            return track;

    return nullptr;
}

audioengine::Track* EngineManager::findInsertHostById (const juce::String& id)
{
    if (edit == nullptr)
        return nullptr;

    // Comes first because the index holds audio tracks only and would not find the master.
    if (isMasterTrackId (id))
        return edit->getMasterTrack();

    return findTrackById (id);
}

bool EngineManager::isMasterTrackId (const juce::String& id)
{
    return text::parseLeadingDecimal (id) == 999;
}

juce::String EngineManager::getInsertHostAppId (audioengine::Track& track)
{
    return track.isMasterTrack() ? juce::String ("999") : getTrackAppId (track);
}

bool EngineManager::isMidiTrack (const audioengine::Track& track)
{
    return track.state[qmTrackType].toString() == "midi";
}

bool EngineManager::isBusTrack (const juce::String& id)
{
    auto* track = findTrackById (id);
    // Either mark is enough: the stored type or an entry in busTrackKeys.
    return track != nullptr && (track->state[qmTrackType].toString() == "bus" || busTrackKeys.count (nativeTrackKey (*track)) > 0);
}

juce::uint32 EngineManager::parseHexColor (const juce::String& text)
{
    auto hex = text;
    while (hex.startsWithChar ('#'))
        hex = hex.substring (1);

    // Six digits carry no alpha, so they become opaque: "#3366cc" turns into "ff3366cc" and yields
    // 0xff3366cc.
    if (hex.length() == 6)
        hex = "ff" + hex;

    juce::uint32 result = 0;
    // Characters that aren't hex digits are skipped, and text without a digit gives 0.
    for (auto c : hex)
        if (const auto digit = juce::CharacterFunctions::getHexDigitValue (c); digit >= 0)
            result = (result << 4) | static_cast<juce::uint32> (digit);

    return result;
}
} // namespace quillmoor
