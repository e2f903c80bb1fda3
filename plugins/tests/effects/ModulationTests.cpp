/*
 * Checks the gain curves of the tremolo and the auto pan. A reference script measures the
 * tremolo's rate from a modulated tone, while depth, stereo phase and panning are read directly
 * from renders of a constant signal, where the output is the gain itself.
 */
#include "plugins/effects/QuillmoorAutoPan.h"
#include "plugins/effects/QuillmoorTremolo.h"
#include "plugins/tests/effects/EffectTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using Modulation = EditFixture;
} // namespace

TEST_F (Modulation, TheTremolosEnvelopeRunsAtItsRateFreeAndSynced)
{
    struct Case
    {
        const char* name;
        ParamList params;
        // At 120 bpm a beat lasts 0.5 s, so an eighth note lasts 0.25 s and gives 4 Hz, and a
        // quarter note gives 2 Hz. The synced eighth also sets a free rate of 13 Hz, which must
        // have no effect.
        double expectedHz;
    };

    // Stopped, a synced LFO runs freely at its note value's rate (120 bpm without a tempo).
    const Case cases[] = {
        { "free 4 Hz", { { "rate", 4.0f }, { "depth", 50.0f } }, 4.0 },
        { "synced 1/8", { { "tempoSync", 1.0f }, { "noteValue", 1.0f }, { "rate", 13.0f } }, 4.0 },
        { "synced 1/4 square", { { "tempoSync", 1.0f }, { "noteValue", 2.0f }, { "waveform", 2.0f } }, 2.0 },
        { "free 7 Hz triangle", { { "rate", 7.0f }, { "waveform", 1.0f } }, 7.0 },
    };

    ReferenceRun reference ("modulation.py", "tremolo");
    // Ten seconds hold at least 20 cycles of the slowest case, enough to measure a rate to within
    // 0.01 Hz.
    const auto input = sine (2, 10 * 48000, 48000.0, 1000.0, 0.5f);

    for (const auto& c : cases)
    {
        juce::NamedValueSet fields;
        fields.set ("rate", 48000.0);
        reference.add (c.name, input, renderEffect<QuillmoorTremolo> (*this, c.params, input, 48000.0), fields);
    }

    const auto rates = reference.run();
    for (const auto& c : cases)
    {
        ASSERT_EQ (rates.count (c.name), 1u) << c.name;
        EXPECT_NEAR (rates.at (c.name), c.expectedHz, 0.01) << c.name;
    }
}

TEST_F (Modulation, TheTremoloDipsByItsDepthAndNeverRaisesTheLevel)
{
    for (const auto depth : { 50.0f, 100.0f })
    {
        juce::AudioBuffer<float> ones (2, 48000);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, ones.getNumSamples());

        const auto out = renderEffect<QuillmoorTremolo> (*this, { { "depth", depth }, { "stereoPhase", 180.0f } }, ones, 48000.0);
        // Depth 50 has to dip to 0.5 and depth 100 to silence, while the top never passes 1: the
        // modulation only takes level away.
        const auto range = out.findMinMax (0, 0, out.getNumSamples());
        EXPECT_LE (range.getEnd(), 1.0f);
        EXPECT_NEAR (range.getStart(), 1.0f - depth / 100.0f, 1.0e-4f) << depth;

        // Half a cycle apart: the right channel is at its dip where the left is at full level.
        const auto fullLeft = static_cast<int> (std::lround (48000.0 / 4.0 / 4.0)); // a quarter cycle at 4 Hz
        // A quarter cycle at 4 Hz is 48000 / 4 / 4 = 3000 samples. The rate is not set above, so
        // this position relies on a default of 4 Hz.
        EXPECT_NEAR (out.getSample (0, fullLeft), 1.0f, 1.0e-4f);
        EXPECT_NEAR (out.getSample (1, fullLeft), 1.0f - depth / 100.0f, 1.0e-4f);
    }
}

TEST_F (Modulation, AutoPanGainsOfOppositeSidesSumToOne)
{
    juce::AudioBuffer<float> ones (2, 48000);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (ones.getWritePointer (c), 1.0f, ones.getNumSamples());

    const auto out = renderEffect<QuillmoorAutoPan> (*this, { { "depth", 100.0f }, { "phase", 180.0f }, { "rate", 3.3f } }, ones, 48000.0);
    float lowest = 1.0f;
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        // With opposite phases one side gains what the other loses: a left gain of 0.8 leaves 0.2
        // on the right.
        ASSERT_NEAR (out.getSample (0, i) + out.getSample (1, i), 1.0f, 1.0e-5f) << i;
        lowest = std::min (lowest, out.getSample (0, i));
    }
    EXPECT_LT (lowest, 1.0e-4f) << "each side dips all the way";

    juce::AudioBuffer<float> mono (1, 4096);
    for (int i = 0; i < 4096; ++i)
        mono.setSample (0, i, 0.25f);
    const auto monoOut = renderEffect<QuillmoorAutoPan> (*this, { { "depth", 100.0f } }, mono, 48000.0);
    // Minimum and maximum both equal to 0.25 means that no sample was changed, even at full depth.
    EXPECT_EQ (monoOut.findMinMax (0, 0, 4096), juce::Range<float> (0.25f, 0.25f)) << "one channel passes unchanged";
}
} // namespace quillmoor::plugintests
