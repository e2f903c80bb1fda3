#pragma once

#include "plugins/QuillmoorPlugin.h"

#include <juce_dsp/juce_dsp.h>

namespace quillmoor
{
/** A flanger: one stereo delay swept exponentially around the Manual time by a sine LFO,
    with negative feedback. Manual, Depth, Feedback and Mix glide over 50 ms. */
class QuillmoorFlanger final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "FLANGER";

    explicit QuillmoorFlanger (const audioengine::PluginCreationInfo&);
    ~QuillmoorFlanger() override;

    juce::String getName() const override { return "Flanger"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const rate;
    audioengine::AutomatableParameter* const depth;
    audioengine::AutomatableParameter* const manual;
    audioengine::AutomatableParameter* const feedback;
    audioengine::AutomatableParameter* const mix;

private:
    using Line = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;
    using Smoothed = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    Line line { 0 };
    double phase = 0.0;
    float leftState = 0.0f, rightState = 0.0f;
    Smoothed manualMs, sweep, regeneration, wet;

    /** Each control and its target now: Manual in ms, the others 0 .. 1. */
    void setTargets (bool snap);

    JUCE_DECLARE_NON_COPYABLE (QuillmoorFlanger)
};
} // namespace quillmoor
