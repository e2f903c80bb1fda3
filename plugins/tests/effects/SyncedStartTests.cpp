// Tempo-synced effects take their phase from the song position, not from where playback
// started: a render from bar 3 sounds, from bar 3 on, exactly as a render from bar 1 does.
#include "plugins/effects/QuillmoorAutoFilter.h"
#include "plugins/effects/QuillmoorAutoPan.h"
#include "plugins/effects/QuillmoorDelay.h"
#include "plugins/effects/QuillmoorTremolo.h"
#include "plugins/tests/effects/EffectTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using SyncedStart = EditFixture;

/** Renders `audio` from sample `first` to its end as a playing transport does: each block
    carries its stretch of the timeline, and the blocks fall on a grid of `blockSize` that
    starts at `gridStart` (the first block is shortened to meet it). The timeline runs
    `timeShift` samples behind the buffer. */
void renderPlaying (QuillmoorPlugin& plugin, juce::AudioBuffer<float>& audio, double rate, int first, int gridStart, int blockSize, int timeShift)
{
    audioengine::dsp::ScopedDenormalGuard noDenormals;
    const int total = audio.getNumSamples();
    int start = first;

    while (start < total)
    {
        const int offset = ((start - gridStart) % blockSize + blockSize) % blockSize;
        const int length = std::min (blockSize - offset, total - start);
        audioengine::PluginRenderContext context;
        context.destBuffer = &audio;
        context.bufferStartSample = start;
        context.bufferNumSamples = length;
        context.editTime = { audioengine::TimePosition::fromSeconds ((start - timeShift) / rate),
                             audioengine::TimePosition::fromSeconds ((start - timeShift + length) / rate) };
        context.isPlaying = true;
        context.isRendering = true;
        plugin.applyToBuffer (context);
        start += length;
    }
}

template <typename Effect>
juce::AudioBuffer<float> renderFrom (EditFixture& fixture, const ParamList& params, const juce::AudioBuffer<float>& input, double rate, int first, int gridStart,
                                     int timeShift = 0)
{
    auto effect = fixture.make<Effect>();
    setParams (*effect, params);
    EditFixture::prepare (*effect, rate, effectBlockSize);
    auto audio = input;
    renderPlaying (*effect, audio, rate, first, gridStart, effectBlockSize, timeShift);
    return audio;
}
} // namespace

TEST_F (SyncedStart, SyncedEffectsRenderedFromBarThreeMatchTheRenderFromBarOne)
{
    struct Tempo
    {
        const char* name;
        double rate;
        std::vector<std::pair<double, double>> beatAndBpm; // the first at beat 0
        double barThreeSeconds;                              // beat 8 in 4/4
    };
    const Tempo tempos[] = {
        { "120 bpm at 48 kHz", 48000.0, { { 0.0, 120.0 } }, 4.0 },
        { "97 bpm at 44.1 kHz", 44100.0, { { 0.0, 97.0 } }, 8.0 * 60.0 / 97.0 },
        { "140 then 90 bpm from beat 4", 48000.0, { { 0.0, 140.0 }, { 4.0, 90.0 } }, 4.0 * 60.0 / 140.0 + 4.0 * 60.0 / 90.0 },
    };

    // A dotted quarter (1.5 beats) puts bar 3 part-way into a cycle: an LFO that starts its
    // cycle where playback starts is heard out of phase.
    const ParamList tremolo { { "tempoSync", 1.0f }, { "noteValue", 7.0f }, { "depth", 100.0f } };
    const ParamList autoPan { { "tempoSync", 1.0f }, { "noteValue", 7.0f }, { "depth", 100.0f } };
    const ParamList autoFilter { { "tempoSync", 1.0f }, { "noteValue", 7.0f }, { "lfoDepth", 100.0f } };
    const ParamList delay { { "tempoSync", 1.0f }, { "noteValueLeft", 7.0f }, { "noteValueRight", 6.0f }, { "feedback", 60.0f }, { "mix", 50.0f } };

    for (const auto& tempo : tempos)
    {
        SCOPED_TRACE (tempo.name);
        edit->tempoSequence.getTempo (0)->setBpm (tempo.beatAndBpm[0].second);
        for (size_t i = 1; i < tempo.beatAndBpm.size(); ++i)
            edit->tempoSequence.insertTempo (audioengine::BeatPosition::fromBeats (tempo.beatAndBpm[i].first), tempo.beatAndBpm[i].second);

        const auto rate = tempo.rate;
        const int barThree = static_cast<int> (std::ceil (tempo.barThreeSeconds * rate));
        const int total = barThree + static_cast<int> (3.0 * rate);

        // Silence until bar 3, so what the effects hold there does not depend on where the
        // render began; then noise, which every phase error is heard on.
        auto input = noise (2, total, 0.5f);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::clear (input.getWritePointer (c), barThree);

        const auto compare = [&] (const char* name, const juce::AudioBuffer<float>& fromBarOne, const juce::AudioBuffer<float>& fromBarThree)
        {
            float worst = 0.0f, loudest = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = barThree; i < total; ++i)
                {
                    worst = std::max (worst, std::abs (fromBarOne.getSample (c, i) - fromBarThree.getSample (c, i)));
                    loudest = std::max (loudest, std::abs (fromBarThree.getSample (c, i)));
                }
            EXPECT_EQ (worst, 0.0f) << name << ": largest difference from bar 3 on";
            EXPECT_GT (loudest, 0.01f) << name << " rendered silence";
        };

        const auto both = [&] (const char* name, auto render)
        {
            compare (name, render (0), render (barThree));
        };
        both ("tremolo", [&] (int first) { return renderFrom<QuillmoorTremolo> (*this, tremolo, input, rate, first, barThree); });
        both ("auto pan", [&] (int first) { return renderFrom<QuillmoorAutoPan> (*this, autoPan, input, rate, first, barThree); });
        both ("auto filter", [&] (int first) { return renderFrom<QuillmoorAutoFilter> (*this, autoFilter, input, rate, first, barThree); });
        both ("delay", [&] (int first) { return renderFrom<QuillmoorDelay> (*this, delay, input, rate, first, barThree); });

        // The choice of note value makes the comparison tell: the same audio played as if
        // the song started at bar 3 sounds different.
        const auto fromBarOne = renderFrom<QuillmoorTremolo> (*this, tremolo, input, rate, 0, barThree);
        const auto restarted = renderFrom<QuillmoorTremolo> (*this, tremolo, input, rate, barThree, barThree, barThree);
        float difference = 0.0f;
        for (int i = barThree; i < total; ++i)
            difference = std::max (difference, std::abs (fromBarOne.getSample (0, i) - restarted.getSample (0, i)));
        EXPECT_GT (difference, 0.01f);

        while (edit->tempoSequence.getNumTempos() > 1)
            edit->tempoSequence.removeTempo (1);
    }
}
} // namespace quillmoor::plugintests
