#pragma once

#include "plugins/QuillmoorPlugin.h"
#include "plugins/instruments/ControllerResponse.h"
#include "plugins/instruments/SynthArpeggiator.h"
#include "plugins/instruments/SynthFilters.h"
#include "plugins/instruments/SynthVoice.h"

#include <array>
#include <random>
#include <vector>

namespace quillmoor
{
/** The built-in polyphonic subtractive synthesizer: two naive oscillators with ring
    modulation, dust and a slow per-note drift, a high-pass and a low-pass filter shared by
    all voices (0 to 24 dB per octave, following the mean of the voices' cutoff wishes), a
    filter and an amp envelope, one LFO with a single modulation route, an arpeggiator and a
    saturating output stage. Up to 24 notes sound at once out of 32 voices; the others let
    stolen notes fade out over 5 ms.

    It takes MIDI (a region's, the keyboard's, or previews queued through the base) and adds
    the same mono signal to every channel of the block. Parameters are read once per block;
    rendering allocates, locks and logs nothing. */
class QuillmoorSynth final : public QuillmoorPlugin, private instruments::ArpeggiatorVoices
{
public:
    static constexpr const char* xmlTypeName = "SYNTH";

    /** The parameters, in the order the synthesizer declares them. */
    enum Param
    {
        osc1Range, osc1Shape, osc1PulseWidth, osc1Fine, osc1EnvToShape,
        osc2Range, osc2Shape, osc2PulseWidth, osc2Fine, osc2EnvToShape,
        osc1Level, osc2Level, drive, ringMod,
        hpfSlope, hpfCutoff, hpfResonance, hpfEnvAmount, hpfKeyTracking,
        lpfSlope, lpfCutoff, lpfResonance, lpfEnvAmount, lpfKeyTracking,
        drift, dust, volume, vcaShape,
        env1Attack, env1Decay, env1Sustain, env1Release, env1Velocity,
        env2Attack, env2Decay, env2Sustain, env2Release, env2Velocity,
        lfoRate, lfoShape, modSource, modDepth,
        modDestOsc1Pitch, modDestOsc2Pitch, modDestOsc1Shape, modDestOsc2Shape,
        modDestHpfCutoff, modDestLpfCutoff, modDestVca,
        arpEnabled, arpRate, arpMode,
        numParams
    };

    /** A parameter's declaration: id, display name, range, default and step. */
    struct ParamSpec
    {
        const char* id;
        const char* name;
        float min, max, defaultValue, step;
    };
    static const std::array<ParamSpec, numParams>& paramSpecs();

    static constexpr int numVoices = 32;
    static constexpr int maxSoundingNotes = 24;

    explicit QuillmoorSynth (const audioengine::PluginCreationInfo&);
    ~QuillmoorSynth() override;

    juce::String getName() const override { return "Synth"; }
    juce::String getPluginType() override { return xmlTypeName; }
    bool producesAudioWhenNoAudioInput() override { return true; }
    bool takesAudioInput() override { return false; }
    bool takesMidiInput() override { return true; }
    bool isSynth() override { return true; }
    /** The longer of the two envelopes' release times, in seconds. */
    double getTailLength() const override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, int) override {}
    void applyToBuffer (const audioengine::PluginRenderContext&) override;

    audioengine::AutomatableParameter* getParam (Param p) const noexcept { return params[static_cast<size_t> (p)]; }

    //==============================================================================
    // For tests: what the audio thread holds

    const std::vector<instruments::SynthVoice>& getVoices() const noexcept { return state.voices; }
    const std::vector<float>& getDustLoop() const noexcept { return state.dustLoop; }
    const instruments::ControllerResponse& getControllers() const noexcept { return state.controllers; }
    /** The shared low-pass filter's cutoff, Hz (-1 before the first). */
    float getLowPassCutoff() const noexcept { return state.lowPass.getLastAppliedCutoff(); }

    /** The two-second loop of faint noise and 16 clicks that dust plays, at a rate. */
    static void buildDustLoop (std::vector<float>& loop, double sampleRate);

private:
    /** What the synthesizer renders with; replaced wholesale on release. */
    struct State
    {
        explicit State (const audioengine::TempoSequence&);

        std::vector<instruments::SynthVoice> voices;
        instruments::SynthFilter highPass, lowPass;
        std::mt19937 oscillatorNoise { 195936478u };
        std::vector<float> dustLoop;
        instruments::SynthArpeggiator arpeggiator;
        instruments::SynthLfo lfo;
        std::mt19937 lfoNoise { 99537392u };
        int filterCountdown = 0;
        float volumeTarget = 0.0f, volumeGain = 0.0f, volumeStep = 0.0f;
        bool volumeRampStarted = false;
        instruments::ControllerResponse controllers;
    };

    /** The parameters' values of one block and what follows from them. */
    struct Block
    {
        std::array<float, numParams> v {};
        instruments::SynthVoiceBlock voice;
        int stealFadeSamples = 1;
        bool arpeggiating = false;
        int arpMode = 0;
    };

    std::array<audioengine::AutomatableParameter*, numParams> params {};
    const audioengine::TempoSequence& tempo;
    State state;
    Block block;

    void readBlock (float sampleRate) noexcept;
    void handleMidi (const juce::MidiMessage&, float sampleRate) noexcept;
    void startVoice (int note, float velocity) noexcept;
    void releaseHeldVoices (int note) noexcept;
    void releasePedalHeldNotes() noexcept;
    void panic() noexcept;
    float outputStep (const instruments::SynthVoiceSums&) noexcept;

    void startArpeggiatorNote (int note, float velocity) noexcept override { startVoice (note, velocity); }
    void releaseArpeggiatorNote (int note) noexcept override { releaseHeldVoices (note); }

    JUCE_DECLARE_NON_COPYABLE (QuillmoorSynth)
};
} // namespace quillmoor
