// The end of a MIDI recording on one track: the engine's new clips and the on-screen
// keyboard's notes become one take, composed into the track's regions.
#include "engine/EngineManager.h"
#include "regions/MidiConversions.h"
#include "regions/MidiTakeReading.h"
#include "regions/RegionManager.h"

#include <cmath>

namespace quillmoor
{
namespace
{
using midipayload::ticksPerBeat;

struct LiveNote
{
    int pitch = 60;
    double startTicks = 0, durationTicks = 0;
    int velocity = 100;
    juce::var object;   // the live note as it came
};

// Accepts real numbers only: a missing field or a text such as "64" gets the fallback. The
// fallback duration of 0 matters, because notes without length are left out of the take later.
LiveNote liveNoteOf (const juce::var& object)
{
    const auto number = [&object] (const char* key, double fallback)
    {
        const auto value = object.getProperty (key, {});
        return value.isDouble() || value.isInt() || value.isInt64() ? static_cast<double> (value) : fallback;
    };
    LiveNote note;
    note.pitch = static_cast<int> (number ("pitch", 60));
    note.startTicks = number ("startTicks", 0);
    note.durationTicks = number ("durationTicks", 0);
    note.velocity = static_cast<int> (number ("velocity", 100));
    note.object = object;
    return note;
}
} // namespace

juce::var RegionManager::finalizeMidiTake (audioengine::AudioTrack& track, double recordStart, double recordEnd,
                                           const std::set<std::uint64_t>& preexistingClipIds, const juce::var& liveNotes, bool finalAttempt,
                                           const MidiLoopRecording& loopRecording)
{
    const auto trackKey = track.itemID.getRawID();

    // A second finalisation of the same recording writes nothing.
    if (const auto done = composedTakes.find (trackKey); done != composedTakes.end() && std::abs (done->second.recordStartSeconds - recordStart) < 1.0e-9)
        return done->second.reply;

    // The clips the live loop-pass writes made are regions already, not recordings.
    const auto* merged = findLoopMergeState (trackKey);
    // Collected before anything is inserted or removed, so that the track's clip list is not
    // changed while it is being walked.
    std::vector<audioengine::MidiClip*> newClips;
    for (auto* clip : track.getClips())
        if (auto* midi = dynamic_cast<audioengine::MidiClip*> (clip))
            if (const auto id = static_cast<std::uint64_t> (clip->itemID.getRawID());
                preexistingClipIds.count (id) == 0 && (merged == nullptr || merged->createdClipIds.count (id) == 0))
                newClips.push_back (midi);

    // A loop take is finished entirely by the other method; nothing below runs for it.
    if (loopRecording.loopTake)
    {
        std::vector<audioengine::Clip*> clips (newClips.begin(), newClips.end());
        return finalizeLoopMidiTake (track, recordStart, clips, loopRecording, liveNotes, finalAttempt);
    }

    // Notes flagged addToRecording skip the clip and go straight into the take further down. The
    // others are first written into a recorded clip and read back with it.
    std::vector<juce::var> keyboardNotes, startNotes;
    if (const auto* array = liveNotes.getArray())
        for (const auto& note : *array)
            (static_cast<bool> (note.getProperty ("addToRecording", false)) ? startNotes : keyboardNotes).push_back (note);

    // Nothing has arrived yet, so the answer is void and nothing is remembered, which lets a later
    // call try again. The final attempt carries on even with nothing.
    if (newClips.empty() && keyboardNotes.empty() && ! finalAttempt && startNotes.empty())
        return {};

    // The keyboard's notes join the recorded clip nearest the start (they are not recorded by
    // the engine); its own notes stay, so hardware and keyboard notes of one take are both kept.
    std::vector<LiveNote> counting;
    for (const auto& object : keyboardNotes)
        if (const auto note = liveNoteOf (object); note.durationTicks > 0)
            counting.push_back (note);

    if (! keyboardNotes.empty())
    {
        if (newClips.empty())
        {
            // A recording end that is not after the start gets a tenth of a second, because the
            // clip needs a length: start 4.0 and end 4.0 give 4.0 to 4.1. This clip only carries
            // the notes and is removed with the recorded ones below.
            const auto end = recordEnd > recordStart ? recordEnd : recordStart + 0.1;
            if (auto made = audioengine::insertMIDIClip (track, "MIDI Recording",
                                                         audioengine::TimeRange (audioengine::TimePosition::fromSeconds (recordStart),
                                                                                 audioengine::TimePosition::fromSeconds (end))))
                newClips.push_back (made.get());
        }

        audioengine::MidiClip* target = nullptr;
        // The strict comparison keeps the first clip when two lie equally near.
        for (auto* clip : newClips)
            if (target == nullptr
                || std::abs (clip->getPosition().getStart().inSeconds() - recordStart) < std::abs (target->getPosition().getStart().inSeconds() - recordStart))
                target = clip;

        if (target != nullptr && ! counting.empty())
        {
            auto& list = target->getSequence();
            double furthest = 0;
            for (const auto& note : counting)
            {
                // A note that began before the recording is moved to its start and keeps its full
                // length.
                const auto start = std::max (note.startTicks, 0.0);
                auto& added = list.addNote (juce::jlimit (0, 127, note.pitch), audioengine::BeatPosition::fromBeats (start / ticksPerBeat),
                                            audioengine::BeatDuration::fromBeats (note.durationTicks / ticksPerBeat), juce::jlimit (1, 127, note.velocity), 0, nullptr);
                midipayload::storeMidiChannel (added.state, midipayload::channelFromBridgeNote (note.object));
                furthest = std::max (furthest, start + note.durationTicks);
            }

            auto position = target->getPosition();
            const auto start = audioengine::TimePosition::fromSeconds (recordStart);
            // furthest is in ticks from the recording start, so it is added in ticks and converted
            // back to follow the tempo. With the start at tick 1920 and a note at 480 lasting 960,
            // the clip reaches tick 3360, or the recording end if that is later.
            const auto end = std::max (engine.ticksToTime (engine.timeToTicks (start) + furthest).inSeconds(), recordEnd);
            position.time = audioengine::TimeRange (start, audioengine::TimePosition::fromSeconds (std::max (end, recordStart)));
            target->setPosition (position);
        }
    }

    midirec::Take take;
    take.recordStartTicks = engine.timeToTicks (audioengine::TimePosition::fromSeconds (recordStart));
    take.recordEndTicks = engine.timeToTicks (audioengine::TimePosition::fromSeconds (recordEnd));
    // Follows the latest clip end, to replace an unusable recording end. With no clips it stays at
    // the recording start.
    auto latest = take.recordStartTicks;

    for (auto* clip : newClips)
    {
        const auto position = clip->getPosition();
        const auto s = engine.timeToTicks (position.getStart());
        const auto e = engine.timeToTicks (position.getEnd());
        // The offset is how far into its list the clip begins, so start minus offset is where the
        // list's beat zero lies. A clip at tick 3840 with an offset of 960 has its zero at tick
        // 2880.
        const auto o = position.getOffset().inSeconds() > 0 ? engine.timeToTicks (audioengine::toPosition (position.getOffset())) : 0.0;
        appendMidiListToTake (clip->getSequence(), s - o, take.notes, take.controllers, false);
        latest = std::max (latest, e);
    }

    if (take.recordEndTicks <= take.recordStartTicks)
        take.recordEndTicks = latest;

    for (const auto& object : startNotes)
    {
        const auto live = liveNoteOf (object);
        midirec::Note note;
        note.pitch = juce::jlimit (0, 127, live.pitch);
        // Live notes count from the recording start, whereas the take holds positions on the
        // timeline.
        note.startTicks = take.recordStartTicks + live.startTicks;
        note.durationTicks = live.durationTicks;
        note.velocity = juce::jlimit (1, 127, live.velocity);
        note.channel = static_cast<int> (live.object.getProperty ("channel", 0));
        take.recordEndTicks = std::max (take.recordEndTicks, note.startTicks + note.durationTicks);
        if (note.durationTicks > 0)
            take.notes.push_back (note);
    }

    // From here on the engine's recording exists only as the take.
    for (auto* clip : newClips)
        clip->removeFromParent();

    // Read after the recorded clips are removed, so that they are not taken for regions the new
    // take has to be composed with.
    const auto regions = composerRegionsOn (track);
    const auto result = midirec::compose (regions, take, effectiveMidiRecordSettings());

    std::unordered_set<std::uint64_t> created;
    // Each end is converted to seconds before subtracting, since the length of a tick depends on
    // the tempo at its place. The call also fills the set of created clips.
    const auto reply = finishMidiTakeReply (track, writeComposedTake (track, result, regions, created),
                                            engine.ticksToTime (take.recordEndTicks).inSeconds() - engine.ticksToTime (take.recordStartTicks).inSeconds());

    // Remembering the reply lets a repeated call for the same start return at the top. There is
    // one record per track, so the next recording replaces it.
    composedTakes[trackKey] = ComposedMidiTake { recordStart, reply, std::move (created) };
    return reply;
}

// The reply must be an object holding both id arrays, since they are read without a test. A
// created region is preferred for regionId over a changed one; when there is neither, regionId is
// not set here.
juce::var RegionManager::finishMidiTakeReply (audioengine::AudioTrack& track, juce::var reply, double durationSeconds) const
{
    auto* object = reply.getDynamicObject();
    const auto& createdIds = *object->getProperty ("createdRegionIds").getArray();
    const auto& changedIds = *object->getProperty ("changedRegionIds").getArray();
    if (! createdIds.isEmpty())
        object->setProperty ("regionId", createdIds.getFirst());
    else if (! changedIds.isEmpty())
        object->setProperty ("regionId", changedIds.getFirst());
    object->setProperty ("trackId", engine.getTrackAppId (track).getLargeIntValue());
    object->setProperty ("durationSec", std::max (0.0, durationSeconds));
    object->setProperty ("isAudio", false);
    return reply;
}

const midirec::Settings& RegionManager::effectiveMidiRecordSettings() const
{
    // Settings latched for the take win over the current ones, so a change made during the
    // recording does not alter how it is composed.
    const auto& latched = engine.getTakeMidiRecordSettings();
    return latched ? *latched : engine.getMidiRecordSettings();
}
} // namespace quillmoor
