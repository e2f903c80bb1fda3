/*
 * Checks the queue that carries MIDI events to a reader, and the synth that plays preview notes.
 * The decoding cases turn messages into events and compare the fields. The queue tests then push
 * and pop events directly to check capacity, order, allocation and several producers at once. The
 * synth tests call its audio callback by hand, first on the test's own thread to judge the output,
 * then on a second thread while notes arrive.
 */
#include "engine/MidiInputTap.h"
#include "engine/MidiPreviewSynth.h"
#include "audioengine/testing/RealTimeChecker.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quillmoor
{
namespace
{
using Event = MidiInputTap::Event;

// The fields from kind onwards are compared only when queued is true; the other cases fill them
// with zeros.
struct DecodeCase
{
    const char* name;
    juce::MidiMessage message;
    bool queued;
    int kind, number, value, channel, bend;
};

class MidiTapDecoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P (MidiTapDecoding, EachKindCarriesItsFields)
{
    const auto& c = GetParam();
    const auto event = Event::fromMessage (c.message, true, 12.5);
    ASSERT_EQ (event.has_value(), c.queued) << c.name;
    // A message that is rightly not queued has no event to look at, so the case ends here.
    if (! event)
        return;

    EXPECT_EQ (event->kind, c.kind) << c.name;
    EXPECT_EQ (event->number, c.number) << c.name;
    EXPECT_EQ (event->value, c.value) << c.name;
    EXPECT_EQ (event->channel, c.channel) << c.name;
    EXPECT_EQ (event->bend, c.bend) << c.name;
    EXPECT_TRUE (event->fromHardware);
    EXPECT_EQ (event->timeMs, 12.5);
}

// Builds a message from the exact bytes given. The message keeps its own copy, so the local buffer
// may go away.
juce::MidiMessage raw (std::initializer_list<juce::uint8> bytes)
{
    std::vector<juce::uint8> data (bytes);
    return juce::MidiMessage (data.data(), static_cast<int> (data.size()));
}

// Channels count from 0: status 0x93 is MIDI channel 4 and gives 3. A note-on with velocity 0
// becomes a note-off, and a note-off's own velocity is dropped, so 40 gives 0. Messages without a
// note number carry 60. A bend is the low seven bits plus 128 times the high seven, less 8192:
// bytes 0 and 64 give 0, and 127 and 127 give 16383 - 8192 = 8191.
INSTANTIATE_TEST_SUITE_P (Messages, MidiTapDecoding, ::testing::Values (
    DecodeCase { "note on", juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), true, 0, 60, 100, 0, 0 },
    DecodeCase { "note on with velocity 0", raw ({ 0x93, 64, 0 }), true, 1, 64, 0, 3, 0 },
    DecodeCase { "note off", juce::MidiMessage::noteOff (16, 70, (juce::uint8) 40), true, 1, 70, 0, 15, 0 },
    DecodeCase { "poly pressure", juce::MidiMessage::aftertouchChange (2, 61, 33), true, 5, 61, 33, 1, 0 },
    DecodeCase { "controller", juce::MidiMessage::controllerEvent (1, 7, 99), true, 2, 7, 99, 0, 0 },
    DecodeCase { "program change 5 on channel 10", juce::MidiMessage::programChange (10, 5), true, 6, 60, 5, 9, 0 },
    DecodeCase { "channel pressure", juce::MidiMessage::channelPressureChange (1, 77), true, 4, 60, 77, 0, 0 },
    DecodeCase { "bend centre", raw ({ 0xe0, 0, 64 }), true, 3, 60, 0, 0, 0 },
    DecodeCase { "bend top", raw ({ 0xe0, 127, 127 }), true, 3, 60, 0, 0, 8191 },
    DecodeCase { "bend bottom", raw ({ 0xe0, 0, 0 }), true, 3, 60, 0, 0, -8192 },
    // System messages are never queued.
    DecodeCase { "clock", juce::MidiMessage::midiClock(), false, 0, 0, 0, 0, 0 },
    DecodeCase { "active sensing", raw ({ 0xfe }), false, 0, 0, 0, 0, 0 },
    DecodeCase { "system exclusive", juce::MidiMessage::createSysExMessage ("\x01\x02", 2), false, 0, 0, 0, 0, 0 }));

TEST (MidiInputTap, AFullRingDropsTheNewestAndKeepsTheOrder)
{
    auto tap = std::make_unique<MidiInputTap>();
    Event event;

    // The time field carries the index, so the order can be checked when the events come out. All
    // 2048 slots must be usable.
    for (int i = 0; i < 2048; ++i)
    {
        event.timeMs = i;
        ASSERT_TRUE (tap->push (event));
    }

    event.timeMs = 2048;
    EXPECT_FALSE (tap->push (event)) << "the 2049th event is dropped";

    for (int i = 0; i < 2048; ++i)
    {
        const auto popped = tap->pop();
        ASSERT_TRUE (popped.has_value());
        EXPECT_EQ (popped->timeMs, i);
    }

    EXPECT_FALSE (tap->pop().has_value());
    EXPECT_TRUE (tap->push (event)) << "freed slots are used again";
}

TEST (MidiInputTap, PushingAllocatesNothing)
{
    // Without the allocation hooks the checker would have nothing to report, and the test would
    // pass without proving anything.
    if (! audioengine::testing::RealTimeChecker::interposersAreActive())
        GTEST_SKIP() << "a sanitizer build counts no allocations";

    // The tap and the message are made before the real-time section opens, so their own
    // allocations are not counted.
    auto tap = std::make_unique<MidiInputTap>();
    const auto message = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);

    audioengine::testing::RealTimeChecker checker;
    {
        const audioengine::realtime::ScopedSection midiThread;
        // Nothing is popped here, so the first 2048 pushes fill the ring and the rest meet a full
        // one; both paths have to be free of allocations.
        for (int i = 0; i < 4096; ++i)
            if (auto event = Event::fromMessage (message, true, i))
                tap->push (*event);
    }

    EXPECT_TRUE (checker.getViolations().isClean());
}

TEST (MidiInputTap, FourProducersAgainstADrainingConsumerLoseNothingAndKeepTheirOrder)
{
    constexpr int producers = 4, perProducer = 250000;
    auto tap = std::make_unique<MidiInputTap>();
    std::atomic<int> accepted { 0 }, running { producers };
    std::vector<std::thread> threads;

    for (int p = 0; p < producers; ++p)
        threads.emplace_back ([&, p]
        {
            Event event;
            // The channel names the producer and the bend holds its running number, which is all
            // the consumer needs to check the order.
            event.channel = static_cast<std::uint8_t> (p);

            for (int i = 0; i < perProducer; ++i)
            {
                event.bend = i;
                // A push refused by a full ring is not repeated, so numbers may be skipped and the
                // consumer cannot expect consecutive ones.
                if (tap->push (event))
                    ++accepted;
            }

            --running;
        });

    // Starts at -1 so that each producer's first number, 0, counts as an increase.
    std::vector<int> lastSeen (producers, -1);
    int popped = 0;
    bool inOrder = true;

    const auto drain = [&]
    {
        while (auto event = tap->pop())
        {
            // Strictly greater, so an event that comes out twice fails the check just as one out
            // of order does.
            inOrder = inOrder && event->bend > lastSeen[event->channel];
            lastSeen[event->channel] = event->bend;
            ++popped;
        }
    };

    while (running > 0)
        drain();

    for (auto& t : threads)
        t.join();
    // Picks up events pushed after the last drain in the loop but before the producers finished;
    // without it the totals could differ.
    drain();

    EXPECT_EQ (popped, accepted.load()) << "every accepted event comes out exactly once";
    EXPECT_TRUE (inOrder) << "each producer's events keep their order, none twice";
    EXPECT_GT (accepted.load(), 0);
}

//==============================================================================
TEST (MidiPreviewSynth, PlaysAtOnceAndStopsTheMomentTheGateCloses)
{
    MidiPreviewSynth synth;
    synth.audioDeviceAboutToStart (nullptr);

    juce::AudioBuffer<float> out (2, 512);
    const auto run = [&]
    {
        // If the callback left this sample alone, the magnitude would be 9 and fail both the
        // silence checks and the upper limit.
        out.setSample (0, 0, 9.0f); // the callback writes every sample
        synth.audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(), 2, 512, {});
    };

    run();
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f) << "silent before the first note";

    synth.noteOn (69, 127);
    run();
    EXPECT_GT (out.getMagnitude (0, 512), 0.01f);
    EXPECT_LT (out.getMagnitude (0, 512), 0.23f);
    EXPECT_EQ (out.getMagnitude (0, 0, 512), out.getMagnitude (1, 0, 512)) << "the same on every channel";

    // The gate closes only for the note that is playing, so releasing 70 leaves 69 sounding.
    synth.noteOff (70);
    EXPECT_TRUE (synth.isGateOn()) << "another note leaves it playing";
    synth.noteOff (69);
    run();
    // Exact zero over the whole block, so there is no fade after the release.
    EXPECT_EQ (out.getMagnitude (0, 512), 0.0f) << "silent from the first sample after the note-off";
}
TEST (MidiPreviewSynth, NotesFromTheMessageThreadMeetARunningCallback)
{
    MidiPreviewSynth synth;
    synth.audioDeviceAboutToStart (nullptr);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> out (2, 64);
        while (! stop)
        {
            synth.audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(), 2, 64, {});
            ++blocks;
        }
    });

    // Notes run from 40 to 79 and velocities from 1 to 127, so no note-on has velocity 0. Each
    // note-off names the note just started, which leaves the gate closed at the end.
    for (int i = 0; i < 20000; ++i)
    {
        synth.noteOn (40 + i % 40, 1 + i % 127);
        synth.noteOff (40 + i % 40);
    }

    // The notes may be done before the audio thread has got going, so this makes sure that at
    // least 100 blocks have run.
    while (blocks < 100)
        std::this_thread::yield();
    // Has to come before the join, as the audio thread loops until it sees the flag.
    stop = true;
    audio.join();
    EXPECT_FALSE (synth.isGateOn());
}
} // namespace
} // namespace quillmoor
