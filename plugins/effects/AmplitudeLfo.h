#pragma once

#include "plugins/QuillmoorPlugin.h"
#include "plugins/effects/LfoShapes.h"

namespace quillmoor
{
/** The LFO the tremolo and auto pan share: a free phase at a rate in Hz, or one locked to
    the song's beat grid at a note value; the right channel's LFO is offset by a fraction of
    a cycle. Render thread. */
class AmplitudeLfo
{
public:
    void reset() noexcept { freePhase = 0.0; }

    /** Set up for one block: `rateHz` when free, `noteValue` (an index of the note values)
        when synced. */
    void beginBlock (QuillmoorPlugin& plugin, int numSamples, float rateHz, bool synced, float noteValue, double sampleRate) noexcept
    {
        sync = synced;
        if (synced)
        {
            phase = plugin.syncedLfoPhase (numSamples, notevalues::beatsAt (static_cast<int> (std::lround (noteValue))));
            edgeWidth = lfo::edgeWidthFor (sampleRate * phase.cyclesPerSample);
        }
        else
        {
            increment = rateHz / sampleRate;
            edgeWidth = lfo::edgeWidthFor (rateHz);
        }
    }

    /** The left phase of sample j; call once per sample in order. */
    float phaseAt (int j) noexcept
    {
        if (sync)
            return lfo::wrap (static_cast<float> (static_cast<double> (phase.startSample + j) * phase.cyclesPerSample + phase.phaseOffset));

        const auto p = static_cast<float> (freePhase);
        freePhase += increment;
        if (freePhase >= 1.0)
            freePhase -= 1.0;
        return p;
    }

    /** After a synced block the free phase continues from where the synced one stood. */
    void endBlock (int numSamples) noexcept
    {
        if (sync)
            freePhase = lfo::wrap (static_cast<float> (static_cast<double> (phase.startSample + numSamples) * phase.cyclesPerSample
                                                       + phase.phaseOffset));
    }

    float getEdgeWidth() const noexcept { return edgeWidth; }

private:
    double freePhase = 0.0, increment = 0.0;
    bool sync = false;
    QuillmoorPlugin::SyncedPhase phase;
    float edgeWidth = 0.0f;
};
} // namespace quillmoor
