#pragma once

#include "plugins/QuillmoorPlugin.h"
#include "plugins/instruments/ControllerResponse.h"
#include "plugins/instruments/SampleHandOver.h"
#include "plugins/instruments/SampleInstrumentStore.h"

#include <array>
#include <atomic>
#include <vector>

namespace quillmoor
{
namespace instruments
{
/** One sounding sample of the instrument sampler. */
struct SamplerVoice
{
    enum Stage
    {
        idle = 0,
        attack,
        decay,
        sustain,
        release
    };

    int stage = idle;
    int note = 60;
    int slot = 0;
    float velocityGain = 1.0f;
    float level = 0.0f;
    float pan = 0.0f;
    float panGainA = 1.0f, panGainB = 0.0f;
    int fadeCounter = 0;
    int fadeLength = 1;
    float releaseStartLevel = 0.0f;
    double releaseProgress = 0.0;
    bool heldByPedal = false;
    const SampleInstrumentData* record = nullptr;
    const SampleZone* zone = nullptr;
    double position = 0.0;
    double increment = 1.0;
    float instrumentGain = 1.0f;
    bool stereo = false;

    bool isFading() const noexcept { return fadeCounter > 0; }
    void startRelease() noexcept
    {
        stage = release;
        releaseStartLevel = level;
        releaseProgress = 0.0;
    }
};

/** A second-order filter in transposed direct form II, single precision. */
struct Biquad
{
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

    float process (float x) noexcept
    {
        const auto y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void clear() noexcept { z1 = z2 = 0.0f; }
};
} // namespace instruments

/** The built-in four-layer sample instrument: each of four slots plays a sample
    instrument of the store with its own volume, pan and envelope; a note sounds the
    nearest zone of every loaded slot, transposed to its pitch. Velocity sensitivity and a
    low-pass "Tone" are shared; the sum is scaled by the number of voices and softly
    limited.

    Slots take their records from the store on the message thread and hand them to the
    audio thread through a SampleHandOver: a replaced record's voices fade over 5 ms and
    the record is freed on the message thread once the audio thread has let go. Rendering
    allocates, locks, frees and logs nothing. */
class QuillmoorSampler final : public QuillmoorPlugin, private instruments::SampleInstrumentStore::Listener
{
public:
    static constexpr const char* xmlTypeName = "INSTRUMENT_SAMPLER";
    static constexpr int numSlots = 4;
    /** Voices that sound before the oldest gives way; room in the list. */
    static constexpr int maxSoundingVoices = 64;
    static constexpr int maxListedVoices = 97;

    enum SlotMode
    {
        slotUnset = 0,
        slotEmpty = -1,
        slotChosen = -2
    };

    explicit QuillmoorSampler (const audioengine::PluginCreationInfo&);
    ~QuillmoorSampler() override;

    juce::String getName() const override { return "Instrument Sampler"; }
    juce::String getPluginType() override { return xmlTypeName; }
    bool producesAudioWhenNoAudioInput() override { return true; }
    bool takesAudioInput() override { return false; }
    bool takesMidiInput() override { return true; }
    bool isSynth() override { return true; }
    /** The longest release of the four slots, in seconds. */
    double getTailLength() const override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, int) override {}
    void applyToBuffer (const audioengine::PluginRenderContext&) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** Message thread: re-reads the four instrument choices and brings the slots in line. */
    void refreshInstrumentChoices();

    /** Message thread: releases retired records the audio thread no longer names (the
        250 ms timer calls it too). */
    void reclaimRetiredSampleData() { handOver.reclaimRetired(); }

    /** For tests: what the audio thread and the message thread hold. */
    const std::vector<instruments::SamplerVoice>& getVoices() const noexcept { return voices; }
    const juce::String& getSlotInstrumentId (int slot) const noexcept { return slotInstrumentIds[static_cast<size_t> (slot)]; }
    const instruments::SampleInstrumentData* getSlotData (int slot) const noexcept { return handOver.current (slot).get(); }
    size_t getRetiredCount() const noexcept { return handOver.retiredCount(); }
    bool isReclaimScheduled() const noexcept { return handOver.isReclaimScheduled(); }

private:
    struct SlotParams
    {
        audioengine::AutomatableParameter *volume = nullptr, *pan = nullptr;
        audioengine::AutomatableParameter *attack = nullptr, *decay = nullptr, *sustain = nullptr, *release = nullptr;
    };

    /** The block's slot values, read once per block. */
    struct SlotBlock
    {
        float attackStep = 0, decayTime = 0, sustain = 0;
        double releaseStep = 0;
        float pan = 0;
        int mode = slotUnset;
    };

    struct VolumeSmoother
    {
        float target = 0, value = 0, step = 0;
        bool initialised = false;
    };

    instruments::SampleInstrumentStore& store;
    std::array<SlotParams, numSlots> slotParams {};
    audioengine::AutomatableParameter* velocityParam = nullptr;
    audioengine::AutomatableParameter* toneParam = nullptr;

    // Message thread.
    /** Until the constructor has declared every parameter, choices wait for its refresh. */
    bool parametersDeclared = false;
    std::array<juce::String, numSlots> slotInstrumentIds;
    std::array<std::atomic<int>, numSlots> slotModes {};
    instruments::SampleHandOver<numSlots> handOver;

    // Audio thread.
    std::vector<instruments::SamplerVoice> voices;
    std::array<VolumeSmoother, numSlots> volumes {};
    std::array<SlotBlock, numSlots> slotBlock {};
    instruments::Biquad leftFilter, rightFilter;
    float lastCutoff = 0.0f;
    instruments::ControllerResponse controllers;

    void sampleInstrumentContentChanged (const juce::String& id) override;
    void swapIn (int slot, instruments::SampleDataPtr data);
    void applyDefaultEnvelope (int slot, const instruments::SampleInstrumentData&);

    void takeUpNewRecords (int fadeSamples) noexcept;
    void startNote (int slot, int note, int velocityByte, float sampleRate, float velocitySensitivity, int fadeSamples) noexcept;
    void releaseHeldByPedal() noexcept;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorSampler)
};
} // namespace quillmoor
