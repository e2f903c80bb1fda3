// The MIDI region edits: creating a MIDI region with its content, and the note, controller,
// take, playback and real-time-property edits of its current take. Every note and event goes
// through the bridge conversions (MidiConversions.h), so ids, channels and performance
// records behave the same everywhere.
//
// Edits scale with what they change: a command builds one id index (and, for keys without an
// id, one pitch index) of the list, and collects the trees it removes before removing them from
// the last child to the first. A command runs in one message-loop turn, so the engine rebuilds
// its playback graph once for it.
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"
#include "audioengine/model/Track.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "regions/MidiConversions.h"
#include "regions/RealTimeProperties.h"
#include "regions/RegionManager.h"
#include "regions/RegionRules.h"

#include <map>
#include <unordered_map>
#include <unordered_set>

namespace quillmoor
{
using namespace regionprops;
using namespace midipayload;
namespace IDs = audioengine::IDs;
using audioengine::BeatDuration;
using audioengine::BeatPosition;
using audioengine::MidiList;
using audioengine::MidiNote;

namespace
{
/** Two starts name the same note when they differ by less than this, in beats (a tick is
    more: 1/960 beat). */
constexpr double sameStartBeats = 0.001;

const juce::Identifier idKey { "id" }, pitchKey { "pitch" }, velocityKey { "velocity" }, startTicksKey { "startTicks" },
    durationTicksKey { "durationTicks" }, mutedKey { "muted" }, regionIdKey { "regionId" }, clearKey { "clear" },
    midiNotesKey { "midiNotes" }, midiControllersKey { "midiControllers" };

// Anything that is not an array counts as empty, so a missing list passes the bound checks.
int arraySize (const juce::var& value)
{
    const auto* array = value.getArray();
    return array != nullptr ? array->size() : 0;
}

juce::var tooManyNotes()
{
    return regionrules::regionEngineError ("VALIDATION", "A MIDI region holds at most " + juce::String (RegionManager::maxMidiEventsPerList)
                                                             + " notes");
}

juce::var tooManyControllers()
{
    return regionrules::regionEngineError ("VALIDATION", "A MIDI region holds at most "
                                                             + juce::String (RegionManager::maxMidiEventsPerList) + " controller events");
}

/** The refusal of a list content that would hold more than a list may, or void. */
juce::var contentBoundError (int notes, int controllers)
{
    if (notes > RegionManager::maxMidiEventsPerList)
        return tooManyNotes();
    if (controllers > RegionManager::maxMidiEventsPerList)
        return tooManyControllers();
    return {};
}

bool isNoteTree (const juce::ValueTree& child)
{
    return child.hasType (IDs::NOTE);
}

// Used as the removal test when controllers are replaced, so that events of types the bridge does
// not report stay in the list.
bool isBridgeControllerTree (const juce::ValueTree& child)
{
    return child.hasType (IDs::CONTROL) && isBridgeControllerType (child[IDs::type]);
}

//==============================================================================
/** The notes of one list by id and, built when first asked for, by pitch and start; both
    follow the notes an upsert adds and moves. */
class NoteIndex
{
public:
    explicit NoteIndex (const MidiList& list) : list (list)
    {
        // emplace keeps the first note of a repeated id. An upsert runs ensureMidiNoteIds
        // beforehand, so there each note has an entry of its own.
        for (auto* note : list.getNotes())
            byId.emplace (midiNoteIdOf (*note), note);
    }

    MidiNote* findById (const juce::String& id) const
    {
        const auto found = byId.find (id);
        return found != byId.end() ? found->second : nullptr;
    }

    /** The first note in start order of this pitch starting within sameStartBeats of `beat`. */
    MidiNote* findByPitchAndStart (int pitch, double beat)
    {
        // The pitch comes straight from a request and indexes an array of 128, so anything outside
        // 0 to 127 finds nothing.
        if (! juce::isPositiveAndBelow (pitch, 128))
            return nullptr;

        buildPitchIndex();
        const auto& starts = byPitch[(size_t) pitch];
        // The window is open at both ends: for beat 4.0 it takes starts above 3.999 and below
        // 4.001. A neighbouring tick lies about 0.00104 beats away and falls outside. The earliest
        // start in the window wins, not the closest.
        for (auto it = starts.upper_bound (beat - sameStartBeats); it != starts.end() && it->first < beat + sameStartBeats; ++it)
            if (std::abs (it->first - beat) < sameStartBeats)
                return it->second;
        return nullptr;
    }

    void added (MidiNote& note)
    {
        byId.emplace (midiNoteIdOf (note), &note);
        // Without a pitch index there is nothing to keep up: the note is in the list already and
        // buildPitchIndex will meet it there.
        if (pitchIndexBuilt)
            byPitch[(size_t) note.getNoteNumber()].emplace (note.getStartBeat().inBeats(), &note);
    }

    /** Call before a note's pitch or start changes, and `placed` after. */
    void moving (MidiNote& note)
    {
        if (! pitchIndexBuilt)
            return;
        auto& starts = byPitch[(size_t) note.getNoteNumber()];
        // The start is compared exactly, which works because the key was stored from the same
        // value. Several notes can share a pitch and a start, so the pointer decides which entry
        // goes.
        auto [from, to] = starts.equal_range (note.getStartBeat().inBeats());
        for (auto it = from; it != to; ++it)
            if (it->second == &note)
            {
                starts.erase (it);
                break;
            }
    }

    // Files the note under its new pitch and start. The id index needs no update, since an edit
    // keeps the id.
    void placed (MidiNote& note)
    {
        if (pitchIndexBuilt)
            byPitch[(size_t) note.getNoteNumber()].emplace (note.getStartBeat().inBeats(), &note);
    }

private:
    // Kept for the late build of the pitch index, so the list has to outlive this object.
    const MidiList& list;
    std::unordered_map<juce::String, MidiNote*> byId;
    // One map per pitch from start beat to note; a multimap, because notes of one pitch may start
    // together.
    std::array<std::multimap<double, MidiNote*>, 128> byPitch;
    bool pitchIndexBuilt = false;

    // Costs a walk over the whole list, so it waits for the first entry without an id; a request
    // that names all its notes by id never pays for it.
    void buildPitchIndex()
    {
        if (pitchIndexBuilt)
            return;
        pitchIndexBuilt = true;
        // In start order, so equal starts keep the list's order.
        for (auto* note : list.getNotes())
            byPitch[(size_t) note->getNoteNumber()].emplace_hint (byPitch[(size_t) note->getNoteNumber()].end(),
                                                                   note->getStartBeat().inBeats(), note);
    }
};

/** Brings a found note to what an upsert entry says, keeping its id. */
void updateNote (MidiNote& note, const juce::var& entry, double startBeat, double lengthBeats, NoteIndex& index)
{
    // Has to come before the first setter: the index finds the old entry by the pitch and start
    // the note still has.
    index.moving (note);

    // An entry describes the whole note and is not a patch: the fallbacks are pitch 60, velocity
    // 100 and not muted, whatever the note held before.
    const auto pitch = juce::jlimit (0, 127, bridgeIntOf (entry, pitchKey, 60));
    if (pitch != note.getNoteNumber())
        note.setNoteNumber (pitch, nullptr);

    const auto velocity = juce::jlimit (0, 127, bridgeIntOf (entry, velocityKey, 100));
    if (velocity != note.getVelocity())
        note.setVelocity (velocity, nullptr);

    if (const bool muted = static_cast<bool> (entry.getProperty (mutedKey, false)); muted != note.isMute())
        note.setMute (muted, nullptr);

    // Performance and channel are read from the entry too and written straight to the note's
    // state.
    setNotePerformance (note.state, performanceFromBridgeNote (entry));
    storeMidiChannel (note.state, channelFromBridgeNote (entry));
    note.setStartAndLength (BeatPosition::fromBeats (startBeat), BeatDuration::fromBeats (lengthBeats), nullptr);

    index.placed (note);
}

/** The notes a list of delete keys names: ids, and starts (in beats) by pitch. */
struct DeleteKeys
{
    std::unordered_set<juce::String> ids;
    std::array<std::vector<double>, 128> startsByPitch;

    explicit DeleteKeys (const juce::Array<juce::var>& keys)
    {
        for (const auto& key : keys)
        {
            const auto id = key.getProperty (idKey, {}).toString();
            // An id settles the key alone; a pitch or start given beside it is ignored.
            if (id.isNotEmpty())
            {
                ids.insert (id);
                continue;
            }

            // The fallbacks of -1 make a key without pitch or start fail the next test, so an
            // empty object deletes nothing instead of naming a note at tick 0.
            const auto pitch = bridgeIntOf (key, pitchKey, -1);
            const auto start = bridgeTicksOf (key, startTicksKey, -1.0);
            if (pitch < 0 || ! start || *start < 0.0)
                continue;
            // Starts are kept in beats, as the note trees hold them: tick 1920 at 960 ticks per
            // beat becomes 2.0. A pitch of 128 or more names no note.
            if (pitch < 128)
                startsByPitch[(size_t) pitch].push_back (*start / ticksPerBeat);
        }

        // names searches these by bisection, which needs them sorted.
        for (auto& starts : startsByPitch)
            std::sort (starts.begin(), starts.end());
    }

    // Reads the raw tree because removeListChildren tests the list's children, not note objects. A
    // note is named when either its id or its pitch and start match.
    bool names (const juce::ValueTree& note) const
    {
        if (! ids.empty() && ids.count (note[quillmoorNoteId].toString()) > 0)
            return true;

        // The limit keeps the index inside the array whatever pitch the tree holds.
        const auto& starts = startsByPitch[(size_t) juce::jlimit (0, 127, static_cast<int> (note[IDs::p]))];
        if (starts.empty())
            return false;

        const auto beat = static_cast<double> (note[IDs::b]);
        // Finds the first key start that is not below the window and tests its distance. A key at
        // beat 2.0 names a note at 2.0005, but not one a tick later at about 2.00104.
        const auto nearest = std::lower_bound (starts.begin(), starts.end(), beat - sameStartBeats);
        return nearest != starts.end() && std::abs (*nearest - beat) < sameStartBeats;
    }
};

/** How many notes an upsert may add at most: those whose id names no note yet, and those
    without an id (which may or may not find theirs). */
int notesAnUpsertMayAdd (const juce::Array<juce::var>& entries, const NoteIndex& index)
{
    int count = 0;
    for (const auto& entry : entries)
    {
        const auto id = entry.getProperty (idKey, {}).toString();
        // With one known id, one new id and one entry without an id the answer is 2. A new id
        // given twice counts twice, so the result can be too high but not too low.
        if (id.isEmpty() || index.findById (id) == nullptr)
            ++count;
    }
    return count;
}

} // namespace

//==============================================================================
audioengine::MidiClip* RegionManager::findMidiClip (const juce::String& regionId) const
{
    // The cast gives null both for an unknown region and for a clip that is not MIDI, so callers
    // need a single test.
    return dynamic_cast<audioengine::MidiClip*> (findClipByItemId (regionId));
}

juce::var RegionManager::midiRegionJson (audioengine::MidiClip& clip, MidiContent answer) const
{
    return serializeRegionAs (clip, answer);
}

// Everything that can be refused is checked before the clip is inserted, so a refusal leaves the
// track as it was. An unknown track, an empty range or a failed insert answers void.
juce::var RegionManager::createMidiRegion (const NewMidiRegion& request)
{
    auto* track = engine.findTrackById (request.trackId);
    if (track == nullptr)
        return {};

    const auto start = engine.ticksToTime (request.startTicks);
    const auto end = engine.ticksToTime (request.endTicks);

    // A region of no length would be an empty clip nobody can see or play.
    if (! (end > start))
        return {};

    const auto content = request.omitMidiContentInResult ? MidiContent::omit : MidiContent::full;

    // A repeated request answers the region that is already there, unchanged, instead of making a
    // second one. This comes before the content checks, so the repeat is not refused for its size
    // either.
    if (request.regionId.isNotEmpty())
        if (auto* existing = findClipByItemId (request.regionId))
            return serializeRegionAs (*existing, content);

    const auto* takes = request.midiTakes.getArray();
    const bool writesTakes = takes != nullptr && ! takes->isEmpty();
    // When takes are given, the request's single note and controller lists are neither checked nor
    // written.
    if (writesTakes)
    {
        for (const auto& take : *takes)
            if (auto refused = contentBoundError (arraySize (take[midiNotesKey]), arraySize (take[midiControllersKey])); ! refused.isVoid())
                return refused;
    }
    else if (auto refused = contentBoundError (arraySize (request.midiNotes), arraySize (request.midiControllers)); ! refused.isVoid())
        return refused;

    const audioengine::Edit::ChangeBatch batch (track->edit);
    auto clip = audioengine::insertMIDIClip (*track, "MIDI Region", { start, end });
    if (clip == nullptr)
        return {};

    if (request.colour.isNotEmpty())
        clip->setColour (juce::Colour (EngineManager::parseHexColor (request.colour)));

    // setPosition takes the whole position, so start and end are passed again unchanged beside the
    // offset.
    if (request.clipStartOffsetTicks > 0.0)
        clip->setPosition ({ { start, end }, audioengine::toDuration (engine.ticksToTime (request.clipStartOffsetTicks)) });

    if (request.regionId.isNotEmpty())
        clip->state.setProperty (qmAppRegionId, request.regionId, nullptr);
    if (request.linkGroupId.isNotEmpty())
        clip->state.setProperty (quillmoorLinkGroupId, request.linkGroupId, nullptr);

    // The loop settings are stored as requested even when looping is off or has no length; the
    // engine's own loop range is set separately below.
    clip->state.setProperty (quillmoorLoopEnabled, request.loopEnabled, nullptr);
    clip->state.setProperty (quillmoorLoopLengthTicks, request.loopLengthTicks, nullptr);
    clip->state.setProperty (quillmoorLoopLengthMillis, request.loopLengthMillis, nullptr);

    if (request.loopEnabled && (request.loopLengthTicks > 0.0 || request.loopLengthMillis > 0.0))
    {
        // A length in ticks wins over one in milliseconds and goes through the tempo conversion.
        // With no ticks, 2000 milliseconds give 2.0 seconds.
        const auto loopSeconds = request.loopLengthTicks > 0.0 ? engine.ticksToTime (request.loopLengthTicks).inSeconds()
                                                               : request.loopLengthMillis / 1000.0;
        if (loopSeconds > 0.0)
            clip->setLoopRange ({ audioengine::TimePosition(), audioengine::TimeDuration::fromSeconds (loopSeconds) });
    }

    if (writesTakes)
    {
        // A negative index picks the last take: with three takes, -1 becomes 2.
        const auto active = request.activeMidiTake < 0 ? takes->size() - 1 : request.activeMidiTake;
        writeBridgeTakes (*clip, request.midiTakes, active);
    }
    else
    {
        addBridgeContent (clip->getSequence(), request.midiNotes, request.midiControllers);
    }

    writeRealTimeProperties (clip->state, request.realTimeProperties);

    if (request.muted)
        clip->setMuted (true);

    // Comes after position and content are final, because overlaps depend on where the clip ends
    // up; the answer is read only afterwards.
    resolveOverlaps (*clip, {});
    return serializeRegionAs (*clip, content);
}

juce::var RegionManager::setRegionMidiNotes (const juce::String& regionId, const juce::var& notes, MidiContent answer)
{
    auto* clip = findMidiClip (regionId);
    if (clip == nullptr)
        return {};

    // A request that lost its notes must not wipe the region; an empty array still empties it.
    if (! notes.isArray())
        return regionrules::regionEngineError ("VALIDATION", "midiNotes must be an array");
    if (arraySize (notes) > maxMidiEventsPerList)
        return tooManyNotes();

    const audioengine::Edit::ChangeBatch batch (clip->edit);
    auto& list = clip->getSequence();
    removeListChildren (list, isNoteTree);

    // The set starts empty because the old notes are gone, so a replacing note may reuse the id of
    // the one it replaces. Only repeats within the request have to give way.
    MidiIdSet usedIds;
    addBridgeNotes (list, notes, usedIds);
    return midiRegionJson (*clip, answer);
}

juce::var RegionManager::setRegionMidiControllers (const juce::String& regionId, const juce::var& controllers, MidiContent answer)
{
    auto* clip = findMidiClip (regionId);
    if (clip == nullptr)
        return {};

    if (! controllers.isArray())
        return regionrules::regionEngineError ("VALIDATION", "midiControllers must be an array");
    // The bound is checked before anything is removed, so a request that is too large leaves the
    // present events in place.
    if (arraySize (controllers) > maxMidiEventsPerList)
        return tooManyControllers();

    const audioengine::Edit::ChangeBatch batch (clip->edit);
    auto& list = clip->getSequence();
    removeListChildren (list, isBridgeControllerTree);

    MidiIdSet usedIds;
    addBridgeControllers (list, controllers, usedIds);
    return midiRegionJson (*clip, answer);
}

juce::var RegionManager::appendRegionMidiNotes (const juce::String& regionId, const juce::var& notes, MidiContent answer)
{
    auto* clip = findMidiClip (regionId);
    if (clip == nullptr || ! notes.isArray())
        return {};

    auto& list = clip->getSequence();
    // Counts existing and new notes together; a list that ends exactly at the bound is still
    // accepted.
    if (list.getNotes().size() + arraySize (notes) > maxMidiEventsPerList)
        return tooManyNotes();

    const audioengine::Edit::ChangeBatch batch (clip->edit);
    // The notes already in the list claim their ids first, so an appended note that repeats one of
    // them gets a fresh id and the existing note keeps its own.
    auto usedIds = ensureMidiNoteIds (list);
    addBridgeNotes (list, notes, usedIds);
    return midiRegionJson (*clip, answer);
}

// Answers the notes that exist among those named, in the list's order and not the request's.
// Unknown ids are left out, and an unknown region or a request that is not an array gives an empty
// array.
juce::var RegionManager::midiNotesNamed (const juce::String& regionId, const juce::var& named) const
{
    juce::Array<juce::var> found;
    auto* clip = findMidiClip (regionId);
    const auto* entries = named.getArray();
    if (clip == nullptr || entries == nullptr)
        return found;

    std::unordered_set<juce::String> ids;
    // Entries without an id are skipped; an empty id in the set would match notes that have none.
    for (const auto& entry : *entries)
        if (const auto id = entry.getProperty (idKey, {}).toString(); id.isNotEmpty())
            ids.insert (id);

    for (auto* note : clip->getSequence().getNotes())
        if (ids.count (midiNoteIdOf (*note)) > 0)
            found.add (midiNoteToVar (*note));

    return found;
}

juce::var RegionManager::upsertRegionMidiNotes (const juce::String& regionId, const juce::var& notes, MidiContent answer)
{
    auto* clip = findMidiClip (regionId);
    const auto* entries = notes.getArray();
    if (clip == nullptr || entries == nullptr)
        return {};

    const audioengine::Edit::ChangeBatch batch (clip->edit);
    auto& list = clip->getSequence();
    // Must precede the index, which is built from the ids as they are now. The same set then
    // guards the ids of the notes added below.
    auto usedIds = ensureMidiNoteIds (list);
    NoteIndex index (list);

    // Uses the upper estimate, so an upsert close to the bound may be refused although entries
    // without an id would have found their notes.
    if (list.getNotes().size() + notesAnUpsertMayAdd (*entries, index) > maxMidiEventsPerList)
        return tooManyNotes();

    for (const auto& entry : *entries)
    {
        const auto startTicks = bridgeTicksOf (entry, startTicksKey, 0.0);
        const auto lengthTicks = bridgeTicksOf (entry, durationTicksKey, ticksPerBeat);
        // An entry whose start or length cannot be read is skipped by itself; the others still
        // apply.
        if (! startTicks || ! lengthTicks)
            continue;

        // For example, tick 1440 becomes beat 1.5.
        const auto startBeat = *startTicks / ticksPerBeat;
        const auto lengthBeat = *lengthTicks / ticksPerBeat;
        const auto id = entry.getProperty (idKey, {}).toString();

        // An unknown id does not fall back to pitch and start: it means a new note, even if
        // another note lies at the same place. The fallback pitch of 60 matches the one in
        // updateNote, so search and update agree.
        auto* found = id.isNotEmpty() ? index.findById (id) : index.findByPitchAndStart (bridgeIntOf (entry, pitchKey, 60), startBeat);

        // Both branches keep the index current, so later entries see the earlier ones. Of two
        // entries without an id at pitch 64 and tick 960, the first may add the note and the
        // second then updates it.
        if (found != nullptr)
            updateNote (*found, entry, startBeat, lengthBeat, index);
        else
            index.added (addMidiNoteWithId (list, entry, startBeat, lengthBeat, usedIds));
    }

    return midiRegionJson (*clip, answer);
}

juce::var RegionManager::deleteRegionMidiNotes (const juce::String& regionId, const juce::var& noteKeys, MidiContent answer)
{
    auto* clip = findMidiClip (regionId);
    const auto* keys = noteKeys.getArray();
    if (clip == nullptr || keys == nullptr)
        return {};

    const audioengine::Edit::ChangeBatch batch (clip->edit);
    const DeleteKeys named (*keys);
    // The keys are gathered once and each child is tested against them. Keys that match nothing
    // are passed over, and the region is answered as usual.
    removeListChildren (clip->getSequence(), [&named] (const juce::ValueTree& child) { return isNoteTree (child) && named.names (child); });
    return midiRegionJson (*clip, answer);
}

juce::var RegionManager::setRegionRealTimeProperties (const juce::String& regionId, const juce::var& properties, MidiContent answer)
{
    auto* clip = findMidiClip (regionId);
    if (clip == nullptr)
        return {};

    writeRealTimeProperties (clip->state, properties);
    return midiRegionJson (*clip, answer);
}

// Works in two passes: the first only checks sizes, so one oversized operation refuses the whole
// request before any region is touched. Clearing operations carry no content to check.
juce::var RegionManager::setRegionPlaybackMidi (const juce::var& operations)
{
    int applied = 0;

    if (const auto* ops = operations.getArray())
    {
        // Refused as a whole before anything changes.
        for (const auto& op : *ops)
            if (! static_cast<bool> (op.getProperty (clearKey, false)))
                if (auto refused = contentBoundError (arraySize (op[midiNotesKey]), arraySize (op[midiControllersKey])); ! refused.isVoid())
                    return refused;

        for (const auto& op : *ops)
        {
            auto* clip = findMidiClip (op.getProperty (regionIdKey, {}).toString());
            // An operation on an unknown region is skipped and not counted, and the rest go on.
            if (clip == nullptr)
                continue;

            if (static_cast<bool> (op.getProperty (clearKey, false)))
            {
                // Clearing a region that has no override changes nothing and does not mark it, yet
                // it still counts as applied.
                if (clip->hasPlaybackMidiOverride())
                {
                    clip->removePlaybackMidiOverride();
                    markRegionChanged (*clip);
                }
            }
            else
            {
                const audioengine::Edit::ChangeBatch batch (clip->edit);
                // A fresh list each time: it takes the current take's channel again.
                clip->removePlaybackMidiOverride();
                addBridgeContent (clip->installPlaybackMidiOverride(), op[midiNotesKey], op[midiControllersKey]);
                markRegionChanged (*clip);
            }

            ++applied;
        }
    }

    // Success is reported even if no operation found its region; the applied count tells the
    // difference, and is 0 when the input was not an array.
    return json::object ({ { "success", true }, { "applied", applied } });
}

juce::var RegionManager::selectMidiTake (const juce::String& regionId, int takeIndex, juce::String& errorCode, MidiContent answer)
{
    auto* clip = findMidiClip (regionId);
    if (clip == nullptr)
    {
        errorCode = "NOT_FOUND";
        return {};
    }

    // A clip without takes counts as having one, so index 0 is valid there and needs no switch.
    const auto takeCount = clip->hasAnyTakes() ? clip->getNumTakes (true) : 1;
    // The unsigned comparison covers both ends: -1 turns into a huge number and is refused like an
    // index past the last take.
    if (static_cast<unsigned int> (takeIndex) >= static_cast<unsigned int> (takeCount))
    {
        errorCode = "VALIDATION";
        return {};
    }

    if (clip->hasAnyTakes())
        clip->setCurrentTake (takeIndex);

    errorCode = {};
    return midiRegionJson (*clip, answer);
}
} // namespace quillmoor
