#pragma once

#include "plugins/QuillmoorPlugin.h"
#include "plugins/amp/AmpProcessor.h"

namespace quillmoor
{
/** What the guitar and bass amps share: an amp processor of their kind, fed the block's
    parameter values once per block and the audio in stretches that end on multiples of
    32 processed samples. The amps report the processor's oversampling latency, which the
    engine compensates. */
class QuillmoorAmpPlugin : public QuillmoorPlugin
{
public:
    QuillmoorAmpPlugin (const audioengine::PluginCreationInfo&, bool isGuitar);
    ~QuillmoorAmpPlugin() override;

    juce::String getName() const override = 0;
    juce::String getPluginType() override = 0;

    /** The processor's latency at the prepared rate; 0 before preparation. */
    double getLatencySeconds() override;
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    bool isGuitar() const noexcept { return guitar; }
    const amp::Processor& getProcessor() const noexcept { return processor; }

protected:
    /** The twelve controls; each amp declares them in its own order. */
    struct Controls
    {
        audioengine::AutomatableParameter* ampModel = nullptr;
        audioengine::AutomatableParameter* inputGain = nullptr;
        audioengine::AutomatableParameter* gain = nullptr;
        audioengine::AutomatableParameter* bass = nullptr;
        audioengine::AutomatableParameter* mid = nullptr;
        audioengine::AutomatableParameter* treble = nullptr;
        audioengine::AutomatableParameter* presence = nullptr;
        audioengine::AutomatableParameter* master = nullptr;
        audioengine::AutomatableParameter* mix = nullptr;
        audioengine::AutomatableParameter* cabType = nullptr;
        audioengine::AutomatableParameter* gateEnabled = nullptr;
        audioengine::AutomatableParameter* gateThreshold = nullptr;
    };

    Controls controls;

private:
    amp::Params snapshot() const noexcept;

    const bool guitar;
    amp::Processor processor;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorAmpPlugin)
};
} // namespace quillmoor
