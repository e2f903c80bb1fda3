/*
 * Sweeps a low-pass, high-pass or band-pass filter with an LFO and mixes the result with the dry
 * signal. processBlock cuts the block into short sub-blocks, and for each one design writes new
 * coefficients before filter runs the audio through them in place. The LFO phase comes from the
 * song position when synced and from lfoPhase when free. Both paths leave lfoPhase and
 * samplesUntilLfoUpdate ready for the next block, so sync can be switched while playing.
 */
#include "plugins/effects/QuillmoorAutoFilter.h"

#include "plugins/effects/CutoffGuard.h"
#include "plugins/effects/LfoShapes.h"

#include <cmath>

namespace quillmoor
{
QuillmoorAutoFilter::QuillmoorAutoFilter (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      frequency (addFloatParam ("frequency", "Frequency", 20.0f, 20000.0f, 1000.0f, 1.0f)),
      resonance (addFloatParam ("resonance", "Resonance", 0.1f, 20.0f, 5.0f, 0.1f)),
      filterType (addFloatParam ("filterType", "Type", 0.0f, 2.0f, 0.0f, 1.0f)),
      lfoRate (addFloatParam ("lfoRate", "LFO Rate", 0.01f, 20.0f, 1.0f, 0.01f)),
      lfoDepth (addFloatParam ("lfoDepth", "LFO Depth", 0.0f, 100.0f, 50.0f, 1.0f)),
      lfoWaveform (addFloatParam ("lfoWaveform", "LFO Wave", 0.0f, 3.0f, 0.0f, 1.0f)),
      mix (addFloatParam ("mix", "Mix", 0.0f, 100.0f, 100.0f, 1.0f)),
      tempoSync (addFloatParam ("tempoSync", "Sync", 0.0f, 1.0f, 0.0f, 1.0f)),
      noteValue (addFloatParam ("noteValue", "Note", 0.0f, 15.0f, 2.0f, 1.0f))
{
    // Passes audio unchanged until the first design, and already has the second order that every
    // design writes.
    sweepFilter.state = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

QuillmoorAutoFilter::~QuillmoorAutoFilter() = default;

void QuillmoorAutoFilter::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    sweepFilter.prepare ({ sampleRate, static_cast<juce::uint32> (std::max (1, maximumBlockSize)), 2 });
    lfoPhase = 0.0;
    // Zero makes the first free-running block design its filter before any audio goes through.
    samplesUntilLfoUpdate = 0;
    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != maximumBlockSize)
        dryBuffer.setSize (2, std::max (1, maximumBlockSize));
}

void QuillmoorAutoFilter::design (const Design& d, float phase)
{
    // Wrapped again because a phase just below 1 can round up to 1 as a float; it then counts as
    // 0.
    const auto v = lfo::valueAt (d.wave, lfo::wrap (phase), 0.0f);
    // Full depth sweeps two octaves either way. At 1000 Hz and a depth of 0.5, the LFO's peaks of
    // 1 and -1 give 2000 Hz and 500 Hz.
    const auto cutoff = designableCutoff (d.centre * std::exp2 (2.0f * d.depth * v), currentSampleRate);
    const auto omega = juce::MathConstants<float>::pi * cutoff;
    const auto sr = static_cast<float> (currentSampleRate);

    if (d.type == 2)
    {
        // The band-pass takes the resonance directly as its Q, and its gain at the cutoff is 1
        // whatever the Q.
        const auto q = d.resonance;
        const auto n = 1.0f / std::tan (omega / sr);
        const auto c = 1.0f / (1.0f + n / q + n * n);
        *sweepFilter.state = std::array<float, 6> { c * n / q, 0.0f, -c * n / q, 1.0f, 2.0f * c * (1.0f - n * n), c * (1.0f - n / q + n * n) };
        return;
    }

    // For the other two types the resonance is the gain at the cutoff in dB: 5 dB gives a q of
    // about 1.78.
    const auto q = std::pow (10.0f, d.resonance / 20.0f);
    if (d.type == 1)
    {
        const auto n = std::tan (omega / sr);
        const auto c = 1.0f / (1.0f + n / q + n * n);
        *sweepFilter.state = std::array<float, 6> { c, -2.0f * c, c, 1.0f, 2.0f * c * (n * n - 1.0f), c * (1.0f - n / q + n * n) };
        return;
    }

    const auto n = 1.0f / std::tan (omega / sr);
    const auto c = 1.0f / (1.0f + n / q + n * n);
    *sweepFilter.state = std::array<float, 6> { c, 2.0f * c, c, 1.0f, 2.0f * c * (1.0f - n * n), c * (1.0f - n / q + n * n) };
}

void QuillmoorAutoFilter::filter (juce::dsp::AudioBlock<float>& block, int start, int length)
{
    // The filter's memory carries over from one part to the next, so the parts must be run in
    // order and without gaps.
    auto part = block.getSubBlock (static_cast<size_t> (start), static_cast<size_t> (length));
    sweepFilter.process (juce::dsp::ProcessContextReplacing<float> (part));
}

void QuillmoorAutoFilter::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    Design d;
    d.centre = frequency->getCurrentValue();
    d.resonance = resonance->getCurrentValue();
    d.type = static_cast<int> (std::lround (filterType->getCurrentValue()));
    d.depth = lfoDepth->getCurrentValue() / 100.0f;
    d.wave = static_cast<int> (std::lround (lfoWaveform->getCurrentValue()));
    const auto wet = mix->getCurrentValue() / 100.0f;
    const auto rate = static_cast<double> (lfoRate->getCurrentValue());

    const int channels = std::min (buffer.getNumChannels(), 2);
    // At full mix the dry copy is skipped. Channels after the second are neither filtered nor
    // mixed.
    const bool blend = wet < 0.999f && channels > 0;
    if (blend)
        for (int c = 0; c < channels; ++c)
            dryBuffer.copyFrom (c, 0, buffer, c, 0, numSamples);

    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, static_cast<size_t> (std::max (channels, 0)));

    if (tempoSync->getCurrentValue() >= 0.5f)
    {
        const auto note = std::clamp (static_cast<int> (std::lround (noteValue->getCurrentValue())), 0, 15);
        const auto phase = syncedLfoPhase (numSamples, notevalues::beatsAt (note));
        const auto phaseAt = [&phase] (std::int64_t offset)
        { return static_cast<double> (phase.startSample + offset) * phase.cyclesPerSample + phase.phaseOffset; };

        // Sub-blocks end where the song's sample index reaches a multiple of 32, so that the
        // same song position always designs the same cutoff.
        for (int start = 0; start < numSamples;)
        {
            const auto absolute = phase.startSample + start;
            // The second modulo keeps the remainder positive for negative song positions. With an
            // interval of 32, position -5 has remainder 27 and 5 samples to go, while 64 has
            // remainder 0 and a full 32, so the length is at least 1 and the loop moves on.
            const auto toGrid = static_cast<int> (updateInterval - ((absolute % updateInterval) + updateInterval) % updateInterval);
            const int length = std::min (numSamples - start, toGrid);
            const auto p = phaseAt (start);
            // The whole cycles are removed in double, since a float would lose the fraction far
            // into the song.
            design (d, lfo::wrap (static_cast<float> (p - std::floor (p))));
            if (channels > 0)
                filter (block, start, length);
            start += length;
        }

        const auto end = phaseAt (numSamples);
        // The free LFO goes on from the phase at the block's end, and the zero countdown makes it
        // design at once.
        lfoPhase = end - std::floor (end);
        samplesUntilLfoUpdate = 0;
    }
    else
    {
        const auto step = updateInterval * rate / currentSampleRate;
        for (int start = 0; start < numSamples;)
        {
            if (samplesUntilLfoUpdate <= 0)
            {
                design (d, lfo::wrap (static_cast<float> (lfoPhase)));
                // The countdown outlives the block: 100 samples at an interval of 32 run as 32,
                // 32, 32 and 4, and the next block filters 28 more before it designs again.
                samplesUntilLfoUpdate = updateInterval;
                lfoPhase += step;
                lfoPhase -= std::floor (lfoPhase);
            }

            const int length = std::min (numSamples - start, samplesUntilLfoUpdate);
            if (channels > 0)
                filter (block, start, length);
            samplesUntilLfoUpdate -= length;
            start += length;
        }
    }

    if (blend)
        for (int c = 0; c < channels; ++c)
        {
            auto* out = buffer.getWritePointer (c);
            const auto* dry = dryBuffer.getReadPointer (c);
            for (int i = 0; i < numSamples; ++i)
                out[i] = dry[i] * (1.0f - wet) + out[i] * wet;
        }
}
} // namespace quillmoor
