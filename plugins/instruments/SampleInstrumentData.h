#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <vector>

namespace quillmoor::instruments
{
/** One decoded recording of a sample instrument: its root note (for a drum kit, the piece
    number), its own sample rate and at most two channels of audio. */
struct SampleZone
{
    int note = 60;
    double sampleRate = 44100.0;
    juce::AudioBuffer<float> buffer;
    /** The largest absolute sample over every channel and frame. */
    float peak = 0.0f;
};

/** One loaded sample instrument. Made by one load, published as a shared pointer to a
    constant record and never changed afterwards, so the audio thread reads it without a
    lock. The sample players keep their own references; the store keeps another. */
struct SampleInstrumentData
{
    SampleInstrumentData() noexcept { liveRecords.fetch_add (1, std::memory_order_relaxed); }
    ~SampleInstrumentData() { liveRecords.fetch_sub (1, std::memory_order_relaxed); }
    SampleInstrumentData (const SampleInstrumentData&) = delete;
    SampleInstrumentData& operator= (const SampleInstrumentData&) = delete;

    juce::String id;
    juce::String revision;
    /** Never empty once published; sorted by root note, equal notes in file order. */
    std::vector<SampleZone> zones;
    /** 1 / the loudest zone's peak (1 when that is 0.0001 or less). */
    float gain = 1.0f;
    bool hasDefaultADSR = false;
    float attack = 5.0f, decay = 100.0f, sustain = 80.0f, release = 200.0f;

    /** Records alive in the process: tests watch it to see a retired record freed. */
    static inline std::atomic<int> liveRecords { 0 };
};

using SampleDataPtr = std::shared_ptr<const SampleInstrumentData>;
} // namespace quillmoor::instruments
