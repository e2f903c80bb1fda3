// The generated rack: live edits and bypass crossfades, echoes that keep running while
// bypassed, rebuilds and the hand-over of racks, buffers it was not built for, and the
// per-module readings.

#include "plugins/tests/fxdesigner/FxDesignerTestSupport.h"

namespace quillmoor::fxdesignertests
{
namespace
{
using FxDesignerRack = EditFixture;

constexpr int ramp = 960; // 20 ms at 48 kHz

/** Two blocks of unity gain; block "b" optionally bypassed. */
juce::String twoUnityBlocks (bool secondBypassed)
{
    const auto unity = moduleOf ("gain", "\"gainDb\": 0");
    // Blocks run side by side on the same input and their outputs are added, so two unity blocks
    // turn 0.5 into 1.0. With "b" bypassed, what remains is "a" alone at 0.5.
    return "[{\"id\": \"a\", \"modules\": [" + unity + "]}, {\"id\": \"b\"" + (secondBypassed ? ", \"bypassed\": true" : "")
         + ", \"modules\": [" + unity + "]}]";
}

std::vector<GeneratedBlockDefinition> blocksOf (const juce::String& chain)
{
    // ASSERT macros need a function returning void, so a failed parse is reported by EXPECT and
    // whatever blocks there are go back to the caller.
    auto parsed = parseChain (chain);
    EXPECT_TRUE (parsed.ok) << parsed.error;
    return parsed.blocks;
}
} // namespace

// Each case applies a chain that differs only in a bypass flag while a constant signal runs. On a
// constant input the output level traces the crossfade directly, so single samples can be compared
// with a formula.
TEST_F (FxDesignerRack, BypassSwitchesCrossfadeOverTwentyMillisecondsAndAreTakenLive)
{
    constexpr float level = 0.5f;
    // -24 dB is a gain of about 0.063, far enough from unity for the ramp between processed and
    // dry to show.
    const float quiet = std::pow (10.0f, -24.0f / 20.0f);
    // A whole number of blocks, because the callback receives block start positions: at any other
    // position the equality test in it would not be met and the switch would not happen.
    constexpr int switchAt = 2 * testBlock;

    struct Case
    {
        const char* what;
        juce::String before, after;
        // Bypassing the sole module or block fades from processed to dry; halfway, the gain case
        // gives 0.5 * (0.063 * 0.5 + 0.5), about 0.266. Bypassing one of two blocks fades that
        // block out of the sum instead, from 1.0 through 0.75 to 0.5.
        std::function<float (float m)> expected; // the output level at ramp position m (0 .. 1)
    };
    const std::vector<Case> cases {
        { "a module switched to bypass", chainOf (moduleOf ("gain", "\"gainDb\": -24")), chainOf (moduleOf ("gain", "\"gainDb\": -24", true)),
          [quiet] (float m) { return level * (quiet * (1.0f - m) + m); } },
        { "one of two blocks bypassed", twoUnityBlocks (false), twoUnityBlocks (true), [] (float m) { return level * (2.0f - m); } },
        { "every block bypassed", chainOf (moduleOf ("gain", "\"gainDb\": -24")), chainOf (moduleOf ("gain", "\"gainDb\": -24"), "\"bypassed\": true"),
          [quiet] (float m) { return level * (quiet * (1.0f - m) + m); } },
    };

    for (const auto& c : cases)
    {
        auto designer = makeDesigner (*this, c.before);
        const auto rack = designer->getCurrentRack();
        const auto out = processed (*designer, constant (2, 8192, level), testBlock,
                                    [&] (int start)
                                    {
                                        if (start == switchAt)
                                            apply (*designer, c.after);
                                    });

        EXPECT_EQ (designer->getCurrentRack(), rack) << c.what << ": a bypass switch is live";
        EXPECT_FLOAT_EQ (out.getSample (0, switchAt - 1), c.expected (0.0f)) << c.what;
        // The first sample after the switch has already moved one step, so sample k sits at (k +
        // 1) / 960: 1/960 at k = 0, exactly one half at 479 and 959/960 at 958.
        for (const int k : { 0, 479, 958 })
            EXPECT_NEAR (out.getSample (0, switchAt + k), c.expected (static_cast<float> (k + 1) / ramp), 1.0e-5f) << c.what << " at " << k;
        // Sample 959 is the last step, where the ramp reaches 1, and from there the level has to
        // stay put. These checks read the right channel and the ones above the left, so both are
        // covered.
        for (const int k : { ramp - 1, ramp, 5000 })
            EXPECT_FLOAT_EQ (out.getSample (1, switchAt + k), c.expected (1.0f)) << c.what << " after the ramp, at " << k;
    }

    // With every block bypassed the input itself passes, bit for bit.
    auto bypassed = makeDesigner (*this, chainOf (moduleOf ("saturator", "\"driveDb\": 30"), "\"bypassed\": true"));
    // 30 dB of drive would change this noise plainly, so bit-identical output shows that the
    // saturator contributes nothing.
    const auto noise = plugintests::noise (2, 4096, 0.8f);
    EXPECT_TRUE (bitIdentical (processed (*bypassed, noise), noise));
}

TEST_F (FxDesignerRack, ABypassedDelaySwitchedBackOnBringsBackItsRunningEchoes)
{
    // At mix 1 the dry impulse is absent from the active output, so the samples read below hold
    // either an echo or, when bypassed, the silent dry input. The two chains differ only in the
    // bypass flag, which keeps the switch live and the delay's contents in place.
    const auto active = chainOf (moduleOf ("delay", "\"timeMs\": 100, \"feedback\": 0.5, \"mix\": 1"));
    const auto bypassed = chainOf (moduleOf ("delay", "\"timeMs\": 100, \"feedback\": 0.5, \"mix\": 1", true));
    auto designer = makeDesigner (*this, active);

    // Echoes of 1, 0.5, 0.25, 0.125 at 100, 200, 300 and 400 ms; bypassed from 50 to 350 ms.
    const auto out = processed (*designer, impulse (2, 24000), 480,
                                [&] (int start)
                                {
                                    // The processing block is 480 samples, and 2400 (50 ms) and
                                    // 16800 (350 ms) are multiples of it, so the callback sees
                                    // both positions.
                                    if (start == 2400)
                                        apply (*designer, bypassed);
                                    if (start == 16800)
                                        apply (*designer, active);
                                });

    // The samples at 4800 and 9600 are where the echoes of 1 and 0.5 would sound, so zero there
    // means they are hidden by the bypass.
    EXPECT_FLOAT_EQ (out.getSample (0, 4800), 0.0f) << "bypassed: the dry input, silent";
    EXPECT_FLOAT_EQ (out.getSample (0, 9600), 0.0f);
    // 19200 is 50 ms after switching back, past the 20 ms crossfade, so the echo has its full
    // level. A delay that was paused or cleared by the bypass would not give 0.125 here.
    EXPECT_FLOAT_EQ (out.getSample (0, 19200), 0.125f) << "the fourth echo, kept running while bypassed";
}

TEST_F (FxDesignerRack, ParameterEditsKeepTheRackAndStructuralOnesReplaceIt)
{
    const auto one = chainOf (moduleOf ("compressor", "\"thresholdDb\": -20"));
    auto designer = makeDesigner (*this, one);
    auto first = designer->getCurrentRack();

    apply (*designer, chainOf (moduleOf ("compressor", "\"thresholdDb\": -30, \"ratio\": 8"), "\"volumeDb\": -6, \"pan\": 0.5, \"name\": \"New\""));
    EXPECT_EQ (designer->getCurrentRack(), first) << "parameters, volume, pan and names are live";
    EXPECT_EQ (designer->getNumRetiredRacks(), 0u);
    EXPECT_FALSE (designer->isCollectingRetiredRacks());

    // The test watches the rack through a weak pointer and drops its own reference, since holding
    // a shared one would keep the rack alive and hide whether the designer lets go of it.
    const std::weak_ptr<GeneratedRack> replaced = first;
    const GeneratedRack* firstAddress = first.get();
    first.reset();

    struct Structural
    {
        const char* what;
        juce::String chain;
    };
    // The changes build on one another, so each chain is compared with the one before it: the
    // third keeps the second's modules and alters only the block id, which is enough to need a new
    // rack.
    const std::vector<Structural> changes {
        { "a module added", chainOf (moduleOf ("compressor", "") + "," + moduleOf ("gain", "")) },
        { "a module's type changed", chainOf (moduleOf ("limiter", "") + "," + moduleOf ("gain", "")) },
        { "another block id", "[{\"id\": \"z\", \"modules\": [" + moduleOf ("limiter", "") + "," + moduleOf ("gain", "") + "]}]" },
        { "a block added", twoUnityBlocks (false) },
    };

    // This pointer is compared but not dereferenced, because the rack it points to may already be
    // freed.
    const GeneratedRack* previous = firstAddress;
    for (const auto& c : changes)
    {
        apply (*designer, c.chain);
        EXPECT_NE (designer->getCurrentRack().get(), previous) << c.what;
        previous = designer->getCurrentRack().get();
    }

    // Nothing was processing, so each replaced rack went at once.
    EXPECT_TRUE (replaced.expired());
    EXPECT_EQ (designer->getNumRetiredRacks(), 0u);

    // The rack itself refuses what it cannot take live, and stays as it was.
    juce::String error;
    // Built without a designer, which would answer a refused update by building a new rack. Here
    // the return value of updateParameters can be seen by itself.
    auto rack = GeneratedRack::build (blocksOf (one), testRate, testBlock, 2, error);
    ASSERT_NE (rack, nullptr) << error;
    EXPECT_FALSE (rack->updateParameters (blocksOf (chainOf (moduleOf ("limiter", "")))));
    // The module is the same as in the running chain but the block id is "q" instead of "a": ids
    // are part of the structure, not of the parameters.
    EXPECT_FALSE (rack->updateParameters (blocksOf ("[{\"id\": \"q\", \"modules\": [" + moduleOf ("compressor", "") + "]}]")));
    EXPECT_EQ (rack->getDefinitions(), blocksOf (one));
    EXPECT_TRUE (rack->updateParameters (blocksOf (chainOf (moduleOf ("compressor", "\"thresholdDb\": -3", true)))));
}

// Both sides are played by one thread, so the interleaving is fixed. claim marks the current
// object as in use until release; publish and collect return whether they did what the checks
// state, and the weak pointers show when each object is really destroyed.
TEST (FxDesignerHandoff, AReplacedObjectIsFreedOnlyOnceTheAudioThreadHasLeftIt)
{
    RealtimeHandoff<int> handoff;
    EXPECT_EQ (handoff.claim(), nullptr) << "nothing published: nothing to run";

    auto first = std::make_shared<int> (1);
    const std::weak_ptr<int> firstAlive = first;
    // Moving the pointer in leaves the handoff as the owner, so the weak pointer expires when the
    // handoff frees the object. The result is false since no earlier object is left waiting.
    EXPECT_FALSE (handoff.publish (std::move (first)));

    auto* running = handoff.claim();
    ASSERT_NE (running, nullptr);
    EXPECT_EQ (*running, 1);

    // Two publishes while the audio side is inside the first object.
    auto second = std::make_shared<int> (2);
    const std::weak_ptr<int> secondAlive = second;
    EXPECT_TRUE (handoff.publish (std::move (second))) << "the one in use waits";
    // The second object is replaced before any claim took it, so it can go at once. The first is
    // still claimed, which is why publish returns true again and the retired count stays at 1
    // instead of growing to 2.
    EXPECT_TRUE (handoff.publish (std::make_shared<int> (3)));
    EXPECT_EQ (handoff.getNumRetired(), 1u) << "only the one in use is kept";
    EXPECT_TRUE (secondAlive.expired()) << "never run: freed at once";
    EXPECT_FALSE (firstAlive.expired()) << "in use: kept";
    // Collecting while the claim is held must free nothing and returns false. The same call after
    // release returns true and frees the object.
    EXPECT_FALSE (handoff.collect());
    EXPECT_FALSE (firstAlive.expired());

    handoff.release();
    EXPECT_TRUE (handoff.collect());
    EXPECT_TRUE (firstAlive.expired()) << "left by the audio side: freed at the next collection";

    running = handoff.claim();
    ASSERT_NE (running, nullptr);
    EXPECT_EQ (*running, 3) << "the audio side takes the newest";
    handoff.release();
}

TEST_F (FxDesignerRack, BuffersTheRackWasNotBuiltForPassUnchanged)
{
    juce::String error;
    // The rack is prepared for two channels and 256 samples. Heavy drive at full mix would alter
    // the noise visibly, so an unchanged buffer means that the rack did not process it.
    auto rack = GeneratedRack::build (blocksOf (chainOf (moduleOf ("saturator", "\"driveDb\": 24, \"mix\": 1"))), testRate, 256, 2, error);
    ASSERT_NE (rack, nullptr) << error;

    struct Case
    {
        const char* what;
        int channels, samples;
    };
    // Each case breaks one limit: three channels at the right length, then two channels with a
    // block one sample too long.
    for (const auto& c : { Case { "three channels", 3, 256 }, Case { "a longer block", 2, 257 } })
    {
        const auto input = plugintests::noise (c.channels, c.samples, 0.9f);
        auto audio = input;
        rack->process (audio, true, true);
        EXPECT_TRUE (bitIdentical (audio, input)) << c.what;
    }

    // Adding up the outputs of no blocks would give silence, so the empty rack has to treat this
    // as a case of its own and leave the input in the buffer.
    auto empty = GeneratedRack::build ({}, testRate, 256, 2, error);
    ASSERT_NE (empty, nullptr);
    const auto input = plugintests::noise (2, 256, 0.9f);
    auto audio = input;
    empty->process (audio, true, true);
    EXPECT_TRUE (bitIdentical (audio, input)) << "an empty chain";
}

//==============================================================================
TEST_F (FxDesignerRack, ModulesReportTheirGainReductionAndPeaks)
{
    // A steady 0.5 (-6.02 dB) 8 dB over the threshold at 2:1 loses 4 dB; 6 dB of makeup
    // puts it 2 dB above its input. The reading is the reduction before the makeup.
    auto designer = makeDesigner (*this, chainOf (moduleOf ("compressor", "\"thresholdDb\": -14.0206, \"ratio\": 2, \"attackMs\": 0.1, "
                                                                          "\"releaseMs\": 100, \"makeupGainDb\": 6")
                                                  + "," + moduleOf ("gate", "\"thresholdDb\": 0, \"rangeDb\": -80")
                                                  + "," + moduleOf ("limiter", "\"thresholdDb\": 0", true)));
    // The kinds have to be set before audio runs, because readings are recorded during processing
    // and only for the kinds asked for.
    designer->setTelemetryKinds (QuillmoorPlugin::gainReductionKind | QuillmoorPlugin::levelsKind);
    // Half a second at 48 kHz lets the 0.1 ms attack and the gate settle. The gate closes because
    // the compressor's output, about -4 dB, lies below its 0 dB threshold.
    processed (*designer, constant (2, 24000, 0.5f));

    std::vector<QuillmoorPlugin::ModuleGainReduction> reductions;
    designer->takeModuleGainReduction (reductions);
    ASSERT_EQ (reductions.size(), 2u) << "the bypassed limiter is not measured";
    EXPECT_EQ (reductions[0].blockId, "a");
    EXPECT_EQ (reductions[0].moduleIndex, 0);
    EXPECT_NEAR (reductions[0].gainReductionDb, 4.0f, 0.01f);
    EXPECT_EQ (reductions[1].moduleIndex, 1);
    EXPECT_GE (reductions[1].gainReductionDb, 80.0f - 0.5f) << "a closed gate reads at least its range";

    std::vector<QuillmoorPlugin::ModuleLevels> levels;
    designer->takeModuleLevels (levels);
    ASSERT_EQ (levels.size(), 2u);

    // Settled: the compressor's output 2 dB above its input, the gate at its range.
    processed (*designer, constant (2, 4096, 0.5f));
    reductions.clear();
    levels.clear();
    designer->takeModuleGainReduction (reductions);
    designer->takeModuleLevels (levels);
    ASSERT_EQ (reductions.size(), 2u);
    EXPECT_NEAR (reductions[0].gainReductionDb, 4.0f, 0.01f);
    EXPECT_NEAR (reductions[1].gainReductionDb, 80.0f, 0.5f);
    ASSERT_EQ (levels.size(), 2u);
    EXPECT_NEAR (levels[0].inputPeak, 0.5f, 1.0e-6f);
    // Level after a 4 dB loss and 6 dB of makeup: 0.5 * 10^(2/20) is about 0.629. The gate then
    // reads the same value as its input, which shows that modules in a block run in series.
    EXPECT_NEAR (levels[0].outputPeak, 0.5f * std::pow (10.0f, 2.0f / 20.0f), 1.0e-3f);
    EXPECT_NEAR (levels[1].inputPeak, levels[0].outputPeak, 1.0e-6f) << "the gate follows the compressor";

    // After a take, nothing until audio flows again; silence reads 0.
    reductions.clear();
    levels.clear();
    designer->takeModuleGainReduction (reductions);
    designer->takeModuleLevels (levels);
    EXPECT_TRUE (reductions.empty());
    EXPECT_TRUE (levels.empty());

    // Silence still gives a reading for both active modules, but of 0 dB: the gate must not report
    // its 80 dB range when there is nothing to reduce.
    processed (*designer, constant (2, 1024, 0.0f));
    designer->takeModuleGainReduction (reductions);
    ASSERT_EQ (reductions.size(), 2u);
    EXPECT_EQ (reductions[0].gainReductionDb, 0.0f);
    EXPECT_EQ (reductions[1].gainReductionDb, 0.0f);

    // Only what the telemetry asks for is recorded.
    designer->setTelemetryKinds (QuillmoorPlugin::levelsKind);
    // The new kinds replace the earlier set instead of adding to it, so the reductions stay empty
    // while both levels arrive.
    processed (*designer, constant (2, 1024, 0.5f));
    reductions.clear();
    levels.clear();
    designer->takeModuleGainReduction (reductions);
    designer->takeModuleLevels (levels);
    EXPECT_TRUE (reductions.empty());
    EXPECT_EQ (levels.size(), 2u);
}
} // namespace quillmoor::fxdesignertests
