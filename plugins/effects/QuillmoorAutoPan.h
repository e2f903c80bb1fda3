#pragma once

#include "plugins/effects/AmplitudeLfo.h"

namespace quillmoor
{
/** An auto pan: each side is turned down by its own LFO; with the sides half a cycle apart
    the sound sweeps from side to side. A one-channel buffer passes unchanged. */
class QuillmoorAutoPan final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "AUTO_PAN";

    explicit QuillmoorAutoPan (const audioengine::PluginCreationInfo&);
    ~QuillmoorAutoPan() override;

    juce::String getName() const override { return "Auto Pan"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const rate;
    audioengine::AutomatableParameter* const depth;
    audioengine::AutomatableParameter* const waveform;
    audioengine::AutomatableParameter* const phase;
    audioengine::AutomatableParameter* const tempoSync;
    audioengine::AutomatableParameter* const noteValue;

private:
    AmplitudeLfo lfo;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorAutoPan)
};
} // namespace quillmoor
