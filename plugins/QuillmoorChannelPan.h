#pragma once

#include "plugins/QuillmoorPlugin.h"

namespace quillmoor
{
/** A track's own panner and mute. Each input channel of a stereo track is placed with a
    constant-power law of selectable depth (the level of a centred channel in each output,
    -6 .. -2.5 dB); the mute fades the whole track in or out within one block. A mono buffer
    is only muted. The engine manager puts one right after a track's volume plug-in. */
class QuillmoorChannelPan final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "channelpan";

    explicit QuillmoorChannelPan (const audioengine::PluginCreationInfo&);
    ~QuillmoorChannelPan() override;

    juce::String getName() const override { return "Channel Pan"; }
    juce::String getPluginType() override { return xmlTypeName; }
    bool canBeAddedToRack() override { return false; }

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    /** Gains of one channel panned to `pan` (-1 .. 1) into the left and right outputs. */
    struct Placement
    {
        float toLeft = 0.0f, toRight = 0.0f;
    };
    static Placement panLaw (float pan, float depthDb) noexcept;

    audioengine::AutomatableParameter* const panL;
    audioengine::AutomatableParameter* const panR;
    audioengine::AutomatableParameter* const depth;
    audioengine::AutomatableParameter* const trackMute;

private:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    Smoother leftToLeft { 0.0f }, leftToRight { 0.0f }, rightToLeft { 0.0f }, rightToRight { 0.0f };
    float lastMuteGain = 1.0f;

    void setMatrixTargets (bool snap) noexcept;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorChannelPan)
};
} // namespace quillmoor
