#pragma once

#include "plugins/QuillmoorPlugin.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace quillmoor
{
/** A sibilance reducer. A band-pass detector (of the key, when one is switched on and
    present) drives a reduction of up to Range dB, applied either to the sibilance band
    alone (split: a ninth-order Butterworth band split into two all-pass branches, whose
    half difference is the band) or to the whole signal (wideband). Listen outputs the
    detector band. */
class QuillmoorDeEsser final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "DE_ESSER";

    explicit QuillmoorDeEsser (const audioengine::PluginCreationInfo&);
    ~QuillmoorDeEsser() override;

    juce::String getName() const override { return "De-Esser"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const frequency;
    audioengine::AutomatableParameter* const width;
    audioengine::AutomatableParameter* const threshold;
    audioengine::AutomatableParameter* const reduction;
    audioengine::AutomatableParameter* const mode;
    audioengine::AutomatableParameter* const listen;

private:
    /** A second-order all-pass in transposed direct form II, in double. */
    struct AllPassSection
    {
        double a1 = 0.0, a2 = 0.0;
        std::array<double, 2> s1 {}, s2 {};

        double process (double x, int channel) noexcept
        {
            auto& state1 = s1[static_cast<size_t> (channel)];
            auto& state2 = s2[static_cast<size_t> (channel)];
            const auto y = a2 * x + state1;
            state1 = a1 * (x - y) + state2;
            state2 = x - a2 * y;
            return y;
        }
    };

    static constexpr int branchASections = 4, splitSectionCount = 9;

    using Filter = juce::dsp::IIR::Filter<float>;
    using FilterCoefficients = juce::dsp::IIR::Coefficients<float>;
    juce::dsp::ProcessorDuplicator<Filter, FilterCoefficients> detectorFilter;
    juce::AudioBuffer<float> detectorBuffer;
    float detectorEnvelope = 0.0f;
    std::array<AllPassSection, splitSectionCount> splitSections {};
    float lastSplitFrequency = -1.0f, lastSplitWidth = -1.0f;

    void updateSplitBand (float frequency, float width) noexcept;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorDeEsser)
};
} // namespace quillmoor
