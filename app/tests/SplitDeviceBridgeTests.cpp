// The split driver type in the real main window, over the simulated backend: chosen through
// the bridge, it opens an input and an output device of its own, runs output-only when the
// input is "No input", and stays open through a device-list change that keeps both devices.
#include "app/tests/HeadlessWindow.h"

#include "audioengine/testing/PrivateJackServer.h"
#include "devices/SplitCoreAudioIODevice.h"

#include <gtest/gtest.h>

#include <optional>

namespace quillmoor::testing
{
namespace
{
// Looked up anew after each change of settings, because the manager may hold another device by
// then. Null means that no device or one of another type is open.
SplitCoreAudioIODevice* currentSplitDevice (HeadlessWindow& w)
{
    return dynamic_cast<SplitCoreAudioIODevice*> (w.window.getEngineManager().getAudioDeviceManager().getCurrentAudioDevice());
}

/** When devices started (the framework tells every callback of its manager) and when the
    log said a device closes for a driver switch, on the real millisecond clock the
    framework's settle timer runs on. */
struct SwitchTimes final : juce::AudioIODeviceCallback, juce::Logger
{
    // Filled in before the constructor's body installs this object, so it still holds the logger
    // to put back. JUCE's logger must not be destroyed while it is the current one, hence the
    // restoring in the destructor.
    juce::Logger* previous = juce::Logger::getCurrentLogger();
    std::atomic<double> lastStartMs { 0 };
    // Empty until a close is logged, which lets a switch that closed nothing be told from one that
    // did.
    std::optional<double> closedMs;
    juce::String closeLine;

    SwitchTimes() { juce::Logger::setCurrentLogger (this); }
    ~SwitchTimes() override { juce::Logger::setCurrentLogger (previous); }

    void logMessage (const juce::String& message) override
    {
        // The text stops at the opening quote, so the close of a device of whichever type is
        // caught. A later close replaces an earlier one.
        if (message.contains ("[session-audio] Closing the '"))
        {
            closedMs = juce::Time::getMillisecondCounterHiRes();
            closeLine = message;
        }
    }

    // Each start overwrites the one before, so after a switch this holds the newest. Adding the
    // callback while a device is open sets it as well.
    void audioDeviceAboutToStart (juce::AudioIODevice*) override { lastStartMs = juce::Time::getMillisecondCounterHiRes(); }
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int, const juce::AudioIODeviceCallbackContext&) override {}
    void audioDeviceStopped() override {}
};
} // namespace

TEST (SplitDeviceBridge, ChosenItOpensTwoDevicesRunsWithoutInputAndKeepsRunningThroughAListChange)
{
    HeadlessWindow w { HeadlessWindow::WithSimulatedSplit {} };
    auto& sim = *w.simulatedSplit;
    SimulatedSplitDevice device;
    device.name = "Interface";
    // One description is filled in step by step for several devices. Without outputs, "Interface"
    // can serve as the input side alone, and "Headphones" below as the output side alone.
    device.outputChannels = 0;
    sim.addDevice (device);
    device.name = "Headphones";
    device.inputChannels = 0;
    device.outputChannels = 2;
    // The handle is kept to count this device's cycles later.
    const auto headphones = sim.addDevice (device);

    const auto settings = w.call ("devices.setDriverType", params ({ { "driverType", SplitCoreAudioIODevice::typeName } }));
    EXPECT_EQ (settings["currentDriverType"].toString(), SplitCoreAudioIODevice::typeName) << compact (settings);

    const auto opened = w.call ("devices.prepareSessionAudio", params ({ { "inputDeviceId", "Interface" }, { "outputDeviceId", "Headphones" }, { "sampleRate", 48000 } }));
    ASSERT_TRUE (static_cast<bool> (opened["success"])) << compact (opened);
    auto* split = currentSplitDevice (w);
    ASSERT_NE (split, nullptr);
    EXPECT_EQ (split->getName(), "Interface + Headphones");
    // With an input and an output chosen, the two devices are joined by the FIFO.
    EXPECT_EQ (split->readDropoutTelemetry().path, "split_fifo");
    EXPECT_TRUE (split->isPlaying());
    sim.advance (200);
    // Time moved on in the simulation and not on the wall clock, so the count shows that the
    // output side really runs once it is driven.
    EXPECT_GT (sim.numCycles (headphones, false), 10);

    // Headphones plugged in elsewhere: the lists change, the open device stays as it is.
    device.name = "USB Speakers";
    // The description still has the headphones' channels, no inputs and two outputs, so the
    // newcomer is one more output.
    sim.addDevice (device);
    // Read before the change is announced, as the serial would tell of a restart that leaves the
    // same object in place.
    const auto startsBefore = split->readDropoutTelemetry().startSerial;
    sim.announceListChange();
    // The new list reaches the bridge through the message loop, so it is asked for again until the
    // new name shows up.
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
    // The earlier pointer is not used from here on, since a change of input may replace the
    // device.
    ASSERT_NE (currentSplitDevice (w), nullptr);
    // Without an input there is nothing to feed a FIFO, and the output device sets the pace by
    // itself.
    EXPECT_EQ (currentSplitDevice (w)->readDropoutTelemetry().path, "output_drives");
    const auto listed = w.call ("devices.getAudio");
    ASSERT_TRUE (listed.isArray()) << compact (listed);
    // With "No input" chosen, no input in the list may still be marked as the default.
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

TEST (SplitDeviceBridge, SwitchingToJackAndBackRestsAtLeast1500MsBetweenTheCloseAndTheNextStart)
{
    // Declared before the window, so the server is up when the JACK type is chosen and outlives
    // the device that uses it.
    audioengine::testing::PrivateJackServer jack;   // the "JACK" type's server
    ASSERT_TRUE (jack.isUp());

    HeadlessWindow w { HeadlessWindow::WithSimulatedSplit {} };
    auto& sim = *w.simulatedSplit;
    SimulatedSplitDevice device;
    device.name = "Interface";
    sim.addDevice (device);
    device.name = "Headphones";
    device.inputChannels = 0;
    const auto headphones = sim.addDevice (device);
    w.call ("devices.setDriverType", params ({ { "driverType", SplitCoreAudioIODevice::typeName } }));
    const auto opened = w.call ("devices.prepareSessionAudio", params ({ { "inputDeviceId", "Interface" }, { "outputDeviceId", "Headphones" }, { "sampleRate", 48000 } }));
    ASSERT_TRUE (static_cast<bool> (opened["success"])) << compact (opened);

    auto& devices = w.window.getEngineManager().getAudioDeviceManager();
    SwitchTimes times;
    // The manager already has an open device here, so this reports a start at once. The times
    // below are therefore compared with a close that comes later.
    devices.addAudioCallback (&times);

    struct Switch { juce::String to, closeLine; };
    // The second step undoes the first, so the rest is checked in both directions. Each line names
    // the device being closed and the type that comes next.
    for (const auto& step : { Switch { "JACK", "[session-audio] Closing the 'CoreAudio (Split I/O)' device before switching to 'JACK'" },
                              Switch { SplitCoreAudioIODevice::typeName, "[session-audio] Closing the 'JACK' device before switching to 'CoreAudio (Split I/O)'" } })
    {
        SCOPED_TRACE (step.to);
        // Clears the close of the step before, so this step has to bring its own.
        times.closedMs.reset();
        const auto settings = w.call ("devices.setDriverType", params ({ { "driverType", step.to } }));
        EXPECT_EQ (settings["currentDriverType"].toString(), step.to) << compact (settings);
        // Has to hold before the value is dereferenced in the time comparison below.
        ASSERT_TRUE (times.closedMs.has_value());
        EXPECT_TRUE (times.closeLine.contains (step.closeLine)) << times.closeLine;
        ASSERT_NE (devices.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (devices.getCurrentAudioDeviceType(), step.to);
        EXPECT_TRUE (devices.getCurrentAudioDevice()->isPlaying());
        // A close at 10000 ms allows the next start from 11500 ms on. A start left over from
        // before the close would give a negative difference and fail as well.
        EXPECT_GE (times.lastStartMs.load() - *times.closedMs, 1500.0) << "the new device started too soon after the old one closed";
    }

    // Back on the split type, its two devices run again.
    ASSERT_NE (currentSplitDevice (w), nullptr);
    EXPECT_EQ (currentSplitDevice (w)->getName(), "Interface + Headphones");
    // The count may include cycles from before the switches, so the check looks for an increase
    // and not for a fixed number.
    const auto cycles = sim.numCycles (headphones, false);
    sim.advance (200);
    EXPECT_GT (sim.numCycles (headphones, false), cycles);
    // The callback object is declared after the window and so is destroyed before it; the manager
    // has to let go of it first.
    devices.removeAudioCallback (&times);
}
} // namespace quillmoor::testing
