// The end of a looping MIDI recording on one track: the passes become the takes of one new
// region over the loop (replace), or are merged into the track's regions one pass after
// another (merge), with the on-screen keyboard's notes of each pass joined to it.
#include "engine/EngineManager.h"
#include "regions/MidiConversions.h"
#include "regions/MidiTakeReading.h"
#include "regions/RegionManager.h"

#include <cmath>

namespace quillmoor
{
// The pointer leads into the map's own entry, so it must not be held past the erase at the end of
// finalizeLoopMidiTake. A track with no merge under way gives null.
const RegionManager::LoopMergePasses* RegionManager::findLoopMergeState (std::int64_t trackKey) const
{
    const auto found = loopMergeStates.find (trackKey);
    return found != loopMergeStates.end() ? &found->second : nullptr;
}

// Fetches the track's merge state, making one if there is none. An entry left by another recording
// is recognised by its start time and emptied, so pass counts and ids never carry over: state
// stored for a start at 4.0 s is cleared when asked for 8.0 s. Only the bookkeeping goes; the
// clips it named stay as they are.
RegionManager::LoopMergePasses& RegionManager::loopMergeStateFor (audioengine::AudioTrack& track, double recordStartSeconds)
{
    auto& state = loopMergeStates[track.itemID.getRawID()];
    if (std::abs (state.recordStartSeconds - recordStartSeconds) > 1.0e-9)
    {
        state = {};
        state.recordStartSeconds = recordStartSeconds;
    }
    return state;
}

// Flattens the clips into one list of passes, in clip order: a clip with takes adds one entry per
// take, a plain clip adds one. Callers pair the entries with pass numbers by position, so the
// order of the clips matters.
std::vector<midirec::Take> RegionManager::recorderPassesOf (const std::vector<audioengine::Clip*>& clips, const MidiLoopRecording& loop) const
{
    std::vector<midirec::Take> takes;

    for (auto* clip : clips)
    {
        auto* midi = dynamic_cast<audioengine::MidiClip*> (clip);
        if (midi == nullptr)
            continue;

        const auto position = midi->getPosition();
        const auto clipStart = engine.timeToTicks (position.getStart());
        // The offset is turned into ticks as if it were a position counted from time zero. An
        // offset that is zero or negative counts as none.
        const auto offset = position.getOffset().inSeconds() > 0 ? engine.timeToTicks (audioengine::toPosition (position.getOffset())) : 0.0;

        if (midi->hasAnyTakes())
        {
            for (int i = 0; i < midi->getNumTakes (false); ++i)
                if (const auto* list = midi->getTakeSequence (i))
                    takes.push_back (timelineTakeOf (*list, clipStart, offset, loop.loopStartTicks, loop.loopEndTicks));
        }
        else
        {
            takes.push_back (timelineTakeOf (midi->getSequence(), clipStart, offset, loop.loopStartTicks, loop.loopEndTicks));
        }
    }

    return takes;
}

// Sorts the on-screen keyboard's notes into passes, keyed by pass number. The loop is given in
// seconds as well as ticks because the notes are timed in seconds, and the callback lets each time
// follow the engine's tempo map.
midirec::PassMap RegionManager::capturedLoopPassesOf (const juce::var& liveNotes, const MidiLoopRecording& loop) const
{
    midirec::LoopRange range;
    range.startSeconds = engine.ticksToTime (loop.loopStartTicks).inSeconds();
    range.lengthSeconds = engine.ticksToTime (loop.loopEndTicks).inSeconds() - range.startSeconds;
    range.startTicks = loop.loopStartTicks;
    range.endTicks = loop.loopEndTicks;
    return midirec::capturedLoopPasses (midirec::unloopedNotesOf (liveNotes), range,
                                        [this] (double seconds) { return engine.timeToTicks (audioengine::TimePosition::fromSeconds (seconds)); });
}

// Composes what is left of the recording, stores the reply in composedTakes and returns it. An
// empty reply means that nothing was played and nothing was written, so the caller may try again;
// in that case composedTakes is not touched.
juce::var RegionManager::finalizeLoopMidiTake (audioengine::AudioTrack& track, double recordStartSeconds, std::vector<audioengine::Clip*>& clips,
                                               const MidiLoopRecording& loop, const juce::var& liveNotes, bool finalAttempt)
{
    const auto trackKey = track.itemID.getRawID();
    auto captured = capturedLoopPassesOf (liveNotes, loop);

    // The merge state of this recording, when its passes were merged while it ran.
    LoopMergePasses* merged = nullptr;
    if (auto found = loopMergeStates.find (trackKey); found != loopMergeStates.end())
    {
        auto& state = found->second;
        // A state from another recording, or one that neither merged a pass nor opened a live one,
        // has nothing to continue, so it is dropped and the take is finished as if no merge had
        // run.
        if (std::abs (state.recordStartSeconds - recordStartSeconds) >= 1.0e-9 || (state.mergedPassCount < 1 && state.livePass < 0))
        {
            loopMergeStates.erase (found);
        }
        else
        {
            merged = &state;
            if (state.mergedPassCount > 0)
            {
                midirec::PassMap rest;
                // Passes already merged are left out and the others renumbered from zero, as
                // combineLoopPasses is given only the remaining ones. With 3 merged, pass 2 is
                // dropped, pass 3 becomes 0 and pass 4 becomes 1.
                for (auto& [pass, take] : captured)
                    if (pass >= state.mergedPassCount)
                        rest.emplace (pass - state.mergedPassCount, std::move (take));
                captured = std::move (rest);
            }
        }
    }

    // Earlier merges may have touched regions even when nothing new has arrived. Such a recording
    // must still reach the branch below, which ends the live pass and reports the collected ids.
    const bool mergeActive = merged != nullptr && (! merged->createdIds.isEmpty() || ! merged->changedIds.isEmpty() || merged->livePass >= 0);
    const auto& settings = effectiveMidiRecordSettings();
    const auto loopStartSeconds = engine.ticksToTime (loop.loopStartTicks).inSeconds();
    const auto loopSeconds = engine.ticksToTime (loop.loopEndTicks).inSeconds() - loopStartSeconds;
    std::unordered_set<std::uint64_t> created;
    juce::var reply;

    if (clips.empty() && captured.empty() && ! mergeActive)
    {
        // Nothing was played: the last attempt of a replace take clears the loop as an empty take does.
        if (! finalAttempt || settings.merge)
            return {};

        // The empty take spans the whole loop, so the composition has a record range to work on
        // although there are no notes.
        midirec::Take empty;
        empty.recordStartTicks = loop.loopStartTicks;
        empty.recordEndTicks = loop.loopEndTicks;
        const auto regions = composerRegionsOn (track);
        reply = writeComposedTake (track, midirec::compose (regions, empty, settings), regions, created);
    }
    else
    {
        // The notes are read out before the clips leave the track, and the clips leave before
        // anything is composed or inserted. The caller's list is emptied too, so that it holds no
        // pointers to removed clips.
        const auto recorded = recorderPassesOf (clips, loop);
        for (auto* clip : clips)
            clip->removeFromParent();
        clips.clear();

        // Counts the passes begun up to the stop, less those already merged: 5 begun with 3 merged
        // leaves 2. The lower bound of zero covers a stop that yields fewer passes than were
        // merged.
        const auto passCount = midirec::passesBegun (loop.unloopedStopSeconds, loopStartSeconds, loopSeconds);
        const auto remaining = std::max (0, passCount - (merged != nullptr ? merged->mergedPassCount : 0));
        const auto takes = midirec::combineLoopPasses (recorded, captured, remaining);

        // A recording that began merging is finished as a merge even if the setting has changed
        // since, because its earlier passes are already in the regions.
        if (! settings.merge && merged == nullptr)
        {
            juce::Array<juce::var> takeObjects;
            for (const auto& take : takes)
            {
                // A pass left without notes and controllers by the filter and the clamp gives no
                // take, so take numbers can run behind pass numbers.
                const auto kept = midirec::clampToRecordRange (midirec::applyInputFilter (take, settings));
                if (kept.notes.empty() && kept.controllers.empty())
                    continue;

                auto notes = kept.notes;
                for (auto& note : notes)
                {
                    // Takes are stored relative to the region, which starts at the loop start:
                    // with the loop at 3840, a note at 4800 moves to 960. The performance values
                    // are filled in after this shift, so they use the same origin, and values
                    // already present are left alone.
                    note.startTicks -= loop.loopStartTicks;
                    if (! note.performance)
                        note.performance = midirec::Performance { note.startTicks, note.durationTicks, note.velocity, note.pitch };
                }
                auto controllers = kept.controllers;
                for (auto& controller : controllers)
                    controller.ticks -= loop.loopStartTicks;
                std::stable_sort (notes.begin(), notes.end(), midirec::byStart);
                std::stable_sort (controllers.begin(), controllers.end(), midirec::byTicks);

                juce::Array<juce::var> noteObjects, controllerObjects;
                for (const auto& note : notes)
                {
                    auto object = midipayload::bridgeNoteOf (note);
                    // The note's own start and length are set over whatever bridgeNoteOf put
                    // there.
                    object.getDynamicObject()->setProperty ("startTicks", note.startTicks);
                    object.getDynamicObject()->setProperty ("durationTicks", note.durationTicks);
                    noteObjects.add (object);
                }
                for (const auto& controller : controllers)
                    controllerObjects.add (midipayload::bridgeControllerOf (controller));

                auto* object = new juce::DynamicObject();
                object->setProperty ("midiNotes", noteObjects);
                object->setProperty ("midiControllers", controllerObjects);
                takeObjects.add (juce::var (object));
            }

            juce::Array<juce::var> createdIds;
            // With no take left, no region is inserted and the reply carries two empty lists.
            if (! takeObjects.isEmpty())
            {
                const audioengine::TimeRange range (engine.ticksToTime (loop.loopStartTicks), engine.ticksToTime (loop.loopEndTicks));
                if (auto clip = audioengine::insertMIDIClip (track, "MIDI Recording", range))
                {
                    // The index handed over is that of the last kept pass, for example 2 when
                    // there are three takes.
                    midipayload::writeBridgeTakes (*clip, takeObjects, takeObjects.size() - 1);
                    createdIds.add (ensureRegionAppId (*clip));
                    created.insert (static_cast<std::uint64_t> (clip->itemID.getRawID()));
                    resolveOverlaps (*clip, {});
                }
            }

            auto* object = new juce::DynamicObject();
            object->setProperty ("createdRegionIds", createdIds);
            object->setProperty ("changedRegionIds", juce::Array<juce::var>());
            reply = juce::var (object);
        }
        else
        {
            auto& state = merged != nullptr ? *merged : loopMergeStateFor (track, recordStartSeconds);
            // The live pass is undone first, because its notes are among the takes merged next.
            // Left in place, they would be composed on top of themselves.
            endLoopPassWrites (state, {}, {});
            for (const auto& take : takes)
                mergeLoopPass (track, take, state);

            auto* object = new juce::DynamicObject();
            object->setProperty ("createdRegionIds", state.createdIds);
            object->setProperty ("changedRegionIds", state.changedIds);
            reply = juce::var (object);
            // The ids are copied here because the state is a reference into the map entry that is
            // erased below.
            created = state.createdClipIds;
        }

        loopMergeStates.erase (trackKey);
    }

    reply = finishMidiTakeReply (track, reply, loopSeconds);
    // One finished take is held per track, so the next recording on the track replaces it.
    composedTakes[trackKey] = ComposedMidiTake { recordStartSeconds, reply, std::move (created) };
    return reply;
}

// Reads the track's regions afresh for each pass, so every pass is composed on the result of the
// one before. The reply must hold both id lists as arrays.
void RegionManager::mergeLoopPass (audioengine::AudioTrack& track, const midirec::Take& take, LoopMergePasses& state)
{
    const auto regions = composerRegionsOn (track);
    const auto reply = writeComposedTake (track, midirec::compose (regions, take, effectiveMidiRecordSettings()), regions, state.createdClipIds);

    for (const auto& id : *reply["createdRegionIds"].getArray())
        if (state.createdIdSet.insert (id.toString()).second)
            state.createdIds.add (id);

    // A region made by this recording is never listed as changed: if pass 0 creates it and pass 1
    // adds to it, it stays under created only.
    for (const auto& id : *reply["changedRegionIds"].getArray())
        if (state.createdIdSet.count (id.toString()) == 0 && ! state.changedIds.contains (id))
            state.changedIds.add (id);
}
} // namespace quillmoor
