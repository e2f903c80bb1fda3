/*
 * Synthesises one preview note inside the audio callback. The message thread publishes note, peak
 * and gate through atomics and then bumps a sequence number. The callback compares that number
 * with the last one it saw, restarts the voice on a change and renders the block with the values
 * it read at its start.
 */
#include "engine/MidiPreviewSynth.h"

#include <cmath>

namespace quillmoor
{
void MidiPreviewSynth::noteOn (int newNote, int velocity) noexcept
{
    // These stores must come before the increment below, whose release makes them visible to a
    // callback that sees the new sequence.
    note.store (newNote, std::memory_order_relaxed);
    peak.store (static_cast<float> (velocity) / 127.0f, std::memory_order_relaxed);
    gate.store (true, std::memory_order_relaxed);
    noteSequence.fetch_add (1, std::memory_order_release);
}

void MidiPreviewSynth::noteOff (int oldNote) noexcept
{
    // A late release of an earlier note must not silence the one that replaced it.
    if (note.load() == oldNote)
        gate.store (false);
}

void MidiPreviewSynth::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                                         int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c], numSamples);

    // Every note-on restarts the voice.
    if (const auto sequence = noteSequence.load (std::memory_order_acquire); sequence != lastNoteSequence)
    {
        lastNoteSequence = sequence;
        phase = 0;
        envelope = 0;
        samplesSinceNoteOn = 0;
    }

    constexpr auto twoPi = juce::MathConstants<double>::twoPi;
    // Equal temperament from note 69 at 440 Hz: note 60 gives 440 * 2^(-9/12), about 261.6 Hz.
    const auto frequency = 440.0 * std::pow (2.0, (note.load (std::memory_order_relaxed) - 69) / 12.0);
    const auto phaseStep = frequency * twoPi / sampleRate;
    const auto peakLevel = peak.load (std::memory_order_relaxed);
    // At 44100 Hz the rise takes about 265 samples. The lower bound of 1 keeps the step from
    // exceeding the peak.
    const auto attackStep = peakLevel / static_cast<float> (juce::jmax (sampleRate * 0.006, 1.0));
    const auto decay = static_cast<float> (std::exp (-2.2 / sampleRate));
    const bool gateOn = gate.load (std::memory_order_relaxed);

    for (int i = 0; i < numSamples; ++i)
    {
        if (gateOn)
        {
            const auto t = samplesSinceNoteOn / sampleRate;
            samplesSinceNoteOn += 1;
            envelope = decay * juce::jmin (envelope + attackStep, peakLevel);
            const auto tone = std::sin (phase) + 0.32 * std::sin (2 * phase) + 0.11 * std::sin (3 * phase);
            // The two weights add up to 1 at the start of the note, and the level is down to about
            // 0.55 after one second.
            const auto body = 0.82 * std::exp (-0.42 * t) + 0.18 * std::exp (-2.8 * t);
            const auto sample = static_cast<float> (tone * envelope * body * 0.16);

            for (int c = 0; c < numOutputs; ++c)
                if (outputs[c] != nullptr)
                    outputs[c][i] += sample;
        }

        phase += phaseStep;
        // Taking off a full turn keeps the phase small without a click, since the overtones at 2
        // and 3 times the phase also complete whole cycles.
        if (phase >= twoPi)
            phase -= twoPi;
    }
}

void MidiPreviewSynth::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    sampleRate = device != nullptr ? device->getCurrentSampleRate() : 44100.0;
    // The rate is a divisor in the callback, so zero or less must not get through.
    if (sampleRate <= 0)
        sampleRate = 44100.0;

    phase = 0;
    envelope = 0;
    samplesSinceNoteOn = 0;
    lastNoteSequence = noteSequence.load (std::memory_order_acquire);
}

void MidiPreviewSynth::audioDeviceStopped()
{
    envelope = 0;
    samplesSinceNoteOn = 0;
}
} // namespace quillmoor
