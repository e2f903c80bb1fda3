#pragma once

#include "plugins/QuillmoorPlugin.h"

#include <juce_dsp/juce_dsp.h>

namespace quillmoor
{
/** An auto filter: a resonant low-, high- or band-pass whose cutoff an LFO sweeps up to
    two octaves either side of Frequency, free at a rate in Hz or locked to the song at a
    note value. The coefficients follow the LFO every 32 samples. */
class QuillmoorAutoFilter final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "AUTO_FILTER";
    /** Samples between two coefficient updates. */
    static constexpr int updateInterval = 32;

    explicit QuillmoorAutoFilter (const audioengine::PluginCreationInfo&);
    ~QuillmoorAutoFilter() override;

    juce::String getName() const override { return "Auto Filter"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const frequency;
    audioengine::AutomatableParameter* const resonance;
    audioengine::AutomatableParameter* const filterType;
    audioengine::AutomatableParameter* const lfoRate;
    audioengine::AutomatableParameter* const lfoDepth;
    audioengine::AutomatableParameter* const lfoWaveform;
    audioengine::AutomatableParameter* const mix;
    audioengine::AutomatableParameter* const tempoSync;
    audioengine::AutomatableParameter* const noteValue;

private:
    using Filter = juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    /** What one block designs from. */
    struct Design
    {
        float centre = 1000.0f, resonance = 5.0f, depth = 0.5f;
        int type = 0, wave = 0;
    };

    Filter sweepFilter;
    juce::AudioBuffer<float> dryBuffer;
    double lfoPhase = 0.0;
    int samplesUntilLfoUpdate = 0;

    void design (const Design&, float phase);
    void filter (juce::dsp::AudioBlock<float>& block, int start, int length);

    JUCE_DECLARE_NON_COPYABLE (QuillmoorAutoFilter)
};
} // namespace quillmoor
