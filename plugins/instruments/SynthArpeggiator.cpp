/*
 * Turns held keys into a repeating pattern of single notes. beginBlock fixes the step length and
 * the timing source, key and pedal events edit the sorted key list, and step, called for each
 * sample in order, asks isStepDue and lets playStep release the old note and start the next. Key
 * events neither start nor release a voice: a note lasts until the next due step, even when its
 * key has left the list.
 */
#include "plugins/instruments/SynthArpeggiator.h"

#include "audioengine/model/PluginRenderContext.h"

#include <algorithm>
#include <cmath>

namespace quillmoor::instruments
{
SynthArpeggiator::SynthArpeggiator (const audioengine::TempoSequence& tempo) : cursor (tempo)
{
    heldKeys.reserve (128);
}

std::uint32_t SynthArpeggiator::hash (std::uint32_t x) noexcept
{
    x ^= x >> 16;
    x *= 73244475u;
    x ^= x >> 16;
    x *= 73244475u;
    x ^= x >> 16;
    return x;
}

void SynthArpeggiator::beginBlock (const audioengine::PluginRenderContext& context, int numSamples, double sampleRate, int rate) noexcept
{
    static constexpr double stepLengths[] = { 1.0, 0.5, 0.25, 0.125, 0.0625 };
    stepBeats = stepLengths[std::clamp (rate, 0, 4)];

    const auto start = context.editTime.getStart().inSeconds();
    const auto end = context.editTime.getEnd().inSeconds();
    const bool isSynced = (context.isPlaying || context.isRendering) && start < end;

    blockStartSeconds = start;
    secondsPerSample = isSynced ? (end - start) / numSamples : 1.0 / sampleRate;

    cursor.set (audioengine::TimePosition::fromSeconds (start));
    const auto bpm = std::max (cursor.getTempo(), 1.0);
    // At 120 bpm, 48 kHz and rate 2 this is 60 * 0.25 / 120 * 48000 = 6000 samples. The lower
    // limits keep the increment finite and at most 1.
    const auto samplesPerStep = std::max (1.0, 60.0 * stepBeats / bpm * sampleRate);
    stepPhaseIncrement = 1.0 / samplesPerStep;

    // The old beat means nothing after a change of timing source. With phase 0, a pattern held
    // across a stop waits one full step before its next note.
    if (isSynced != lastBlockSynced)
    {
        lastBeatValid = false;
        stepPhase = 0.0;
        lastBlockSynced = isSynced;
    }

    synced = isSynced;
}

void SynthArpeggiator::keyDown (int note, int velocityByte) noexcept
{
    const auto key = static_cast<size_t> (note & 0x7f);
    // A key pressed again under the pedal is really down, so lifting the pedal must not remove it.
    pedalHeld[key] = false;
    keyVelocities[key] = static_cast<float> (std::min (velocityByte, 127)) / 127.0f;

    const auto at = std::lower_bound (heldKeys.begin(), heldKeys.end(), note);
    if (at == heldKeys.end() || *at != note)
        heldKeys.insert (at, note); // within the reserved room
}

void SynthArpeggiator::keyUp (int note, bool pedalDown) noexcept
{
    if (pedalDown)
        pedalHeld[static_cast<size_t> (note & 0x7f)] = true;
    else
        removeHeldKey (note);
}

void SynthArpeggiator::releasePedalHeldKeys() noexcept
{
    for (int key = 0; key < 128; ++key)
    {
        if (! pedalHeld[static_cast<size_t> (key)])
            continue;

        pedalHeld[static_cast<size_t> (key)] = false;
        removeHeldKey (key);
    }
}

void SynthArpeggiator::removeHeldKey (int note) noexcept
{
    heldKeys.erase (std::remove (heldKeys.begin(), heldKeys.end(), note), heldKeys.end());
}

// Forgets the sounding note without releasing it, as there are no voices to tell here; the
// synthesizer has to silence it.
void SynthArpeggiator::panic() noexcept
{
    pedalHeld.fill (false);
    heldKeys.clear();
    currentNote = -1;
    stepIndex = -1;
    direction = 1;
    randomCounter = 0;
}

void SynthArpeggiator::reset() noexcept
{
    panic();
    keyVelocities.fill (0.0f);
    stepPhase = 1.0;
    lastBeat = 0.0;
    lastBeatValid = false;
    lastBlockSynced = false;
}

bool SynthArpeggiator::isStepDue (int sampleIndex) noexcept
{
    if (synced)
    {
        const auto t = blockStartSeconds + sampleIndex * secondsPerSample;
        cursor.set (audioengine::TimePosition::fromSeconds (t));
        const auto beat = cursor.getBeats().inBeats();
        const auto beatsPerSecond = cursor.getTempo() / 60.0;
        // After a jump or on the first sample, the last beat is no neighbour of this one, so the
        // previous beat is estimated one sample back. Playback starting at beat 0 then compares 0
        // with a value just below it and steps at once.
        const auto previous = lastBeatValid && beat - lastBeat > 0.0 && beat - lastBeat < 0.01 ? lastBeat
                                                                                               : beat - beatsPerSecond * secondsPerSample;
        lastBeat = beat;
        lastBeatValid = true;
        // The small tolerance counts a beat that rounding left just below a grid line as being on
        // it.
        return std::floor (beat / stepBeats + 1.0e-7) > std::floor (previous / stepBeats + 1.0e-7);
    }

    if (heldKeys.empty() && currentNote < 0)
    {
        stepPhase = 1.0; // the next key steps at once
        return false;
    }

    if (stepPhase >= 1.0)
    {
        // Carrying the overshoot keeps the average length right: at 2.5 samples per step
        // (increment 0.4), steps come 3 and 2 samples apart in turn.
        stepPhase = stepPhase - 1.0 + stepPhaseIncrement;
        return true;
    }

    stepPhase += stepPhaseIncrement;
    return false;
}

void SynthArpeggiator::step (int sampleIndex, int mode, ArpeggiatorVoices& voices) noexcept
{
    if (isStepDue (sampleIndex))
        playStep (mode, voices);
}

void SynthArpeggiator::playStep (int mode, ArpeggiatorVoices& voices) noexcept
{
    // Released before the new start, because a single held key plays the same note again.
    if (currentNote >= 0)
        voices.releaseArpeggiatorNote (currentNote);
    else if (heldKeys.empty())
        return;

    if (heldKeys.empty())
    {
        currentNote = -1;
        stepIndex = -1;
        direction = 1;
        randomCounter = 0;
        return;
    }

    const int n = static_cast<int> (heldKeys.size());
    int j = 0;

    switch (mode)
    {
        case down:
            // The first step counts down from n to the top key, so three keys give 2, 1, 0, 2. The
            // modulo also keeps the index in range after keys have been lifted.
            j = ((stepIndex == -1 ? n : stepIndex) + n - 1) % n;
            break;

        case upDown:
            if (stepIndex == -1)
            {
                j = 0;
                direction = 1;
            }
            else
            {
                // Three keys give 0, 1, 2, 1, 0, so an end key is not repeated at the turn. An
                // index left beyond a shortened list falls to its top key.
                j = stepIndex + direction;
                if (j >= n - 1)
                {
                    j = n - 1;
                    direction = -1;
                }
                else if (j <= 0)
                {
                    j = 0;
                    direction = 1;
                }
            }
            break;

        case random:
            if (n >= 2)
            {
                const auto u = hash (static_cast<std::uint32_t> (randomCounter) + 4280912u);
                // Scales the 32-bit hash to 0..n-1: 3000000000 with four keys gives 2.79, so index
                // 2.
                j = std::min (static_cast<int> (std::floor (static_cast<double> (u) / 4294967296.0 * n)), n - 1);
                ++randomCounter;
            }
            break;

        default:
            j = (stepIndex + 1) % n;
            break;
    }

    stepIndex = j;
    currentNote = heldKeys[static_cast<size_t> (j)];
    voices.startArpeggiatorNote (currentNote, keyVelocities[static_cast<size_t> (currentNote & 0x7f)]);
}
} // namespace quillmoor::instruments
