#pragma once

#include "audioengine/dsp/Fades.h"
#include "audioengine/graph/ClipStream.h"
#include "audioengine/graph/GraphDescription.h"
#include "audioengine/graph/MappedPageWindow.h"
#include "audioengine/graph/MidiChase.h"
#include "audioengine/model/MidiMessageArray.h"

#include <array>
#include <bitset>

namespace audioengine::graph
{
/** Plays one wave clip into a track buffer: gain, fades on the clip timeline, offset, a loop
    of the source window, a mono file on both channels. Everything is converted to whole
    samples when the graph is built.

    Where the samples come from: in a live graph, the clip's ClipStream (the reader thread's
    read-ahead; for a memory-mapped file the stream only vouches that the pages are in
    memory); in a render, a memory-mapped file directly and a streamed file through a decoder
    of the player's own, on the render thread, which may block. A render's player lets go of
    the mapped pages behind it as it goes (MappedPageWindow), so a render of many long files
    keeps only a window of each resident. */
class WaveClipPlayer
{
public:
    WaveClipPlayer (const WaveClipDescription&, double sampleRate);
    ~WaveClipPlayer();

    WaveClipPlayer (WaveClipPlayer&&) noexcept;

    /** Adds timeline samples [timelineStart, timelineStart + num) into `dest` from sample 0,
        the players following the transport `loop` (clip time). `scratch` (the player's
        channels by the block size, shared by the players of one track, which play one after
        the other) holds the clip's samples on their way; what it held before does not matter. */
    void addTo (juce::AudioBuffer<float>& dest, juce::AudioBuffer<float>& scratch, juce::int64 timelineStart, int num,
                PlayLoop loop = {}) noexcept;

    /** While the transport rests at `timelineStart`: keeps the read-ahead there. */
    void follow (juce::int64 timelineStart, PlayLoop loop = {}) noexcept;

    /** Audio thread: the read-ahead holds what this clip plays first from `timelineStart`
        (always true for a player that reads its source directly). */
    bool isReadyToPlayFrom (juce::int64 timelineStart, PlayLoop loop) noexcept;

private:
    std::shared_ptr<const AudioFileSource> source;
    std::shared_ptr<ClipStream> stream;
    std::unique_ptr<SourceDecoder> decoder;
    MappedPageWindow mappedPages;   // renders of a mapped file
    ClipTiming timing;
    float gain = 1.0f;
    dsp::ClipFades fades;

    void readSource (juce::AudioBuffer<float>& scratch, int destOffset, juce::int64 clipSample, int num) noexcept;
};

/** Plays a clip's MIDI events (already on the timeline) into a block's message array, with
    times in seconds from the block start. Keeps a cursor and the notes it holds; a jump in time
    (a seek, a loop wrap of the transport) re-seeks it and first ends every held note, so no note
    is left hanging, and then sets the instrument's controllers to the values in force there
    (ControllerChase), before the block's own events. The first block after a start counts as
    a jump.

    When a new graph replaces a running one, the new player takes over the notes the old one
    held (`continueFrom`): a note its own events still hold at that moment plays on and ends at
    its own note-off; any other (deleted, shortened, moved or transposed since) ends at once. */
class MidiPlayer
{
public:
    /** Held notes by channel (1..16 at index 0..15) and note number. */
    using HeldNotes = std::array<std::bitset<128>, 16>;

    /** `alsoReset`: channels and controllers to reset at a jump besides those the events
        carry (what the track's regions carried before). */
    MidiPlayer (const std::vector<MidiEventDescription>&, double sampleRate, const MidiControllerSet& alsoReset = {});

    void addTo (MidiMessageArray& dest, juce::int64 timelineStart, int num) noexcept;

    /** The transport stopped: note-offs for the held notes at the block start; the next
        addTo() counts as a jump. */
    void stop (MidiMessageArray& dest) noexcept;

    /** The notes this player has started and not yet ended. */
    const HeldNotes& getHeldNotes() const noexcept { return heldNotes; }

    /** Whether the last block played (rather than stopped or not yet started). */
    bool isRunning() const noexcept { return expectedStart >= 0; }

    /** Before the first addTo() of a player that replaces another at `timelineStart`: the
        notes of `previouslyHeld` that this player's own events hold at that point are held
        on; the others get note-offs at the block start. The next addTo() at `timelineStart`
        then continues rather than jumps. */
    void continueFrom (const HeldNotes& previouslyHeld, juce::int64 timelineStart, MidiMessageArray& dest) noexcept;

    /** Note-offs at the block start for every note of `held`. */
    static void endNotes (const HeldNotes& held, MidiMessageArray& dest) noexcept;

private:
    using Event = ControllerChase::TimedMessage;

    std::vector<Event> events;
    ControllerChase chase;
    double sampleRate;
    size_t cursor = 0;
    juce::int64 expectedStart = -1;
    HeldNotes heldNotes {};

    void releaseHeldNotes (MidiMessageArray& dest) noexcept;
    static void track (HeldNotes&, const juce::MidiMessage&) noexcept;
};
} // namespace audioengine::graph
