/*
 * Copies the key or the input into a detector buffer, band-passes it and follows its loudest
 * channel with one envelope, which sets a single gain for all channels. Every sample also passes
 * through two all-pass branches, from which the split mode takes the band it turns down; the
 * wideband mode scales the input directly. The split filters are designed when Frequency or Width
 * changes, the detector filter on each block. prepareToPlay clears the filter states and sizes the
 * detector buffer, so it must run before the first block.
 */
#include "plugins/effects/QuillmoorDeEsser.h"

#include "plugins/effects/GainReductionReport.h"

#include <complex>

namespace quillmoor
{
// The names cross here: the string "range" belongs to the Width control, while the control
// labelled Range uses "reduction".
QuillmoorDeEsser::QuillmoorDeEsser (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      frequency (addFloatParam ("frequency", "Frequency", 2000.0f, 12000.0f, 6000.0f, 100.0f)),
      width (addFloatParam ("range", "Width", 500.0f, 6000.0f, 2000.0f, 100.0f)),
      threshold (addFloatParam ("threshold", "Threshold", -40.0f, 0.0f, -20.0f, 0.5f)),
      reduction (addFloatParam ("reduction", "Range", 0.0f, 24.0f, 6.0f, 0.5f)),
      mode (addFloatParam ("mode", "Mode", 0.0f, 1.0f, 0.0f, 1.0f)),
      listen (addFloatParam ("listen", "Listen", 0.0f, 1.0f, 0.0f, 1.0f))
{
    addExternalKeyParam();
    // Second order from the start: the filters never see their order change.
    detectorFilter.state = new FilterCoefficients (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

QuillmoorDeEsser::~QuillmoorDeEsser() = default;

void QuillmoorDeEsser::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    detectorFilter.prepare ({ sampleRate, static_cast<juce::uint32> (maximumBlockSize), 2 });
    detectorFilter.reset();
    detectorEnvelope = 0.0f;
    detectorBuffer.setSize (2, maximumBlockSize);
    // This clears the coefficients along with the states. The -1 below matches no Frequency or
    // Width, so the next block designs the sections again, at the new sample rate.
    splitSections = {};
    lastSplitFrequency = lastSplitWidth = -1.0f;
}

// Rewrites only a1 and a2 of each section and leaves its state alone, so the filters run on while
// a control moves.
void QuillmoorDeEsser::updateSplitBand (float f, float w) noexcept
{
    const auto sr = currentSampleRate;
    // 6000 Hz with a width of 2000 gives edges at 5000 and 7000 Hz. The upper edge stays under
    // Nyquist and the lower one at or below 99 % of it, so u - l is positive; 2000 Hz with a width
    // of 6000 would put the lower edge at -1000 Hz, and it becomes 20.
    const auto upper = std::min (0.49 * sr, static_cast<double> (f) + 0.5 * w);
    const auto lower = std::min (0.99 * upper, std::max (static_cast<double> (f) - 0.5 * w, 20.0));
    const auto u = std::tan (juce::MathConstants<double>::pi * upper / sr);
    const auto l = std::tan (juce::MathConstants<double>::pi * lower / sr);
    const auto w0 = u * l;
    const auto bandwidth = 1.47 * (u - l);

    // Bilinear transform of the analogue all-pass with denominator s^2 + beta s + gamma, scaled so
    // that the leading digital coefficient is 1.
    const auto design = [] (AllPassSection& section, double beta, double gamma)
    {
        const auto norm = 1.0 + beta + gamma;
        section.a1 = 2.0 * (gamma - 1.0) / norm;
        section.a2 = (1.0 - beta + gamma) / norm;
    };

    size_t next = 0;
    // Pole angles of a ninth-order Butterworth low-pass, dealt out alternately: 120 and 160 fill
    // the four sections of branch A, 100 and 140 the first four of branch B. The order matters,
    // since processBlock tells the branches apart by index alone.
    for (const auto degrees : { 120.0, 160.0, 100.0, 140.0 })
    {
        const auto p = bandwidth * std::polar (1.0, juce::degreesToRadians (degrees));
        const auto r = std::sqrt (p * p - 4.0 * w0);

        // The low-pass to band-pass step turns each pole p into the two roots of s^2 - p s + w0.
        // Each root joins its conjugate in one real section, with beta = -2 Re (s) and gamma =
        // |s|^2.
        for (const auto s : { (p + r) / 2.0, (p - r) / 2.0 })
            design (splitSections[next++], -2.0 * s.real(), std::norm (s));
    }

    // The remaining real pole, at 180 degrees, gives the ninth section directly and completes
    // branch B.
    design (splitSections[next], bandwidth, w0);
}

void QuillmoorDeEsser::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto sr = static_cast<float> (currentSampleRate);
    const auto f = frequency->getCurrentValue();
    const auto w = std::max (width->getCurrentValue(), 100.0f);
    const auto thresholdGain = dynamics::dbToGain (threshold->getCurrentValue());
    const auto rangeDb = reduction->getCurrentValue();
    const bool split = std::lround (mode->getCurrentValue()) == 0;
    const bool listening = listen->getCurrentValue() >= 0.5f;
    const int numChannels = buffer.getNumChannels();

    // The detector band-pass, its centre kept below the Nyquist frequency.
    const auto q = std::clamp (f / w, 0.2f, 20.0f);
    // q is the centre over the width, so 6000 over 2000 gives 3, while 12000 over 500 gives 24 and
    // is held at 20. The coefficients are then written into the existing state object, which the
    // filters of both channels share.
    const auto n = 1.0f / std::tan (juce::MathConstants<float>::pi * std::min (f, 0.49f * sr) / sr);
    const auto c1 = 1.0f / (1.0f + n / q + n * n);
    *detectorFilter.state = std::array<float, 6> { c1 * n / q, 0.0f, -c1 * n / q, 1.0f, 2.0f * c1 * (1.0f - n * n), c1 * (1.0f - n / q + n * n) };

    if (f != lastSplitFrequency || w != lastSplitWidth)
    {
        lastSplitFrequency = f;
        lastSplitWidth = w;
        updateSplitBand (f, w);
    }

    const auto key = dynamics::selectKey (*this);
    const int detectorChannels = numChannels;

    for (int c = 0; c < detectorChannels; ++c)
    {
        // A one-channel key feeds both detector channels, as the min turns channel 1 into 0.
        if (key)
            detectorBuffer.copyFrom (c, 0, getKeyChannel (std::min (c, getNumKeyChannels() - 1)), numSamples);
        else
            detectorBuffer.copyFrom (c, 0, buffer, c, 0, numSamples);
    }

    if (detectorChannels > 0)
    {
        juce::dsp::AudioBlock<float> block (detectorBuffer.getArrayOfWritePointers(), static_cast<size_t> (detectorChannels),
                                            static_cast<size_t> (numSamples));
        detectorFilter.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    const auto kinds = telemetryKinds.load (std::memory_order_relaxed);
    const auto detectorPeak = [&]
    {
        float peak = 0.0f;
        for (int c = 0; c < detectorChannels; ++c)
            peak = std::max (peak, detectorBuffer.getMagnitude (c, 0, numSamples));
        return std::isfinite (peak) ? peak : 0.0f;
    };

    // Listen replaces the output with the band-passed detector signal, which is the key's when one
    // is in use. The return leaves the envelope and split filters where they were, and the
    // reported reduction is 0.
    if (listening)
    {
        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom (c, 0, detectorBuffer, c, 0, numSamples);

        if ((kinds & levelsKind) != 0)
            raiseTelemetryMaximum (telemetrySidechainPeak, detectorPeak());
        if ((kinds & gainReductionKind) != 0)
            raiseTelemetryMaximum (telemetryGainReductionDb, 0.0f);
        return;
    }

    // Time constants of 1 ms up and 50 ms down: the envelope covers about 63 % of a step in that
    // time.
    const auto attackCoefficient = std::exp (-1.0f / (0.001f * sr));
    const auto releaseCoefficient = std::exp (-1.0f / (0.05f * sr));
    auto* const* channels = buffer.getArrayOfWritePointers();
    auto largestReduction = 0.0f;

    for (int j = 0; j < numSamples; ++j)
    {
        float level = 0.0f;
        for (int c = 0; c < detectorChannels; ++c)
            level = std::max (level, std::abs (detectorBuffer.getSample (c, j)));

        detectorEnvelope += (level - detectorEnvelope) * (1.0f - (detectorEnvelope < level ? attackCoefficient : releaseCoefficient));

        auto gain = 1.0f;
        if (detectorEnvelope > thresholdGain)
        {
            // Each dB over the threshold is taken off, up to Range. At -20 dB the threshold gain
            // is 0.1: an envelope of 0.15 is 3.5 dB over and gives a gain of 0.67, while 0.4 is 12
            // dB over and stops at a Range of 6 dB, a gain of 0.5.
            const auto over = std::max (20.0f * std::log10 (detectorEnvelope / thresholdGain), -100.0f);
            const auto reductionDb = std::min (rangeDb, over);
            gain = reductionDb >= 100.0f ? 0.0f : std::pow (10.0f, -reductionDb / 20.0f);
            largestReduction = std::max (largestReduction, reductionDb);
        }

        for (int c = 0; c < numChannels; ++c)
        {
            const auto x = static_cast<double> (channels[c][j]);
            // The branches run in wideband mode too, so their states are current when Mode
            // switches to split.
            auto a = x, b = x;
            for (int s = 0; s < branchASections; ++s)
                a = splitSections[static_cast<size_t> (s)].process (a, c);
            for (int s = branchASections; s < splitSectionCount; ++s)
                b = splitSections[static_cast<size_t> (s)].process (b, c);

            // Half the sum of a and b is everything outside the band, half the difference is the
            // band. This equals 0.5 (a + b) + gain * 0.5 (a - b): gain 1 yields a, the input with
            // only its phase altered, and gain 0 would remove the band.
            if (split)
                channels[c][j] = static_cast<float> (a - (1.0 - gain) * 0.5 * (a - b));
            else if (gain < 1.0f)
                channels[c][j] = static_cast<float> (x * gain);
        }
    }

    // The block reports its deepest reduction in dB, which stays 0 if the envelope never passed
    // the threshold.
    if ((kinds & gainReductionKind) != 0)
        dynamics::reportReduction (*this, largestReduction);
    if ((kinds & levelsKind) != 0)
        raiseTelemetryMaximum (telemetrySidechainPeak, detectorPeak());
}
} // namespace quillmoor
