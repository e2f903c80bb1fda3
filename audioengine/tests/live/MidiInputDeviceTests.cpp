// The MIDI device layer: physical inputs hand every message to their listeners on the thread
// that delivers it, "all_midi_in" carries every physical input, a removed listener is never
// called again, and a deleted virtual input stays gone.

#include "LiveTestSupport.h"

#include <testing/TestSupport.h>

using namespace livetests;

namespace
{
// Feeds MIDI messages into input devices from plain threads and checks which listeners receive
// them, how often and on which thread. feed() stores its channel in the thread-local
// feedingChannel, then calls the device directly. A CountingListener called on that same thread
// reads the same number, so a message whose channel differs has changed threads on the way. The
// later tests use the engine's device manager to check that a deletion survives a rescan and that
// a new system port is listed and delivers.
thread_local int feedingChannel = 0;

/** Counts messages per channel and notes any that arrived on a thread other than the one
    that fed that channel. */
struct CountingListener : ae::MidiInputDevice::Listener
{
    void handleIncomingMidiMessage (const juce::MidiMessage& m) override
    {
        // getChannel() gives 1 to 16 for channel messages and 0 for others such as sysex, hence 17
        // slots with slot 0 for the rest.
        ++perChannel[(size_t) juce::jlimit (0, 16, m.getChannel())];
        // A thread that never fed anything still has feedingChannel 0, so a channel 1 message
        // delivered there compares 1 with 0 and sets the flag.
        offThread = offThread || m.getChannel() != feedingChannel;
    }

    // Atomic because one listener can be called by two feeder threads at once, and the test thread
    // reads the counts while messages still flow.
    std::array<std::atomic<int>, 17> perChannel {};
    std::atomic<bool> offThread { false };
};

/** Feeds `count` note-ons on `channel` through the framework's entry point, from a thread of its own. */
std::thread feed (ae::PhysicalMidiInputDevice& device, int channel, int count, std::atomic<bool>* keepGoing = nullptr)
{
    // The device and the flag are captured by reference and pointer, so both must outlive the
    // thread; callers join it before either goes out of scope.
    return std::thread ([&device, channel, count, keepGoing]
    {
        // Set inside the new thread: an assignment before the lambda would change the caller's
        // copy instead.
        feedingChannel = channel;
        const auto message = juce::MidiMessage::noteOn (channel, 60, (juce::uint8) 100);

        // Without a flag this sends exactly `count` messages. With a flag and a count of 0 it
        // sends until the flag is cleared.
        for (int i = 0; (keepGoing != nullptr && keepGoing->load()) || i < count; ++i)
            device.handleIncomingMidiMessage (nullptr, message);
    });
}

std::shared_ptr<ae::VirtualMidiInputDevice> allMidiIns (ae::DeviceManager& devices)
{
    // Null when the ID is not found or belongs to a device that isn't virtual, so tests assert on
    // the result first.
    return std::dynamic_pointer_cast<ae::VirtualMidiInputDevice> (devices.findMidiInputDeviceForID ("all_midi_in"));
}
} // namespace

TEST (MidiInputDevices, ListenersGetEveryMessageOnTheFeedingThreadAndAllMidiInsCarriesBoth)
{
    EngineWithEdit e;
    auto& devices = e.engine->getDeviceManager();
    auto all = allMidiIns (devices);
    ASSERT_NE (all, nullptr);
    EXPECT_EQ (all->getName(), "All MIDI Ins");

    ae::PhysicalMidiInputDevice first ("Port 1", "port-1"), second ("Port 2", "port-2");
    CountingListener onFirst, onSecond, onAll;
    first.addListener (&onFirst);
    second.addListener (&onSecond);
    all->addListener (&onAll);
    all->followInput (first);
    all->followInput (second);
    EXPECT_TRUE (first.containsListener (&onFirst));
    EXPECT_FALSE (first.containsListener (&onSecond));

    auto a = feed (first, 1, 20000);
    auto b = feed (second, 2, 20000);
    a.join();
    b.join();

    EXPECT_EQ (onFirst.perChannel[1].load(), 20000);
    // Nothing from channel 2 here shows that the ports don't leak into each other.
    EXPECT_EQ (onFirst.perChannel[2].load(), 0);
    EXPECT_EQ (onSecond.perChannel[2].load(), 20000);
    EXPECT_EQ (onAll.perChannel[1].load(), 20000);
    EXPECT_EQ (onAll.perChannel[2].load(), 20000);
    EXPECT_FALSE (onFirst.offThread || onSecond.offThread || onAll.offThread);

    // The ports and onAll are locals, while the engine's device outlives them, so every link is
    // undone before they are destroyed.
    all->stopFollowing (first);
    all->stopFollowing (second);
    all->removeListener (&onAll);
}

TEST (MidiInputDevices, ARemovedListenerIsNeverCalledAgainWhileMessagesFlow)
{
    ae::PhysicalMidiInputDevice port ("Port", "port");
    CountingListener stays;
    port.addListener (&stays);

    std::atomic<bool> flowing { true };
    auto feeder = feed (port, 3, 0, &flowing);

    // Removed listeners are kept alive so that a late call shows up as a changed count. The
    // unique_ptr keeps each address stable while the vector grows.
    std::vector<std::unique_ptr<CountingListener>> removed;
    std::vector<int> countsAtRemoval;

    for (int round = 0; round < 200; ++round)
    {
        auto& listener = removed.emplace_back (std::make_unique<CountingListener>());
        port.addListener (listener.get());
        std::this_thread::yield();
        port.removeListener (listener.get());
        EXPECT_FALSE (port.containsListener (listener.get()));
        // Read after removeListener() has returned, so any later call makes the final count differ
        // from this one.
        countsAtRemoval.push_back (listener->perChannel[3].load());
    }

    // Another 1000 messages after the last removal give a wrongly kept listener time to be called.
    const auto before = stays.perChannel[3].load();
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return stays.perChannel[3].load() > before + 1000; }));

    for (size_t i = 0; i < removed.size(); ++i)
        EXPECT_EQ (removed[i]->perChannel[3].load(), countsAtRemoval[i]) << "listener " << i << " was called after its removal";

    // The feeder loops for as long as the flag is true, so join() would never return if this came
    // second.
    flowing = false;
    feeder.join();
    EXPECT_GT (stays.perChannel[3].load(), 0);
}

TEST (MidiInputDevices, ADeletedVirtualInputStaysGoneAfterARescan)
{
    EngineWithEdit e;
    auto& devices = e.engine->getDeviceManager();
    auto all = allMidiIns (devices);
    ASSERT_NE (all, nullptr);
    // A value other than 0, so that the reset checked below is visible.
    all->setChannel (5);

    // The local shared_ptr keeps the object alive after the manager drops it, so its channel can
    // still be read.
    devices.deleteVirtualMidiDevice (*all);
    EXPECT_EQ (devices.findMidiInputDeviceForID ("all_midi_in"), nullptr);
    EXPECT_EQ (all->getChannel(), 0) << "its settings are forgotten";

    devices.rescanMidiDeviceList();
    EXPECT_EQ (devices.findMidiInputDeviceForID ("all_midi_in"), nullptr);
}

TEST (MidiInputDevices, APortMadeByAnotherProgramAppearsAsAPhysicalInput)
{
    if (! juce::File ("/dev/snd/seq").exists())
        GTEST_SKIP() << "No ALSA sequencer (/dev/snd/seq) on this machine";

    EngineWithEdit e;
    auto& devices = e.engine->getDeviceManager();
    auto port = juce::MidiOutput::createNewDevice ("Quillmoor Test Port");
    ASSERT_NE (port, nullptr);
    devices.rescanMidiDeviceList();

    std::shared_ptr<ae::PhysicalMidiInputDevice> found;
    for (int i = 0; i < devices.getNumMidiInDevices(); ++i)
        if (auto d = std::dynamic_pointer_cast<ae::PhysicalMidiInputDevice> (devices.getMidiInDevice (i)))
            if (d->getName().contains ("Quillmoor Test Port"))
                found = d;

    ASSERT_NE (found, nullptr);
    EXPECT_TRUE (found->isOpen());

    struct Latch : ae::MidiInputDevice::Listener
    {
        void handleIncomingMidiMessage (const juce::MidiMessage& m) override { heard = heard || m.isNoteOn(); }
        std::atomic<bool> heard { false };
    } latch;

    found->addListener (&latch);
    port->sendMessageNow (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90));
    // The message travels through the sequencer and arrives on another thread, so the test waits
    // for it.
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return latch.heard.load(); }));
    found->removeListener (&latch);
}
