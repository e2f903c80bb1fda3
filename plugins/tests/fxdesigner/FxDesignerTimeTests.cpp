// The delay, reverb and modulation modules: echo times, tempo sync and glides, bounded
// feedback, the reverb's dry path and decay, the flanger's sweep, and synced sweeps locked
// to the bar grid.

#include "audioengine/model/Edit.h"
#include "plugins/fxdesigner/ChainTail.h"
#include "plugins/tests/fxdesigner/FxDesignerTestSupport.h"

namespace quillmoor::fxdesignertests
{
namespace
{
using FxDesignerTime = EditFixture;

/** Runs the designer over `audio` as a playing transport from `fromSeconds`, in blocks. */
void playFrom (QuillmoorFxDesigner& designer, juce::AudioBuffer<float>& audio, double fromSeconds, int blockSize = testBlock)
{
    audioengine::dsp::ScopedDenormalGuard noDenormals;
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min (blockSize, audio.getNumSamples() - start);
        audioengine::PluginRenderContext context;
        context.destBuffer = &audio;
        context.bufferStartSample = start;
        context.bufferNumSamples = n;
        // Both ends are computed from the sample index rather than added up, so a block ends
        // exactly where the next begins and no rounding builds up. It relies on testRate, so the
        // designer must be prepared at that rate.
        context.editTime = { audioengine::TimePosition::fromSeconds (fromSeconds + start / testRate),
                             audioengine::TimePosition::fromSeconds (fromSeconds + (start + n) / testRate) };
        context.isPlaying = true;
        designer.applyToBuffer (context);
    }
}

/** Samples that are not zero on channel 0. */
std::vector<int> soundingSamples (const juce::AudioBuffer<float>& b)
{
    std::vector<int> found;
    for (int i = 0; i < b.getNumSamples(); ++i)
        if (b.getSample (0, i) != 0.0f)
            found.push_back (i);
    return found;
}

juce::String delayChain (const juce::String& params)
{
    return chainOf (moduleOf ("delay", params));
}
} // namespace

TEST_F (FxDesignerTime, DelayEchoesAtItsTimeOrNoteValue)
{
    edit->tempoSequence.getTempo (0)->setBpm (120.0);

    // 250 ms is 12000 samples. With mix 1 no dry impulse remains at 0, and with no feedback there
    // is no repeat at 24000, which the 30000 samples would show.
    auto free = makeDesigner (*this, delayChain ("\"timeMs\": 250, \"feedback\": 0, \"mix\": 1"));
    const auto freeOut = processed (*free, impulse (2, 30000));
    EXPECT_EQ (soundingSamples (freeOut), std::vector<int> { 12000 });
    EXPECT_EQ (freeOut.getSample (1, 12000), 1.0f);

    // Note value 2 is a quarter note: 0.5 s at 120 bpm, or 24000 samples.
    auto synced = makeDesigner (*this, delayChain ("\"tempoSync\": 1, \"noteValue\": 2, \"feedback\": 0, \"mix\": 1"));
    EXPECT_EQ (soundingSamples (processed (*synced, impulse (2, 30000))), std::vector<int> { 24000 });
}

TEST_F (FxDesignerTime, ATempoChangeGlidesASyncedDelayOver50MillisecondsAndLeavesAFreeOneAlone)
{
    edit->tempoSequence.getTempo (0)->setBpm (120.0);
    // The change falls at sample 60416. It has to be a block start for the callback to see it, and
    // late enough that a delay of 48000 still reads from inside the ramp.
    constexpr int samples = 96000, changeAt = 118 * testBlock;
    constexpr float slope = 1.0e-6f;

    // A rising ramp: the output's value tells which input sample it delays, so the delay
    // time of every output sample can be read back.
    juce::AudioBuffer<float> ramp (1, samples);
    for (int i = 0; i < samples; ++i)
        ramp.setSample (0, i, static_cast<float> (i) * slope);

    // An output of (i - delay) x slope is solved for the delay. At i = 60415 with 24000 samples of
    // delay the output is 0.036415, which gives 36415 and so 24000. It holds once i has passed the
    // delay; earlier the line is still empty.
    const auto delayAt = [&] (const juce::AudioBuffer<float>& out, int i) { return i - out.getSample (0, i) / slope; };

    for (const bool synced : { true, false })
    {
        // The first pass leaves the tempo at 60, so it is reset before the next designer is made.
        edit->tempoSequence.getTempo (0)->setBpm (120.0);
        auto designer = makeDesigner (*this, synced ? delayChain ("\"tempoSync\": 1, \"noteValue\": 2, \"feedback\": 0, \"mix\": 1")
                                                    : delayChain ("\"timeMs\": 250, \"feedback\": 0, \"mix\": 1"));
        const auto out = processed (*designer, ramp, testBlock,
                                    [&] (int start)
                                    {
                                        if (start == changeAt)
                                            edit->tempoSequence.getTempo (0)->setBpm (60.0);
                                    });

        if (! synced)
        {
            for (const int i : { changeAt - 1, changeAt + 1200, changeAt + 5000 })
                EXPECT_NEAR (delayAt (out, i), 12000.0, 0.05) << "free, at " << i;
            continue;
        }

        EXPECT_NEAR (delayAt (out, changeAt - 1), 24000.0, 0.05) << "1/4 at 120 bpm";
        // 2400 steps of 10 samples, the first on the block's first sample.
        EXPECT_NEAR (delayAt (out, changeAt + 1199), 36000.0, 1.0) << "half way";
        // The glide adds 10 samples of delay per sample: 24000 + 1200 x 10 = 36000 half way and
        // 24000 + 2400 x 10 = 48000 at its last step, which is index changeAt + 2399.
        for (const int i : { changeAt + 2399, changeAt + 2400, changeAt + 20000 })
            EXPECT_NEAR (delayAt (out, i), 48000.0, 0.05) << "1/4 at 60 bpm, at " << i;
    }
}

TEST_F (FxDesignerTime, FullFeedbackOnFullScaleNeverPutsMoreThanOneAndAHalfIntoTheLine)
{
    // One second holds 100 repeats of 10 ms. Left unbounded, a constant 1 with feedback 0.85 would
    // approach 1 / 0.15, about 6.7, so the 1.5 limit is really reached.
    auto designer = makeDesigner (*this, delayChain ("\"timeMs\": 10, \"feedback\": 0.85, \"mix\": 1"));
    const auto out = processed (*designer, constant (2, 48000, 1.0f));

    // With the whole mix on the echo, the output is what the line holds.
    const auto largest = std::max (out.getMagnitude (0, 0, 48000), out.getMagnitude (1, 0, 48000));
    EXPECT_LE (largest, 1.5f);
    EXPECT_GT (largest, 1.49f) << "the repeats build up to the bound";
}

TEST_F (FxDesignerTime, ReverbAtNoWetPassesTheInputAndItsDecayFitsTheTailEstimate)
{
    const auto input = plugintests::noise (2, 24000, 0.5f);
    auto dry = makeDesigner (*this, chainOf (moduleOf ("reverb", "\"wet\": 0")));
    EXPECT_LE (largestDifference (processed (*dry, input), input, 480), 1.0e-6f) << "after its first 10 ms";

    const auto chain = chainOf (moduleOf ("reverb", "\"roomSize\": 0.35, \"damping\": 0.45, \"wet\": 1, \"width\": 0.8"));
    auto wet = makeDesigner (*this, chain);
    const int length = 5 * 48000;
    const auto response = processed (*wet, impulse (2, length));

    // Schroeder's backward integral of the energy; T30 from its -5 dB and -35 dB points.
    std::vector<double> remaining (static_cast<size_t> (length) + 1, 0.0);
    // Running from the end, each entry becomes the energy from that sample onward; the extra last
    // element is the zero it starts from.
    for (int i = length - 1; i >= 0; --i)
    {
        const double l = response.getSample (0, i), r = response.getSample (1, i);
        remaining[static_cast<size_t> (i)] = remaining[static_cast<size_t> (i) + 1] + l * l + r * r;
    }
    // First time the remaining energy is down by the given amount. The curve never rises, so the
    // first hit is the crossing; if there is none the full 5 s is returned. A silent response
    // returns 5 s for both points, giving a T30 of 0 that fails the lower bound.
    const auto timeAtDb = [&] (double db)
    {
        for (int i = 0; i < length; ++i)
            if (10.0 * std::log10 (remaining[static_cast<size_t> (i)] / remaining[0]) <= db)
                return i / testRate;
        return length / testRate;
    };
    // The 30 dB between the two points is doubled to give the time for 60 dB: crossings at 0.1 s
    // and 0.6 s would mean 1.0 s.
    const auto t30 = 2.0 * (timeAtDb (-35.0) - timeAtDb (-5.0));
    const auto estimate = estimateChainTailSeconds (parseChain (chain).blocks, 120.0);

    EXPECT_NEAR (wet->getTailLength(), estimate, 1.0e-9);
    EXPECT_GE (t30, 0.5 * estimate) << "T30 " << t30 << " s against " << estimate << " s";
    EXPECT_LE (t30, 1.0 * estimate) << "T30 " << t30 << " s against " << estimate << " s";
}

TEST_F (FxDesignerTime, FlangerSweepsItsDelayFromOneToSixMillisecondsAsItsModelDoes)
{
    // The same values are written twice, here for the script and below as JSON for the designer;
    // they must be changed together.
    const plugintests::ParamList params { { "rateHz", 0.5f }, { "depth", 0.35f }, { "feedback", 0.15f }, { "mix", 0.35f } };
    auto designer = makeDesigner (*this, chainOf (moduleOf ("flanger", "\"rateHz\": 0.5, \"depth\": 0.35, \"feedback\": 0.15, \"mix\": 0.35")));
    // Two seconds is one whole cycle at 0.5 Hz, so the sweep reaches both its shortest and longest
    // delay.
    const auto input = plugintests::noise (2, 96000, 0.5f);

    plugintests::ReferenceRun reference ("fxdesigner.py", "fxdesigner-flanger");
    juce::NamedValueSet fields;
    fields.set ("kind", "flanger");
    fields.set ("params", plugintests::ReferenceRun::paramsOf (params));
    fields.set ("rate", testRate);
    fields.set ("block", testBlock);
    reference.add ("flanger", input, processed (*designer, input), fields);

    const auto results = reference.run();
    ASSERT_EQ (results.count ("flanger"), 1u);
    EXPECT_LT (results.at ("flanger"), 1.0e-5);
    EXPECT_NEAR (results.at ("flanger shortest ms"), 1.0, 0.01);
    EXPECT_NEAR (results.at ("flanger longest ms"), 6.0, 0.01);
}

TEST_F (FxDesignerTime, SyncedSweepsAreTheSameFromBarThreeWhereverPlayingStarted)
{
    edit->tempoSequence.getTempo (0)->setBpm (120.0);
    constexpr double barThree = 4.0; // two 4/4 bars at 120 bpm
    // Bar three starts at sample 192000, exactly 375 blocks of 512, so both runs split the
    // material into the same blocks.
    const int before = static_cast<int> (barThree * testRate), after = 2 * 48000;
    const auto material = plugintests::noise (2, after, 0.5f);

    for (const auto* type : { "chorus", "flanger", "phaser" })
    {
        const auto chain = chainOf (moduleOf (type, "\"tempoSync\": 1, \"noteValue\": 4, \"depth\": 0.8, \"feedback\": 0.4, \"mix\": 0.5"));

        // From bar 1, with silence up to bar 3, so that only the sweep can differ.
        auto fromStart = makeDesigner (*this, chain);
        juce::AudioBuffer<float> whole (2, before + after);
        whole.clear();
        for (int c = 0; c < 2; ++c)
            whole.copyFrom (c, before, material, c, 0, after);
        playFrom (*fromStart, whole, 0.0);

        auto fromBarThree = makeDesigner (*this, chain);
        auto part = material;
        playFrom (*fromBarThree, part, barThree);

        juce::AudioBuffer<float> tail (2, after);
        for (int c = 0; c < 2; ++c)
            tail.copyFrom (c, 0, whole, c, before, after);
        EXPECT_TRUE (bitIdentical (tail, part)) << type << ": largest difference " << largestDifference (tail, part);
        // Without this, modules that passed the input through unchanged would satisfy the
        // comparison above.
        EXPECT_GT (largestDifference (part, material), 0.01f) << type << " changes the sound";
    }
}

TEST_F (FxDesignerTime, ThePhaserSetsItsCutoffEveryFourthSampleAcrossTinyBuffers)
{
    const auto chain = chainOf (moduleOf ("phaser", "\"rateHz\": 3, \"depth\": 1, \"feedback\": 0.6, \"mix\": 0.5"));
    const auto input = plugintests::noise (2, 12000, 0.5f);

    auto whole = makeDesigner (*this, chain);
    const auto reference = processed (*whole, input);

    auto tiny = makeDesigner (*this, chain);
    auto audio = input;
    {
        audioengine::dsp::ScopedDenormalGuard noDenormals;
        int length = 1;
        // Lengths run 1, 2, 3, 1, ... so buffers start at 0, 1, 3, 6, 7, 9 and so on, at every
        // offset within a group of four. A cutoff count restarted with each buffer would therefore
        // differ from the 512-sample run. start advances before length changes, so each step uses
        // the length just processed.
        for (int start = 0; start < audio.getNumSamples(); start += length, length = length % 3 + 1)
        {
            audioengine::PluginRenderContext context;
            context.destBuffer = &audio;
            context.bufferStartSample = start;
            context.bufferNumSamples = std::min (length, audio.getNumSamples() - start);
            tiny->applyToBuffer (context);
        }
    }

    EXPECT_TRUE (bitIdentical (audio, reference)) << "largest difference " << largestDifference (audio, reference);
}
} // namespace quillmoor::fxdesignertests
