// Putting recorded MIDI on a track.

#include "audioengine/model/InputDevice.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"

namespace audioengine
{
namespace
{
/** The first MIDI clip of the track that the range overlaps, or null. */
MidiClip* findMidiClipOverlapping (AudioTrack& track, TimeRange range)
{
    // Clips are tried in the order getClips gives them, so with several overlaps the first in that
    // order is chosen.
    for (auto* clip : track.getClips())
        if (auto* midi = dynamic_cast<MidiClip*> (clip); midi != nullptr && midi->getEditTimeRange().overlaps (range))
            return midi;

    return nullptr;
}
} // namespace

// The sequence counts in seconds from the start of range. The result is the newly inserted clip;
// null covers a take added, a merge done and nothing inserted alike.
MidiClip::Ptr MidiInputDevice::addMidiAsTransaction (Edit& edit, EditItemID targetID, MidiClip* takeClip,
                                                     juce::MidiMessageSequence sequence, TimeRange range,
                                                     MergeMode mode, MidiChannel channel)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* track = findAudioTrackForID (edit, targetID);

    if (track == nullptr || sequence.getNumEvents() == 0)
        return {};

    // Comes after the early return, so an empty recording does not start a transaction.
    edit.getUndoManager().beginNewTransaction();
    auto setChannel = [channel] (MidiClip& clip) { if (channel.isValid()) clip.setMidiChannel (channel); };

    if (takeClip != nullptr)
    {
        // The take counts from the clip's content start.
        sequence.addTimeToMessages ((range.getStart() - takeClip->getContentStartTime()).inSeconds());
        takeClip->addTake (sequence, MidiList::NoteAutomationType::none);
        setChannel (*takeClip);
        return {};
    }

    // The device's own merge setting counts only in optional mode.
    const auto merges = mode == MergeMode::always || (mode == MergeMode::optional && isMergingRecordings());

    if (merges)
    {
        if (auto* existing = findMidiClipOverlapping (*track, range))
        {
            // When the merge is refused, control falls through and the events get a new clip, so
            // they are not lost.
            if (track->mergeInMidiSequence (sequence, range.getStart(), existing))
            {
                setChannel (*existing);
                return {};
            }
        }
    }

    auto clip = insertMIDIClip (*track, "MIDI Recording", range);

    if (clip == nullptr)
        return {};

    // With the range at 4 and the clip's content start at 1, an event at 0.5 moves to 3.5, the
    // same moment counted from the content start.
    sequence.addTimeToMessages ((range.getStart() - clip->getContentStartTime()).inSeconds());
    clip->getSequence().importMidiSequence (sequence, &edit, clip->getContentStartTime(), nullptr);
    setChannel (*clip);
    return clip;
}
} // namespace audioengine
