// A track's live MIDI queue: several producers (MIDI input threads, the keyboard on the
// message thread) and the audio side draining it; nothing is lost below capacity, each
// producer's order holds, and a full queue drops and counts.

#include "audioengine/model/LiveMidiQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{
namespace ae = audioengine;

/** Producer p sends pitch-wheel values 0, 1, 2 ... (below 16384) on channel p + 1. */
std::thread produceNotes (ae::LiveMidiQueue& queue, int producer, int count, std::atomic<int>& pushed)
{
    return std::thread ([&queue, producer, count, &pushed]
    {
        for (int i = 0; i < count; ++i)
            if (queue.push (juce::MidiMessage::pitchWheel (producer + 1, i), producer))
                ++pushed;
    });
}

/** Counts what arrives and checks each producer's values only ever rise (none repeated);
    with `gapless`, also that none is skipped. */
struct OrderCheck
{
    bool gapless = true;
    std::array<int, 4> last { -1, -1, -1, -1 };
    int received = 0;
    bool inOrder = true;

    void operator() (const ae::MidiMessageArray::MidiMessageWithSource& m)
    {
        auto& previous = last[(size_t) m.getChannel() - 1];
        const auto value = m.getPitchWheelValue();
        inOrder = inOrder && (gapless ? value == previous + 1 : value > previous)
                  && (int) m.mpeSourceID == m.getChannel() - 1;
        previous = value;
        ++received;
    }
};
} // namespace

TEST (LiveMidiQueue, BelowCapacityEveryMessageOfEveryProducerArrivesInOrder)
{
    ae::LiveMidiQueue queue;
    std::atomic<int> pushed { 0 };
    constexpr int perProducer = static_cast<int> (ae::LiveMidiQueue::capacity) / 3;

    auto a = produceNotes (queue, 0, perProducer, pushed);
    auto b = produceNotes (queue, 1, perProducer, pushed);

    for (int i = 0; i < perProducer; ++i)   // the keyboard, on this thread
        queue.push (juce::MidiMessage::pitchWheel (3, i), 2);

    a.join();
    b.join();

    OrderCheck check;
    queue.popAll (std::ref (check));
    EXPECT_EQ (check.received, 3 * perProducer);
    EXPECT_TRUE (check.inOrder);
    EXPECT_EQ (queue.getNumDropped(), 0);
}

TEST (LiveMidiQueue, WhileTheConsumerDrainsNothingIsLostOrRepeatedAndDropsAreCounted)
{
    ae::LiveMidiQueue queue;
    std::atomic<int> pushed { 0 };
    std::atomic<bool> producing { true };
    OrderCheck check;
    check.gapless = false;   // a full queue may drop some

    std::thread consumer ([&]
    {
        while (producing.load())
            queue.popAll (std::ref (check));

        queue.popAll (std::ref (check));
    });

    auto a = produceNotes (queue, 0, 16000, pushed);
    auto b = produceNotes (queue, 1, 16000, pushed);
    a.join();
    b.join();
    producing = false;
    consumer.join();

    EXPECT_TRUE (check.inOrder);
    EXPECT_EQ (check.received, pushed.load());
    EXPECT_EQ (pushed.load() + queue.getNumDropped(), 32000);
}

TEST (LiveMidiQueue, AFullQueueOrALongMessageIsDroppedAndCounted)
{
    ae::LiveMidiQueue queue;

    for (size_t i = 0; i < ae::LiveMidiQueue::capacity; ++i)
        ASSERT_TRUE (queue.push (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 1), 0));

    EXPECT_FALSE (queue.push (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 1), 0));
    EXPECT_EQ (queue.getNumDropped(), 1);

    int drained = 0;
    queue.popAll ([&] (auto&) { ++drained; });
    EXPECT_EQ (drained, (int) ae::LiveMidiQueue::capacity);

    const juce::uint8 sysex[16] = {};
    EXPECT_FALSE (queue.push (juce::MidiMessage::createSysExMessage (sysex, 16), 0));
    EXPECT_EQ (queue.getNumDropped(), 2);
    EXPECT_TRUE (queue.push (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 1), 0));
}
