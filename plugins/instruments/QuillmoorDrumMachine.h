#pragma once

#include "plugins/QuillmoorPlugin.h"
#include "plugins/instruments/ControllerResponse.h"
#include "plugins/instruments/DrumHit.h"

#include <array>
#include <vector>

namespace quillmoor
{
/** The built-in synthesised drum machine: kick, snare, six toms, three hi-hats and seven
    cymbals on the General MIDI drum map. Every note-on starts a hit that rings until it is
    inaudible and then fades out; up to 256 ring at once, and a closed or pedal hi-hat chokes
    a ringing open one over 30 ms. Hits are fixed at their start (noise from hashed
    counters, oscillators from fixed phases), so a bounce repeats playback sample for sample.

    Parameters are read once per block; rendering allocates, locks and logs nothing. */
class QuillmoorDrumMachine final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "DRUM_MACHINE";

    enum Param
    {
        kickPitch, kickPitchDecay, kickDecay, kickClick, kickDrive, kickVolume, kickPan,
        snarePitch, snarePitchDecay, snareDecay, snareNoise, snareTone, snareVolume, snarePan,
        hihatCutoff, hihatDecayClosed, hihatDecayOpen, hihatMetallic, hihatVolume, hihatPan,
        tomPitch, tomPitchDecay, tomDecay, tomClick, tomDrive, tomVolume, tomPan,
        cymbalCutoff, cymbalDecay, cymbalMetallic, cymbalBright, cymbalVolume, cymbalPan,
        volume,
        numParams
    };

    struct ParamSpec
    {
        const char* id;
        const char* name;
        float min, max, defaultValue, step;
    };
    static const std::array<ParamSpec, numParams>& paramSpecs();

    /** Hits that ring at once before the oldest gives way; room in the list. */
    static constexpr int maxActiveHits = 256;
    static constexpr int maxListedHits = 288;

    explicit QuillmoorDrumMachine (const audioengine::PluginCreationInfo&);
    ~QuillmoorDrumMachine() override;

    juce::String getName() const override { return "Drum Machine"; }
    juce::String getPluginType() override { return xmlTypeName; }
    bool producesAudioWhenNoAudioInput() override { return true; }
    bool takesAudioInput() override { return false; }
    bool takesMidiInput() override { return true; }
    bool isSynth() override { return true; }
    /** The longest ring-out of any piece at the current settings, in seconds. */
    double getTailLength() const override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, int) override {}
    void applyToBuffer (const audioengine::PluginRenderContext&) override;

    audioengine::AutomatableParameter* getParam (Param p) const noexcept { return params[static_cast<size_t> (p)]; }

    /** For tests: the hits as the audio thread holds them. */
    const std::vector<instruments::DrumHit>& getHits() const noexcept { return hits; }

private:
    /** A single-precision biquad in transposed direct form II. */
    struct OutputFilter
    {
        float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;

        float process (float x) noexcept
        {
            const auto y = b0 * x + z1;
            z1 = b1 * x - a1 * y + z2;
            z2 = b2 * x - a2 * y;
            return y;
        }
    };

    std::array<audioengine::AutomatableParameter*, numParams> params {};
    instruments::ControllerResponse controllers;
    std::vector<instruments::DrumHit> hits;
    float volumeTarget = 0, volumeGain = 0, volumeStep = 0;
    bool volumeStarted = false;
    OutputFilter leftFilter, rightFilter;
    instruments::DrumBlock block;
    int thirtyMsSamples = 1;

    void readBlock (double sampleRate) noexcept;
    void startHit (int note, int velocityByte, double sampleRate) noexcept;
    float outputStage (float x, OutputFilter&) const noexcept;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorDrumMachine)
};
} // namespace quillmoor
