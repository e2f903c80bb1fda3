// The engine manager on the engine's MIDI device layer: every physical input feeds the input
// tap on its own thread, the preferred input follows the enabled physical inputs and
// "all_midi_in", and the legacy keyboard input is deleted.

#include "EngineTestSupport.h"

#include "audioengine/testing/RealTimeChecker.h"

#include <thread>

namespace quillmoor::enginetests
{
namespace
{
using PhysicalInput = audioengine::PhysicalMidiInputDevice;
using VirtualInput = audioengine::VirtualMidiInputDevice;

// Pops until the tap is empty and returns the events in the order they came out. Tests also call
// it just to discard what is already queued.
std::vector<MidiInputTap::Event> drainHardwareTap (MidiInputTap& tap)
{
    std::vector<MidiInputTap::Event> events;

    while (auto event = tap.pop())
        events.push_back (*event);

    return events;
}

/** Feeds the messages through the entry point the framework's MIDI thread calls, from a
    thread of its own, and says whether that thread broke a real-time rule on the way. */
bool feedFromMidiThread (PhysicalInput& input, std::vector<juce::MidiMessage> messages)
{
    // Made before the thread starts and read after it has ended, so it covers the whole feed.
    audioengine::testing::RealTimeChecker checker;

    // Joining at once keeps the references to the input and the messages valid, and means that
    // every message has been handled when the function returns. Two feeds in a row therefore reach
    // the tap in a fixed order.
    std::thread ([&input, &messages]
    {
        // Opened inside the thread, so starting the thread is not part of the section.
        const audioengine::realtime::ScopedSection midiThread;

        for (auto& m : messages)
            input.handleIncomingMidiMessage (nullptr, m);
    }).join();

    return checker.getViolations().isClean();
}

// Gives null when the device with that ID is not a virtual input, so callers that put the result
// in a device list depend on the engine having made it.
std::shared_ptr<VirtualInput> engineAllMidiIns (EngineManager& manager)
{
    return std::dynamic_pointer_cast<VirtualInput> (
        manager.getEngine().getDeviceManager().findMidiInputDeviceForID (VirtualInput::allMidiInsID));
}
} // namespace

TEST (HardwareMidiInput, EveryPhysicalInputFeedsTheTapOnceAndNothingAfterShutdown)
{
    auto manager = makeEngineManager();
    auto& devices = manager->getEngine().getDeviceManager();
    auto keys = std::make_shared<PhysicalInput> ("Keys", "keys-1");
    auto pads = std::make_shared<PhysicalInput> ("Pads", "pads-1");
    auto other = std::make_shared<VirtualInput> ("Other virtual", "other-1");
    // The engine's own input is looked up in the current list before the call replaces that list,
    // which carries it over into the new one.
    devices.setMidiInputDevices ({ keys, pads, other, engineAllMidiIns (*manager) });
    // All three start disabled, so the checks below can tell which of them the manager enabled.
    for (auto input : { keys, pads }) input->setEnabled (false);
    other->setEnabled (false);
    // Discards anything queued so far, so that the count below covers only the messages fed here.
    drainHardwareTap (manager->getMidiInputTap());

    manager->enableAllMidiInputDevices();
    manager->listenToHardwareMidiInputs(); // a second attach must not double the messages

    EXPECT_TRUE (keys->isEnabled() && pads->isEnabled());
    EXPECT_FALSE (other->isEnabled()) << "a virtual input other than all_midi_in keeps its state";
    EXPECT_TRUE (engineAllMidiIns (*manager)->isEnabled());

    EXPECT_TRUE (feedFromMidiThread (*keys, { juce::MidiMessage::noteOn (2, 64, (juce::uint8) 90), juce::MidiMessage::midiClock(),
                                              juce::MidiMessage::noteOff (2, 64) }))
        << "the MIDI thread allocates, locks or logs nothing";
    EXPECT_TRUE (feedFromMidiThread (*pads, { juce::MidiMessage::controllerEvent (16, 7, 33) }));

    const auto events = drainHardwareTap (manager->getMidiInputTap());
    // Four messages go in and three come out. This has to be an assertion that ends the test,
    // because the loop below indexes the expected table by the number of events received.
    ASSERT_EQ (events.size(), 3u) << "the clock is not queued, and all_midi_in is not listened to";

    struct Expected { int kind, number, value, channel; };
    // Channels are counted from 0 in the tap, so MIDI channel 2 becomes 1 and channel 16 becomes
    // 15. Kind 0 is a note-on, 1 a note-off and 2 a controller; the note-off was made without a
    // velocity and carries 0.
    const Expected expected[] = { { 0, 64, 90, 1 }, { 1, 64, 0, 1 }, { 2, 7, 33, 15 } };

    for (size_t i = 0; i < events.size(); ++i)
    {
        EXPECT_EQ (events[i].kind, expected[i].kind) << i;
        EXPECT_EQ (events[i].number, expected[i].number) << i;
        EXPECT_EQ (events[i].value, expected[i].value) << i;
        EXPECT_EQ (events[i].channel, expected[i].channel) << i;
        EXPECT_TRUE (events[i].fromHardware) << i;
    }

    // The test still holds the input, so it can deliver a message directly after the shutdown and
    // show that the tap no longer receives it.
    manager->prepareToShutdown();
    feedFromMidiThread (*keys, { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) });
    EXPECT_TRUE (drainHardwareTap (manager->getMidiInputTap()).empty());
}

TEST (HardwareMidiInput, ThePreferredInputIsTheEnabledDefaultElseTheFirstPlayableOne)
{
    auto manager = makeEngineManager();
    auto& devices = manager->getEngine().getDeviceManager();
    auto all = engineAllMidiIns (*manager);
    auto keys = std::make_shared<PhysicalInput> ("Keys", "keys-1");
    auto pads = std::make_shared<PhysicalInput> ("Pads", "pads-1");
    auto plain = std::make_shared<VirtualInput> ("Other virtual", "other-1");

    devices.setMidiInputDevices ({});
    EXPECT_EQ (manager->getPreferredMidiInputDeviceName(), "") << "no inputs";

    // The plain virtual input comes first and is the only one enabled, so a rule that took the
    // first enabled input would return its name here instead of nothing.
    devices.setMidiInputDevices ({ plain, keys, pads, all });
    plain->setEnabled (true);
    keys->setEnabled (false);
    pads->setEnabled (false);
    all->setEnabled (false);
    EXPECT_EQ (manager->getPreferredMidiInputDeviceName(), "") << "only a virtual input that is not all_midi_in is enabled";

    // The plain virtual input stays enabled and first in the list, so getting "Keys" shows that it
    // is passed over.
    manager->enableAllMidiInputDevices();
    EXPECT_EQ (manager->getPreferredMidiInputDeviceName(), "Keys") << "the first playable input";

    // "Pads" comes after "Keys" in the list, so only the default setting can put it forward.
    devices.setDefaultMidiInDevice ("pads-1");
    EXPECT_EQ (manager->getPreferredMidiInputDeviceName(), "Pads") << "the enabled default";

    // With both physical inputs off, the default no longer counts and all_midi_in is the one
    // playable input left, although the plain virtual one is enabled and listed earlier.
    pads->setEnabled (false);
    keys->setEnabled (false);
    EXPECT_EQ (manager->getPreferredMidiInputDeviceName(), "All MIDI Ins") << "a disabled default falls back to the list";
}

TEST (HardwareMidiInput, TheLegacyKeyboardIsDeletedOnlyWhenItIsAVirtualInput)
{
    auto manager = makeEngineManager();
    auto& devices = manager->getEngine().getDeviceManager();
    // Counts list entries with the given name, skipping null ones. The tests hold their own
    // pointers to the devices, so the list is what shows a deletion, not the lifetime of the
    // object.
    const auto named = [&devices] (const juce::String& name)
    {
        int count = 0;
        for (int i = 0; i < devices.getNumMidiInDevices(); ++i)
            if (auto d = devices.getMidiInDevice (i); d != nullptr && d->getName() == name)
                ++count;
        return count;
    };

    // Has the legacy name but the base device type, so a match on the name alone would delete it
    // wrongly.
    auto notVirtual = std::make_shared<audioengine::MidiInputDevice> ("Quillmoor Virtual Keyboard", "kb-plain");
    devices.setMidiInputDevices ({ notVirtual, engineAllMidiIns (*manager) });
    manager->removeLegacyVirtualKeyboardDevice();
    EXPECT_EQ (named ("Quillmoor Virtual Keyboard"), 1) << "left alone";

    // Fetched before the list is replaced, and checked so that no null device goes into the new
    // list.
    auto all = engineAllMidiIns (*manager);
    ASSERT_NE (all, nullptr);
    auto keyboard = std::make_shared<VirtualInput> ("Quillmoor Virtual Keyboard", "kb-virtual");
    devices.setMidiInputDevices ({ keyboard, all });
    manager->removeLegacyVirtualKeyboardDevice();
    EXPECT_EQ (named ("Quillmoor Virtual Keyboard"), 0);
    EXPECT_EQ (named ("All MIDI Ins"), 1) << "the engine's own input stays";

    manager->removeLegacyVirtualKeyboardDevice(); // nothing left to delete
    EXPECT_EQ (named ("All MIDI Ins"), 1);
}
} // namespace quillmoor::enginetests
