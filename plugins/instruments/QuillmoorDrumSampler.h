#pragma once

#include "plugins/QuillmoorPlugin.h"
#include "plugins/instruments/ControllerResponse.h"
#include "plugins/instruments/QuillmoorSampler.h"
#include "plugins/instruments/SampleHandOver.h"
#include "plugins/instruments/SampleInstrumentStore.h"

#include <array>
#include <atomic>
#include <vector>

namespace quillmoor
{
namespace instruments
{
/** One hit of the drum sampler: a whole recording played once. */
struct DrumSamplerVoice
{
    int piece = 0;
    const SampleInstrumentData* kit = nullptr;
    const SampleZone* zone = nullptr;
    double position = 0.0;
    double increment = 1.0;
    float gain = 1.0f;
    bool stereo = false;
    Biquad leftFilter, rightFilter;
    float fadeStartGain = 1.0f;
    int fadeCounter = 0;
    int fadeLength = 1;
    bool fading = false;
    bool choked = false;
    bool stolen = false;
    bool finished = false;
    bool openHihat = false;

    /** The fade gain where the hit stands now. */
    float currentFadeGain() const noexcept
    {
        return fading ? static_cast<float> (fadeCounter) * fadeStartGain / static_cast<float> (fadeLength) : 1.0f;
    }

    void startFade (int samples) noexcept
    {
        fadeStartGain = currentFadeGain();
        fadeCounter = fadeLength = samples;
        fading = true;
    }
};
} // namespace instruments

/** The built-in sampled drum kit: one recording per piece on the General MIDI drum keys,
    five groups (kick, snare, hi-hat, toms, cymbals) with their own volume and pan, a closed
    hi-hat choking the open one over 30 ms, and a saturating master stage. A kit is the
    store's instrument "drum-kit:" + its id; it reaches the audio thread through the same
    lock-free hand-over as the instrument sampler's slots. */
class QuillmoorDrumSampler final : public QuillmoorPlugin, private instruments::SampleInstrumentStore::Listener
{
public:
    static constexpr const char* xmlTypeName = "DRUM_SAMPLER";
    static constexpr int numGroups = 5;
    static constexpr int maxRingingHits = 32;
    static constexpr int maxListedHits = 64;

    enum Piece
    {
        kick,
        snare,
        closedHihat,
        openHihat,
        lowTom,
        midTom,
        highTom,
        crash,
        ride
    };

    explicit QuillmoorDrumSampler (const audioengine::PluginCreationInfo&);
    ~QuillmoorDrumSampler() override;

    juce::String getName() const override { return "Drum Sampler"; }
    juce::String getPluginType() override { return xmlTypeName; }
    bool producesAudioWhenNoAudioInput() override { return true; }
    bool takesAudioInput() override { return false; }
    bool takesMidiInput() override { return true; }
    bool isSynth() override { return true; }
    /** The kit's longest recording plus 5 ms; 0 without a kit. */
    double getTailLength() const override { return tailSeconds.load(); }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, int) override {}
    void applyToBuffer (const audioengine::PluginRenderContext&) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** Message thread: maps the "kit" choice to its content id and publishes that kit. */
    void refreshKitChoice();
    void reclaimRetiredKitData() { handOver.reclaimRetired(); }

    /** The piece a key plays and its speed (0 for an unmapped key). */
    static int pieceOfNote (int note, double& ratio) noexcept;

    /** For tests. */
    const std::vector<instruments::DrumSamplerVoice>& getHits() const noexcept { return voices; }
    const juce::String& getKitContentId() const noexcept { return kitContentId; }
    const instruments::SampleInstrumentData* getKitData() const noexcept { return handOver.current (0).get(); }
    size_t getRetiredCount() const noexcept { return handOver.retiredCount(); }

private:
    struct Smoother
    {
        float value = 0, target = 0, step = 0;
        int samplesLeft = 0;
        bool initialised = false;

        /** Returns whether the value moved. */
        bool advance() noexcept
        {
            if (samplesLeft <= 0)
                return false;
            value = --samplesLeft == 0 ? target : value + step;
            return true;
        }

        void setTarget (float newTarget, int glide) noexcept
        {
            if (! initialised)
            {
                value = target = newTarget;
                samplesLeft = 0;
                initialised = true;
            }
            else if (newTarget != target)
            {
                target = newTarget;
                samplesLeft = glide;
                step = (target - value) / static_cast<float> (glide);
            }
        }
    };

    struct Group
    {
        Smoother volume, pan;
        float monoCos = 1, monoSin = 1, stereoCos = 1, stereoSin = 1;

        void updatePanGains() noexcept;
    };

    instruments::SampleInstrumentStore& store;
    std::array<audioengine::AutomatableParameter*, numGroups> volumeParams {}, panParams {};
    audioengine::AutomatableParameter* masterParam = nullptr;
    audioengine::AutomatableParameter* velocityParam = nullptr;

    // Message thread.
    bool parametersDeclared = false;
    juce::String kitContentId;
    std::atomic<double> tailSeconds { 0.0 };
    instruments::SampleHandOver<1> handOver;

    // Audio thread.
    instruments::ControllerResponse controllers;
    std::vector<instruments::DrumSamplerVoice> voices;
    Smoother master;
    std::array<Group, numGroups> groups {};
    instruments::Biquad leftFilter, rightFilter;

    void sampleInstrumentContentChanged (const juce::String& id) override;
    void publishKit (instruments::SampleDataPtr data);
    void resetSmoothers() noexcept;
    void startHit (int note, int velocityByte, float sampleRate, float velocitySensitivity, int stealFade, int chokeFade) noexcept;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorDrumSampler)
};
} // namespace quillmoor
