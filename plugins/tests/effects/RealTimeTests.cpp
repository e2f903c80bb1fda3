/*
 * Runs the built-in effects under conditions meant to provoke trouble on the audio thread. The
 * first test changes the parameters at random between blocks while a checker counts allocations,
 * frees, locks and log lines made during rendering. The second sets all controls to one end of
 * their ranges at several sample rates and looks for output that is not finite. Both take their
 * effects from the same factory list, so an effect added there is covered without a change here.
 */
#include "audioengine/model/PublishedSnapshot.h"
#include "audioengine/testing/RealTimeChecker.h"
#include "plugins/tests/RenderThread.h"
#include "plugins/tests/effects/AllEffects.h"
#include "plugins/tests/effects/EffectTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using EffectsInRealTime = EditFixture;
} // namespace

TEST_F (EffectsInRealTime, EveryEffectProcessesWithoutAllocatingLockingOrLogging)
{
    // Without the interposers nothing would be counted and the test would pass without having
    // checked anything, so it is skipped instead.
    if (! audioengine::testing::RealTimeChecker::interposersAreActive())
        GTEST_SKIP() << "the allocation interposers are not active in this build";

    constexpr double rate = 48000.0;
    constexpr int blockSize = 128;
    // Ten seconds of audio, 3750 blocks for each effect.
    constexpr int blocks = 10 * 48000 / blockSize;


    // Noise in the programme and in the key, with quiet stretches so that dynamics open
    // and close.
    auto source = noise (4, 48000, 0.8f);
    // The noise rises from silence to full level over one second, and the loop below starts it
    // again and again.
    for (int c = 0; c < 4; ++c)
        source.applyGainRamp (c, 0, 48000, 0.0f, 1.0f);

    for (const auto& [name, factory] : builtInEffects())
    {
        auto plugin = factory (*this);
        prepare (*plugin, rate, blockSize);
        // Telemetry is switched on so that the code which publishes it is measured as well.
        plugin->setTelemetryKinds (QuillmoorPlugin::gainReductionKind | QuillmoorPlugin::levelsKind);

        // The fixed seed is set anew for each effect, so a failure can be repeated with the same
        // parameter values.
        juce::Random random (11);
        juce::AudioBuffer<float> block (4, blockSize);
        audioengine::testing::RealTimeChecker checker;
        audioengine::PluginRenderContext context;

        auto renderThread = std::make_unique<RenderThread> (*plugin, context);

        for (int b = 0; b < blocks; ++b)
        {
            // Every parameter, switches included, to a random legal value: message thread.
            for (auto* parameter : plugin->getAutomatableParameters())
                parameter->setParameter (parameter->getValueRange().convertFrom0to1 (random.nextFloat()), juce::dontSendNotification);

            // The offset wraps at 47872, which is 374 whole blocks, so a copy never reads past the
            // end of the source.
            const int offset = (b * blockSize) % (48000 - blockSize);
            const int channels = (b / 50) % 2 == 0 ? 4 : 2; // the key comes and goes
            // The last argument keeps the memory already allocated, so going from four channels to
            // two and back does not reallocate the block.
            block.setSize (channels, blockSize, true, false, true);
            for (int c = 0; c < channels; ++c)
                block.copyFrom (c, 0, source, c, offset, blockSize);

            context = {};
            context.destBuffer = &block;
            context.bufferNumSamples = blockSize;
            // Playing and stopped stretches, so that synced LFOs take both paths.
            context.editTime = { audioengine::TimePosition::fromSeconds (b * blockSize / rate),
                                 audioengine::TimePosition::fromSeconds ((b + 1) * blockSize / rate) };
            // Transport state flips every 100 blocks and the channel count every 50, so playing
            // and stopped stretches each occur with and without the key.
            context.isPlaying = (b / 100) % 2 == 0;

            renderThread->renderBlock();
        }

        // The render thread object is destroyed before the violations are read, so the figures
        // cover its whole life.
        renderThread.reset();

        const auto violations = checker.getViolations();
        EXPECT_TRUE (violations.isClean()) << name << ": " << violations.allocations << " allocations, " << violations.frees
                                           << " frees, " << violations.mutexLocks << " locks, " << violations.logLines << " log lines";

        // Only the last block is examined, yet a NaN caught earlier in a feedback path would
        // normally still be circulating by then.
        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (c, i))) << name;
    }
}

TEST_F (EffectsInRealTime, EveryEffectAtTheEndsOfItsRangesStaysFiniteFrom22kTo192k)
{
    // Every parameter at its minimum, then at its maximum: cutoffs that the controls put at or
    // past the Nyquist frequency of a low rate are held below it.
    const auto source = noise (2, 8192, 0.9f);

    for (const auto& [name, factory] : builtInEffects())
        for (const auto rate : { 22050.0, 32000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const auto end : { 0.0f, 1.0f })
            {
                auto plugin = factory (*this);
                for (auto* parameter : plugin->getAutomatableParameters())
                    parameter->setParameter (parameter->getValueRange().convertFrom0to1 (end), juce::dontSendNotification);
                // Preparing comes after the parameters are set, so the effect starts at the
                // extreme values instead of gliding there from its defaults.
                prepare (*plugin, rate, 512);
                auto audio = source;
                processInBlocks (*plugin, audio, 512);

                for (int c = 0; c < audio.getNumChannels(); ++c)
                    for (int i = 0; i < audio.getNumSamples(); ++i)
                        ASSERT_TRUE (std::isfinite (audio.getSample (c, i))) << name << " at " << rate << " Hz, every control at " << end;
            }
}
} // namespace quillmoor::plugintests
