#pragma once

#include "audioengine/model/Plugin.h"
#include "render/spectrum/SpectrumAccumulator.h"

#include <memory>
#include <vector>

namespace quillmoor
{
/** The program's own plug-in that a measurement puts on each measured track (and on the
    master) of its private session copy. While the copy renders offline it records what the
    track sounds like, without changing it: loudness bins of 100 ms, a stereo listening
    capture at 44100 Hz (listening jobs), and a stream of frames for a spectrum accumulator
    (spectrum jobs). It records nothing while the engine plays in real time.

    The measurement sizes everything before the render starts, so applyToBuffer allocates
    nothing; it runs on the render thread, and the results are read only after the render
    has ended. Never shown to the page. */
class LoudnessTapPlugin final : public audioengine::Plugin
{
public:
    static constexpr const char* xmlTypeName = "qmLoudnessTap";

    /** 100 ms of a recorded signal. */
    struct Bin
    {
        double sumSquares = 0.0;      ///< of the recorded samples, all channels
        std::uint32_t sampleCount = 0; ///< frames times channels
        float peak = 0.0f;
        std::uint32_t clippedSamples = 0;
    };

    explicit LoudnessTapPlugin (const audioengine::PluginCreationInfo&);
    ~LoudnessTapPlugin() override;

    juce::String getSelectableDescription() override { return getName(); }
    juce::String getName() const override { return "Loudness Tap"; }
    juce::String getPluginType() override { return xmlTypeName; }
    void initialise (const audioengine::PluginInitialisationInfo&) override {}
    void deinitialise() override {}
    void applyToBuffer (const audioengine::PluginRenderContext&) override;
    bool takesAudioInput() override { return true; }
    bool takesMidiInput() override { return false; }
    bool canBeAddedToClip() override { return false; }
    bool canBeAddedToRack() override { return false; }
    bool canBeMoved() override { return false; }
    bool needsConstantBufferSize() override { return false; }

    // Set before the render, read after it.
    double startSeconds = 0.0;          ///< session time of the measured range's start
    float gain = 1.0f;                  ///< applied to what is recorded, not to the audio
    std::vector<Bin> bins;              ///< one per 100 ms of the range
    juce::AudioBuffer<float> capture;   ///< 44100 frames a second from startSeconds
    std::unique_ptr<spectrum::SpectrumAccumulator> accumulator;

    static constexpr double binSeconds = 0.1;
    static constexpr double captureRate = 44100.0;
};
} // namespace quillmoor
