/*
 * Renders known signals through the utility and channel pan plug-ins and checks the resulting
 * samples. Most tests set parameters, prepare the plug-in, then process a buffer in place, block
 * by block, with a callback that can change a parameter at a block boundary. Parameters set before
 * prepare apply from the first sample, while later changes are smoothed, so the order of these
 * calls decides what a test measures. The utility is also compared with a Python reference, which
 * gets its cases as JSON and its audio as raw files.
 */
#include "foundation/Json.h"
#include "plugins/QuillmoorChannelPan.h"
#include "plugins/QuillmoorUtility.h"
#include "plugins/tests/BuiltInPluginTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <cmath>

namespace quillmoor::plugintests
{
namespace
{
using UtilityAndChannelPan = EditFixture;

// Parameter steps are placed at multiples of this size, and the mute fade lasts exactly one block,
// so the expected values below depend on it.
constexpr int blockSize = 512;

/** Deterministic stereo noise in [-0.5, 0.5). */
juce::AudioBuffer<float> stereoNoise (int samples)
{
    juce::Random random (7);
    juce::AudioBuffer<float> b (2, samples);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, random.nextFloat() - 0.5f);

    return b;
}

/** Runs the buffer through the plug-in in blocks; `beforeBlock` may change parameters. */
void processInBlocks (QuillmoorPlugin& plugin, juce::AudioBuffer<float>& audio, const std::function<void (int start)>& beforeBlock = {})
{
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        // The callback runs before the block is rendered, so a change made at `start` can act from
        // that sample on.
        if (beforeBlock)
            beforeBlock (start);

        audioengine::PluginRenderContext context;
        context.destBuffer = &audio;
        context.bufferStartSample = start;
        // The last block may be shorter: 1000 samples run as 512 and then 488.
        context.bufferNumSamples = std::min (blockSize, audio.getNumSamples() - start);
        plugin.applyToBuffer (context);
    }
}

// `id` must name an existing parameter, since the lookup result is used directly. Values are in
// the parameter's own units: the utility's pan goes to 100, the channel pan's panL to 1.
void setParam (audioengine::Plugin& plugin, const juce::String& id, float value)
{
    plugin.getAutomatableParameterByID (id)->setParameter (value, juce::sendNotification);
}

juce::File writeRaw (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    // A FileOutputStream continues at the end of an existing file, so an old one has to go first.
    file.deleteFile();
    juce::FileOutputStream out (file);

    // Channels are written one after the other, not interleaved: with 2048 samples the right
    // channel starts at byte 8192.
    for (int c = 0; c < audio.getNumChannels(); ++c)
        out.write (audio.getReadPointer (c), sizeof (float) * static_cast<size_t> (audio.getNumSamples()));

    return file;
}
} // namespace

TEST_F (UtilityAndChannelPan, UtilityMatchesTheNumpyReference)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const char*, float>> params;
        std::optional<float> stepGainDb = {};
    };

    // The names serve as keys in the script's answer, so each must be unique.
    const Case cases[] = {
        { "defaults", {} },
        { "pan 100", { { "pan", 100.0f } } },
        { "pan 50", { { "pan", 50.0f } } },
        { "pan -30 with gain and inverted right", { { "pan", -30.0f }, { "gain", 6.0f }, { "phaseInvertR", 1.0f } } },
        { "width 0", { { "width", 0.0f } } },
        { "width 200", { { "width", 200.0f } } },
        { "mono", { { "mono", 1.0f } } },
        { "mono overrides width 200", { { "mono", 1.0f }, { "width", 200.0f } } },
        { "gain step to -24 dB", {}, -24.0f },
    };

    const auto folder = testing::makeTempFolder ("utility");
    // Four blocks leave room for the gain step: it starts at sample 512, takes 882 samples and is
    // over at 1394 of 2048, so the settled gain is compared as well.
    const auto input = stereoNoise (4 * blockSize);
    const auto inputFile = writeRaw (folder.getChildFile ("input.raw"), input);
    juce::Array<juce::var> described;

    for (const auto& c : cases)
    {
        auto utility = make<QuillmoorUtility>();
        juce::DynamicObject::Ptr params = new juce::DynamicObject();

        // Set before prepare so that the whole output is rendered at these values, without a glide
        // from the defaults at the start.
        for (const auto& [id, value] : c.params)
        {
            setParam (*utility, id, value);
            params->setProperty (id, value);
        }

        prepare (*utility, 44100.0, blockSize);
        // Processing overwrites its buffer, so each case works on a fresh copy of the same noise.
        auto audio = input;
        processInBlocks (*utility, audio,
                         [&utility, &c] (int start)
                         {
                             if (c.stepGainDb && start == blockSize)
                                 setParam (*utility, "gain", *c.stepGainDb);
                         });

        juce::DynamicObject::Ptr entry = new juce::DynamicObject();
        entry->setProperty ("name", c.name);
        entry->setProperty ("input", inputFile.getFullPathName());
        // The count of entries so far names the output, 0.raw, 1.raw and so on; it grows only when
        // this entry is added below.
        entry->setProperty ("output", writeRaw (folder.getChildFile (juce::String (described.size()) + ".raw"), audio).getFullPathName());
        entry->setProperty ("params", juce::var (params.get()));
        // The script is told of a step only where there is one, together with the sample at which
        // it begins.
        if (c.stepGainDb)
        {
            entry->setProperty ("stepGain", *c.stepGainDb);
            entry->setProperty ("stepAt", blockSize);
        }
        described.add (juce::var (entry.get()));
    }

    const auto casesFile = folder.getChildFile ("cases.json");
    ASSERT_TRUE (casesFile.replaceWithText (json::toString (juce::var (described), json::Layout::multiLine)));
    const auto script = testing::sourceFolder().getChildFile ("plugins/tests/reference/utility_reference.py");
    const auto finished = testing::runPython ({ script.getFullPathName(), casesFile.getFullPathName() });
    ASSERT_TRUE (finished.ranToEnd && finished.exitCode == 0) << finished.errors;

    const auto differences = testing::parseJson (finished.output);
    for (const auto& c : cases)
    {
        // A missing name would read as an empty value, which converts to 0 and would pass the
        // limit below, so its presence is checked first.
        ASSERT_TRUE (differences.hasProperty (c.name)) << finished.output;
        EXPECT_LT (static_cast<double> (differences[c.name]), 1.0e-5) << c.name;
    }
}

TEST_F (UtilityAndChannelPan, TheUtilityGainStepTakesTwentyMillisecondsLinearlyInGain)
{
    auto utility = make<QuillmoorUtility>();
    prepare (*utility, 44100.0, blockSize);

    juce::AudioBuffer<float> ones (1, 3 * blockSize);
    for (int i = 0; i < ones.getNumSamples(); ++i)
        ones.setSample (0, i, 1.0f);

    processInBlocks (*utility, ones, [&utility] (int start) { if (start == blockSize) setParam (*utility, "gain", -24.0f); });

    // About 0.063. Halfway through a ramp that is linear in gain the value is near 0.53; a ramp
    // linear in decibels would be at -12 dB there, about 0.25.
    const auto target = std::pow (10.0f, -24.0f / 20.0f);
    EXPECT_FLOAT_EQ (ones.getSample (0, blockSize - 1), 1.0f);
    // 20 ms at 44.1 kHz is 882 steps, and the first one already applies to the first sample of the
    // block. Index 880 is therefore step 881, still above the target, and index 881 is the last
    // step.
    EXPECT_GT (ones.getSample (0, blockSize + 880), target);
    EXPECT_FLOAT_EQ (ones.getSample (0, blockSize + 881), target) << "882 samples at 44.1 kHz";
    // The smoother accumulates its step in single precision.
    EXPECT_NEAR (ones.getSample (0, blockSize + 440), 1.0f + (target - 1.0f) * 441.0f / 882.0f, 1.0e-4f);
}

TEST_F (UtilityAndChannelPan, OnAMonoBufferTheUtilityAppliesOnlyGainAndTheLeftPolarity)
{
    auto utility = make<QuillmoorUtility>();
    // Pan, width and mono are set away from their neutral values so that any effect on a single
    // channel would show.
    for (const auto& [id, value] : { std::pair { "gain", 6.0f }, { "phaseInvertL", 1.0f }, { "pan", 100.0f }, { "width", 0.0f }, { "mono", 1.0f } })
        setParam (*utility, id, value);
    prepare (*utility, 44100.0, blockSize);

    juce::AudioBuffer<float> mono (1, blockSize);
    for (int i = 0; i < blockSize; ++i)
        mono.setSample (0, i, 0.25f);
    processInBlocks (*utility, mono);

    // 6 dB is a factor of about 1.995, so 0.25 becomes about -0.499 with the polarity turned.
    EXPECT_NEAR (mono.getSample (0, 100), -0.25f * std::pow (10.0f, 6.0f / 20.0f), 1.0e-6f);
}

//==============================================================================
TEST_F (UtilityAndChannelPan, ChannelPanLawTable)
{
    struct Case
    {
        float pan, depth, toLeft, toRight;
    };

    const auto half = static_cast<float> (std::sqrt (0.5));
    // At the centre the gain is sqrt(0.5) raised to depth / -3: exponent 2 gives 0.5 at -6 dB, and
    // 1.5 gives about 0.595 at -4.5 dB. At either end the depth no longer matters and the gains
    // are 1 and 0. A pan of 1.7 counts as 1.
    const Case cases[] = {
        { 0.0f, -3.0f, half, half },
        { 0.0f, -6.0f, 0.5f, 0.5f },
        { 0.0f, -4.5f, static_cast<float> (std::pow (std::sqrt (0.5), 1.5)), static_cast<float> (std::pow (std::sqrt (0.5), 1.5)) },
        { 0.0f, -2.5f, static_cast<float> (std::pow (std::sqrt (0.5), 2.5 / 3.0)), static_cast<float> (std::pow (std::sqrt (0.5), 2.5 / 3.0)) },
        { -1.0f, -3.0f, 1.0f, 0.0f },
        { 1.0f, -6.0f, 0.0f, 1.0f },
        { 1.7f, -6.0f, 0.0f, 1.0f },
        { -1.0f, -9.0f, 1.0f, 0.0f },
    };

    for (const auto& c : cases)
    {
        const auto placed = QuillmoorChannelPan::panLaw (c.pan, c.depth);
        EXPECT_NEAR (placed.toLeft, c.toLeft, 1.0e-6f) << c.pan << " at " << c.depth;
        EXPECT_NEAR (placed.toRight, c.toRight, 1.0e-6f) << c.pan << " at " << c.depth;
    }

    // sqrt(0.5) is -3.0103 dB, not exactly -3, so the result is about -2.509 dB; the tolerance
    // allows for that.
    EXPECT_NEAR (20.0 * std::log10 (QuillmoorChannelPan::panLaw (0.0f, -2.5f).toLeft), -2.5, 0.02);
}

TEST_F (UtilityAndChannelPan, BothInputsCentredSumIntoEachOutputAtTheDepth)
{
    for (const auto& [depth, gain] : { std::pair { -3.0f, std::sqrt (0.5) }, { -6.0f, 0.5 } })
    {
        auto pan = make<QuillmoorChannelPan>();
        setParam (*pan, "panL", 0.0f);
        setParam (*pan, "panR", 0.0f);
        setParam (*pan, "depth", depth);
        prepare (*pan, 48000.0, blockSize);

        const auto input = stereoNoise (2 * blockSize);
        auto audio = input;
        processInBlocks (*pan, audio);

        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            // Summed in double so that rounding in the expected value does not use up the
            // tolerance.
            const auto sum = static_cast<double> (input.getSample (0, i)) + input.getSample (1, i);
            ASSERT_NEAR (audio.getSample (0, i), gain * sum, 1.0e-6) << depth << " dB, sample " << i;
            ASSERT_NEAR (audio.getSample (1, i), gain * sum, 1.0e-6) << depth << " dB, sample " << i;
        }
    }
}

TEST_F (UtilityAndChannelPan, DefaultsLeaveStereoAsItIs)
{
    // By default the left input sits hard left and the right input hard right, where the pan law
    // gives gains of exactly 1 and 0.
    auto pan = make<QuillmoorChannelPan>();
    prepare (*pan, 48000.0, blockSize);

    const auto input = stereoNoise (blockSize);
    auto audio = input;
    processInBlocks (*pan, audio);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            ASSERT_NEAR (audio.getSample (c, i), input.getSample (c, i), 1.0e-7);
}

TEST_F (UtilityAndChannelPan, MuteRampsOutWithinOneBlockThenClearsAndRampsBackIn)
{
    auto pan = make<QuillmoorChannelPan>();
    prepare (*pan, 48000.0, blockSize);

    juce::AudioBuffer<float> audio (2, 4 * blockSize);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, 1.0f);

    // Block 0 plays, block 1 fades out, block 2 is silent, block 3 fades in.
    processInBlocks (*pan, audio,
                     [&pan] (int start)
                     {
                         // Each change comes just before its block, and the fade then fills that
                         // whole block.
                         if (start == blockSize)
                             setParam (*pan, "trackMute", 1.0f);
                         if (start == 3 * blockSize)
                             setParam (*pan, "trackMute", 0.0f);
                     });

    const auto at = [&audio] (int block, int i) { return audio.getSample (0, block * blockSize + i); };
    EXPECT_FLOAT_EQ (at (0, blockSize - 1), 1.0f);
    // Sample i of the fade-out has gain 1 - i / 512: 1 at the start, 0.5 at 256 and 1 / 512 at
    // 511. It does not reach 0 itself; the cleared block after it does.
    EXPECT_FLOAT_EQ (at (1, 0), 1.0f);
    EXPECT_NEAR (at (1, blockSize / 2), 0.5f, 1.0e-6f);
    EXPECT_NEAR (at (1, blockSize - 1), 1.0f / blockSize, 1.0e-6f);
    // Compared exactly, with no tolerance: a muted block must hold true zeros on both channels.
    EXPECT_EQ (audio.findMinMax (0, 2 * blockSize, blockSize), juce::Range<float> (0.0f, 0.0f));
    EXPECT_EQ (audio.findMinMax (1, 2 * blockSize, blockSize), juce::Range<float> (0.0f, 0.0f));
    // The fade-in mirrors this with gain i / 512, so it starts at 0 and ends at 511 / 512.
    EXPECT_FLOAT_EQ (at (3, 0), 0.0f);
    EXPECT_NEAR (at (3, blockSize - 1), 1.0f - 1.0f / blockSize, 1.0e-6f);
}

TEST_F (UtilityAndChannelPan, AMonoBufferIsOnlyMutedAndAMutedStartHasNoFade)
{
    auto pan = make<QuillmoorChannelPan>();
    // Hard right would take the left input out of the left output altogether, so a sample left at
    // 0.5 below proves that panning is skipped for mono.
    setParam (*pan, "panL", 1.0f);
    setParam (*pan, "trackMute", 1.0f);
    prepare (*pan, 48000.0, blockSize);

    juce::AudioBuffer<float> mono (1, blockSize);
    for (int i = 0; i < blockSize; ++i)
        mono.setSample (0, i, 0.5f);
    processInBlocks (*pan, mono);
    EXPECT_EQ (mono.findMinMax (0, 0, blockSize), juce::Range<float> (0.0f, 0.0f));

    setParam (*pan, "trackMute", 0.0f);
    // Preparing again makes the unmuted state the starting point. Without it the change would fade
    // in over the block and the first sample would be 0.
    prepare (*pan, 48000.0, blockSize);
    // The muted run left zeros in the buffer, so it has to be filled again.
    for (int i = 0; i < blockSize; ++i)
        mono.setSample (0, i, 0.5f);
    processInBlocks (*pan, mono);
    EXPECT_EQ (mono.findMinMax (0, 0, blockSize), juce::Range<float> (0.5f, 0.5f)) << "not panned";
}

TEST_F (UtilityAndChannelPan, PanChangesGlideOverTwentyMilliseconds)
{
    auto pan = make<QuillmoorChannelPan>();
    prepare (*pan, 48000.0, blockSize);

    juce::AudioBuffer<float> audio (2, 6 * blockSize);
    // The right input stays silent, so both outputs show only where the left input goes.
    audio.clear();
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 1.0f);

    // The glide takes 0.02 x 48000 = 960 samples, nearly two blocks, so it has to carry on across
    // a block boundary.
    processInBlocks (*pan, audio, [&pan] (int start) { if (start == blockSize) setParam (*pan, "panL", 1.0f); });

    // Left input moves from hard left to hard right over 960 samples.
    EXPECT_NEAR (audio.getSample (0, blockSize - 1), 1.0f, 1.0e-6f);
    // Index 479 is step 480 of 960, so half of the left gain is gone; index 959 is the last step.
    EXPECT_NEAR (audio.getSample (0, blockSize + 479), 0.5f, 1.0e-5f);
    EXPECT_NEAR (audio.getSample (1, blockSize + 959), 1.0f, 1.0e-6f);
    EXPECT_NEAR (audio.getSample (0, blockSize + 959), 0.0f, 1.0e-6f);
}
} // namespace quillmoor::plugintests
