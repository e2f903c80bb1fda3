/*
 * Builds a reverb tail from parallel combs followed by all-passes in series, and mixes it with the
 * dry signal. processBlock keeps a dry copy, delays the input, feeds the sum of both channels to
 * each side's combs, sends their total through that side's four all-passes, and filters the tail
 * before the mix. setCombTargets turns Room Size and Decay into a length and a feedback for each
 * comb, which then glide there. prepareToPlay must come first, as it allocates the delay buffers
 * and sets the base lengths that those targets are computed from.
 */
#include "plugins/effects/QuillmoorReverb.h"

#include "plugins/effects/CutoffGuard.h"

#include <cmath>

namespace quillmoor
{
namespace
{
/** Adding and taking away 0.1 in single precision rounds values of a denormal's range
    to 0, so that a dying tail never slows the loops down. */
inline float flushed (float value) noexcept
{
    value += 0.1f;
    value -= 0.1f;
    return value;
}

// The combs add up and build on themselves, so the input goes in small and the tail is raised
// again by wetGain at the end.
constexpr float inputGain = 0.015f;
constexpr float allPassGain = 0.5f;
constexpr float wetGain = 3.0f;
// Damping at 100 % thus gives a filter coefficient of 0.4, and 50 % gives 0.2.
constexpr float dampingScale = 0.4f;
/** The longest comb, right side, at Room Size 100 %. */
constexpr double longestCombAt44k = (QuillmoorReverb::combTunings.back() + QuillmoorReverb::stereoSpread) * 1.5;
} // namespace

// Reads the sample that lies the current length behind the write position, then writes the new
// one, so a length of 1 is the shortest that works. The buffer is a ring larger than the length in
// use, which lets the length glide without moving any data.
float QuillmoorReverb::Comb::process (float input, float damp) noexcept
{
    const auto size = static_cast<int> (buffer.size());
    const bool gliding = length.isSmoothing();
    const auto len = length.getNextValue();
    const auto whole = static_cast<int> (len);
    // Adding size before the second modulo keeps the index from going negative when the read
    // position lies before the start of the ring.
    const auto at = [this, size] (int back) { return buffer[static_cast<size_t> ((writeIndex - back % size + size) % size)]; };

    auto out = at (whole);
    // Targets are whole numbers, so a fraction occurs only during a glide. A length of 1200.25
    // takes three quarters of the sample 1200 back and one quarter of the one 1201 back.
    if (gliding)
        out += (len - static_cast<float> (whole)) * (at (whole + 1) - out);

    // A one-pole low-pass inside the loop: the highs lose more on each pass, so they fade sooner
    // than the lows. It passes a steady signal at full level, which leaves the decay of the lows
    // to the feedback.
    dampingState = flushed (out * (1.0f - damp) + dampingState * damp);
    buffer[static_cast<size_t> (writeIndex)] = flushed (dampingState * feedback.getNextValue() + input);
    if (++writeIndex >= size)
        writeIndex = 0;
    return out;
}

// The slot is read and then overwritten, so the delay equals the buffer's length. A single pulse
// of 1 comes out as -1 at once, then as 1, 0.5, 0.25 and so on, one buffer length apart.
float QuillmoorReverb::AllPass::process (float input) noexcept
{
    const auto v = buffer[static_cast<size_t> (index)];
    buffer[static_cast<size_t> (index)] = flushed (v * allPassGain + input);
    if (++index >= static_cast<int> (buffer.size()))
        index = 0;
    return v - input;
}

QuillmoorReverb::QuillmoorReverb (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      size (addFloatParam ("size", "Room Size", 0.0f, 100.0f, 50.0f, 1.0f)),
      decay (addFloatParam ("decay", "Decay", 0.1f, 10.0f, 2.0f, 0.1f)),
      damping (addFloatParam ("damping", "Damping", 0.0f, 100.0f, 50.0f, 1.0f)),
      predelay (addFloatParam ("predelay", "Pre-Delay", 0.0f, 200.0f, 20.0f, 1.0f)),
      mix (addFloatParam ("mix", "Mix", 0.0f, 100.0f, 30.0f, 1.0f)),
      tailLowCut (addFloatParam ("tailLowCut", "Low Cut", 20.0f, 1000.0f, 20.0f, 1.0f)),
      tailHighCut (addFloatParam ("tailHighCut", "High Cut", 1000.0f, 20000.0f, 20000.0f, 10.0f))
{
    // Starts each filter as a second-order pass-through with a coefficient object of its own,
    // which processBlock later overwrites in place.
    for (auto* filter : { &lowCut, &highCut })
        filter->state = new juce::dsp::IIR::Coefficients<float> (1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
}

QuillmoorReverb::~QuillmoorReverb() = default;

double QuillmoorReverb::getTailLength() const
{
    // The combs fall 60 dB in the Decay time, so 70/60 of it is a fall of 70 dB. A Decay of 2 s
    // with 20 ms of pre-delay gives about 2.35 s.
    return static_cast<double> (decay->getCurrentValue()) * 70.0 / 60.0 + static_cast<double> (predelay->getCurrentValue()) * 0.001;
}

// Each pass through a comb has to lose 60 dB times its length over the decay time, so that long
// and short combs fade together. At 48 kHz and a Decay of 2 s, a comb of 960 samples loses 0.6 dB
// a pass, a feedback of about 0.933.
void QuillmoorReverb::setCombTargets (float newSize, float newDecay, bool snap)
{
    lastSize = newSize;
    lastDecay = newDecay;
    // Room Size scales the lengths from 0.5 to 1.5 times; 50 % leaves them as tuned.
    const auto scale = newSize < 0.0f ? 0.5 : 0.5 + std::min (newSize, 100.0f) / 100.0;
    const auto rt = std::max (static_cast<double> (newDecay), 0.01) * currentSampleRate;

    for (auto* combs : { &leftCombs, &rightCombs })
        for (auto& comb : *combs)
        {
            // Rounded down to whole samples, so that a comb at rest needs no interpolation, and
            // held to at least 1 because the comb reads before it writes.
            const auto length = std::max (1.0, std::floor (comb.baseLength * currentSampleRate * scale / 44100.0));
            const auto feedback = static_cast<float> (std::pow (10.0, -3.0 * length / rt));

            if (snap)
            {
                comb.length.setCurrentAndTargetValue (static_cast<float> (length));
                comb.feedback.setCurrentAndTargetValue (feedback);
            }
            else
            {
                comb.length.setTargetValue (static_cast<float> (length));
                comb.feedback.setTargetValue (feedback);
            }
        }
}

void QuillmoorReverb::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    // Sized for the largest room, so that moving Room Size never reallocates. The 2 extra samples
    // leave room for the neighbour that a gliding comb reads.
    const auto combSize = static_cast<size_t> (std::ceil (sampleRate * longestCombAt44k / 44100.0)) + 2;
    const auto lengthSteps = static_cast<int> (std::floor (sampleRate * 0.05));
    const auto feedbackSteps = static_cast<int> (std::floor (sampleRate * 0.01));

    for (int side = 0; side < 2; ++side)
    {
        auto& combs = side == 0 ? leftCombs : rightCombs;
        const auto spread = side == 0 ? 0 : stereoSpread;

        for (size_t j = 0; j < combs.size(); ++j)
        {
            auto& comb = combs[j];
            comb.buffer.assign (combSize, 0.0f);
            comb.writeIndex = 0;
            comb.dampingState = 0.0f;
            comb.baseLength = combTunings[j] + spread;
            comb.length.reset (lengthSteps);
            comb.feedback.reset (feedbackSteps);
        }

        for (size_t j = 0; j < allPassTunings.size(); ++j)
        {
            // The left side owns 0 to 3 and the right side 4 to 7, the split that processBlock
            // relies on.
            auto& allPass = allPasses[static_cast<size_t> (side) * 4 + j];
            // Whole-number arithmetic drops the fraction, and the lower bound keeps the buffer
            // from being empty at very low rates.
            const auto length = std::max<std::int64_t> (1, (allPassTunings[j] + spread) * static_cast<std::int64_t> (sampleRate) / 44100);
            allPass.buffer.assign (static_cast<size_t> (length), 0.0f);
            allPass.index = 0;
        }
    }

    // Has to follow the loop above, because the targets are computed from each comb's baseLength.
    setCombTargets (size->getCurrentValue(), decay->getCurrentValue(), true);
    dampingValue.reset (feedbackSteps);
    dampingValue.setCurrentAndTargetValue (damping->getCurrentValue() / 100.0f * dampingScale);

    const juce::dsp::ProcessSpec mono { sampleRate, static_cast<juce::uint32> (std::max (1, maximumBlockSize)), 1 };
    leftPreDelay.prepare (mono);
    rightPreDelay.prepare (mono);
    // Makes the next block jump to its pre-delay instead of fading from an old one.
    preDelaySnapped = false;

    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != maximumBlockSize)
        dryBuffer.setSize (2, std::max (1, maximumBlockSize));

    const juce::dsp::ProcessSpec stereo { sampleRate, mono.maximumBlockSize, 2 };
    lowCut.prepare (stereo);
    highCut.prepare (stereo);
    lowCutWasActive = highCutWasActive = false;
}

void QuillmoorReverb::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const auto wet = mix->getCurrentValue() / 100.0f;
    const auto preSamples = static_cast<float> (predelay->getCurrentValue() / 1000.0 * currentSampleRate);
    const auto newSize = size->getCurrentValue();
    const auto newDecay = decay->getCurrentValue();

    // The powers for all combs are worked out again only when a control has moved; the first block
    // snaps to its values.
    if (firstBlockPending || newSize != lastSize || newDecay != lastDecay)
        setCombTargets (newSize, newDecay, firstBlockPending);

    const auto dampingTarget = damping->getCurrentValue() / 100.0f * dampingScale;
    if (firstBlockPending)
        dampingValue.setCurrentAndTargetValue (dampingTarget);
    else
        dampingValue.setTargetValue (dampingTarget);

    if (! preDelaySnapped)
    {
        preDelayFade.snap (preSamples, currentSampleRate);
        preDelaySnapped = true;
    }
    else
    {
        preDelayFade.request (preSamples);
    }

    const int channels = std::min (buffer.getNumChannels(), 2);
    // Comes after the targets are set, so an empty block still takes up control changes.
    if (numSamples < 1 || channels < 1)
        return;

    // The dry signal has to be saved here, since the pre-delay and the tail overwrite the buffer.
    for (int c = 0; c < channels; ++c)
        dryBuffer.copyFrom (c, 0, buffer, c, 0, numSamples);

    auto* left = buffer.getWritePointer (0);
    auto* right = channels > 1 ? buffer.getWritePointer (1) : nullptr;

    // Writing before reading lets a pre-delay of 0 pass the sample straight through.
    for (int i = 0; i < numSamples; ++i)
    {
        leftPreDelay.pushSample (0, left[i]);
        left[i] = preDelayFade.read (leftPreDelay, 0);
        if (right != nullptr)
        {
            rightPreDelay.pushSample (0, right[i]);
            right[i] = preDelayFade.read (rightPreDelay, 0);
        }
        // Advances once a sample, after both sides have read, so that left and right share the
        // same fade position.
        preDelayFade.advance();
    }

    for (int i = 0; i < numSamples; ++i)
    {
        const auto damp = dampingValue.getNextValue();
        // Both sides get the same mono sum; the stereo width of the tail comes from the longer
        // delays on the right.
        const auto x = (left[i] + (right != nullptr ? right[i] : 0.0f)) * inputGain;
        float sumL = 0.0f, sumR = 0.0f;

        for (size_t j = 0; j < leftCombs.size(); ++j)
        {
            sumL += leftCombs[j].process (x, damp);
            // With a mono buffer the right combs stand still and keep what they hold.
            if (right != nullptr)
                sumR += rightCombs[j].process (x, damp);
        }

        for (size_t j = 0; j < 4; ++j)
            sumL = allPasses[j].process (sumL);
        left[i] = sumL * wetGain;

        if (right != nullptr)
        {
            for (size_t j = 4; j < 8; ++j)
                sumR = allPasses[j].process (sumR);
            right[i] = sumR * wetGain;
        }
    }

    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, static_cast<size_t> (channels)).getSubBlock (0, static_cast<size_t> (numSamples));
    const juce::dsp::ProcessContextReplacing<float> context (block);

    const auto lowCutHz = tailLowCut->getCurrentValue();
    const bool lowCutActive = lowCutHz > 20.0f;
    // At its lowest setting of 20 Hz the filter is skipped altogether.
    if (lowCutActive)
    {
        // While skipped, the filter keeps the state of its last run; clearing it stops that old
        // signal from sounding when the cut comes back.
        if (! lowCutWasActive)
            lowCut.reset();
        *lowCut.state = juce::dsp::IIR::ArrayCoefficients<float>::makeHighPass (currentSampleRate, designableCutoff (lowCutHz, currentSampleRate));
        lowCut.process (context);
    }

    const auto highCutHz = tailHighCut->getCurrentValue();
    // The same scheme at the other end: 20000 Hz, the highest setting, switches the filter off.
    const bool highCutActive = highCutHz < 20000.0f;
    if (highCutActive)
    {
        if (! highCutWasActive)
            highCut.reset();
        *highCut.state = juce::dsp::IIR::ArrayCoefficients<float>::makeLowPass (currentSampleRate, designableCutoff (highCutHz, currentSampleRate));
        highCut.process (context);
    }

    lowCutWasActive = lowCutActive;
    highCutWasActive = highCutActive;

    for (int c = 0; c < channels; ++c)
    {
        // Only the first two channels are mixed; further ones leave as they came in.
        auto* out = buffer.getWritePointer (c);
        const auto* dry = dryBuffer.getReadPointer (c);
        for (int i = 0; i < numSamples; ++i)
            out[i] = dry[i] * (1.0f - wet) + out[i] * wet;
    }
}
} // namespace quillmoor
