// The bridge between the MIDI take composer's plain values and the Edit's MIDI clips: a
// track's regions read as composer regions, and a composed result written back.
#include "engine/EngineManager.h"
#include "regions/MidiConversions.h"
#include "regions/MidiTakeReading.h"
#include "regions/RegionManager.h"

namespace quillmoor
{
namespace
{
using midipayload::ticksPerBeat;

// The start stays relative to the list's time zero, and the caller adds any shift. The performance
// record is read for every note here; a caller that doesn't want it resets it afterwards.
midirec::Note composerNoteOf (const audioengine::MidiNote& note)
{
    midirec::Note n;
    n.id = midipayload::midiNoteIdOf (note);
    n.pitch = note.getNoteNumber();
    n.startTicks = note.getStartBeat().inBeats() * ticksPerBeat;
    n.durationTicks = note.getLengthBeats().inBeats() * ticksPerBeat;
    n.velocity = note.getVelocity();
    // A note without the property gets channel 0, and a stored value outside 0 to 15 moves to the
    // nearer end: 17 becomes 15.
    n.channel = juce::jlimit (0, 15, static_cast<int> (note.state.getProperty (midipayload::quillmoorChannel, 0)));
    n.muted = note.isMute();
    n.performance = midipayload::notePerformanceOf (note);
    return n;
}

midirec::Controller composerControllerOf (const juce::var& object)
{
    midirec::Controller c;
    c.id = object.getProperty ("id", {}).toString();
    c.type = object.getProperty ("type", {}).toString();
    // -1 stands for an event without a controller number, because 0 is itself a valid MIDI
    // controller number.
    c.controller = object.hasProperty ("controller") ? static_cast<int> (object["controller"]) : -1;
    c.value = static_cast<int> (object.getProperty ("value", 0));
    c.ticks = static_cast<double> (object.getProperty ("ticks", 0.0));
    c.channel = static_cast<int> (object.getProperty ("channel", 0));
    return c;
}
} // namespace

// Adds to the end of both vectors without clearing them, and passes on whatever ids the notes and
// events carry.
void appendMidiListToTake (const audioengine::MidiList& list, double shiftTicks, std::vector<midirec::Note>& notes,
                           std::vector<midirec::Controller>& controllers, bool withPerformance)
{
    for (auto* note : list.getNotes())
    {
        auto n = composerNoteOf (*note);
        if (! withPerformance)
            n.performance.reset();
        n.startTicks += shiftTicks;
        notes.push_back (n);
    }

    // An event for which the conversion gives no object is left out of the take.
    for (auto* event : list.getControllerEvents())
        if (const auto object = midipayload::midiControllerToVar (*event, event->getBeatPosition().inBeats() * ticksPerBeat); object.isObject())
        {
            auto c = composerControllerOf (object);
            c.ticks += shiftTicks;
            controllers.push_back (c);
        }
}

midirec::Take timelineTakeOf (const audioengine::MidiList& list, double offsetTicks, double baseTicks, double recordStartTicks, double recordEndTicks)
{
    midirec::Take take;
    take.recordStartTicks = recordStartTicks;
    take.recordEndTicks = recordEndTicks;
    // With offsetTicks 1920 and baseTicks 960 the shift is 960, so a note at list position 480
    // lands at 1440. The record range above is stored exactly as passed, without this shift.
    appendMidiListToTake (list, offsetTicks - baseTicks, take.notes, take.controllers, false);
    for (auto& note : take.notes)
        note.id = {};
    for (auto& controller : take.controllers)
        controller.id = {};
    return take;
}

std::vector<midirec::Region> RegionManager::composerRegionsOn (audioengine::AudioTrack& track)
{
    std::vector<midirec::Region> regions;

    for (auto* clip : track.getClips())
    {
        auto* midi = dynamic_cast<audioengine::MidiClip*> (clip);
        if (midi == nullptr)
            continue;

        midirec::Region region;
        region.id = ensureRegionAppId (*midi);
        const auto position = midi->getPosition();
        region.startTicks = engine.timeToTicks (position.getStart());
        region.endTicks = engine.timeToTicks (position.getEnd());
        // A zero or negative offset becomes 0.0.
        region.offsetTicks = position.getOffset().inSeconds() > 0 ? engine.timeToTicks (audioengine::toPosition (position.getOffset())) : 0.0;
        // Either the clip's own looping or the stored property marks the region as looped.
        // writeComposedTake reads this flag when it picks the regions to protect.
        region.looped = midi->isLooping() || static_cast<bool> (midi->state.getProperty (regionprops::quillmoorLoopEnabled, false));

        auto& list = midi->getSequence();
        // Ids are ensured before the list is read, because the composer notes and controllers copy
        // them.
        midipayload::ensureMidiNoteIds (list);
        midipayload::ensureMidiControllerIds (list);
        // The zero shift keeps the contents relative to the list's time zero, while startTicks and
        // endTicks above are timeline ticks. Performance records are kept here, unlike in
        // timelineTakeOf.
        appendMidiListToTake (list, 0.0, region.notes, region.controllers, true);
        regions.push_back (std::move (region));
    }

    return regions;
}

// Works in a fixed order: changed regions are rewritten, new clips are inserted and filled, and
// only then are overlaps resolved. `regions` should be the list the result was composed from,
// since it decides what is protected. `createdClipIds` is added to, not cleared.
juce::var RegionManager::writeComposedTake (audioengine::AudioTrack& track, const midirec::Result& result, const std::vector<midirec::Region>& regions,
                                            std::unordered_set<std::uint64_t>& createdClipIds)
{
    juce::Array<juce::var> changedIds, createdIds;

    // An id that no longer leads to a MIDI clip is skipped and doesn't appear in the reply.
    for (const auto& region : result.changedRegions)
        if (auto* midi = dynamic_cast<audioengine::MidiClip*> (findClipByItemId (region.id)))
        {
            midipayload::writeMidiContent (midi->getSequence(), region.notes, region.controllers);
            changedIds.add (region.id);
        }

    // Looped regions are left out of this set, so a new clip's overlap handling is not told to
    // spare them.
    std::set<juce::String> protectedIds;
    for (const auto& region : regions)
        if (! region.looped)
            protectedIds.insert (region.id);

    for (const auto& made : result.newRegions)
    {
        const audioengine::TimeRange range (engine.ticksToTime (made.startTicks), engine.ticksToTime (made.endTicks));
        auto clip = audioengine::insertMIDIClip (track, "MIDI Recording", range);
        // A failed insertion drops only that region, and the reply lists just the clips that were
        // made.
        if (clip == nullptr)
            continue;

        midipayload::writeMidiContent (clip->getSequence(), made.notes, made.controllers);
        createdIds.add (ensureRegionAppId (*clip));
        // The caller's set gets the raw item id, while the reply carries the region's app id.
        createdClipIds.insert (static_cast<std::uint64_t> (clip->itemID.getRawID()));
    }

    // A new region cuts into the track's other clips, never into a region the take was composed with.
    for (const auto& id : createdIds)
        if (auto* clip = findClipByItemId (id.toString()))
            resolveOverlaps (*clip, protectedIds);

    // The returned var takes shared ownership of this reference-counted object, so it is not
    // deleted by hand.
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("createdRegionIds", createdIds);
    reply->setProperty ("changedRegionIds", changedIds);
    return juce::var (reply);
}
} // namespace quillmoor
