/*
 * Multiplies the two sides of a block by gains read from one shared LFO, the right side at a phase
 * offset from the left. Every block is bracketed by beginBlock and endBlock on that LFO, with the
 * per-sample phases read in between.
 */
#include "plugins/effects/QuillmoorAutoPan.h"

namespace quillmoor
{
QuillmoorAutoPan::QuillmoorAutoPan (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      rate (addFloatParam ("rate", "Rate", 0.1f, 10.0f, 2.0f, 0.1f)),
      depth (addFloatParam ("depth", "Depth", 0.0f, 100.0f, 50.0f, 1.0f)),
      waveform (addFloatParam ("waveform", "Waveform", 0.0f, 3.0f, 0.0f, 1.0f)),
      phase (addFloatParam ("phase", "Phase", 0.0f, 360.0f, 180.0f, 1.0f)),
      tempoSync (addFloatParam ("tempoSync", "Sync", 0.0f, 1.0f, 0.0f, 1.0f)),
      noteValue (addFloatParam ("noteValue", "Note", 0.0f, 15.0f, 2.0f, 1.0f))
{
}

QuillmoorAutoPan::~QuillmoorAutoPan() = default;

void QuillmoorAutoPan::prepareToPlay (double, int)
{
    lfo.reset();
}

void QuillmoorAutoPan::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (buffer.getNumChannels() < 2)
        return;

    const auto dip = depth->getCurrentValue() / 100.0f;
    const auto offset = phase->getCurrentValue() / 360.0f;
    const auto shape = static_cast<int> (std::lround (waveform->getCurrentValue()));
    lfo.beginBlock (*this, numSamples, rate->getCurrentValue(), tempoSync->getCurrentValue() >= 0.5f, noteValue->getCurrentValue(),
                    currentSampleRate);

    const auto edge = lfo.getEdgeWidth();
    // An LFO value of 1 cuts deepest and -1 not at all: at Depth 50, dip is 0.5 and the gain moves
    // between 0.5 and 1. The max keeps the gain from rising above 1 if a shape goes below -1.
    const auto gainAt = [dip, shape, edge] (float p) { return 1.0f - dip * std::max (0.0f, (lfo::valueAt (shape, p, edge) + 1.0f) / 2.0f); };
    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getWritePointer (1);

    for (int j = 0; j < numSamples; ++j)
    {
        const auto p = lfo.phaseAt (j);
        left[j] *= gainAt (p);
        // The sum can run past one cycle, hence the wrap: with Phase at 180, p = 0.75 gives 1.25,
        // a quarter into the next cycle.
        right[j] *= gainAt (lfo::wrap (p + offset));
    }

    lfo.endBlock (numSamples);
}
} // namespace quillmoor
