/*
 * Checks clips on a track and the MIDI data inside them. The state tree is the source of truth:
 * tests write to it directly or through the clip calls, then expect the track's clip list and the
 * MIDI note list to agree with it at once. Playback is tested as a separate product, a message
 * sequence built from a clip and its list. Wave files are deliberately absent, so only positions,
 * order and fades are covered, not audio. The expected seconds and beats assume 120 bpm, where one
 * second is two beats.
 */
#include "ModelTestSupport.h"

namespace audioengine
{
using testing::EditFixture;
using ClipModel = EditFixture;

static TimePosition at (double s) { return TimePosition::fromSeconds (s); }
static TimeDuration secs (double s) { return TimeDuration::fromSeconds (s); }

// Positions are written as { { start, length or end }, offset }. They must come back exactly
// equal, though 5.1 and 0.3 have no exact binary form.
TEST_F (ClipModel, WaveClipsKeepExactPositionsAndOrderByStart)
{
    auto track = addTrack();
    auto missing = juce::File ("/nonexistent/folder/take.wav");

    auto late = insertWaveClip (*track, "late", missing, { { at (5.1), secs (1.0) }, secs (0.3) }, DeleteExistingClips::no);
    auto early = insertWaveClip (*track, "early", missing, { { at (0.1), secs (7.0) }, {} }, DeleteExistingClips::no);
    auto tie = insertWaveClip (*track, "tie", missing, { { at (5.1), secs (2.0) }, {} }, DeleteExistingClips::no);
    ASSERT_TRUE (late != nullptr && early != nullptr && tie != nullptr);

    EXPECT_EQ (late->getPosition(), (ClipPosition { { at (5.1), secs (1.0) }, secs (0.3) }));
    EXPECT_EQ (late->getSourceLength(), TimeDuration());   // missing file: silence, no failure
    juce::Array<Clip*> order;
    for (auto* c : track->getClips())
        order.add (c);
    // The late and tie clips both start at 5.1, so the one inserted first stays first. The early
    // clip was inserted second but starts at 0.1 and leads.
    EXPECT_EQ (order, (juce::Array<Clip*> { early.get(), late.get(), tie.get() }));
    EXPECT_EQ (track->getClips().size(), 3);   // overlapping clips were left alone

    // Moving a clip through its tree reorders the track at once.
    early->state.setProperty (IDs::start, 9.0, nullptr);
    EXPECT_EQ (track->getClips().getLast(), early);
    // The clip keeps its length of 7.0 when its start is written, so it now ends at 9.0 + 7.0 =
    // 16.0 and sets the length of the edit.
    EXPECT_DOUBLE_EQ (edit->getLength().inSeconds(), 16.0);

    // The new clip covers just 5.5 to 5.6, yet the clips at 5.1 to 6.1 and 5.1 to 7.1 are removed
    // whole, not cut around it. What remains is the new clip and the one moved to 9.0.
    auto replacing = insertWaveClip (*track, "new", missing, { { at (5.5), secs (0.1) }, {} }, DeleteExistingClips::yes);
    EXPECT_EQ (track->getClips().size(), 2);
}

// Compares the track's list with an order worked out independently from the elements, after each
// kind of change that could leave the two out of step.
TEST_F (ClipModel, AppendedClipsTakeTheirPlaceByStartWithTiesInStateOrder)
{
    auto track = addTrack();
    auto other = addTrack();
    const auto missing = juce::File ("/nonexistent/take.wav");

    // The order a walk of the track's elements gives: by start, ties in element order.
    const auto elementOrder = [&track]
    {
        juce::Array<juce::var> ids;
        std::vector<std::pair<double, juce::var>> elements;
        for (const auto& child : track->state)
            if (child.hasType (IDs::AUDIOCLIP))
                elements.emplace_back (static_cast<double> (child[IDs::start]), child[IDs::id]);
        // The sort has to be stable: equal starts must stay in element order, as that is the tie
        // rule under test.
        std::stable_sort (elements.begin(), elements.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& e : elements)
            ids.add (e.second);
        return ids;
    };
    const auto clipOrder = [&track]
    {
        juce::Array<juce::var> ids;
        for (auto* c : track->getClips())
            ids.add (c->state[IDs::id]);
        return ids;
    };

    // Three clips at 4.0 and two at 1.0 give ties that arrive both next to and apart from each
    // other. 9.0 followed by 0.0 makes a clip go in at the front after one has gone in at the end.
    const double starts[] = { 4.0, 1.0, 4.0, 9.0, 0.0, 4.0, 1.0 };
    for (const auto start : starts)
    {
        ASSERT_NE (insertWaveClip (*track, "c", missing, { { at (start), secs (0.5) }, {} }, DeleteExistingClips::no), nullptr);
        // Checked after each insert, so a wrong place shows up at the start value that caused it.
        EXPECT_EQ (clipOrder(), elementOrder()) << start;
    }

    // A start changed, then more appended; a clip moved in from another track keeps its object.
    track->getClips()[0]->state.setProperty (IDs::start, 4.0, nullptr);
    ASSERT_NE (insertWaveClip (*track, "c", missing, { { at (4.0), secs (0.5) }, {} }, DeleteExistingClips::no), nullptr);
    EXPECT_EQ (clipOrder(), elementOrder());

    auto moving = insertWaveClip (*other, "moved", missing, { { at (1.0), secs (0.5) }, {} }, DeleteExistingClips::no);
    moving->moveTo (*track);
    EXPECT_EQ (clipOrder(), elementOrder());
    // The same object has to be in the new list, so pointers held by callers stay usable after a
    // move.
    EXPECT_TRUE (track->getClips().contains (moving.get()));
    EXPECT_EQ (other->getClips().size(), 0);
}

// Each case cuts a region out of a clip that runs from 2.0 to 6.0 with an offset of 0.5. Whatever
// remains keeps its place in time, so a part that begins later needs a larger offset: in the head
// case the clip now starts at 4.0, 2.0 later, and its offset becomes 0.5 + 2.0 = 2.5.
TEST_F (ClipModel, DeleteRegionCases)
{
    auto track = addTrack();
    auto file = juce::File ("/nonexistent/a.wav");

    struct Case { const char* what; double cutStart, cutEnd; int clipsAfter; double leftStart, leftEnd, leftOffset; double rightStart, rightEnd, rightOffset; };
    const Case cases[] = {
        { "whole", 1.0, 9.0, 0, 0, 0, 0, 0, 0, 0 },
        { "head", 1.0, 4.0, 1, 4.0, 6.0, 2.5, 0, 0, 0 },
        { "tail", 5.0, 9.0, 1, 2.0, 5.0, 0.5, 0, 0, 0 },
        { "middle", 3.0, 4.0, 2, 2.0, 3.0, 0.5, 4.0, 6.0, 2.5 },
        { "outside", 7.0, 8.0, 1, 2.0, 6.0, 0.5, 0, 0, 0 },
    };

    for (auto& c : cases)
    {
        // The loop runs over a copy of the array because removeFromParent changes the track's own
        // list. The copy also holds a reference to each clip while it is being removed.
        for (auto* existing : juce::ReferenceCountedArray<Clip> (track->getClips()))
            existing->removeFromParent();

        auto clip = insertWaveClip (*track, "c", file, { { at (2.0), at (6.0) }, secs (0.5) }, DeleteExistingClips::no);
        clip->state.setProperty ("qmAppRegionId", "r1", nullptr);
        auto created = deleteRegion (*clip, { at (c.cutStart), at (c.cutEnd) });

        ASSERT_EQ (track->getClips().size(), c.clipsAfter) << c.what;
        // Only newly made clips are returned; a clip that was merely shortened is not among them.
        EXPECT_EQ (created.size(), c.clipsAfter == 2 ? 1 : 0) << c.what;

        if (c.clipsAfter >= 1)
        {
            auto left = clip->getPosition();
            EXPECT_DOUBLE_EQ (left.getStart().inSeconds(), c.leftStart) << c.what;
            EXPECT_DOUBLE_EQ (left.getEnd().inSeconds(), c.leftEnd) << c.what;
            EXPECT_DOUBLE_EQ (left.getOffset().inSeconds(), c.leftOffset) << c.what;
        }

        if (c.clipsAfter == 2)
        {
            auto right = created[0]->getPosition();
            EXPECT_DOUBLE_EQ (right.getStart().inSeconds(), c.rightStart) << c.what;
            EXPECT_DOUBLE_EQ (right.getEnd().inSeconds(), c.rightEnd) << c.what;
            EXPECT_DOUBLE_EQ (right.getOffset().inSeconds(), c.rightOffset) << c.what;
            // The new part needs an id of its own, while properties the program has put on the
            // clip are carried over to both parts.
            EXPECT_NE (created[0]->itemID, clip->itemID) << c.what;
            EXPECT_EQ (created[0]->state["qmAppRegionId"].toString(), "r1") << c.what;
        }
    }
}

// Notes can arrive through the list's own calls or as elements appended to its tree; both ways
// have to end in the same sorted list.
TEST_F (ClipModel, MidiListFollowsAppendedChildren)
{
    auto track = addTrack();
    auto clip = insertMIDIClip (*track, "MIDI Region", { at (0.0), secs (4.0) });
    ASSERT_NE (clip, nullptr);
    auto& list = clip->getSequence();
    EXPECT_TRUE (list.isEmpty());

    auto note = MidiNote::createNote (60, BeatPosition::fromBeats (2.0), BeatDuration::fromBeats (1.0), 100, 0);
    note.setProperty ("quillmoorNoteId", "n-1", nullptr);
    list.state.appendChild (note, nullptr);

    ASSERT_EQ (list.getNotes().size(), 1);
    // The list refers to the appended tree itself and not to a copy. That is why writing to the
    // local note further down changes what the list reports.
    EXPECT_EQ (list.getNotes()[0]->state, note);

    list.addNote (62, BeatPosition::fromBeats (0.5), BeatDuration::fromBeats (0.5), 90, 0, nullptr);
    EXPECT_EQ (list.getNotes()[0]->getNoteNumber(), 62);   // sorted by start

    note.setProperty (IDs::b, 0.0, nullptr);                  // moved through the tree
    EXPECT_EQ (list.getNotes()[0]->getNoteNumber(), 60);

    // Out-of-range values read clamped.
    juce::ValueTree wild (IDs::NOTE);
    // The element has no start, length or other properties, just a pitch and velocity outside 0 to
    // 127. Reading gives the nearest limit.
    wild.setProperty (IDs::p, 300, nullptr);
    wild.setProperty (IDs::v, -4, nullptr);
    list.state.appendChild (wild, nullptr);
    for (auto* n : list.getNotes())
        if (n->state == wild)
        {
            EXPECT_EQ (n->getNoteNumber(), 127);
            EXPECT_EQ (n->getVelocity(), 0);
        }

    juce::ValueTree control (IDs::CONTROL);
    control.setProperty (IDs::type, 7, nullptr);
    // A 7-bit controller value is stored in the upper bits of a 14-bit one: 64 << 7 is 8192.
    control.setProperty (IDs::val, 64 << 7, nullptr);
    list.state.appendChild (control, nullptr);
    ASSERT_EQ (list.getControllerEvents().size(), 1);
    EXPECT_EQ (list.getControllerEvents()[0]->getControllerValue(), 64 << 7);
}

// Takes each stored type to a message and back. Values of 7 bits are stored shifted left by 7, so
// 100 << 7 = 12800 comes out as controller value 100. The pitch wheel uses all 14 bits, and 12000
// passes unshifted. Only aftertouch needs the metadata, which holds its note number, here 61.
TEST (MidiControllerEvents, TypesBecomeMessages)
{
    struct Case { int type, value, metadata; std::function<bool (const juce::MidiMessage&)> check; };
    const Case cases[] = {
        { 7, 100 << 7, 0, [] (auto& m) { return m.isController() && m.getControllerNumber() == 7 && m.getControllerValue() == 100; } },
        { 0x1001, 5 << 7, 0, [] (auto& m) { return m.isProgramChange() && m.getProgramChangeNumber() == 5; } },
        { 0x1004, 90 << 7, 61, [] (auto& m) { return m.isAftertouch() && m.getNoteNumber() == 61 && m.getAfterTouchValue() == 90; } },
        { 0x1005, 12000, 0, [] (auto& m) { return m.isPitchWheel() && m.getPitchWheelValue() == 12000; } },
        { 0x1007, 33 << 7, 0, [] (auto& m) { return m.isChannelPressure() && m.getChannelPressureValue() == 33; } },
    };

    for (auto& c : cases)
    {
        auto m = MidiControllerEvent::createMessage (c.type, c.value, c.metadata, 3);
        ASSERT_TRUE (m.has_value()) << c.type;
        EXPECT_TRUE (c.check (*m)) << c.type;
        EXPECT_EQ (m->getChannel(), 3);

        // valueForMessage returns the value and fills in type and metadata by reference. All three
        // must match the row, or a recorded message would be stored as something else.
        int type = 0, metadata = 0;
        EXPECT_EQ (MidiControllerEvent::valueForMessage (*m, type, metadata), c.value) << c.type;
        EXPECT_EQ (type, c.type);
        EXPECT_EQ (metadata, c.metadata);
    }

    EXPECT_FALSE (MidiControllerEvent::createMessage (0x2000, 0, 0, 1).has_value());   // sysex-like: kept, not played
    EXPECT_FALSE (MidiControllerEvent::isPlayableType (0x2000));
}

// Notes sit at list beats 0, 2, 4 and 6. The cut at 3.0 s is 2 seconds into the clip, which is
// beat 4, so the note starting exactly on the cut goes to the right part.
TEST_F (ClipModel, SplitMovesNotesWithTheirIds)
{
    auto track = addTrack();
    auto clip = insertMIDIClip (*track, "MIDI Region", { at (1.0), secs (4.0) });   // beats 2..10 at 120 bpm
    auto& list = clip->getSequence();

    for (int i = 0; i < 4; ++i)
    {
        auto& n = list.addNote (60 + i, BeatPosition::fromBeats (i * 2.0), BeatDuration::fromBeats (1.5), 100, 0, nullptr);
        n.state.setProperty ("quillmoorNoteId", "note-" + juce::String (i), nullptr);
    }

    // A split at the start or end would leave an empty part, so the call returns null and the clip
    // stays as it was.
    EXPECT_EQ (split (*clip, at (1.0)), nullptr);   // at the edge: nothing
    EXPECT_EQ (split (*clip, at (5.0)), nullptr);

    auto right = split (*clip, at (3.0));   // list beat 4
    ASSERT_NE (right, nullptr);
    EXPECT_EQ (clip->getPosition().getEnd(), at (3.0));
    EXPECT_EQ (right->getPosition().getStart(), at (3.0));
    EXPECT_EQ (right->getPosition().getEnd(), at (5.0));
    // Both parts keep the same content start, so a given list beat means the same moment in either
    // one and the moved notes can keep their beats.
    EXPECT_EQ (right->getContentStartTime(), clip->getContentStartTime());

    // Reads the program's own note ids, which shows that notes were moved with their properties
    // and not just recreated at the same pitch.
    auto ids = [] (MidiList& l)
    {
        juce::StringArray result;
        for (auto* n : l.getNotes())
            result.add (n->state["quillmoorNoteId"].toString());
        return result;
    };

    EXPECT_EQ (ids (clip->getSequence()), juce::StringArray ({ "note-0", "note-1" }));
    EXPECT_EQ (ids (right->getSequence()), juce::StringArray ({ "note-2", "note-3" }));
    EXPECT_NE (right->itemID, clip->itemID);
}

// The clip holds list beats 0 to 4. A note at beat 3 of length 2 would end at 5, so its note-off
// is brought forward to beat 4, which is 1.0 + 4 * 0.5 = 3.0 s. The muted note is left out
// altogether.
TEST_F (ClipModel, PlaybackSequenceGolden)
{
    auto track = addTrack();
    auto clip = insertMIDIClip (*track, "MIDI Region", { at (1.0), secs (2.0) });   // edit beats 2..6
    clip->setMidiChannel (MidiChannel (2));
    auto& list = clip->getSequence();
    list.addNote (60, BeatPosition::fromBeats (0.0), BeatDuration::fromBeats (1.0), 100, 0, nullptr);
    list.addNote (64, BeatPosition::fromBeats (3.0), BeatDuration::fromBeats (2.0), 80, 0, nullptr);   // cut at the clip end
    list.addNote (67, BeatPosition::fromBeats (5.0), BeatDuration::fromBeats (1.0), 80, 0, nullptr);   // after the end: left out
    list.addNote (70, BeatPosition::fromBeats (1.0), BeatDuration::fromBeats (1.0), 80, 0, nullptr).setMute (true, nullptr);
    list.addControllerEvent (BeatPosition::fromBeats (1.0), 7, 90 << 7, 0, nullptr);

    // Turns a sequence into one line of text with times to three decimals, so the order of events
    // at equal times is compared too.
    auto describe = [] (const juce::MidiMessageSequence& seq)
    {
        juce::StringArray lines;
        for (auto* e : seq)
            lines.add (juce::String (e->message.getTimeStamp(), 3) + " " + e->message.getDescription());
        return lines.joinIntoString ("; ");
    };

    // In seconds the times count from the start of the edit. At 1.500 the controller stands before
    // the note-off of the same moment.
    EXPECT_EQ (describe (MidiList::createDefaultPlaybackMidiSequence (list, *clip, MidiList::TimeBase::seconds, false)),
               "1.000 Note on C3 Velocity 100 Channel 2; 1.500 Controller Volume (coarse): 90 Channel 2; "
               "1.500 Note off C3 Velocity 0 Channel 2; 2.500 Note on E3 Velocity 80 Channel 2; "
               "3.000 Note off E3 Velocity 0 Channel 2");

    // Raw beats count from the start of the list, so the first note is at 0.000 although the clip
    // starts at edit beat 2.
    EXPECT_EQ (describe (MidiList::createDefaultPlaybackMidiSequence (list, *clip, MidiList::TimeBase::rawBeats, false)),
               "0.000 Note on C3 Velocity 100 Channel 2; 1.000 Controller Volume (coarse): 90 Channel 2; "
               "1.000 Note off C3 Velocity 0 Channel 2; 3.000 Note on E3 Velocity 80 Channel 2; "
               "4.000 Note off E3 Velocity 0 Channel 2");

    // Looped over the first two beats: the pattern repeats twice.
    clip->setLoopRange ({ TimePosition(), secs (1.0) });
    auto looped = MidiList::createDefaultPlaybackMidiSequence (list, *clip, MidiList::TimeBase::beats, false);
    EXPECT_EQ (describe (looped),
               "2.000 Note on C3 Velocity 100 Channel 2; 3.000 Controller Volume (coarse): 90 Channel 2; "
               "3.000 Note off C3 Velocity 0 Channel 2; 4.000 Note on C3 Velocity 100 Channel 2; "
               "5.000 Controller Volume (coarse): 90 Channel 2; 5.000 Note off C3 Velocity 0 Channel 2");
}

// A fresh clip counts as one take but reports that it has no takes; that changes once a second one
// is added.
TEST_F (ClipModel, TakesAndPlaybackOverride)
{
    auto track = addTrack();
    auto clip = insertMIDIClip (*track, "MIDI Recording", { at (0.0), secs (4.0) });
    EXPECT_EQ (clip->getNumTakes (true), 1);
    EXPECT_FALSE (clip->hasAnyTakes());

    juce::MidiMessageSequence take;
    // The sequence is timed in seconds and the list in beats: 0.5 s becomes beat 1.0, and the
    // note-off at 1.0 s gives a length of 1.0 beat.
    take.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 100), 0.5);
    take.addEvent (juce::MidiMessage::noteOff (1, 48), 1.0);
    clip->addTake (take, MidiList::NoteAutomationType::none);

    EXPECT_TRUE (clip->hasAnyTakes());
    // Adding a take also makes it the current one, and getSequence then returns its notes.
    EXPECT_EQ (clip->getCurrentTake(), 1);
    ASSERT_EQ (clip->getSequence().getNotes().size(), 1);
    EXPECT_DOUBLE_EQ (clip->getSequence().getNotes()[0]->getStartBeat().inBeats(), 1.0);
    EXPECT_DOUBLE_EQ (clip->getSequence().getNotes()[0]->getLengthBeats().inBeats(), 1.0);

    clip->setCurrentTake (0);
    EXPECT_TRUE (clip->getSequence().isEmpty());
    clip->setCurrentTake (5);                       // no such take: unchanged
    EXPECT_EQ (clip->getCurrentTake(), 0);

    // The override replaces the take for playback only and is not saved.
    clip->getSequence().setMidiChannel (5);
    // A deep copy is needed for the comparison below; a plain ValueTree would refer to the same
    // data and change along with it.
    const auto before = clip->state.createCopy();
    auto& override = clip->installPlaybackMidiOverride();
    EXPECT_TRUE (clip->hasPlaybackMidiOverride());
    // The override starts with the channel of the take it stands in for.
    EXPECT_EQ (override.getMidiChannel(), 5);
    EXPECT_EQ (&clip->getPlaybackSequence(), &override);
    EXPECT_TRUE (clip->state.isEquivalentTo (before));
    clip->removePlaybackMidiOverride();
    EXPECT_EQ (&clip->getPlaybackSequence(), &clip->getSequence());
}

// The clips overlap from 3.0 to 4.0. Fades set by hand apply until both clips have auto crossfade
// on; then the overlap of 1.0 s replaces the 0.25 s on the sides that meet. The first clip has no
// neighbour before it, so its fade-in stays zero.
TEST_F (ClipModel, FadesOfNeighbouringClips)
{
    auto track = addTrack();
    auto f = juce::File ("/nonexistent/x.wav");
    auto a = insertWaveClip (*track, "a", f, { { at (0.0), at (4.0) }, {} }, DeleteExistingClips::no);
    auto b = insertWaveClip (*track, "b", f, { { at (3.0), at (8.0) }, {} }, DeleteExistingClips::no);

    a->setFadeOut (secs (0.25));
    b->setFadeIn (secs (0.25));
    EXPECT_EQ (b->getEffectiveFades().in, secs (0.25));

    a->setAutoCrossfade (true);
    b->setAutoCrossfade (true);
    EXPECT_EQ (a->getEffectiveFades().out, secs (1.0));
    EXPECT_EQ (b->getEffectiveFades().in, secs (1.0));
    EXPECT_EQ (a->getEffectiveFades().in, TimeDuration());
}
} // namespace audioengine

namespace audioengine
{
// Merging places a recorded sequence, timed from 0, at a given edit time. It makes a clip if none
// lies there and otherwise extends the one it finds.
TEST_F (ClipModel, MergeAndMoveBetweenTracks)
{
    auto a = addTrack();
    auto b = addTrack();

    juce::MidiMessageSequence played;
    played.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0.0);
    played.addEvent (juce::MidiMessage::noteOff (1, 60), 0.5);
    played.addEvent (juce::MidiMessage::controllerEvent (1, 1, 64), 0.25);

    // No clip under the start: a new one covers the material.
    ASSERT_TRUE (a->mergeInMidiSequence (played, at (2.0), nullptr));
    ASSERT_EQ (a->getClips().size(), 1);
    auto clip = dynamic_cast<MidiClip*> (a->getClips()[0].get());
    ASSERT_NE (clip, nullptr);
    EXPECT_EQ (clip->getPosition().getStart(), at (2.0));
    ASSERT_EQ (clip->getSequence().getNotes().size(), 1);
    EXPECT_DOUBLE_EQ (clip->getSequence().getNotes()[0]->getStartBeat().inBeats(), 0.0);
    EXPECT_EQ (clip->getSequence().getControllerEvents()[0]->getControllerValue(), 64 << 7);

    // A second pass inside the clip merges into it, at its own time.
    ASSERT_TRUE (a->mergeInMidiSequence (played, at (2.5), nullptr));
    ASSERT_EQ (a->getClips().size(), 1);
    ASSERT_EQ (clip->getSequence().getNotes().size(), 2);
    // The second pass starts at 2.5 in a clip that starts at 2.0, so its note lands 0.5 s in, at
    // list beat 1.0. The note-off comes at 2.5 + 0.5 = 3.0, which is where the clip now ends.
    EXPECT_DOUBLE_EQ (clip->getSequence().getNotes()[1]->getStartBeat().inBeats(), 1.0);
    EXPECT_DOUBLE_EQ (clip->getPosition().getEnd().inSeconds(), 3.0);   // grown to the last note-off

    // Keeps a counted reference through the move, since the pointer taken from the first track's
    // list does not own the clip.
    MidiClip::Ptr held (clip);
    clip->moveTo (*b);
    EXPECT_EQ (a->getClips().size(), 0);
    ASSERT_EQ (b->getClips().size(), 1);
    EXPECT_EQ (b->getClips()[0], held.get());
    EXPECT_EQ (held->getTrack(), b.get());
    EXPECT_EQ (held->getSequence().getNotes().size(), 2);
}
} // namespace audioengine
