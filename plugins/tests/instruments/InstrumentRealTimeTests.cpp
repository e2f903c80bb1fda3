/*
 * Drives the four instruments through 1000 blocks each at two block sizes and requires that the
 * render thread neither allocates, frees, locks nor logs, and that the output stays finite. The
 * test thread plays the message thread: it changes parameters, queues previews and swaps sample
 * content, then fills one shared context and has a RenderThread process it. The violations are
 * read from the checker only after that thread is gone.
 */
#include "audioengine/model/PublishedSnapshot.h"
#include "audioengine/testing/RealTimeChecker.h"
#include "plugins/instruments/QuillmoorDrumMachine.h"
#include "plugins/instruments/QuillmoorDrumSampler.h"
#include "plugins/instruments/QuillmoorSampler.h"
#include "plugins/instruments/QuillmoorSynth.h"
#include "plugins/tests/RenderThread.h"
#include "plugins/tests/instruments/SampleContentTestSupport.h"

namespace quillmoor::plugintests
{
namespace
{
using InstrumentRealTime = EditFixture;
} // namespace

TEST_F (InstrumentRealTime, EveryInstrumentRendersWithoutAllocatingLockingOrLogging)
{
    // Without the interposers the counts read at the end could stay at zero whatever a render
    // does, so the test is skipped instead of passing.
    if (! audioengine::testing::RealTimeChecker::interposersAreActive())
        GTEST_SKIP() << "the allocation interposers are not active in this build";

    constexpr double rate = 48000.0;

    // Two instruments and two kits, so that the samplers hand records over while rendering.
    TestContent content ("realtime");
    // Nine zones on notes 0 to 8, alternately mono and stereo, from 100 to 500 Hz. They are
    // recorded at 44100 Hz while the render runs at 48000 Hz, so the two rates differ.
    std::vector<ZoneSpec> zones;
    for (int piece = 0; piece < 9; ++piece)
        zones.push_back ({ piece, 44100.0, 1 + piece % 2, 0.3, 100.0 + 50.0 * piece, 0.5f });
    // Each record is loaded and waited for here, so the blocks below do not begin while a first
    // load is still running.
    for (const auto* id : { "rt-one", "rt-two", "drum-kit:rt-one", "drum-kit:rt-two" })
    {
        content.writeInstrument (id, zones);
        ASSERT_NE (loadShared (content, id), nullptr) << id;
    }
    // Block 0 sets "rt-one", block 23 "rt-two", block 46 "rt-one" again, so every swap really
    // changes the property. The inner lambda outlives this call and therefore captures its values
    // by copy.
    const auto swapEvery = [] (const char* property, const juce::String& prefix)
    {
        return [property, prefix] (QuillmoorPlugin& plugin, int block)
        {
            if (block % 23 == 0)
                plugin.state.setProperty (property, prefix + (block % 46 == 0 ? "rt-one" : "rt-two"), nullptr);
        };
    };

    struct Type
    {
        const char* name;
        PluginFactory factory;
        // Empty for the types that have no content to swap; the loop tests it before the call.
        std::function<void (QuillmoorPlugin&, int block)> messageThread;
    };
    const Type types[] = {
        { "synth", factoryFor<QuillmoorSynth>(), {} },
        { "drum machine", factoryFor<QuillmoorDrumMachine>(), {} },
        { "instrument sampler", factoryFor<QuillmoorSampler>(), swapEvery ("instrument2", "") },
        { "drum sampler", factoryFor<QuillmoorDrumSampler>(), swapEvery ("kit", "") },
    };

    for (const auto& [name, factory, messageThread] : types)
        for (const int blockSize : { 64, 512 })
        {
            SCOPED_TRACE (juce::String (name) + " in blocks of " + juce::String (blockSize));
            auto plugin = factory (*this);
            prepare (*plugin, rate, blockSize);

            // The fixed seed repeats the same draws on every run, so a failure can be reproduced.
            juce::Random random (23);
            juce::AudioBuffer<float> block (2, blockSize);
            audioengine::MidiMessageArray midi (256);
            audioengine::testing::RealTimeChecker checker;
            audioengine::PluginRenderContext context;

            auto renderThread = std::make_unique<RenderThread> (*plugin, context);

            // What a block meets is counted in blocks (eight events, a swap every 23, a stop or
            // start every 200, all notes off every 400), so every block size renders as many.
            constexpr int blocks = 1000;
            bool allFinite = true;
            for (int b = 0; b < blocks; ++b)
            {
                // Message thread: automation now and then, previews queued through the base.
                if (b % 37 == 0)
                    for (auto* parameter : plugin->getAutomatableParameters())
                        parameter->setParameter (parameter->getValueRange().convertFrom0to1 (random.nextFloat()), juce::dontSendNotification);
                if (messageThread)
                    messageThread (*plugin, b);
                if (b % 11 == 0)
                    plugin->queueMidiMessage (juce::MidiMessage::noteOn (1, 40 + random.nextInt (40), (juce::uint8) 100));

                // Dense notes, controllers and bends in the block.
                midi.clear();
                for (int e = 0; e < 8; ++e)
                {
                    const auto at = random.nextInt (blockSize) / rate;
                    const auto note = 24 + random.nextInt (80);
                    // Values 4 and 5 both reach the default, so a third of the events are note-ons
                    // and a sixth are note-offs, and notes pile up. Velocities start at 1, since a
                    // note-on with velocity 0 counts as a note-off.
                    switch (random.nextInt (6))
                    {
                        case 0: midi.addMidiMessage (juce::MidiMessage::noteOff (1, note), at); break;
                        case 1: midi.addMidiMessage (juce::MidiMessage::pitchWheel (1, random.nextInt (16384)), at); break;
                        case 2: midi.addMidiMessage (juce::MidiMessage::controllerEvent (1, random.nextBool() ? 1 : 64, random.nextInt (128)), at); break;
                        case 3: midi.addMidiMessage (juce::MidiMessage::controllerEvent (1, random.nextBool() ? 7 : 11, random.nextInt (128)), at); break;
                        default: midi.addMidiMessage (juce::MidiMessage::noteOn (1, note, (juce::uint8) (1 + random.nextInt (127))), at); break;
                    }
                }
                if (b % 400 == 0)
                    midi.addMidiMessage (juce::MidiMessage::allNotesOff (1), 0.0);
                // The times were drawn in any order, and the all notes off at time 0 was appended
                // last; sorting puts the block's events into playing order.
                midi.sortByTimestamp();

                block.clear();
                // Starts from an empty context, so no field is left over from the block before.
                // Blocks 0 to 199 play, 200 to 399 are stopped, and so on.
                context = {};
                context.destBuffer = &block;
                context.bufferNumSamples = blockSize;
                context.bufferForMidiMessages = &midi;
                // Playing and stopped stretches, so that the arpeggiator takes both paths.
                context.isPlaying = (b / 200) % 2 == 0;
                context.editTime = context.isPlaying ? audioengine::TimeRange { audioengine::TimePosition::fromSeconds (b * blockSize / rate),
                                                                                audioengine::TimePosition::fromSeconds ((b + 1) * blockSize / rate) }
                                                     : audioengine::TimeRange {};

                // The loop reads `block` and refills `context` right after this call, so it counts
                // on the render being over when the call returns.
                renderThread->renderBlock();

                for (int c = 0; c < block.getNumChannels(); ++c)
                    for (int i = 0; i < blockSize; ++i)
                        allFinite = allFinite && std::isfinite (block.getSample (c, i));
            }

            // Ends the render thread before the counts are read, so they cover everything it did.
            renderThread.reset();

            EXPECT_TRUE (allFinite);
            const auto violations = checker.getViolations();
            EXPECT_TRUE (violations.isClean()) << violations.allocations << " allocations, " << violations.frees << " frees, "
                                               << violations.mutexLocks << " locks, " << violations.logLines << " log lines";
        }
}
} // namespace quillmoor::plugintests
