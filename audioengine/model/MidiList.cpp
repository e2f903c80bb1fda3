/*
 * Keeps notes and controller events as children of a ValueTree, and converts them from and to MIDI
 * sequences. The tree holds the data; the MidiNote and MidiControllerEvent objects are thin views
 * that read it on demand. Edits go to the tree, whose listener callbacks update children so that
 * entry i stands for tree child i, and mark the sorted lists as stale. The getters sort again when
 * next asked. Import turns seconds into list beats through the tempo map, and the playback
 * sequence is built from the sorted lists, cut to the clip and repeated for loops.
 */
#include "audioengine/model/MidiList.h"

#include "audioengine/model/Clip.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

namespace audioengine
{
//==============================================================================
MidiNote::MidiNote (const juce::ValueTree& v) : state (v) {}

// Clamped on reading as well as on writing, since the tree can also be filled without going
// through the setters.
int MidiNote::getNoteNumber() const          { return juce::jlimit (0, 127, static_cast<int> (state[IDs::p])); }
BeatPosition MidiNote::getStartBeat() const  { return BeatPosition::fromBeats (state[IDs::b]); }
BeatDuration MidiNote::getLengthBeats() const { return BeatDuration::fromBeats (juce::jmax (0.0, static_cast<double> (state[IDs::l]))); }
// A note with no stored velocity plays at 100.
int MidiNote::getVelocity() const            { return juce::jlimit (0, 127, static_cast<int> (state.getProperty (IDs::v, 100))); }
int MidiNote::getColour() const              { return state[IDs::c]; }
bool MidiNote::isMute() const                { return static_cast<int> (state[IDs::m]) != 0; }

// The setters write to the tree, so its listeners hear of the change; a null undo manager makes it
// one that cannot be undone.
void MidiNote::setNoteNumber (int n, juce::UndoManager* um) { state.setProperty (IDs::p, juce::jlimit (0, 127, n), um); }
void MidiNote::setVelocity (int v, juce::UndoManager* um)   { state.setProperty (IDs::v, juce::jlimit (0, 127, v), um); }
void MidiNote::setColour (int c, juce::UndoManager* um)     { state.setProperty (IDs::c, c, um); }
void MidiNote::setMute (bool m, juce::UndoManager* um)      { state.setProperty (IDs::m, m ? 1 : 0, um); }

void MidiNote::setStartAndLength (BeatPosition start, BeatDuration length, juce::UndoManager* um)
{
    // Changing the start makes the owning MidiList mark its notes for sorting; the length does not
    // affect their order.
    state.setProperty (IDs::b, start.inBeats(), um);
    state.setProperty (IDs::l, juce::jmax (0.0, length.inBeats()), um);
}

// The tree is filled while it has no parent and with no undo manager, so adding the finished note
// is the one action to undo.
juce::ValueTree MidiNote::createNote (int pitch, BeatPosition start, BeatDuration length, int velocity, int colour)
{
    juce::ValueTree v (IDs::NOTE);
    v.setProperty (IDs::p, juce::jlimit (0, 127, pitch), nullptr);
    v.setProperty (IDs::b, start.inBeats(), nullptr);
    v.setProperty (IDs::l, juce::jmax (0.0, length.inBeats()), nullptr);
    v.setProperty (IDs::v, juce::jlimit (0, 127, velocity), nullptr);
    v.setProperty (IDs::c, colour, nullptr);
    return v;
}

//==============================================================================
MidiControllerEvent::MidiControllerEvent (const juce::ValueTree& v) : state (v) {}

int MidiControllerEvent::getType() const               { return state[IDs::type]; }
int MidiControllerEvent::getControllerValue() const    { return state[IDs::val]; }
int MidiControllerEvent::getMetadata() const           { return state[IDs::metadata]; }
BeatPosition MidiControllerEvent::getBeatPosition() const { return BeatPosition::fromBeats (state[IDs::b]); }

void MidiControllerEvent::setControllerValue (int v, juce::UndoManager* um)     { state.setProperty (IDs::val, v, um); }
void MidiControllerEvent::setBeatPosition (BeatPosition b, juce::UndoManager* um) { state.setProperty (IDs::b, b.inBeats(), um); }

// Types 0 to 127 are controller numbers; the other kinds have constants of their own.
bool MidiControllerEvent::isPlayableType (int type)
{
    return (type >= 0 && type <= 127) || type == programChangeType || type == aftertouchType
            || type == pitchWheelType || type == channelPressureType;
}

std::optional<juce::MidiMessage> MidiControllerEvent::createMessage (int type, int value, int metadata, int channel)
{
    channel = juce::jlimit (1, 16, channel);
    // Values are kept on a 14-bit scale, with seven-bit data in the upper bits: 12800 gives 100
    // and 16383 gives 127. The pitch wheel below uses the full value instead.
    auto sevenBit = juce::jlimit (0, 127, value >> 7);

    if (type >= 0 && type <= 127)      return juce::MidiMessage::controllerEvent (channel, type, sevenBit);
    if (type == programChangeType)     return juce::MidiMessage::programChange (channel, sevenBit);
    // For polyphonic aftertouch the metadata is the note number.
    if (type == aftertouchType)        return juce::MidiMessage::aftertouchChange (channel, juce::jlimit (0, 127, metadata), sevenBit);
    if (type == pitchWheelType)        return juce::MidiMessage::pitchWheel (channel, juce::jlimit (0, 16383, value));
    if (type == channelPressureType)   return juce::MidiMessage::channelPressureChange (channel, sevenBit);
    return std::nullopt;
}

// The reverse of createMessage: a controller value of 100 is stored as 12800, which createMessage
// turns back into 100. The pitch wheel is already 14-bit and is not shifted.
int MidiControllerEvent::valueForMessage (const juce::MidiMessage& m, int& typeOut, int& metadataOut)
{
    metadataOut = 0;

    if (m.isController())          { typeOut = m.getControllerNumber(); return m.getControllerValue() << 7; }
    if (m.isProgramChange())       { typeOut = programChangeType; return m.getProgramChangeNumber() << 7; }
    if (m.isAftertouch())          { typeOut = aftertouchType; metadataOut = m.getNoteNumber(); return m.getAfterTouchValue() << 7; }
    if (m.isPitchWheel())          { typeOut = pitchWheelType; return m.getPitchWheelValue(); }
    if (m.isChannelPressure())     { typeOut = channelPressureType; return m.getChannelPressureValue() << 7; }

    // A type of -1 tells the caller that the message has no controller form, as with notes and
    // system exclusive.
    typeOut = -1;
    return 0;
}

//==============================================================================
MidiList::MidiList() : MidiList (createSequenceState()) {}

MidiList::MidiList (const juce::ValueTree& v, juce::UndoManager* um) : state (v), undoManager (um)
{
    // Children already in the tree cause no callbacks, so they are picked up here once; later
    // changes arrive through the listener.
    rebuildChildren();
    state.addListener (this);
}

MidiList::~MidiList()
{
    state.removeListener (this);
}

juce::ValueTree MidiList::createSequenceState()
{
    return juce::ValueTree (IDs::SEQUENCE);
}

MidiList::Child MidiList::childFor (const juce::ValueTree& child)
{
    // A child of any other type gives an entry with both pointers null. It still takes its place
    // in children, which keeps the indices in step with the tree.
    Child made;
    if (child.hasType (IDs::NOTE))
        made.note = std::make_unique<MidiNote> (child);
    else if (child.hasType (IDs::CONTROL))
        made.controller = std::make_unique<MidiControllerEvent> (child);
    return made;
}

void MidiList::rebuildChildren()
{
    // Keep the objects of children that are still there (callers may hold them).
    std::vector<Child> previous;
    // Objects not claimed from previous below are destroyed when this method returns, because
    // their trees are no longer children.
    previous.swap (children);
    children.reserve ((size_t) state.getNumChildren());

    size_t hint = 0;
    for (const auto& child : state)
    {
        auto sameTree = [&child] (const Child& c)
        {
            return (c.note != nullptr && c.note->state == child) || (c.controller != nullptr && c.controller->state == child);
        };

        // Children usually keep their order: look where the last one was found first.
        auto found = previous.end();
        // When nothing has moved, this first test succeeds for known children and the search is
        // skipped; searching from the start for each would take quadratic time.
        if (hint < previous.size() && sameTree (previous[hint]))
            found = previous.begin() + (std::ptrdiff_t) hint;
        else
            found = std::find_if (previous.begin(), previous.end(), sameTree);

        if (found != previous.end())
        {
            // After a match at index 5 the next child is expected at 6. Moving the entry out
            // leaves its pointers null, so it cannot match a second time.
            hint = (size_t) (found - previous.begin()) + 1;
            children.push_back (std::move (*found));
        }
        else
        {
            children.push_back (childFor (child));
        }
    }

    // Both sorted lists hold plain pointers that may now lead to destroyed objects, so neither may
    // be used before it is refilled.
    notesSorted = controllersSorted = false;
}

// Marks one list as stale and leaves the sorting to the next getter, so a run of edits costs one
// sort.
void MidiList::childrenChanged (const juce::ValueTree& child)
{
    if (child.hasType (IDs::NOTE))
        notesSorted = false;
    else if (child.hasType (IDs::CONTROL))
        controllersSorted = false;
}

namespace
{
/** Sorts by position, ties in tree order, reading each position once. */
template <typename Object, typename PositionOf>
void sortByPosition (juce::Array<Object*>& sorted, PositionOf positionOf)
{
    std::vector<std::pair<double, Object*>> keyed;
    keyed.reserve ((size_t) sorted.size());
    for (auto* object : sorted)
        keyed.emplace_back (positionOf (*object), object);

    // The stable sort keeps tree order for equal positions: starts of 2, 1 and 1 become the
    // second, the third and then the first note.
    std::stable_sort (keyed.begin(), keyed.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    for (int i = 0; i < sorted.size(); ++i)
        sorted.setUnchecked (i, keyed[(size_t) i].second);
}
} // namespace

// The reference is to a cached array. After an edit it may hold out-of-order or destroyed notes
// until getNotes is called again. Though const, the method rewrites that cache, so calls from
// several threads must not overlap.
const juce::Array<MidiNote*>& MidiList::getNotes() const
{
    if (! notesSorted)
    {
        // Filled in tree order, which the sort relies on for notes that start together.
        sortedNotes.clearQuick();
        for (const auto& child : children)
            if (child.note != nullptr)
                sortedNotes.add (child.note.get());

        sortByPosition (sortedNotes, [] (const MidiNote& n) { return n.getStartBeat().inBeats(); });
        notesSorted = true;
    }
    return sortedNotes;
}

const juce::Array<MidiControllerEvent*>& MidiList::getControllerEvents() const
{
    if (! controllersSorted)
    {
        sortedControllers.clearQuick();
        for (const auto& child : children)
            if (child.controller != nullptr)
                sortedControllers.add (child.controller.get());

        sortByPosition (sortedControllers, [] (const MidiControllerEvent& e) { return e.getBeatPosition().inBeats(); });
        controllersSorted = true;
    }
    return sortedControllers;
}

template <typename Object>
Object& MidiList::appendAndFind (const juce::ValueTree& v, juce::UndoManager* um)
{
    // The tree calls its listeners before appendChild returns, so valueTreeChildAdded has already
    // extended children by the time the next line reads it.
    state.appendChild (v, um);

    // The listener has placed the new child's object last.
    auto& last = children.back();
    // The type decides at compile time which pointer of the entry is returned. The reference lasts
    // until that child is removed from the list.
    if constexpr (std::is_same_v<Object, MidiNote>)
    {
        jassert (last.note != nullptr && last.note->state == v);
        return *last.note;
    }
    else
    {
        jassert (last.controller != nullptr && last.controller->state == v);
        return *last.controller;
    }
}

MidiNote& MidiList::addNote (int pitch, BeatPosition start, BeatDuration length, int velocity, int colour, juce::UndoManager* um)
{
    auto v = MidiNote::createNote (pitch, start, length, velocity, colour);
    return appendAndFind<MidiNote> (v, um);
}

MidiNote& MidiList::addNote (const MidiNote& other, juce::UndoManager* um)
{
    // A tree can have one parent at a time, so the other note's state is copied rather than moved
    // out of its own list.
    return appendNote (other.state.createCopy(), um);
}

MidiNote& MidiList::appendNote (const juce::ValueTree& noteState, juce::UndoManager* um)
{
    // The state is adopted as it is, without a copy, and so must be a NOTE that belongs to no
    // parent.
    jassert (noteState.hasType (IDs::NOTE) && ! noteState.getParent().isValid());
    return appendAndFind<MidiNote> (noteState, um);
}

void MidiList::removeNote (MidiNote& note, juce::UndoManager* um)
{
    // The removal callback destroys the MidiNote, so the caller's reference is dead afterwards.
    // Undoing the removal makes a new object.
    state.removeChild (note.state, um);
}

MidiControllerEvent& MidiList::addControllerEvent (BeatPosition beat, int type, int value, int metadata, juce::UndoManager* um)
{
    juce::ValueTree v (IDs::CONTROL);
    // Filled before it is attached, as in createNote, so that adding it is a single undoable
    // action.
    v.setProperty (IDs::b, beat.inBeats(), nullptr);
    v.setProperty (IDs::type, type, nullptr);
    v.setProperty (IDs::val, value, nullptr);
    v.setProperty (IDs::metadata, metadata, nullptr);
    return appendAndFind<MidiControllerEvent> (v, um);
}

void MidiList::removeControllerEvent (MidiControllerEvent& e, juce::UndoManager* um)
{
    state.removeChild (e.state, um);
}

void MidiList::clear (juce::UndoManager* um)
{
    // Counting down keeps the indices still to visit right as children go. Children of other types
    // stay in the tree.
    for (int i = state.getNumChildren(); --i >= 0;)
    {
        auto child = state.getChild (i);
        if (child.hasType (IDs::NOTE) || child.hasType (IDs::CONTROL))
            state.removeChild (i, um);
    }
}

int MidiList::getMidiChannel() const         { return state.getProperty (IDs::channel, 0); }
// Channel 0 is allowed and is also the default, standing for no channel set. The change bypasses
// undo.
void MidiList::setMidiChannel (int channel)  { state.setProperty (IDs::channel, juce::jlimit (0, 16, channel), nullptr); }

// Adds to what the list already holds. Event times are seconds from the list's zero, which lies at
// editTimeOfListTimeZero in the Edit.
void MidiList::importMidiSequence (const juce::MidiMessageSequence& sequence, Edit* edit,
                                   TimePosition editTimeOfListTimeZero, juce::UndoManager* um)
{
    auto map = edit != nullptr ? edit->tempoSequence.getTempoMap() : std::make_shared<const TempoMap>();
    const auto zeroBeat = map->toBeats (editTimeOfListTimeZero.inSeconds());
    // Tempo can vary along the Edit, so a time is converted at its absolute place and the zero
    // beat taken off. At a steady 120 beats a minute with the zero at 2 s, an event at 1.5 s lies
    // at beat 7 of the Edit and beat 3 of the list.
    auto toListBeat = [&] (double seconds) { return map->toBeats (editTimeOfListTimeZero.inSeconds() + seconds) - zeroBeat; };

    // Matching changes the links between events and can insert note-offs, so it works on a copy.
    juce::MidiMessageSequence seq (sequence);
    seq.updateMatchedPairs();

    for (int i = 0; i < seq.getNumEvents(); ++i)
    {
        auto* event = seq.getEventPointer (i);
        auto& m = event->message;

        if (m.isNoteOn())
        {
            auto start = toListBeat (m.getTimeStamp());
            // A note-on without a note-off becomes a note of zero length. Both ends are converted
            // separately, so a tempo change inside the note is taken into account.
            auto end = event->noteOffObject != nullptr ? toListBeat (event->noteOffObject->message.getTimeStamp()) : start;
            state.appendChild (MidiNote::createNote (m.getNoteNumber(), BeatPosition::fromBeats (start),
                                                     BeatDuration::fromBeats (end - start), m.getVelocity(), 0), um);
        }
        else if (! m.isNoteOff())
        {
            int type = -1, metadata = 0;
            auto value = MidiControllerEvent::valueForMessage (m, type, metadata);

            // Note-offs were used up as lengths above, and messages without a controller form are
            // left out here.
            if (type >= 0)
                addControllerEvent (BeatPosition::fromBeats (toListBeat (m.getTimeStamp())), type, value, metadata, um);
        }
    }
}

//==============================================================================
juce::MidiMessageSequence MidiList::createDefaultPlaybackMidiSequence (const MidiList& list, MidiClip& clip, TimeBase timeBase, bool)
{
    juce::MidiMessageSequence result;

    auto& edit = clip.edit;
    auto map = edit.tempoSequence.getTempoMap();
    // A clip with no valid channel plays on channel 1.
    const auto channel = clip.getMidiChannel().isValid() ? clip.getMidiChannel().getChannelNumber() : 1;
    const auto position = clip.getPosition();
    // List beat 0 is the clip's content start. Taking this beat off puts the clip's edges on the
    // same scale as the notes.
    const auto originBeat = map->toBeats (clip.getContentStartTime().inSeconds());
    const auto clipStartBeat = map->toBeats (position.getStart().inSeconds()) - originBeat;   // in list beats
    const auto clipEndBeat = map->toBeats (position.getEnd().inSeconds()) - originBeat;

    auto toOutputTime = [&] (double listBeat)
    {
        // With the origin at beat 8, list beat 2 comes out as 2 in rawBeats, as 10 in beats, and
        // as the time of beat 10 in seconds.
        switch (timeBase)
        {
            case TimeBase::rawBeats: return listBeat;
            case TimeBase::beats:    return listBeat + originBeat;
            case TimeBase::seconds:  break;
        }
        return map->toSeconds (listBeat + originBeat);
    };

    // One pass over the list's content window [from, to), shifted by `shift` beats.
    auto addPass = [&] (double from, double to, double shift)
    {
        // Controllers are added before notes, so that within a pass a controller at the same time
        // as a note-on comes first and is in force when the note sounds.
        for (auto* e : list.getControllerEvents())
        {
            auto b = e->getBeatPosition().inBeats();
            if (b < from || b >= to)
                continue;

            if (auto m = MidiControllerEvent::createMessage (e->getType(), e->getControllerValue(), e->getMetadata(), channel))
            {
                m->setTimeStamp (toOutputTime (b + shift));
                result.addEvent (*m);
            }
        }

        for (auto* n : list.getNotes())
        {
            auto start = n->getStartBeat().inBeats();
            // A note that begins before the window is left out even if it would still be sounding
            // inside it, and one that begins exactly at the end belongs to the next pass.
            if (n->isMute() || start < from || start >= to)
                continue;

            // A note from 3 with a length of 4 ends at 5 when the window ends there, so it does
            // not ring on into the next pass or past the clip.
            auto end = juce::jmin (start + n->getLengthBeats().inBeats(), to);
            // The velocity is at least 1, because a note-on with velocity 0 is read as a note-off
            // in MIDI.
            auto velocity = static_cast<juce::uint8> (juce::jlimit (1, 127, n->getVelocity()));
            result.addEvent (juce::MidiMessage::noteOn (channel, n->getNoteNumber(), velocity), toOutputTime (start + shift));
            result.addEvent (juce::MidiMessage::noteOff (channel, n->getNoteNumber()), toOutputTime (end + shift));
        }
    };

    if (clip.isLooping())
    {
        // The loop window [loopStart, loopStart + loopLength) of the content repeats from the clip start.
        const auto contentStart = clip.getContentStartTime().inSeconds();
        // The loop points are seconds from the content start, so they are placed in the Edit
        // before conversion. Their distance in beats is then used for all passes.
        const auto loopStart = map->toBeats (contentStart + clip.getLoopStart().inSeconds()) - originBeat;
        const auto loopEnd = map->toBeats (contentStart + clip.getLoopStart().inSeconds() + clip.getLoopLength().inSeconds()) - originBeat;
        const auto loopLength = loopEnd - loopStart;

        // A loop of zero length would never move passStart on, so it plays nothing.
        if (loopLength > 0.0)
        {
            for (double passStart = clipStartBeat; passStart < clipEndBeat; passStart += loopLength)
            {
                // For a clip over list beats 2 to 12 and a loop from 1 to 5, passes start at 2, 6
                // and 10 with shifts of 1, 5 and 9. The last has 2 beats left, so its window ends
                // at 3.
                auto windowEnd = juce::jmin (loopStart + loopLength, loopStart + (clipEndBeat - passStart));
                addPass (loopStart, windowEnd, passStart - loopStart);
            }
        }
    }
    else
    {
        // Without a loop, list beats are already at their places, so nothing is shifted.
        addPass (clipStartBeat, clipEndBeat, 0.0);
    }

    result.sort();
    // Links each note-on to its note-off, which adding the events one by one does not do.
    result.updateMatchedPairs();
    return result;
}

//==============================================================================
void MidiList::valueTreePropertyChanged (juce::ValueTree& v, const juce::Identifier& property)
{
    // Position is the one property the sorted lists depend on; the others are read from the tree
    // when asked for.
    if (property == IDs::b && v.getParent() == state)
        childrenChanged (v);
}

void MidiList::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // The tree also reports changes in deeper branches, which have no entry in children.
    if (parent != state)
        return;

    // Appends are by far the most common: the new child is then the last one.
    const auto count = state.getNumChildren();
    const auto index = state.getChild (count - 1) == child ? count - 1 : state.indexOf (child);

    // One insertion is correct only when the tree is exactly one child ahead. If it has changed
    // further by the time this call arrives, the lists are matched afresh.
    if (index < 0 || (size_t) count != children.size() + 1)
    {
        rebuildChildren();
        return;
    }

    // Inserting at the tree's index also handles an undo that puts a child back in the middle.
    children.insert (children.begin() + index, childFor (child));
    childrenChanged (child);
}

void MidiList::valueTreeChildRemoved (juce::ValueTree& parent, juce::ValueTree& child, int index)
{
    if (parent != state)
        return;

    // The removed child's index must exist in children and the tree must be exactly one shorter;
    // otherwise erasing could destroy the wrong object.
    if (! juce::isPositiveAndBelow (index, (int) children.size()) || (size_t) state.getNumChildren() + 1 != children.size())
    {
        rebuildChildren();
        return;
    }

    children.erase (children.begin() + index);
    childrenChanged (child);
}

void MidiList::valueTreeChildOrderChanged (juce::ValueTree& parent, int, int)
{
    // A move changes the indices, so the entries are put in the new order while their objects are
    // kept.
    if (parent == state)
        rebuildChildren();
}

void MidiList::valueTreeRedirected (juce::ValueTree&)
{
    // The state now refers to another tree, so objects are made for its children and those of the
    // old tree go.
    rebuildChildren();
}
} // namespace audioengine
