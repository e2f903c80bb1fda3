#pragma once

#include "plugins/effects/AmplitudeLfo.h"

namespace quillmoor
{
/** A tremolo: each channel's level dips by Depth with its LFO and never rises above the
    input level; the right channel's LFO may run up to half a cycle behind. */
class QuillmoorTremolo final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "TREMOLO";

    explicit QuillmoorTremolo (const audioengine::PluginCreationInfo&);
    ~QuillmoorTremolo() override;

    juce::String getName() const override { return "Tremolo"; }
    juce::String getPluginType() override { return xmlTypeName; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const rate;
    audioengine::AutomatableParameter* const depth;
    audioengine::AutomatableParameter* const waveform;
    audioengine::AutomatableParameter* const stereoPhase;
    audioengine::AutomatableParameter* const tempoSync;
    audioengine::AutomatableParameter* const noteValue;

private:
    AmplitudeLfo lfo;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorTremolo)
};
} // namespace quillmoor
