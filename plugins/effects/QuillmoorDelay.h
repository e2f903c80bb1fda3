#pragma once

#include "plugins/QuillmoorPlugin.h"
#include "plugins/RepeatGaps.h"
#include "plugins/effects/DelayTimeCrossfade.h"

#include <juce_dsp/juce_dsp.h>

namespace quillmoor
{
/** An echo: a delay line per side with a low-pass in each feedback path, times in
    milliseconds or note values at the song's tempo, a link that makes the right side
    follow the left, and a mono mode that sums both inputs into one line and plays its
    repeats in the centre. A new time fades in from the old one over 50 ms. */
class QuillmoorDelay final : public QuillmoorPlugin,
                             public RepeatGaps
{
public:
    static constexpr const char* xmlTypeName = "DELAY";

    /** The longest time a line holds, and the longest gap the tail rules count. */
    static constexpr double maximumSeconds = 5.0;
    /** The longest tail reported, however long the repeats ring. */
    static constexpr double maximumTailSeconds = 120.0;

    explicit QuillmoorDelay (const audioengine::PluginCreationInfo&);
    ~QuillmoorDelay() override;

    juce::String getName() const override { return "Delay"; }
    juce::String getPluginType() override { return xmlTypeName; }

    /** Message thread: the repeats until they have fallen by 60 dB, at most two minutes. */
    double getTailLength() const override;
    /** Message thread: the longer side's time; when synced, at the slowest tempo of the
        song, so that a bounce waits long enough wherever the tempo map goes. */
    double getLongestRepeatGapSeconds() const override;

    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void processBlock (juce::AudioBuffer<float>&, int numSamples) override;

    audioengine::AutomatableParameter* const tempoSync;
    audioengine::AutomatableParameter* const delayTimeLeft;
    audioengine::AutomatableParameter* const delayTimeRight;
    audioengine::AutomatableParameter* const noteValueLeft;
    audioengine::AutomatableParameter* const noteValueRight;
    audioengine::AutomatableParameter* const link;
    audioengine::AutomatableParameter* const feedback;
    audioengine::AutomatableParameter* const filterFreq;
    audioengine::AutomatableParameter* const mix;
    audioengine::AutomatableParameter* const channelMode;

private:
    using Line = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear>;
    using FeedbackFilter = juce::dsp::StateVariableTPTFilter<float>;

    Line leftLine { 0 }, rightLine { 0 };
    FeedbackFilter leftFilter, rightFilter;
    DelayTimeCrossfade leftFade, rightFade;
    bool initialised = false;

    /** The note-value indices of both sides (the right one follows the left when linked). */
    std::pair<int, int> noteIndices (bool linked) const noexcept;

    JUCE_DECLARE_NON_COPYABLE (QuillmoorDelay)
};
} // namespace quillmoor
