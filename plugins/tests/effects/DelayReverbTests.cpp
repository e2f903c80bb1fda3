#include "audioengine/model/Edit.h"
#include "plugins/effects/QuillmoorDelay.h"
#include "plugins/effects/QuillmoorReverb.h"
#include "plugins/tests/effects/EffectTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using DelayAndReverb = EditFixture;

juce::AudioBuffer<float> impulse (int channels, int samples)
{
    juce::AudioBuffer<float> b (channels, samples);
    b.clear();
    for (int c = 0; c < channels; ++c)
        b.setSample (c, 0, 1.0f);
    return b;
}

/** Noise for `burst` samples, then silence, so that the repeats and tails show alone. */
juce::AudioBuffer<float> noiseBurst (int channels, int samples, int burst)
{
    auto b = noise (channels, samples, 0.5f);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::clear (b.getWritePointer (c) + burst, samples - burst);
    return b;
}
} // namespace

TEST_F (DelayAndReverb, EchoesLandOnTheirSampleAtFreeAndSyncedTimes)
{
    struct Case
    {
        const char* name;
        ParamList params;
        int expectedAt;
    };

    // 48 kHz, 120 bpm (the transport is stopped, the song's tempo holds).
    const Case cases[] = {
        { "250 ms linked", { { "delayTimeLeft", 250.0f }, { "delayTimeRight", 900.0f }, { "sync", 1.0f } }, 12000 },
        { "synced 1/4", { { "tempoSync", 1.0f }, { "sync", 1.0f }, { "noteValueLeft", 2.0f } }, 24000 },
        { "synced 1/8D", { { "tempoSync", 1.0f }, { "sync", 1.0f }, { "noteValueLeft", 6.0f } }, 18000 },
        { "synced 4/1 plays at five seconds", { { "tempoSync", 1.0f }, { "sync", 1.0f }, { "noteValueLeft", 15.0f } }, 240000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto params = c.params;
        params.insert (params.end(), { { "mix", 100.0f }, { "feedback", 0.0f } });
        const auto out = renderEffect<QuillmoorDelay> (*this, params, impulse (2, c.expectedAt + 2000), 48000.0);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_EQ (out.getSample (ch, i), i == c.expectedAt ? 1.0f : 0.0f) << "channel " << ch << " sample " << i;
    }
}

TEST_F (DelayAndReverb, TheDelayFollowsItsModelThroughFeedbackModesAndTimeChanges)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        ParamList params;
        ParamChanges changes;
    };

    const auto block = [] (int b) { return b * effectBlockSize; };
    const Case cases[] = {
        { "stereo feedback", 2, 48000.0, { { "delayTimeLeft", 20.0f }, { "delayTimeRight", 33.0f }, { "feedback", 70.0f }, { "filterFreq", 2500.0f }, { "mix", 50.0f } }, {} },
        { "mono sums into the centre", 2, 48000.0, { { "channelMode", 1.0f }, { "delayTimeLeft", 15.0f }, { "feedback", 50.0f }, { "mix", 100.0f } }, {} },
        { "synced and linked", 2, 44100.0, { { "tempoSync", 1.0f }, { "sync", 1.0f }, { "noteValueLeft", 13.0f }, { "noteValueRight", 4.0f }, { "feedback", 40.0f } }, {} },
        // A second change waits for the running fade, and a third replaces it while it waits.
        { "time changes crossfade", 2, 48000.0, { { "delayTimeLeft", 20.0f }, { "feedback", 60.0f }, { "mix", 100.0f } },
          { { block (10), { { "delayTimeLeft", 35.0f } } }, { block (12), { { "delayTimeLeft", 50.0f } } }, { block (13), { { "delayTimeLeft", 9.0f } } },
            { block (30), { { "channelMode", 1.0f } } }, { block (40), { { "channelMode", 0.0f }, { "delayTimeRight", 3.0f } } } } },
        // At 22.05 kHz a 20 kHz cutoff lies past the Nyquist frequency: the filter is held below it.
        { "one channel at 22.05 kHz", 1, 22050.0, { { "filterFreq", 20000.0f }, { "feedback", 95.0f }, { "delayTimeLeft", 7.0f } }, {} },
    };

    ReferenceRun reference ("delay_reverb.py", "delay");
    for (const auto& c : cases)
    {
        const auto samples = static_cast<int> (c.rate * 0.6);
        const auto input = noiseBurst (c.channels, samples, static_cast<int> (c.rate * 0.1));
        const auto output = renderWithChanges<QuillmoorDelay> (*this, c.params, c.changes, input, c.rate);
        juce::NamedValueSet fields;
        fields.set ("kind", "delay");
        fields.set ("rate", c.rate);
        fields.set ("block", effectBlockSize);
        fields.set ("params", ReferenceRun::paramsOf (c.params));
        fields.set ("changes", ReferenceRun::changesOf (c.changes));
        reference.add (c.name, input, output, fields);
    }

    // The lines and the feedback filter run in single precision against a double model:
    // their rounding, fed back through up to 95 % feedback, stays near 1e-6 of a 0.5
    // full-scale input (1.4e-6 at most, through the crossfades); 1e-5 leaves room for it
    // and none for a misplaced tap, a wrong fade weight or a lost repeat.
    const auto differences = reference.run();
    for (const auto& c : cases)
    {
        ASSERT_EQ (differences.count (c.name), 1u) << c.name;
        EXPECT_LT (differences.at (c.name), 1.0e-5) << c.name;
    }
}

TEST_F (DelayAndReverb, TheDelaysTailAndRepeatGapFollowFeedbackTimesAndTheSlowestTempo)
{
    struct Case
    {
        const char* name;
        ParamList params;
        double gap, tail;
    };

    const Case cases[] = {
        { "ten repeats of two seconds", { { "feedback", 50.0f }, { "delayTimeLeft", 2000.0f }, { "delayTimeRight", 2000.0f } }, 2.0, 20.0 },
        { "long feedback is capped", { { "feedback", 95.0f }, { "delayTimeLeft", 1000.0f }, { "sync", 1.0f } }, 1.0, 120.0 },
        { "no feedback: one repeat", { { "feedback", 0.0f }, { "delayTimeLeft", 250.0f } }, 0.375, 0.375 },
        { "synced 4/1 counts five seconds", { { "tempoSync", 1.0f }, { "noteValueLeft", 15.0f } }, 5.0, 30.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto delay = make<QuillmoorDelay>();
        setParams (*delay, c.params);
        EXPECT_NEAR (delay->getLongestRepeatGapSeconds(), c.gap, 1.0e-9);
        EXPECT_NEAR (delay->getTailLength(), c.tail, 1.0e-9);
    }

    // A song at 140 bpm that slows to 70: a synced quarter note waits for the slow part,
    // whatever the tempo of the block being played.
    edit->tempoSequence.getTempo (0)->setBpm (140.0);
    edit->tempoSequence.insertTempo (audioengine::BeatPosition::fromBeats (8.0), 70.0);
    auto delay = make<QuillmoorDelay>();
    setParams (*delay, { { "tempoSync", 1.0f }, { "noteValueLeft", 2.0f }, { "noteValueRight", 1.0f } });
    EXPECT_NEAR (delay->getLongestRepeatGapSeconds(), 60.0 / 70.0, 1.0e-9);
}

TEST_F (DelayAndReverb, TheReverbFollowsItsModelAcrossSizesDampingCutsAndRates)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        ParamList params;
    };

    const Case cases[] = {
        { "defaults, wet only", 2, 48000.0, { { "mix", 100.0f } } },
        { "small and dark", 2, 44100.0, { { "size", 0.0f }, { "decay", 1.0f }, { "damping", 80.0f }, { "mix", 60.0f } } },
        { "large, no damping", 2, 48000.0, { { "size", 100.0f }, { "damping", 0.0f }, { "predelay", 7.0f }, { "mix", 100.0f } } },
        { "both tail cuts", 2, 44100.0, { { "tailLowCut", 300.0f }, { "tailHighCut", 4000.0f }, { "mix", 100.0f } } },
        { "one channel", 1, 48000.0, { { "predelay", 0.0f }, { "mix", 100.0f } } },
        { "cuts held below Nyquist at 22.05 kHz", 2, 22050.0, { { "tailLowCut", 1000.0f }, { "tailHighCut", 15000.0f }, { "mix", 100.0f } } },
    };

    ReferenceRun reference ("delay_reverb.py", "reverb");
    for (const auto& c : cases)
    {
        const auto samples = static_cast<int> (c.rate * 0.4);
        const auto input = noiseBurst (c.channels, samples, static_cast<int> (c.rate * 0.05));
        juce::NamedValueSet fields;
        fields.set ("kind", "reverb");
        fields.set ("rate", c.rate);
        fields.set ("params", ReferenceRun::paramsOf (c.params));
        reference.add (c.name, input, renderEffect<QuillmoorReverb> (*this, c.params, input, c.rate), fields);
    }

    // Single-precision combs, all-passes and tail filters, and the flush of tiny values,
    // against a double model: the differences stay within 4e-6 of a 0.5 full-scale input
    // (the largest with both tail cuts on); a comb of the wrong length or feedback is off
    // by orders of magnitude more.
    const auto differences = reference.run();
    for (const auto& c : cases)
    {
        ASSERT_EQ (differences.count (c.name), 1u) << c.name;
        EXPECT_LT (differences.at (c.name), 1.0e-5) << c.name;
    }
}

TEST_F (DelayAndReverb, TheReverbDecaysInItsDecayTime)
{
    ReferenceRun reference ("delay_reverb.py", "reverb-t30");
    std::vector<std::pair<juce::String, double>> cases;

    for (const auto rate : { 44100.0, 48000.0 })
        for (const auto decay : { 0.5f, 2.0f, 8.0f })
        {
            const auto name = juce::String (decay) + " s at " + juce::String (rate);
            const auto input = impulse (2, static_cast<int> (rate * (decay * 1.2 + 0.2)));
            const ParamList params { { "decay", decay }, { "damping", 0.0f }, { "predelay", 0.0f }, { "mix", 100.0f } };
            juce::NamedValueSet fields;
            fields.set ("kind", "t30");
            fields.set ("rate", rate);
            reference.add (name, input, renderEffect<QuillmoorReverb> (*this, params, input, rate), fields);
            cases.push_back ({ name, decay });
        }

    const auto measured = reference.run();
    for (const auto& [name, decay] : cases)
    {
        ASSERT_EQ (measured.count (name), 1u) << name;
        EXPECT_NEAR (measured.at (name), decay, 0.03 * decay) << name;
    }
}

TEST_F (DelayAndReverb, TheReverbAtMixZeroIsItsInputAndItsTailCoversDecayAndPreDelay)
{
    const auto input = noise (2, 20000, 0.7f);
    const auto out = renderEffect<QuillmoorReverb> (*this, { { "mix", 0.0f }, { "size", 80.0f } }, input, 48000.0);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (c, i), input.getSample (c, i)) << c << " " << i;

    auto reverb = make<QuillmoorReverb>();
    setParams (*reverb, { { "decay", 10.0f }, { "predelay", 200.0f } });
    EXPECT_NEAR (reverb->getTailLength(), 11.867, 0.0005);
}
} // namespace quillmoor::plugintests
