#pragma once

#include "audioengine/model/Time.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <vector>

namespace audioengine
{
class Edit;
class MidiClip;

/** A NOTE element {p, b, l, v, c, m}: pitch, start beat, length in beats, velocity,
    colour, mute. Pitch and velocity read from a tree are clamped to 0..127. */
class MidiNote
{
public:
    explicit MidiNote (const juce::ValueTree&);

    juce::ValueTree state;

    int getNoteNumber() const;
    BeatPosition getStartBeat() const;
    BeatDuration getLengthBeats() const;
    BeatPosition getEndBeat() const { return getStartBeat() + getLengthBeats(); }
    int getVelocity() const;
    int getColour() const;
    bool isMute() const;

    void setNoteNumber (int, juce::UndoManager*);
    void setStartAndLength (BeatPosition, BeatDuration, juce::UndoManager*);
    void setVelocity (int, juce::UndoManager*);
    void setColour (int, juce::UndoManager*);
    void setMute (bool, juce::UndoManager*);

    static juce::ValueTree createNote (int pitch, BeatPosition, BeatDuration, int velocity, int colour);
};

/** A CONTROL element {b, type, val, metadata}. Types 0..127 are controllers; the
    special types are below. 7-bit values are stored shifted left by 7. */
class MidiControllerEvent
{
public:
    explicit MidiControllerEvent (const juce::ValueTree&);

    juce::ValueTree state;

    static constexpr int programChangeType = 0x1001;
    static constexpr int aftertouchType = 0x1004;       // poly aftertouch, metadata = note
    static constexpr int pitchWheelType = 0x1005;       // raw 0..16383
    static constexpr int channelPressureType = 0x1007;

    int getType() const;
    int getControllerValue() const;
    int getMetadata() const;
    BeatPosition getBeatPosition() const;

    void setControllerValue (int, juce::UndoManager*);
    void setBeatPosition (BeatPosition, juce::UndoManager*);

    /** True for the types this engine plays; others (sysex...) are kept and skipped. */
    static bool isPlayableType (int type);

    /** The MIDI message of an event (channel 1..16); empty for unplayable types. */
    static std::optional<juce::MidiMessage> createMessage (int type, int value, int metadata, int channel);

    /** The stored value for a message's 7-bit or 14-bit data. */
    static int valueForMessage (const juce::MidiMessage&, int& typeOut, int& metadataOut);
};

/** The notes and controller events of one SEQUENCE element. The lists follow the
    tree synchronously: children added by anyone are visible at once. The note and event
    objects stay where they are while their child stays in the tree, so a pointer to one
    may be kept across other edits of the list. Appending or removing a child costs the same
    however long the list is; the sorted views are made again only when read after a
    change. Message thread. */
class MidiList : private juce::ValueTree::Listener
{
public:
    MidiList();
    explicit MidiList (const juce::ValueTree& sequenceState, juce::UndoManager* = nullptr);
    ~MidiList() override;

    juce::ValueTree state;

    enum class TimeBase { seconds = 0, beats = 1, rawBeats = 2 };
    enum class NoteAutomationType { none, expression };

    /** Notes sorted by start beat (ties in tree order). */
    const juce::Array<MidiNote*>& getNotes() const;
    /** Controller events sorted by beat (ties in tree order). */
    const juce::Array<MidiControllerEvent*>& getControllerEvents() const;

    bool isEmpty() const { return getNotes().isEmpty() && getControllerEvents().isEmpty(); }

    MidiNote& addNote (int pitch, BeatPosition, BeatDuration, int velocity, int colour, juce::UndoManager*);
    MidiNote& addNote (const MidiNote&, juce::UndoManager*);
    /** Appends a NOTE tree as it is and returns its view. */
    MidiNote& appendNote (const juce::ValueTree& noteState, juce::UndoManager*);
    void removeNote (MidiNote&, juce::UndoManager*);
    MidiControllerEvent& addControllerEvent (BeatPosition, int type, int value, int metadata, juce::UndoManager*);
    void removeControllerEvent (MidiControllerEvent&, juce::UndoManager*);
    void clear (juce::UndoManager*);

    int getMidiChannel() const;
    void setMidiChannel (int);

    /** Adds the notes and events of a sequence whose times are seconds; list beat 0 is
        at edit time `editTimeOfListTimeZero`. With no Edit, 120 bpm is assumed. */
    void importMidiSequence (const juce::MidiMessageSequence&, Edit*, TimePosition editTimeOfListTimeZero, juce::UndoManager*);

    /** The sequence a clip plays, sorted, note-ons matched with note-offs:
        - rawBeats: times are list beats;
        - beats: times are edit beats (clip content origin added);
        - seconds: times are edit seconds.
        Only the part inside the clip plays: notes starting before the clip's end,
        cut at its end; muted notes are left out; a looped clip is unrolled over its
        length. Controller events sort before notes at equal times. */
    static juce::MidiMessageSequence createDefaultPlaybackMidiSequence (const MidiList&, MidiClip&, TimeBase, bool generateMPE);

    static juce::ValueTree createSequenceState();

private:
    juce::UndoManager* undoManager = nullptr;

    /** The view of one child of the tree, in the tree's order: a note, a controller event, or
        neither (children of other types). */
    struct Child
    {
        std::unique_ptr<MidiNote> note;
        std::unique_ptr<MidiControllerEvent> controller;
    };

    // Followed child by child as the tree changes, so that appending or removing one child
    // costs no walk over the others; the sorted views are made again only when asked for
    // after a change.
    std::vector<Child> children;
    mutable juce::Array<MidiNote*> sortedNotes;
    mutable juce::Array<MidiControllerEvent*> sortedControllers;
    mutable bool notesSorted = false, controllersSorted = false;

    static Child childFor (const juce::ValueTree&);
    /** Appends an event's tree and returns the view that follows it. */
    template <typename Object>
    Object& appendAndFind (const juce::ValueTree&, juce::UndoManager*);
    void rebuildChildren();
    void childrenChanged (const juce::ValueTree& child);

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeRedirected (juce::ValueTree&) override;

    JUCE_DECLARE_NON_COPYABLE (MidiList)
};
} // namespace audioengine
