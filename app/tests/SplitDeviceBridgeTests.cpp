// The split driver type in the real main window, over the simulated backend: chosen through
// the bridge, it opens an input and an output device of its own, runs output-only when the
// input is "No input", and stays open through a device-list change that keeps both devices.
#include "app/tests/HeadlessWindow.h"

#include "devices/SplitCoreAudioIODevice.h"

#include <gtest/gtest.h>

namespace quillmoor::testing
{
namespace
{
SplitCoreAudioIODevice* currentSplitDevice (HeadlessWindow& w)
{
    return dynamic_cast<SplitCoreAudioIODevice*> (w.window.getEngineManager().getAudioDeviceManager().getCurrentAudioDevice());
}
} // namespace

TEST (SplitDeviceBridge, ChosenItOpensTwoDevicesRunsWithoutInputAndKeepsRunningThroughAListChange)
{
    HeadlessWindow w { HeadlessWindow::WithSimulatedSplit {} };
    auto& sim = *w.simulatedSplit;
    SimulatedSplitDevice device;
    device.name = "Interface";
    device.outputChannels = 0;
    sim.addDevice (device);
    device.name = "Headphones";
    device.inputChannels = 0;
    device.outputChannels = 2;
    const auto headphones = sim.addDevice (device);

    const auto settings = w.call ("devices.setDriverType", params ({ { "driverType", SplitCoreAudioIODevice::typeName } }));
    EXPECT_EQ (settings["currentDriverType"].toString(), SplitCoreAudioIODevice::typeName) << compact (settings);

    const auto opened = w.call ("devices.prepareSessionAudio", params ({ { "inputDeviceId", "Interface" }, { "outputDeviceId", "Headphones" }, { "sampleRate", 48000 } }));
    ASSERT_TRUE (static_cast<bool> (opened["success"])) << compact (opened);
    auto* split = currentSplitDevice (w);
    ASSERT_NE (split, nullptr);
    EXPECT_EQ (split->getName(), "Interface + Headphones");
    EXPECT_EQ (split->readDropoutTelemetry().path, "split_fifo");
    EXPECT_TRUE (split->isPlaying());
    sim.advance (200);
    EXPECT_GT (sim.numCycles (headphones, false), 10);

    // Headphones plugged in elsewhere: the lists change, the open device stays as it is.
    device.name = "USB Speakers";
    sim.addDevice (device);
    const auto startsBefore = split->readDropoutTelemetry().startSerial;
    sim.announceListChange();
    EXPECT_TRUE (runMessageLoopUntil ([&]
    {
        const auto list = w.call ("devices.getAudio");
        return compact (list).contains ("USB Speakers");
    }, hangLimitMs));
    EXPECT_EQ (currentSplitDevice (w), split) << "the device was not reopened";
    EXPECT_EQ (split->readDropoutTelemetry().startSerial, startsBefore);
    EXPECT_TRUE (split->isPlaying());

    // "No input": the output side runs the session alone; and back.
    const auto none = w.answer ("devices.setPreferredInput", params ({ { "deviceId", "__none__" } }));
    EXPECT_FALSE (compact (none).contains ("error")) << compact (none);
    ASSERT_NE (currentSplitDevice (w), nullptr);
    EXPECT_EQ (currentSplitDevice (w)->readDropoutTelemetry().path, "output_drives");
    const auto listed = w.call ("devices.getAudio");
    ASSERT_TRUE (listed.isArray()) << compact (listed);
    for (const auto& entry : *listed.getArray())
    {
        if (static_cast<bool> (entry["isInput"]))
        {
            EXPECT_FALSE (static_cast<bool> (entry["isDefault"])) << compact (entry);
        }
    }

    const auto back = w.answer ("devices.setPreferredInput", params ({ { "deviceId", "Interface" } }));
    EXPECT_FALSE (compact (back).contains ("error")) << compact (back);
    ASSERT_NE (currentSplitDevice (w), nullptr);
    EXPECT_EQ (currentSplitDevice (w)->readDropoutTelemetry().path, "split_fifo");
}
} // namespace quillmoor::testing
