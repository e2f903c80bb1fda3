/*
 * Multiplies the first two channels by a gain taken from one shared LFO. A block opens the LFO
 * with the current rate and sync settings, asks it for the phase of each frame, and closes it with
 * the number of frames played. Further channels pass unchanged.
 */
#include "plugins/effects/QuillmoorTremolo.h"

namespace quillmoor
{
QuillmoorTremolo::QuillmoorTremolo (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      rate (addFloatParam ("rate", "Rate", 0.1f, 20.0f, 4.0f, 0.1f)),
      depth (addFloatParam ("depth", "Depth", 0.0f, 100.0f, 50.0f, 1.0f)),
      waveform (addFloatParam ("waveform", "Waveform", 0.0f, 3.0f, 0.0f, 1.0f)),
      stereoPhase (addFloatParam ("stereoPhase", "Stereo Phase", 0.0f, 180.0f, 0.0f, 1.0f)),
      tempoSync (addFloatParam ("tempoSync", "Sync", 0.0f, 1.0f, 0.0f, 1.0f)),
      noteValue (addFloatParam ("noteValue", "Note", 0.0f, 15.0f, 2.0f, 1.0f))
{
}

QuillmoorTremolo::~QuillmoorTremolo() = default;

void QuillmoorTremolo::prepareToPlay (double, int)
{
    lfo.reset();
}

void QuillmoorTremolo::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto dip = depth->getCurrentValue() / 100.0f;
    // Degrees become a fraction of a cycle: 180 gives 0.5.
    const auto offset = stereoPhase->getCurrentValue() / 360.0f;
    const auto shape = static_cast<int> (std::lround (waveform->getCurrentValue()));
    lfo.beginBlock (*this, numSamples, rate->getCurrentValue(), tempoSync->getCurrentValue() >= 0.5f, noteValue->getCurrentValue(),
                    currentSampleRate);

    const auto edge = lfo.getEdgeWidth();
    // An LFO value of 1 leaves the level alone and -1 takes off the whole dip: at Depth 50 %, a
    // value of 0 gives 0.75 and -1 gives 0.5.
    const auto gainAt = [dip, shape, edge] (float p) { return 1.0f - dip * (1.0f - lfo::valueAt (shape, p, edge)) / 2.0f; };
    const int numChannels = buffer.getNumChannels();
    auto* const* channels = buffer.getArrayOfWritePointers();

    for (int j = 0; j < numSamples; ++j)
    {
        const auto p = lfo.phaseAt (j);

        if (numChannels > 0)
            channels[0][j] *= gainAt (p);
        // Phase plus offset can pass the end of the cycle, as 0.75 + 0.5 does, hence the wrap.
        if (numChannels > 1)
            channels[1][j] *= gainAt (lfo::wrap (p + offset));
    }

    lfo.endBlock (numSamples);
}
} // namespace quillmoor
