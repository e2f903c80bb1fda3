/*
 * Produces a stereo echo and reports how long it rings. At each block the controls become one
 * target delay in samples per side, handed to that side's crossfade; then, for each sample, a line
 * is read, the fade advanced, and the input plus filtered feedback pushed back. The tail functions
 * read the same controls but count with the slowest tempo of the song, while the audio uses the
 * block's own tempo. prepareToPlay must run first, because it sizes the lines and makes the next
 * block jump to its times instead of fading.
 */
#include "plugins/effects/QuillmoorDelay.h"

#include "audioengine/model/Edit.h"
#include "plugins/effects/CutoffGuard.h"

#include <cmath>

namespace quillmoor
{
namespace
{
bool isOn (const audioengine::AutomatableParameter* p) noexcept
{
    return p->getCurrentValue() >= 0.5f;
}

/** A note-value index as the control stores it: nearest, ties to even, within 0..15. */
int noteIndexOf (const audioengine::AutomatableParameter* p) noexcept
{
    return std::clamp (static_cast<int> (std::nearbyint (p->getCurrentValue())), 0, 15);
}
} // namespace

QuillmoorDelay::QuillmoorDelay (const audioengine::PluginCreationInfo& info)
    : QuillmoorPlugin (info),
      tempoSync (addFloatParam ("tempoSync", "Tempo Sync", 0.0f, 1.0f, 0.0f, 1.0f)),
      delayTimeLeft (addFloatParam ("delayTimeLeft", "Delay L", 1.0f, 2000.0f, 250.0f, 1.0f)),
      delayTimeRight (addFloatParam ("delayTimeRight", "Delay R", 1.0f, 2000.0f, 375.0f, 1.0f)),
      noteValueLeft (addFloatParam ("noteValueLeft", "Note L", 0.0f, 15.0f, 2.0f, 1.0f)),
      noteValueRight (addFloatParam ("noteValueRight", "Note R", 0.0f, 15.0f, 2.0f, 1.0f)),
      link (addFloatParam ("sync", "Link L/R", 0.0f, 1.0f, 0.0f, 1.0f)),
      feedback (addFloatParam ("feedback", "Feedback", 0.0f, 95.0f, 30.0f, 1.0f)),
      filterFreq (addFloatParam ("filterFreq", "Filter", 200.0f, 20000.0f, 8000.0f, 1.0f)),
      mix (addFloatParam ("mix", "Mix", 0.0f, 100.0f, 30.0f, 1.0f)),
      channelMode (addFloatParam ("channelMode", "Channel Mode", 0.0f, 1.0f, 0.0f, 1.0f))
{
}

QuillmoorDelay::~QuillmoorDelay() = default;

std::pair<int, int> QuillmoorDelay::noteIndices (bool linked) const noexcept
{
    const auto left = noteIndexOf (noteValueLeft);
    return { left, linked ? left : noteIndexOf (noteValueRight) };
}

double QuillmoorDelay::getLongestRepeatGapSeconds() const
{
    const bool linked = isOn (link);

    if (isOn (tempoSync))
    {
        // Zero stands for "no usable tempo found yet". Tempos of zero or below are skipped, so
        // they never become the divisor further down, and a song without a usable one counts as
        // 120.
        double slowest = 0.0;
        const auto& tempos = edit.tempoSequence;
        for (int i = 0; i < tempos.getNumTempos(); ++i)
            if (const auto bpm = tempos.getTempo (i)->getBpm(); bpm > 0.0 && (slowest == 0.0 || bpm < slowest))
                slowest = bpm;
        if (slowest == 0.0)
            slowest = 120.0;

        const auto [left, right] = noteIndices (linked);
        // The side with more beats is the longer one at whatever tempo. Eight beats at 60 bpm
        // would last 8 s and are cut to 5 s here.
        const auto beats = std::max (notevalues::beatsAt (left), notevalues::beatsAt (right));
        return std::min (beats * 60.0 / slowest, maximumSeconds);
    }

    const auto leftMs = static_cast<double> (delayTimeLeft->getCurrentValue());
    const auto rightMs = linked ? leftMs : static_cast<double> (delayTimeRight->getCurrentValue());
    return std::min (std::max (leftMs, rightMs), maximumSeconds * 1000.0) / 1000.0;
}

double QuillmoorDelay::getTailLength() const
{
    const auto f = std::clamp (static_cast<double> (feedback->getCurrentValue()) / 100.0, 0.0, 0.95);
    // Solves f^n = 0.001, which is -60 dB, for n and rounds up: feedback 30 % gives 5.74, so 6
    // repeats, and 95 % gives 135. Without feedback the logarithm has no finite value, and the
    // single echo still counts as one gap.
    const auto repeats = f > 0.0 ? std::ceil (std::log (0.001) / std::log (f)) : 1.0;
    return std::min (getLongestRepeatGapSeconds() * repeats, maximumTailSeconds);
}

void QuillmoorDelay::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const auto maximumDelay = static_cast<int> (std::ceil (sampleRate * maximumSeconds));
    // Each side has its own line and filter, prepared for one channel, which is why processBlock
    // addresses channel 0 of both sides.
    const juce::dsp::ProcessSpec spec { sampleRate, static_cast<juce::uint32> (std::max (1, maximumBlockSize)), 1 };

    for (auto* line : { &leftLine, &rightLine })
    {
        line->setMaximumDelayInSamples (maximumDelay);
        line->prepare (spec);
    }

    for (auto* filter : { &leftFilter, &rightFilter })
    {
        filter->prepare (spec);
        filter->setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    }

    // Makes the next block snap to its delay times, since the fades may still hold sample counts
    // from another sample rate.
    initialised = false;
}

void QuillmoorDelay::processBlock (juce::AudioBuffer<float>& buffer, int numSamples)
{
    const bool linked = isOn (link);
    const auto fb = feedback->getCurrentValue() / 100.0f;
    const auto wet = mix->getCurrentValue() / 100.0f;
    auto leftMs = static_cast<double> (delayTimeLeft->getCurrentValue());
    auto rightMs = linked ? leftMs : static_cast<double> (delayTimeRight->getCurrentValue());

    if (isOn (tempoSync))
    {
        // Note values replace the millisecond times read above. At 120 bpm a beat lasts 500 ms.
        const auto msPerBeat = 60000.0 / blockTempoBpm();
        const auto [left, right] = noteIndices (linked);
        leftMs = notevalues::beatsAt (left) * msPerBeat;
        rightMs = notevalues::beatsAt (right) * msPerBeat;
    }

    // The cap is the length the lines were given in prepareToPlay, so a long note at a slow tempo
    // cannot ask for more than they hold. At 48 kHz, 250 ms becomes 12000 samples.
    const auto maximumMs = maximumSeconds * 1000.0;
    const auto leftTarget = static_cast<float> (std::min (leftMs, maximumMs) / 1000.0 * currentSampleRate);
    const auto rightTarget = static_cast<float> (std::min (rightMs, maximumMs) / 1000.0 * currentSampleRate);

    const auto cutoff = designableCutoff (filterFreq->getCurrentValue(), currentSampleRate);
    leftFilter.setCutoffFrequency (cutoff);
    rightFilter.setCutoffFrequency (cutoff);

    if (! initialised)
    {
        leftFade.snap (leftTarget, currentSampleRate);
        rightFade.snap (rightTarget, currentSampleRate);
        initialised = true;
    }
    else
    {
        leftFade.request (leftTarget);
        rightFade.request (rightTarget);
    }

    const bool mono = channelMode->getCurrentValue() >= 0.5f;
    // Leaves only after the fades have their targets, so an empty block still takes up new delay
    // times. Channel 0 must exist before its pointer is fetched.
    if (numSamples < 1 || buffer.getNumChannels() < 1)
        return;

    auto* left = buffer.getWritePointer (0);
    auto* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;
    const auto dry = 1.0f - wet;

    for (int i = 0; i < numSamples; ++i)
    {
        // Both inputs are copied before anything is written, because the outputs go into the same
        // buffer. With one channel the right input equals the left.
        const auto inL = left[i];
        const auto inR = right != nullptr ? right[i] : inL;

        if (mono)
        {
            // Only the left line sounds; the right side's fade keeps time unheard.
            const auto y = leftFade.read (leftLine, 0);
            leftFade.advance();
            rightFade.advance();
            // The half keeps the level: two equal inputs of 1 push 1, not 2. The filter acts on
            // the fed-back part alone, so the first repeat is unfiltered and each later one is
            // duller.
            leftLine.pushSample (0, (inL + inR) * 0.5f + leftFilter.processSample (0, fb * y));
            left[i] = inL * dry + y * wet;
            if (right != nullptr)
                right[i] = inR * dry + y * wet;
            continue;
        }

        const auto yL = leftFade.read (leftLine, 0);
        const auto yR = rightFade.read (rightLine, 0);
        leftFade.advance();
        rightFade.advance();
        // The delayed sample is read before this push because it is part of what is pushed. Each
        // side feeds only itself, so repeats do not cross over.
        leftLine.pushSample (0, inL + leftFilter.processSample (0, fb * yL));
        rightLine.pushSample (0, inR + rightFilter.processSample (0, fb * yR));
        left[i] = inL * dry + yL * wet;
        if (right != nullptr)
            right[i] = inR * dry + yR * wet;
    }
}
} // namespace quillmoor
