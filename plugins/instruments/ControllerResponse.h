#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace quillmoor::instruments
{
/** How a built-in instrument answers MIDI controllers, the same whether they come from a
    keyboard or a MIDI region: the pitch wheel bends up to 2 semitones either way, the mod
    wheel adds a 5 Hz vibrato of up to 50 cents, volume (7) and expression (11) set a gain
    of volume² × expression² that glides over 10 ms while the instrument sounds, the sustain
    pedal (64) holds notes, and reset all controllers (121) centres everything but volume.

    Melodic instruments pass `followsPerformanceControls` true; drum instruments pass false
    and so answer volume and expression only. Controllers 120 and 123 are the instrument's
    own business. Audio thread only; every call is constant time and never allocates. */
class ControllerResponse
{
public:
    /** Applies one message. True when the notes the pedal holds must be released now (the
        pedal went up, or a reset lifted it). */
    bool handle (const juce::MidiMessage&, float sampleRate, bool followsPerformanceControls) noexcept;

    /** The pitch ratio of the next output sample (the bend times the vibrato); advances the
        vibrato while the mod wheel is up. */
    float nextPitchRatio (float sampleRate) noexcept;

    /** The gain of the next output sample. */
    float nextGain() noexcept;

    /** Whether the last output sample was below 1e-7: a gain change after silence jumps. */
    void setOutputSilent (bool silent) noexcept { outputSilent = silent; }

    /** When the instrument releases its resources: the wheels, volume and expression stay,
        the pedal goes up, and the gain stands at its target without a ramp. */
    void releaseKeepingControllers() noexcept;

    bool isPedalDown() const noexcept { return pedalDown; }
    float getBendRatio() const noexcept { return bendRatio; }
    float getCurrentGain() const noexcept { return currentGain; }
    int getVolume() const noexcept { return volume; }
    int getModWheel() const noexcept { return modWheel; }

    /** (volume/127)² × (expression/127)², each limited to 0..127. */
    static float gainOf (int volume, int expression) noexcept;

private:
    int pitchWheel = 8192;
    int modWheel = 0;
    int volume = 127;
    int expression = 127;
    bool pedalDown = false;
    float bendRatio = 1.0f;
    float vibratoPhase = 0.0f;
    float currentGain = 1.0f;
    float targetGain = 1.0f;
    float gainStep = 0.0f;
    int rampSamplesLeft = 0;
    bool outputSilent = true;

    void rampTo (float target, float sampleRate) noexcept;
};
} // namespace quillmoor::instruments
