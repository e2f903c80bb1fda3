#include "audioengine/graph/ClipPlayers.h"

#include <algorithm>
#include <cmath>

namespace audioengine::graph
{
namespace
{
    juce::int64 toSamples (double seconds, double sampleRate)
    {
        return (juce::int64) std::llround (seconds * sampleRate);
    }

    /** How much a render's clip reads between two releases of its mapped pages. Each release
        is a system call that has every thread of the render flush its view of those pages: a
        render of 64 stereo files of 60 s spent about 0.9 s more system time at 256 KiB, and
        about 0.1 s more at 512 KiB, than keeping every page (it then peaks at 52 MB
        resident, 35 MB at 256 KiB). */
    constexpr juce::int64 renderReleaseStepBytes = 512 * 1024;

}

WaveClipPlayer::WaveClipPlayer (const WaveClipDescription& d, double sampleRate)
    : source (d.source),
      stream (d.stream),
      timing (ClipTiming::of (d, sampleRate)),
      gain (juce::Decibels::decibelsToGain (d.gainDb, -100.0f)),
      fades { (double) (timing.end - timing.start),
              std::max (0.0, d.fadeInSeconds * sampleRate),
              std::max (0.0, d.fadeOutSeconds * sampleRate) }
{
    if (stream == nullptr && source != nullptr && source->isStreamed())
        decoder = source->createDecoder();

    if (stream == nullptr && source != nullptr && source->isMemoryMapped())
        mappedPages = MappedPageWindow (*source, renderReleaseStepBytes);
}

WaveClipPlayer::~WaveClipPlayer() = default;
WaveClipPlayer::WaveClipPlayer (WaveClipPlayer&&) noexcept = default;

void WaveClipPlayer::readSource (juce::AudioBuffer<float>& scratch, int destOffset, juce::int64 clipSample, int num) noexcept
{
    auto* const* channels = scratch.getArrayOfWritePointers();
    const auto numChannels = std::min (scratch.getNumChannels(), 8);

    juce::Range<juce::int64> lastRun;

    timing.forEachSourceRun (clipSample, num, [&] (int runOffset, juce::int64 sourceStart, int count)
    {
        float* targets[8] {};

        for (int c = 0; c < numChannels; ++c)
            targets[c] = channels[c] + destOffset + runOffset;

        if (decoder != nullptr)
        {
            decoder->read (targets, numChannels, sourceStart, count);   // render thread: may block
        }
        else
        {
            source->read (targets, numChannels, sourceStart, count);
            mappedPages.noteRead (sourceStart, count);
            lastRun = { sourceStart, sourceStart + count };
        }
    });

    // A render (never the audio thread: a live graph's players read through their stream)
    // lets go of what it read behind the block it is at.
    if (stream == nullptr && mappedPages.isDue())
        mappedPages.release (*source, std::span (&lastRun, 1), lastRun);
}

void WaveClipPlayer::follow (juce::int64 timelineStart, PlayLoop loop) noexcept
{
    if (stream != nullptr)
        stream->follow (timelineStart, loop);
}

bool WaveClipPlayer::isReadyToPlayFrom (juce::int64 timelineStart, PlayLoop loop) noexcept
{
    return stream == nullptr || stream->isReadyToPlayFrom (timelineStart, loop);
}

void WaveClipPlayer::addTo (juce::AudioBuffer<float>& dest, juce::AudioBuffer<float>& scratch, juce::int64 timelineStart, int num,
                            PlayLoop loop) noexcept
{
    follow (timelineStart, loop);

    const auto first = std::max (timelineStart, timing.start);
    const auto last = std::min (timelineStart + num, timing.end);

    if (source == nullptr || last <= first || gain == 0.0f)
        return;

    const auto destOffset = (int) (first - timelineStart);
    const auto count = (int) (last - first);
    const auto clipSample = first - timing.start;

    if (stream != nullptr && source->isStreamed())
    {
        float* targets[8] {};
        const auto numChannels = std::min (scratch.getNumChannels(), 8);

        for (int c = 0; c < numChannels; ++c)
            targets[c] = scratch.getWritePointer (c, destOffset);

        stream->take (targets, numChannels, first, count);
    }
    else
    {
        // A mapped file: the stream only counts whether its pages were touched in time.
        if (stream != nullptr)
            stream->take (nullptr, 0, first, count);

        readSource (scratch, destOffset, clipSample, count);

        // A render's clip that has ended lets go of all it still holds.
        if (stream == nullptr && last == timing.end)
            mappedPages.release (*source, {}, {});
    }

    fades.apply (scratch, destOffset, count, (double) clipSample);

    for (int c = 0; c < std::min (dest.getNumChannels(), scratch.getNumChannels()); ++c)
        dest.addFrom (c, destOffset, scratch, c, destOffset, count, gain);
}

//==============================================================================
MidiPlayer::MidiPlayer (const std::vector<MidiEventDescription>& source, double rate, const MidiControllerSet& alsoReset)
    : sampleRate (rate)
{
    events.reserve (source.size());

    for (const auto& e : source)
        events.push_back ({ toSamples (e.timeSeconds, rate), e.message });

    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.sample < b.sample; });
    chase = ControllerChase (events, alsoReset);
}

void MidiPlayer::track (HeldNotes& held, const juce::MidiMessage& m) noexcept
{
    const auto channel = m.getChannel();

    if (channel < 1 || channel > 16)
        return;

    if (m.isNoteOn())
        held[(size_t) channel - 1].set ((size_t) m.getNoteNumber());
    else if (m.isNoteOff())
        held[(size_t) channel - 1].reset ((size_t) m.getNoteNumber());
}

void MidiPlayer::endNotes (const HeldNotes& held, MidiMessageArray& dest) noexcept
{
    for (int ch = 1; ch <= 16; ++ch)
    {
        const auto& notes = held[(size_t) ch - 1];

        for (int note = 0; notes.any() && note < 128; ++note)
            if (notes.test ((size_t) note))
                dest.addMidiMessage (juce::MidiMessage::noteOff (ch, note), 0.0);
    }
}

void MidiPlayer::releaseHeldNotes (MidiMessageArray& dest) noexcept
{
    endNotes (heldNotes, dest);
    heldNotes = {};
}

void MidiPlayer::continueFrom (const HeldNotes& previouslyHeld, juce::int64 timelineStart, MidiMessageArray& dest) noexcept
{
    // What this player would hold at `timelineStart` had it played from the start: one walk
    // over its events up to there, which also leaves the cursor in place.
    HeldNotes wouldHold {};
    size_t next = 0;
    for (; next < events.size() && events[next].sample < timelineStart; ++next)
        track (wouldHold, events[next].message);

    HeldNotes ending {};
    for (size_t ch = 0; ch < 16; ++ch)
    {
        heldNotes[ch] = previouslyHeld[ch] & wouldHold[ch];
        ending[ch] = previouslyHeld[ch] & ~wouldHold[ch];
    }

    endNotes (ending, dest);
    cursor = next;
    expectedStart = timelineStart;
}

void MidiPlayer::stop (MidiMessageArray& dest) noexcept
{
    releaseHeldNotes (dest);
    expectedStart = -1;
}

void MidiPlayer::addTo (MidiMessageArray& dest, juce::int64 timelineStart, int num) noexcept
{
    if (timelineStart != expectedStart)
    {
        releaseHeldNotes (dest);

        // A jump: find the first event at or after the new position.
        cursor = (size_t) (std::lower_bound (events.begin(), events.end(), timelineStart,
                                             [] (const Event& e, juce::int64 t) { return e.sample < t; })
                           - events.begin());

        chase.addTo (dest, timelineStart);
    }

    expectedStart = timelineStart + num;
    const auto end = timelineStart + num;

    for (; cursor < events.size() && events[cursor].sample < end; ++cursor)
    {
        dest.addMidiMessage (events[cursor].message, (double) (events[cursor].sample - timelineStart) / sampleRate);
        track (heldNotes, events[cursor].message);
    }
}
} // namespace audioengine::graph
