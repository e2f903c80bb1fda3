#pragma once

#include "plugins/fxdesigner/BlockSchema.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>

namespace quillmoor
{
/** Where the song stands at the first sample of a buffer, for modules that follow the bar
    grid. Built by the FX Designer on the audio thread for every buffer. */
struct TransportClock
{
    bool playing = false;
    /** Quarter-note beats from the start of the edit at the buffer's first sample (0 when
        not playing). */
    double beatPosition = 0.0;
    double beatsPerSample = 0.0;
};

/** One module of a generated chain as it runs: made unprepared by createDspBlock, prepared
    once on the message thread, then processed on the audio thread until its rack goes.

    Threads: prepare, updateParameters and destruction on the message thread; process,
    setTempo and setTransport on the audio thread, never allocating, locking or waiting.
    Parameters cross over only through the kind's atomic parameter fields, read at the
    start of each process call and reached through the kind's ramps. */
class DspBlock
{
public:
    virtual ~DspBlock() = default;

    /** Message thread: sizes every buffer for spec (channels x largest block) and snaps
        every smoothed value to its target. */
    virtual void prepare (const juce::dsp::ProcessSpec& spec) = 0;
    /** Clears running state (envelopes, filter states, delay memory) and snaps ramps. */
    virtual void reset() noexcept = 0;
    /** Audio thread: processes the buffer in place; it never has more channels or samples
        than prepared. */
    virtual void process (juce::AudioBuffer<float>& buffer) noexcept = 0;

    /** Audio thread, before process: the song's tempo for this buffer. */
    virtual void setTempo (double /*bpm*/) noexcept {}
    /** Audio thread, before process: where the song stands. */
    virtual void setTransport (const TransportClock&) noexcept {}

    /** Whether a parameter change can reach the running module (true for every kind). */
    virtual bool takesParametersLive() const noexcept { return true; }
    /** Message thread: takes every parameter of the module again; the values reach the
        sound from the next process call on, through the kind's ramps. */
    virtual void updateParameters (const ModuleDefinition& module) = 0;
};

/** A parameter value the message thread writes and the audio thread reads. */
using ParameterField = std::atomic<double>;
static_assert (ParameterField::is_always_lock_free, "module parameters must cross threads without a lock");

/** A linear ramp as the modules use it. */
using LinearRamp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

namespace dspblocks
{
/** The ramp length of level and mix changes, in seconds. */
inline constexpr double rampSeconds = 0.02;

/** dB as a gain: 10^(dB/20), with -100 dB or less giving 0. */
float gainFromDb (double db) noexcept;

/** Relaxed read of a parameter field. */
inline double read (const ParameterField& field) noexcept { return field.load (std::memory_order_relaxed); }
inline void write (ParameterField& field, double value) noexcept { field.store (value, std::memory_order_relaxed); }

/** The largest absolute value over every channel of one sample. */
float peakAt (const juce::AudioBuffer<float>& buffer, int sample) noexcept;

/** A non-owning buffer over the first `channels` channels and `samples` samples of
    `storage` (no allocation for fewer than 32 channels). */
juce::AudioBuffer<float> viewOf (juce::AudioBuffer<float>& storage, int channels, int samples) noexcept;
} // namespace dspblocks

/** Mixes in place: wet = dry x (1 - m) + wet x m on every channel, with m the smoothed mix
    advancing per sample while it ramps. Without a ramp and with `skipWhenFull`, a mix of
    0.999 or more keeps the wet buffer as it is. With no channels a running ramp still
    advances by the buffer's length. Audio thread. */
void blendDryWet (juce::AudioBuffer<float>& wet, const juce::AudioBuffer<float>& dry, LinearRamp& mix, bool skipWhenFull) noexcept;
} // namespace quillmoor
