#pragma once

#include "plugins/QuillmoorPlugin.h"

#include <array>

namespace quillmoor
{
/** A phaser: a cascade of first-order all-passes per side (2 to 12 stages) whose common
    cutoff sweeps up to two octaves either side of the centre, driven by a sine LFO or by
    the input's level, with feedback from the cascade's output. */
class QuillmoorPhaser final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "PHASER";
    static constexpr std::array<int, 5> stageCounts { 2, 4, 6, 8, 12 };

    explicit QuillmoorPhaser (const audioengine::PluginCreationInfo&);
    ~QuillmoorPhaser() override;

    juce::String getName() const override { return "Phaser"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const mode;
    audioengine::AutomatableParameter* const rate;
    audioengine::AutomatableParameter* const depth;
    audioengine::AutomatableParameter* const sensitivity;
    audioengine::AutomatableParameter* const centerFreq;
    audioengine::AutomatableParameter* const stages;
    audioengine::AutomatableParameter* const feedback;
    audioengine::AutomatableParameter* const mix;

private:
    /** A first-order all-pass in topology-preserving form; the cascade shares its G. */
    struct AllPassStage
    {
        float s = 0.0f;

        float process (float x, float g) noexcept
        {
            const auto v = g * (x - s);
            const auto y = v + s;
            s = y + v;
            return 2.0f * y - x;
        }
    };

    std::array<AllPassStage, 12> leftChain, rightChain;
    float phase = 0.0f;
    float envelope = 0.0f;
    float leftFeedback = 0.0f, rightFeedback = 0.0f;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorPhaser)
};
} // namespace quillmoor
