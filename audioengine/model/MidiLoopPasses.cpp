// The loop passes of a MIDI recording: cutting one pass out of what was recorded, handing
// finished passes over while the recording runs, and the loop part of stopping it.

#include "audioengine/model/MidiInputDeviceInstance.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"

#include <cmath>
#include <limits>
#include <mutex>

namespace audioengine
{
namespace
{
bool isNoteOff (const juce::MidiMessage& m)
{
    return m.isNoteOff (true);   // 0x80..0x8f, and note-ons with velocity 0
}

double loopLengthOf (TimeRange loopRange)
{
    return loopRange.getEnd().inSeconds() - loopRange.getStart().inSeconds();
}
} // namespace

// Cuts one turn of the loop out of a recording whose times run on without wrapping, and returns it
// with times counted from the loop start, 0 to the loop length. With a loop from 4 s to 6 s, pass
// 1 covers 6 s to 8 s, so a controller recorded at 6.5 s comes out at 0.5 s. Needs note-ons
// already paired with their note-offs; the result's own pairs are left for the caller to match.
juce::MidiMessageSequence MidiInputDeviceInstanceBase::extractLoopPass (const juce::MidiMessageSequence& sequence,
                                                                        TimeRange loopRange, int pass, HeldNotes heldNotes)
{
    juce::MidiMessageSequence result;
    const auto a = loopRange.getStart().inSeconds();
    const auto length = loopLengthOf (loopRange);

    // An empty loop has no passes, and the fmod below needs a length above zero.
    if (length <= 0.0 || pass < 0)
        return result;

    const auto passStart = a + pass * length;
    const auto passEnd = passStart + length;
    auto inPass = [&] (double t) { return std::fmod (t - a, length); };

    for (auto* e : sequence)
    {
        const auto& m = e->message;
        const auto t = m.getTimeStamp();

        // A note-on with velocity 0 doesn't count here, so it falls through to the note-off
        // branch.
        if (m.isNoteOn())
        {
            // The starting value is what a note without a note-off keeps under zeroLength: it ends
            // where it began.
            double end = t;

            if (e->noteOffObject != nullptr)
                end = e->noteOffObject->message.getTimeStamp();
            else if (heldNotes == HeldNotes::runToPassEnd)
                end = std::numeric_limits<double>::max();
            else if (heldNotes == HeldNotes::omit)
                continue;

            // Tests for overlap, not for a start inside the pass, so a note held over the loop
            // point appears in both passes. In a loop from 4 s to 6 s, a note from 7 s to 9 s
            // gives 1 to 2 in pass 1 and 0 to 1 in pass 2.
            if (! (end > passStart && t < passEnd))
                continue;

            const auto start = t < passStart ? 0.0 : inPass (t);
            // An end exactly on the pass end would wrap to 0, ahead of its own note-on, so it is
            // set to the full length instead.
            const auto stop = end >= passEnd ? length : inPass (end);

            result.addEvent (m.withTimeStamp (start));
            // The status byte counts channels from 0 while getChannel() counts from 1: channel 3
            // gives 0x82.
            result.addEvent (juce::MidiMessage ((juce::uint8) (0x80 | (m.getChannel() - 1)), (juce::uint8) m.getNoteNumber(),
                                                (juce::uint8) 0, stop));
        }
        else if (isNoteOff (m))
        {
            continue;   // made anew with their note-ons
        }
        else if (t >= passStart && t < passEnd)
        {
            result.addEvent (m.withTimeStamp (inPass (t)));
        }
    }

    return result;
}

//==============================================================================
RecordedClips MidiInputDeviceInstanceBase::commitLoopPasses (EditItemID target, TimeRange loopRange,
                                                             int passCount, std::vector<int>& passIndices)
{
    JUCE_ASSERT_MESSAGE_THREAD

    RecordedClips clips;

    // When existing clips are being replaced, nothing is handed over early; stopLoopRecording
    // picks the one pass that is written.
    if (midiInput.isReplacingExistingClips() || loopLengthOf (loopRange) <= 0.0)
        return clips;

    int committed = 0;
    juce::MidiMessageSequence copy;

    {
        const std::unique_lock lock (contextLock);
        auto* context = findLastContext (target);

        if (context == nullptr)
            return clips;

        // A count that also serves as the index of the next pass: with 1 committed and a passCount
        // of 3, passes 1 and 2 are handed over.
        committed = context->loopPassesCommitted;

        // A changed loop ends the handing over: the stop cuts the rest with the old one.
        if (passCount <= committed || (committed > 0 && loopRange != context->committedLoopRange))
            return clips;

        // Count, loop and copy are taken under one lock, so they agree with each other, and the
        // slower clip work below runs without holding it.
        context->loopPassesCommitted = passCount;
        context->committedLoopRange = loopRange;
        copy = context->recorded;
    }

    // The passes stay committed even when nothing can be handed over.
    auto* track = findAudioTrackForID (owner.edit, target);

    if (track == nullptr || copy.getNumEvents() == 0)
        return clips;

    const auto channel = prepareRecordedCopy (copy);
    const auto intoFirstClip = ! midiInput.isMergingRecordings() && midiInput.isRecordingEnabledByDefault();
    MidiClip::Ptr takeClip;

    for (int i = committed; i < passCount; ++i)
    {
        // A key still down sounds to the end of this pass; the next pass sees a start before its
        // own and carries the note on from 0.
        auto pass = extractLoopPass (copy, loopRange, i, HeldNotes::runToPassEnd);

        if (pass.getNumEvents() == 0)
            continue;

        pass.updateMatchedPairs();
        // Read before the call because takeClip may be set after it. If the first pass returns a
        // clip and the second returns null, both indices are still reported.
        const auto tookTake = intoFirstClip && takeClip != nullptr;
        auto clip = midiInput.addMidiAsTransaction (owner.edit, target, intoFirstClip ? takeClip.get() : nullptr, pass, loopRange,
                                                    intoFirstClip ? MidiInputDevice::MergeMode::optional
                                                                  : MidiInputDevice::MergeMode::always,
                                                    channel);

        if (clip != nullptr)
        {
            if (intoFirstClip)
                takeClip = clip;

            clips.addIfNotAlreadyThere (clip.get());
        }

        // Every pass handed over is reported, a further take of the first clip too: the
        // caller pairs the clips' takes with these indices in order.
        if (clip != nullptr || tookTake)
            passIndices.push_back (i);
    }

    return clips;
}

// Gives a pass not yet handed over, for reading only: no clip is made and the committed count
// stays as it is.
juce::MidiMessageSequence MidiInputDeviceInstanceBase::getRecordedLoopPass (EditItemID target, TimeRange loopRange, int pass)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto length = loopLengthOf (loopRange);

    if (pass < 0 || midiInput.isReplacingExistingClips() || length <= 0.0)
        return {};

    juce::MidiMessageSequence copy;

    {
        const std::unique_lock lock (contextLock);
        auto* context = findLastContext (target);

        if (context == nullptr || pass < context->loopPassesCommitted)
            return {};

        // Only the pass and one second before it: this runs several times a second.
        const auto from = (pass - 1) * length + loopRange.getStart().inSeconds() - 1.0;
        const auto& recorded = context->recorded;

        // The scan starts one loop length and one second before the pass: for a loop from 4 s to 6
        // s, pass 3 begins at 10 s and the scan at 7 s. Notes begun earlier than that are absent
        // from the result.
        for (int i = recorded.getNextIndexAtTime (from); i < recorded.getNumEvents(); ++i)
            copy.addEvent (recorded.getEventPointer (i)->message);
    }

    if (copy.getNumEvents() == 0)
        return {};

    prepareRecordedCopy (copy);
    // Notes still held are left out until their note-off has been recorded.
    auto result = extractLoopPass (copy, loopRange, pass, HeldNotes::omit);
    result.updateMatchedPairs();
    return result;
}

//==============================================================================
RecordedClips MidiInputDeviceInstanceBase::stopLoopRecording (const MidiRecordingContext& context,
                                                              const juce::MidiMessageSequence& sequence,
                                                              TimeRange loopRange, double unloopedEnd,
                                                              MidiChannel channel)
{
    RecordedClips clips;
    const auto length = loopLengthOf (loopRange);
    const auto createTakes = midiInput.isRecordingEnabledByDefault() && ! midiInput.isMergingRecordings()
                             && ! midiInput.isReplacingExistingClips();
    const auto replacing = midiInput.isReplacingExistingClips();
    // An upper limit, as the division rounds down and recording may start mid-loop. With a loop
    // from 4 s to 6 s, recording from 5 s to 8.5 s gives 1 + 2 = 3, and pass 2 is indeed reached.
    // Surplus passes come out empty and are skipped.
    const auto passes = (int) ((unloopedEnd - context.recordingStart) / length) + 2;

    MidiClip::Ptr takeClip;
    std::optional<juce::MidiMessageSequence> replacement;

    // Passes already handed over are never recorded twice.
    for (int i = context.loopPassesCommitted; i < passes; ++i)
    {
        auto pass = extractLoopPass (sequence, loopRange, i, HeldNotes::zeroLength);

        if (pass.getNumEvents() == 0)
            continue;

        pass.updateMatchedPairs();

        if (createTakes)
        {
            if (auto clip = midiInput.addMidiAsTransaction (owner.edit, context.targetID, takeClip.get(), pass, loopRange,
                                                            MidiInputDevice::MergeMode::optional, channel))
            {
                takeClip = clip;
                clips.add (clip.get());
            }
        }
        else if (replacing)
        {
            // Each pass with events overwrites the one before, so the last such pass wins; an
            // empty final pass doesn't erase it.
            replacement = std::move (pass);
        }
        else if (auto clip = midiInput.addMidiAsTransaction (owner.edit, context.targetID, nullptr, pass, loopRange,
                                                             MidiInputDevice::MergeMode::always, channel))
        {
            clips.add (clip.get());
        }
    }

    // Written after the loop so that existing clips are replaced once, not once per pass.
    if (replacing && replacement.has_value())
        if (auto clip = midiInput.addMidiAsTransaction (owner.edit, context.targetID, nullptr, *replacement, loopRange,
                                                        MidiInputDevice::MergeMode::optional, channel))
            clips.add (clip.get());

    return clips;
}
} // namespace audioengine
