#pragma once

#include "plugins/QuillmoorPlugin.h"
#include "plugins/effects/DelayTimeCrossfade.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace quillmoor
{
/** An algorithmic room: a pre-delay, then per side eight damped feedback combs in
    parallel and four all-passes in series, then a low cut and a high cut on the wet tail,
    mixed with the dry signal. Room Size scales the comb lengths continuously and Decay
    sets each comb's feedback so that it falls by 60 dB in exactly that time. Length
    changes glide over 50 ms, feedback and damping over 10 ms, and pre-delay changes
    crossfade over 50 ms. */
class QuillmoorReverb final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "REVERB";

    /** Comb lengths at 44.1 kHz and Room Size 50 %; the right side adds `stereoSpread`. */
    static constexpr std::array<int, 8> combTunings { 1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617 };
    static constexpr std::array<int, 4> allPassTunings { 556, 441, 341, 225 };
    static constexpr int stereoSpread = 23;

    explicit QuillmoorReverb (const audioengine::PluginCreationInfo&);
    ~QuillmoorReverb() override;

    juce::String getName() const override { return "Reverb"; }
    juce::String getPluginType() override { return xmlTypeName; }

    /** The time to fall by 70 dB after the pre-delay. */
    double getTailLength() const override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    /** Sets every comb's length from `size` (percent) and its feedback from `decay`
        (seconds to fall by 60 dB); they jump with `snap`, else glide. */
    void setCombTargets (float size, float decay, bool snap);

    audioengine::AutomatableParameter* const size;
    audioengine::AutomatableParameter* const decay;
    audioengine::AutomatableParameter* const damping;
    audioengine::AutomatableParameter* const predelay;
    audioengine::AutomatableParameter* const mix;
    audioengine::AutomatableParameter* const tailLowCut;
    audioengine::AutomatableParameter* const tailHighCut;

private:
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    /** A feedback comb with a one-pole low-pass in its loop. */
    struct Comb
    {
        std::vector<float> buffer;
        int writeIndex = 0;
        float dampingState = 0.0f;
        int baseLength = 0;
        Smoothed length, feedback;

        float process (float input, float damp) noexcept;
    };

    struct AllPass
    {
        std::vector<float> buffer;
        int index = 0;

        float process (float input) noexcept;
    };

    using Line = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;
    using TailFilter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    std::array<Comb, 8> leftCombs, rightCombs;
    std::array<AllPass, 8> allPasses; // the left side's four, then the right side's
    Smoothed dampingValue;
    float lastSize = -1.0f, lastDecay = -1.0f;
    Line leftPreDelay { 96000 }, rightPreDelay { 96000 };
    DelayTimeCrossfade preDelayFade;
    bool preDelaySnapped = false;
    juce::AudioBuffer<float> dryBuffer;
    TailFilter lowCut, highCut;
    bool lowCutWasActive = false, highCutWasActive = false;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorReverb)
};
} // namespace quillmoor
