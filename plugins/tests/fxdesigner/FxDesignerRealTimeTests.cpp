// The FX Designer under a render thread that never stops while the message thread applies
// a thousand chains: live edits, bypass switches, rebuilds and the largest chain allowed.
// The render side must not allocate, free, lock or log; under ThreadSanitizer
// (scripts/tsan.sh) the same run must show no race.

#include "audioengine/live/RealTimeSection.h"
#include "audioengine/model/PublishedSnapshot.h"
#include "audioengine/testing/RealTimeChecker.h"
#include "plugins/tests/fxdesigner/FxDesignerTestSupport.h"
#include "testing/TestSupport.h"

#include <thread>

namespace quillmoor::fxdesignertests
{
namespace
{
using FxDesignerRealTime = EditFixture;

// randomStructure draws from this list by index, and the spellings go straight into the chain
// text, so each has to be a type name the parser knows.
const std::vector<const char*> everyKind { "gain", "pan", "filter", "eq", "compressor", "limiter", "saturator",
                                           "delay", "reverb", "chorus", "flanger", "phaser", "gate", "transientShaper" };

/** Parameters of a module of `type`, all set from `amount` (0 .. 1). */
juce::String paramsFor (const juce::String& type, double amount)
{
    const auto number = [] (double v) { return juce::String (v, 3); };
    // The amount is spread over a range per type: for gain, 0.75 gives 0.75 * 12 - 6 = 3 dB at mix
    // 0.75.
    if (type == "gain")
        return "\"gainDb\": " + number (amount * 12.0 - 6.0) + ", \"mix\": " + number (amount);
    if (type == "pan")
        return "\"pan\": " + number (amount * 2.0 - 1.0);
    if (type == "filter")
        return "\"frequencyHz\": " + number (200.0 + amount * 8000.0) + ", \"mode\": " + number (amount * 2.0);
    if (type == "eq")
        return "\"midGainDb\": " + number (amount * 24.0 - 12.0) + ", \"lowCutHz\": " + number (20.0 + amount * 500.0);
    // Sync switches on above 0.5, so random amounts take these modules through both free and
    // synced times. nextDouble stays below 1, which keeps the note value within 0 to 14, and the
    // feedback stays below 0.8.
    if (type == "delay" || type == "chorus" || type == "flanger" || type == "phaser")
        return "\"mix\": " + number (amount) + ", \"feedback\": " + number (amount * 0.8) + ", \"tempoSync\": " + (amount > 0.5 ? "1" : "0")
             + ", \"noteValue\": " + juce::String (static_cast<int> (amount * 15.0));
    if (type == "reverb")
        return "\"wet\": " + number (amount) + ", \"roomSize\": " + number (amount);
    if (type == "compressor" || type == "limiter" || type == "gate")
        return "\"thresholdDb\": " + number (-amount * 20.0);
    return "\"mix\": " + number (amount); // saturator, transient shaper
}

/** A chain of the given module types per block, parameters set from `amount`; with
    `bypassEvery` above 0, every such module and every third block bypassed. */
juce::String chainFrom (const std::vector<std::vector<const char*>>& types, double amount, int bypassEvery)
{
    juce::StringArray blocks;
    // The count runs on across blocks: with bypassEvery 2 and blocks of three modules, the second
    // module of the first block is bypassed, then the first and third of the next. When
    // bypassEvery is 0 the condition stops before counting.
    int counter = 0;
    for (size_t b = 0; b < types.size(); ++b)
    {
        juce::StringArray modules;
        for (const auto* type : types[b])
            modules.add (moduleOf (type, paramsFor (type, amount), bypassEvery > 0 && ++counter % bypassEvery == 0));
        // Indices start at 0, so this picks blocks 2, 5, 8 and so on; chains of one or two blocks
        // have no bypassed block.
        const bool blockBypassed = bypassEvery > 0 && b % 3 == 2;
        blocks.add ("{\"id\": \"b" + juce::String (static_cast<int> (b)) + "\"" + (blockBypassed ? ", \"bypassed\": true" : "")
                    + ", \"modules\": [" + modules.joinIntoString (",") + "]}");
    }
    return "[" + blocks.joinIntoString (",") + "]";
}

/** A random structure of 1 to 4 blocks of 1 to 8 modules. */
std::vector<std::vector<const char*>> randomStructure (juce::Random& random)
{
    // nextInt (4) yields 0 to 3, hence the added 1: a chain always has a block, and by the same
    // rule below a block always has a module.
    std::vector<std::vector<const char*>> types (static_cast<size_t> (1 + random.nextInt (4)));
    for (auto& block : types)
        for (int k = 0, n = 1 + random.nextInt (8); k < n; ++k)
            block.push_back (everyKind[static_cast<size_t> (random.nextInt (static_cast<int> (everyKind.size())))]);
    return types;
}

/** 16 blocks of 8 of the heaviest kinds, one delay in each: the largest chain allowed. */
std::vector<std::vector<const char*>> worstStructure()
{
    return std::vector<std::vector<const char*>> (16, { "delay", "reverb", "phaser", "chorus", "flanger", "eq", "compressor", "saturator" });
}
} // namespace

// The render thread loops over short blocks while this thread applies chains, collects replaced
// racks and takes readings. They share the designer and three atomics: stop ends the loop,
// blocksDone reports progress, and finite records a bad sample.
TEST_F (FxDesignerRealTime, RendersWithoutAllocatingLockingOrLoggingWhileAThousandChainsArrive)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;

    auto designer = makeDesigner (*this, {}, rate, blockSize);
    designer->setTelemetryKinds (QuillmoorPlugin::gainReductionKind | QuillmoorPlugin::levelsKind);
    edit->tempoSequence.getTempo (0)->setBpm (100.0);

    const auto source = plugintests::noise (2, 48000, 0.8f);
    std::atomic<bool> stop { false };
    std::atomic<int> blocksDone { 0 };
    std::atomic<bool> finite { true };

    audioengine::testing::RealTimeChecker checker;
    std::thread render ([&]
                        {
                            // Allocated before the loop, and so outside the real-time section
                            // opened on each pass, where an allocation would count as a violation.
                            juce::AudioBuffer<float> block (2, blockSize);
                            for (int b = 0; ! stop.load(); ++b)
                            {
                                // This thread allocates constantly while it parses chains and
                                // builds racks, so the clean result expected at the end relies on
                                // the checker counting what happens inside such sections.
                                const audioengine::realtime::ScopedSection section;
                                const audioengine::SnapshotReadSection snapshots;
                                const audioengine::dsp::ScopedDenormalGuard noDenormals;

                                // The wrap keeps offset + 128 within the source's 48,000 samples:
                                // the offset stays below 47,872.
                                const int offset = (b * blockSize) % (48000 - blockSize);
                                for (int c = 0; c < 2; ++c)
                                    block.copyFrom (c, 0, source, c, offset, blockSize);

                                audioengine::PluginRenderContext context;
                                context.destBuffer = &block;
                                context.bufferNumSamples = blockSize;
                                context.editTime = { audioengine::TimePosition::fromSeconds (b * blockSize / rate),
                                                     audioengine::TimePosition::fromSeconds ((b + 1) * blockSize / rate) };
                                context.isPlaying = (b / 200) % 2 == 0; // synced sweeps take both paths
                                designer->applyToBuffer (context);

                                for (int c = 0; c < 2; ++c)
                                    if (! std::isfinite (block.getMagnitude (c, 0, blockSize)))
                                        finite = false;
                                // Counted after applyToBuffer returns, so the number stands for
                                // finished blocks, which the wait in the main loop depends on.
                                ++blocksDone;
                            }
                        });

    // The fixed seed gives the same sequence of chains on each run, though the timing between the
    // threads still varies.
    juce::Random random (5);
    auto structure = randomStructure (random);
    std::vector<QuillmoorPlugin::ModuleGainReduction> reductions;
    std::vector<QuillmoorPlugin::ModuleLevels> levels;
    // One deadline covers all the waits together. Once it has passed, the loop goes on without
    // waiting, so a stalled render side can't hold the test in these waits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (testing::hangLimitMs);

    for (int i = 0; i < 1000; ++i)
    {
        juce::String chain;
        switch (i % 4)
        {
            // A new structure forces a rebuild, and the three cases after it keep that structure,
            // so they arrive as live edits and bypass switches. Multiples of 100 are also
            // multiples of 4, so the largest chain comes up ten times, starting with the first.
            case 0: structure = i % 100 == 0 ? worstStructure() : randomStructure (random); chain = chainFrom (structure, random.nextDouble(), 0); break;
            case 1: chain = chainFrom (structure, random.nextDouble(), 0); break;          // live edits
            case 2: chain = chainFrom (structure, random.nextDouble(), 2); break;          // bypass switches
            default: chain = chainFrom (structure, random.nextDouble(), 3); break;
        }

        juce::String error;
        ASSERT_TRUE (designer->applyChainJson (chain, error, false)) << error << "\n" << chain;

        // Let the render side run over the new chain before the next one.
        const int seen = blocksDone.load();
        // Two blocks, not one: the block in progress when the count was read may have started on
        // the old rack, but the next one starts after the new chain was applied.
        while (blocksDone.load() < seen + 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();

        // Called by hand to collect while the render thread may still be inside a rack. Doing it
        // every seventh time leaves room for replaced racks to pile up in between.
        if (i % 7 == 0)
            designer->timerCallback();
        // Taking the readings here, while the render thread records new ones, puts that exchange
        // under the same test as the racks.
        designer->takeModuleGainReduction (reductions);
        designer->takeModuleLevels (levels);
        reductions.clear();
        levels.clear();
    }

    stop = true;
    render.join();

    const auto violations = checker.getViolations();
    // Checked in any build, while the counts of allocations, frees and locks mean something only
    // when the interposers are active.
    EXPECT_EQ (violations.logLines, 0);
    if (audioengine::testing::RealTimeChecker::interposersAreActive())
    {
        EXPECT_TRUE (violations.isClean()) << violations.allocations << " allocations, " << violations.frees << " frees, "
                                           << violations.mutexLocks << " locks, " << violations.logLines << " log lines";
    }
    EXPECT_TRUE (finite.load());

    // With the render side gone, the next collection frees every replaced rack.
    designer->timerCallback();
    EXPECT_EQ (designer->getNumRetiredRacks(), 0u);
    EXPECT_FALSE (designer->isCollectingRetiredRacks()) << "the timer stops once nothing waits";
}
} // namespace quillmoor::fxdesignertests
