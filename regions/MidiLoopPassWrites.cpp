// A looping MIDI recording merged into the track's regions while it runs: the finished passes
// composed for good, and the pass being played rewritten a few times a second against the
// regions as they were when it opened, so rewrites never pile up.
#include "engine/EngineManager.h"
#include "regions/MidiConversions.h"
#include "regions/MidiTakeReading.h"
#include "regions/RegionManager.h"

#include <cmath>

namespace quillmoor
{
// Composes the passes up to, but not including, committedTo for good and takes the recorder's
// clips off the track. It returns true if a pass was composed or clips were removed, and false,
// leaving the clips alone, if every pass asked for was already merged.
bool RegionManager::commitLoopMergePasses (audioengine::AudioTrack& track, double recordStartSeconds, const MidiLoopRecording& loop,
                                           int committedFrom, int committedTo, const std::vector<audioengine::Clip*>& clips,
                                           const std::vector<int>& passIndices, const juce::var& liveNotes)
{
    auto& state = loopMergeStateFor (track, recordStartSeconds);
    // Passes merged earlier are not composed twice: with 3 merged and a request for 2 up to 5,
    // only passes 3 and 4 are handled.
    const auto from = std::max (state.mergedPassCount, committedFrom);
    if (from >= committedTo)
        return false;

    // The engine's takes pair with the pass indices it reported, in order.
    std::map<int, midirec::Take> recorded;
    const auto takes = recorderPassesOf (clips, loop);
    for (size_t i = 0; i < std::min (takes.size(), passIndices.size()); ++i)
    {
        // Several takes can belong to one pass, as when more than one clip was recorded. The first
        // opens the entry and later ones add their notes to it; an empty first take is replaced
        // whole, so the record range comes from a take that has content.
        auto [entry, fresh] = recorded.try_emplace (passIndices[i], takes[i]);
        auto& take = entry->second;
        if (fresh)
            continue;
        if (take.notes.empty() && take.controllers.empty())
            take = takes[i];
        else
        {
            take.notes.insert (take.notes.end(), takes[i].notes.begin(), takes[i].notes.end());
            take.controllers.insert (take.controllers.end(), takes[i].controllers.begin(), takes[i].controllers.end());
        }
    }

    // The clips must be gone before the snapshot of the track's regions is taken below, or the
    // recording itself could be composed as an existing region.
    for (auto* clip : clips)
        clip->removeFromParent();

    const auto captured = capturedLoopPassesOf (liveNotes, loop);
    bool composed = false;

    for (int pass = from; pass < committedTo; ++pass)
    {
        const auto ownTake = recorded.find (pass);
        const auto keyboard = captured.find (pass);
        // A silent pass is skipped unless it is the live one. The live pass has already written
        // into the track, so it must be composed even when empty to settle or take back those
        // writes.
        if (ownTake == recorded.end() && keyboard == captured.end() && pass != state.livePass)
            continue;

        std::vector<midirec::Take> recordedTakes;
        if (ownTake != recorded.end())
            recordedTakes.push_back (ownTake->second);
        midirec::PassMap capturedTakes;
        // Whatever the pass number, its notes go in under key 0, since combineLoopPasses is asked
        // for a single pass here.
        if (keyboard != captured.end())
            capturedTakes.emplace (0, keyboard->second);

        const auto combined = midirec::combineLoopPasses (recordedTakes, capturedTakes, 1);
        const auto take = combined.empty() ? midirec::Take {} : combined.front();

        // A pass that was never live gets its snapshot now, after another pass's unfinished writes
        // are undone. Ending a pass resets livePass to -1, so each following pass takes a new
        // snapshot that includes the one just composed.
        if (state.livePass != pass)
        {
            endLoopPassWrites (state, {}, {});
            state.livePass = pass;
            state.livePassBase = composerRegionsOn (track);
        }

        const auto result = midirec::compose (state.livePassBase, take, effectiveMidiRecordSettings());
        std::set<juce::String> written, changed;
        writeLoopPass (track, result, state, written);
        for (const auto& region : result.changedRegions)
            changed.insert (region.id);
        // Keeps the clips and regions that belong to the final composition; anything else the live
        // rewrites made is removed or restored.
        endLoopPassWrites (state, written, changed);
        composed = true;
    }

    // finalizeLoopMidiTake and writeLoopPassSoFar both use this count to leave out the finished
    // passes.
    state.mergedPassCount = committedTo;
    return composed || ! clips.empty();
}

// Rewrites the pass being played with what has arrived so far. It returns true only when the track
// was written, and false without an edit, for a pass already merged, with nothing to combine, or
// when the counts have not changed.
bool RegionManager::writeLoopPassSoFar (audioengine::AudioTrack& track, double recordStartSeconds, const MidiLoopRecording& loop, int pass,
                                        const std::vector<juce::MidiMessageSequence>& sequences, const juce::var& liveNotes)
{
    auto& state = loopMergeStateFor (track, recordStartSeconds);
    auto* edit = engine.getEdit();
    if (edit == nullptr || pass < state.mergedPassCount)
        return false;

    // The sequences count seconds from the pass start: the list's time zero is the loop start.
    const auto loopStart = engine.ticksToTime (loop.loopStartTicks);
    std::vector<midirec::Take> recordedTakes;
    for (const auto& sequence : sequences)
    {
        if (sequence.getNumEvents() == 0)
            continue;

        audioengine::MidiList list;
        list.importMidiSequence (sequence, edit, loopStart, nullptr);
        // The imported list starts at the loop start, so that is its clip start and there is no
        // offset. Further sequences are joined to the first, giving a single recorded take.
        auto take = timelineTakeOf (list, loop.loopStartTicks, 0.0, loop.loopStartTicks, loop.loopEndTicks);
        if (recordedTakes.empty())
            recordedTakes.push_back (std::move (take));
        else
        {
            auto& first = recordedTakes.front();
            first.notes.insert (first.notes.end(), take.notes.begin(), take.notes.end());
            first.controllers.insert (first.controllers.end(), take.controllers.begin(), take.controllers.end());
        }
    }

    midirec::PassMap capturedTakes;
    const auto captured = capturedLoopPassesOf (liveNotes, loop);
    if (const auto found = captured.find (pass); found != captured.end())
        capturedTakes.emplace (0, found->second);

    const auto combined = midirec::combineLoopPasses (recordedTakes, capturedTakes, 1);
    if (combined.empty())
        return false;

    // The fingerprint is built from the counts alone: 3 notes and 2 controllers give 300011. The
    // pass number is compared as well, so a new pass with equal counts is still written.
    const auto fingerprint = static_cast<std::uint64_t> (combined.front().notes.size()) * 100003u + combined.front().controllers.size();
    if (state.livePass == pass && fingerprint == state.livePassFingerprint)
        return false;

    if (state.livePass != pass)
    {
        // Opening another pass takes back the writes of a previous live pass that was not
        // committed. The snapshot must follow that, or it would hold the unfinished notes.
        endLoopPassWrites (state, {}, {});
        state.livePass = pass;
        state.livePassBase = composerRegionsOn (track);
    }

    // The written ids are of use only when a pass is ended, so they are dropped here.
    std::set<juce::String> scratch;
    writeLoopPass (track, midirec::compose (state.livePassBase, combined.front(), effectiveMidiRecordSettings()), state, scratch);
    state.livePassFingerprint = fingerprint;
    return true;
}

// Puts a composition into the track. It can be repeated for the same pass because changed regions
// are overwritten whole and new ones are found again by their start, so a rewrite replaces the
// previous one.
void RegionManager::writeLoopPass (audioengine::AudioTrack& track, const midirec::Result& result, LoopMergePasses& state,
                                   std::set<juce::String>& writtenClipIds)
{
    for (const auto& region : result.changedRegions)
        if (auto* midi = dynamic_cast<audioengine::MidiClip*> (findClipByItemId (region.id)))
        {
            midipayload::writeMidiContent (midi->getSequence(), region.notes, region.controllers);
            // Remembered so that endLoopPassWrites can put the old content back from livePassBase.
            state.livePassWritten.insert (region.id);
            if (state.createdIdSet.count (region.id) == 0 && ! state.changedIds.contains (region.id))
                state.changedIds.add (region.id);
        }

    // Looped regions of the snapshot are left out of this set, which is handed to resolveOverlaps
    // when a clip is inserted.
    std::set<juce::String> keep;
    for (const auto& region : state.livePassBase)
        if (! region.looped)
            keep.insert (region.id);

    for (const auto& made : result.newRegions)
    {
        // The rounded start identifies a new region across rewrites: 3840.5 gives 3840 and 3841.5
        // gives 3842. If the clip stored under it can no longer be found, a new one is inserted
        // and takes over the key.
        const auto key = static_cast<std::int64_t> (std::nearbyint (made.startTicks));   // halves to even

        if (const auto found = state.livePassClips.find (key); found != state.livePassClips.end())
            if (auto* midi = dynamic_cast<audioengine::MidiClip*> (findClipByItemId (found->second)))
            {
                midipayload::writeMidiContent (midi->getSequence(), made.notes, made.controllers);
                writtenClipIds.insert (found->second);
                continue;
            }

        const audioengine::TimeRange range (engine.ticksToTime (made.startTicks), engine.ticksToTime (made.endTicks));
        auto clip = audioengine::insertMIDIClip (track, "MIDI Recording", range);
        if (clip == nullptr)
            continue;

        midipayload::writeMidiContent (clip->getSequence(), made.notes, made.controllers);
        const auto id = ensureRegionAppId (*clip);
        state.createdClipIds.insert (static_cast<std::uint64_t> (clip->itemID.getRawID()));
        state.livePassClips[key] = id;
        writtenClipIds.insert (id);
        if (state.createdIdSet.insert (id).second)
            state.createdIds.add (id);
        resolveOverlaps (*clip, keep);
    }
}

// Closes the live pass. With two empty sets it undoes everything the pass wrote; with the ids of
// the final composition it keeps those and undoes the rest. With no live pass open there is
// nothing to undo.
void RegionManager::endLoopPassWrites (LoopMergePasses& state, const std::set<juce::String>& keepClipIds, const std::set<juce::String>& keepRegionIds)
{
    for (const auto& [start, id] : state.livePassClips)
    {
        if (keepClipIds.count (id) > 0)
            continue;

        if (auto* clip = findClipByItemId (id))
        {
            // The raw id is read from the clip, so this has to come before its removal.
            state.createdClipIds.erase (static_cast<std::uint64_t> (clip->itemID.getRawID()));
            clip->removeFromParent();
        }
        // The id leaves the created lists even if the clip is already gone, so the reply does not
        // name a region that no longer exists.
        state.createdIdSet.erase (id);
        state.createdIds.removeAllInstancesOf (id);
    }

    // The regions the live pass wrote into and the final composition left alone get back
    // what they held before it.
    for (const auto& id : state.livePassWritten)
        if (keepRegionIds.count (id) == 0)
            for (const auto& region : state.livePassBase)
                if (region.id == id)
                    if (auto* midi = dynamic_cast<audioengine::MidiClip*> (findClipByItemId (id)))
                        midipayload::writeMidiContent (midi->getSequence(), region.notes, region.controllers);

    // The reset comes last because the loops above still read the snapshot and the written ids. A
    // livePass of -1 stands for no open pass.
    state.livePass = -1;
    state.livePassBase.clear();
    state.livePassClips.clear();
    state.livePassWritten.clear();
    state.livePassFingerprint = 0;
}
} // namespace quillmoor
