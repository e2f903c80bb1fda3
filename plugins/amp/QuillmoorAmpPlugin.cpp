/*
 * Joins the engine's parameters and audio callbacks to the amp processor. At the start of a block
 * the controls are read into one amp::Params, which goes to the processor before any of that
 * block's audio, so the values hold still for the whole block. The buffer is then processed in
 * place, and it passes through untouched until prepareToPlay has run with a positive rate.
 */
#include "plugins/amp/QuillmoorAmpPlugin.h"

#include "audioengine/dsp/Denormals.h"

#include <array>
#include <cmath>

namespace quillmoor
{
namespace
{
double valueOf (const audioengine::AutomatableParameter* parameter) noexcept
{
    return parameter != nullptr ? static_cast<double> (parameter->getCurrentValue()) : 0.0;
}

/** A choice's index: the nearest whole number, ties to even. */
int indexOf (const audioengine::AutomatableParameter* parameter) noexcept
{
    // In the default rounding mode 1.5 and 2.5 both give 2. A null parameter gives index 0.
    return static_cast<int> (std::nearbyint (valueOf (parameter)));
}
} // namespace

QuillmoorAmpPlugin::QuillmoorAmpPlugin (const audioengine::PluginCreationInfo& info, bool isGuitar)
    : QuillmoorPlugin (info), guitar (isGuitar), processor (isGuitar ? amp::Kind::guitar : amp::Kind::bass)
{
}

QuillmoorAmpPlugin::~QuillmoorAmpPlugin() = default;

amp::Params QuillmoorAmpPlugin::snapshot() const noexcept
{
    amp::Params p;
    p.ampModel = indexOf (controls.ampModel);
    p.inputGain = valueOf (controls.inputGain);
    p.gain = valueOf (controls.gain);
    p.bass = valueOf (controls.bass);
    p.mid = valueOf (controls.mid);
    p.treble = valueOf (controls.treble);
    p.presence = valueOf (controls.presence);
    p.master = valueOf (controls.master);
    p.mix = valueOf (controls.mix);
    p.cabType = indexOf (controls.cabType);
    p.gateEnabled = valueOf (controls.gateEnabled) >= 0.5;
    p.gateThreshold = valueOf (controls.gateThreshold);
    return p;
}

double QuillmoorAmpPlugin::getLatencySeconds()
{
    if (currentSampleRate <= 0.0 || ! processor.isPrepared())
        return 0.0;
    return processor.getLatencySamples() / currentSampleRate;
}

void QuillmoorAmpPlugin::prepareToPlay (double sampleRate, int)
{
    if (sampleRate > 0.0)
        processor.prepare (sampleRate, snapshot());
}

void QuillmoorAmpPlugin::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const audioengine::dsp::ScopedDenormalGuard noDenormals;

    if (numSamples < 1 || buffer.getNumChannels() < 1 || ! processor.isPrepared())
        return;

    // Glides and fades begin with the second block after preparation: the first one takes
    // the values in force then, automation included.
    if (firstBlockPending)
        processor.jumpToParams (snapshot());
    else
        processor.setParams (snapshot());

    // Further channels are left as they came in.
    const int channels = buffer.getNumChannels() < 2 ? 1 : 2;
    for (int offset = 0; offset < numSamples;)
    {
        // Stretches follow the running sample count, not the host's block edges. With 40 samples
        // processed, 40 % 32 = 8, so a 100-sample block splits into 24, 32, 32 and 12.
        const auto intoStretch = static_cast<int> (processor.getProcessedSamples() % amp::Processor::maxSubBlock);
        const int length = std::min (amp::Processor::maxSubBlock - intoStretch, numSamples - offset);
        std::array<float*, 2> pointers { buffer.getWritePointer (0, offset), channels == 2 ? buffer.getWritePointer (1, offset) : nullptr };
        processor.processSub (pointers.data(), channels, length);
        offset += length;
    }
}
} // namespace quillmoor
