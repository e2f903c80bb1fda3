// The wave input list of the open device: a mono input per channel and a stereo input per
// adjacent pair, ids that survive a reopen, entries that stay valid after the list is
// replaced, and the default input.

#include "LiveTestSupport.h"

#include <testing/TestSupport.h>

using namespace livetests;

namespace
{
// One row of the list test: a channel count and what the device list must then hold, in list
// order.
struct WaveListCase
{
    int numInputChannels;
    std::vector<juce::String> expectedNames;
    juce::String expectedDefault;   // empty: no default
};

std::vector<juce::String> waveInputNames (ae::DeviceManager& devices)
{
    std::vector<juce::String> names;

    // Names are collected in index order, so comparing the result also checks the order of the
    // list.
    for (int i = 0; i < devices.getNumWaveInDevices(); ++i)
        names.push_back (devices.getWaveInDevice (i)->getName());

    return names;
}

// Changes the channel count alone; the other settings keep their defaults.
ae::testing::PumpedDeviceSettings withInputs (int numInputChannels)
{
    ae::testing::PumpedDeviceSettings settings;
    settings.numInputChannels = numInputChannels;
    return settings;
}
} // namespace

TEST (WaveInputDevices, TheOpenDeviceGivesAMonoInputPerChannelAndAStereoInputPerPair)
{
    // N channels give N mono inputs followed by N / 2 pairs, rounded down: 3 channels give 3 + 1 =
    // 4 entries, as the third has no partner. Pairs do not overlap, so 4 channels give 1 + 2 and 3
    // + 4 but not 2 + 3. The default is the first pair, or the lone mono input when there is no
    // pair.
    const std::vector<WaveListCase> cases {
        { 0, {}, {} },
        { 1, { "Input 1" }, "Input 1" },
        { 2, { "Input 1", "Input 2", "Input 1 + Input 2" }, "Input 1 + Input 2" },
        { 3, { "Input 1", "Input 2", "Input 3", "Input 1 + Input 2" }, "Input 1 + Input 2" },
        { 4, { "Input 1", "Input 2", "Input 3", "Input 4", "Input 1 + Input 2", "Input 3 + Input 4" }, "Input 1 + Input 2" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.numInputChannels);
        LiveRig rig (48000.0, 256, withInputs (c.numInputChannels));
        auto& devices = rig.engine->getDeviceManager();

        EXPECT_EQ (waveInputNames (devices), c.expectedNames);

        auto defaultInput = devices.getDefaultWaveInDevice();
        // A missing default is turned into an empty string, so the row with no channels compares
        // like the others.
        EXPECT_EQ (defaultInput != nullptr ? defaultInput->getName() : juce::String(), c.expectedDefault);

        for (int i = 0; i < devices.getNumWaveInDevices(); ++i)
        {
            auto d = devices.getWaveInDevice (i);
            EXPECT_EQ (d->getDeviceType(), ae::InputDevice::waveDevice);
            EXPECT_EQ (devices.findWaveInputDeviceForID (d->getDeviceID()), d);
        }

        // Both ends of the range: an index one past the last entry and a negative one give null.
        EXPECT_EQ (devices.getWaveInDevice (devices.getNumWaveInDevices()), nullptr);
        EXPECT_EQ (devices.getWaveInDevice (-1), nullptr);
    }
}

TEST (WaveInputDevices, StereoInputsCarryTheirPairOfChannels)
{
    LiveRig rig (48000.0, 256, withInputs (4));
    auto& devices = rig.engine->getDeviceManager();

    // Channel indexes count from 0 and names from 1, so { 2, 3 } is Input 3 + Input 4.
    auto pair = devices.findWaveInputDeviceForID (ae::DeviceManager::waveInputDeviceID ("Pumped/Pumped Device", { 2, 3 }));
    ASSERT_NE (pair, nullptr);
    EXPECT_EQ (pair->getChannelIndexes(), (std::vector<int> { 2, 3 }));
    EXPECT_EQ (pair->getName(), "Input 3 + Input 4");
}

TEST (WaveInputDevices, IdsSurviveAReopenAndEntriesStayValidAfterTheListIsReplaced)
{
    LiveRig rig (48000.0, 256, withInputs (2));
    auto& devices = rig.engine->getDeviceManager();
    auto& framework = devices.deviceManager;

    std::vector<juce::String> idsBefore;

    for (int i = 0; i < devices.getNumWaveInDevices(); ++i)
        idsBefore.push_back (devices.getWaveInDevice (i)->getDeviceID());

    auto held = devices.getWaveInDevice (0);
    ASSERT_NE (held, nullptr);

    framework.closeAudioDevice();
    // The closed device reaches the list through a pending update, which is dispatched here before
    // the list is read.
    devices.dispatchPendingUpdates();
    EXPECT_EQ (devices.getNumWaveInDevices(), 0);
    EXPECT_EQ (held->getName(), "Input 1");   // the copy outlives the list it came from
    EXPECT_EQ (devices.getDefaultWaveInDevice(), nullptr);

    framework.restartLastAudioDevice();
    devices.dispatchPendingUpdates();

    std::vector<juce::String> idsAfter;

    for (int i = 0; i < devices.getNumWaveInDevices(); ++i)
        idsAfter.push_back (devices.getWaveInDevice (i)->getDeviceID());

    // Equal vectors mean the same ids in the same order as before the device was closed.
    EXPECT_EQ (idsAfter, idsBefore);

    // A rescan with the device unchanged keeps each entry's object.
    auto first = devices.getWaveInDevice (0);
    devices.triggerDeviceListUpdate();
    devices.dispatchPendingUpdates();
    EXPECT_EQ (devices.getWaveInDevice (0), first);
}
