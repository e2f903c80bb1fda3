/*
 * Runs the engine manager on a simulated split backend and checks where the split type stands
 * among the device types, when callbacks count as recent, and what the dropout watch records.
 * SplitRegistration gives each test its own clock, backend and manager. The tests let time pass by
 * advancing the backend, and only then ask the manager or tick the poller. Stalling one side of
 * the backend is how they make a device fall quiet.
 */
#include "engine/tests/EngineTestSupport.h"

#include "devices/SplitCoreAudioIODevice.h"
#include "testing/SimulatedSplitBackend.h"

namespace quillmoor
{
namespace
{
// The member order matters: the backend is built from the clock, and the manager is given both.
// Being last, the manager is destroyed first, while the clock and the backend still exist.
struct SplitRegistration
{
    ManualClock clock;
    std::shared_ptr<testing::SimulatedSplitBackend> backend = std::make_shared<testing::SimulatedSplitBackend> (clock);
    std::unique_ptr<EngineManager> manager;

    SplitRegistration()
    {
        EngineManager::Options options;
        options.clock = &clock;
        // The lambda keeps a pointer to this rig, so the rig must stay at the address where it was
        // built.
        options.splitBackend = [this] { return backend; };
        manager = std::make_unique<EngineManager> (std::make_unique<settings::QuillmoorPropertyStorage> ("Quillmoor Pro"), options);
    }
};
} // namespace

TEST (SplitDeviceRegistration, TheSplitTypeComesAfterTheFrameworksOwnUnscannedAndIsNeverTheDefault)
{
    SplitRegistration rig;
    EXPECT_EQ (rig.backend->numScans(), 0) << "nothing is scanned before the start-up scan";

    // The framework's own list, untouched by a scan: read without making the manager scan.
    auto& devices = rig.manager->getAudioDeviceManager();
    juce::StringArray names;
    for (auto* type : devices.getAvailableDeviceTypes())
        names.add (type->getTypeName());
    EXPECT_EQ (names[names.size() - 1], SplitCoreAudioIODevice::typeName);
    EXPECT_TRUE (names.contains ("ALSA")) << names.joinIntoString (", ");

    // With nothing saved or asked for, the session's type name does not pick the split type.
    auto* chosen = rig.manager->findSessionAudioDeviceType();
    ASSERT_NE (chosen, nullptr);
    EXPECT_NE (chosen->getTypeName(), SplitCoreAudioIODevice::typeName);
}

TEST (SplitDeviceRegistration, RecentCallbacksNeedBothSidesWithinThreeQuarterSecondsAndOnlyTheOutputWithoutInput)
{
    SplitRegistration rig;
    testing::SimulatedSplitDevice settings;
    settings.name = "In";
    const auto in = rig.backend->addDevice (settings);
    settings.name = "Out";
    const auto out = rig.backend->addDevice (settings);

    // No device at all counts as recent, so a null pointer does not read as a silent output.
    EXPECT_TRUE (rig.manager->hasRecentAudioOutputCallback (nullptr));

    struct Silence final : juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const*, int, int, const juce::AudioIODeviceCallbackContext&) override {}
        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
    } engine;

    juce::BigInteger two;
    two.setRange (0, 2, true);
    for (const bool withInput : { true, false })
    {
        // The output-only pass names the output device on both sides and sets the last argument. A
        // new device in each pass means that no callback time is carried over from the one before.
        SplitCoreAudioIODevice device (rig.backend, "split", withInput ? in : out, out, ! withInput);
        ASSERT_TRUE (device.open (two, two, 48000, 256).isEmpty());
        EXPECT_FALSE (rig.manager->hasRecentAudioOutputCallback (&device)) << "no output callback yet";
        device.start (&engine);
        rig.backend->advance (100);
        EXPECT_TRUE (rig.manager->hasRecentAudioOutputCallback (&device));

        // One side stops while the other runs on: false once it was quiet for 751 ms. An
        // output-only device has no input side to stop.
        struct Case { bool inputSide; int quietMs; bool recent; };
        // 750 ms is still recent and 751 ms is not, on either side. The last row depends on the
        // pass: with input it expects false, but output only it expects true, because there the
        // stalled input plays no part.
        for (const auto& c : { Case { false, 750, true }, Case { false, 751, false }, Case { true, 750, true }, Case { true, 751, ! withInput } })
        {
            if (c.inputSide)
                rig.backend->stallInput (withInput ? in : out, true);
            else
                rig.backend->stallOutput (out, true);

            // Picks the callback time that the quiet period is measured from. The output-only
            // device has no input time to use, so its input rows measure from an output callback
            // instead.
            const auto lastOf = [&] { return c.inputSide && withInput ? device.getLastInputCallbackMs() : device.getLastOutputCallbackMs(); };
            const auto last = lastOf();
            // The backend moves 1 ms at a time so that the wait ends right on the limit: a larger
            // step could jump past 750 and blur it with 751.
            while (static_cast<int> (rig.backend->millisecondCounter() - last) < c.quietMs)
                rig.backend->advance (1);
            // Left out for the input rows of the output-only pass, where the output runs on and
            // its last callback time is expected to move.
            if (withInput || ! c.inputSide)
            {
                ASSERT_EQ (lastOf(), last) << "the stopped side stayed quiet";
            }
            EXPECT_EQ (rig.manager->hasRecentAudioOutputCallback (&device), c.recent)
                << (withInput ? "with input, " : "output only, ") << (c.inputSide ? "input" : "output") << " quiet " << c.quietMs << " ms";

            // Lifts both stalls, whichever was set, and runs 100 ms so that the next row starts
            // with both sides calling back again.
            rig.backend->stallInput (withInput ? in : out, false);
            rig.backend->stallOutput (out, false);
            rig.backend->advance (100);
        }
        device.stop();
    }
}
} // namespace quillmoor

#include "devices/AudioDropoutMonitor.h"
#include "devices/AudioDropoutPoller.h"

namespace quillmoor
{
TEST (SplitDeviceRegistration, TheDropoutWatchReadsTheFifoAndSeesEveryStart)
{
    SplitRegistration rig;
    testing::SimulatedSplitDevice settings;
    settings.name = "In";
    // One device has no outputs and the other no inputs, so the session has to join two devices.
    settings.outputChannels = 0;
    settings.periodSize = 256;
    const auto in = rig.backend->addDevice (settings);
    settings.name = "Out";
    settings.inputChannels = 0;
    settings.outputChannels = 2;
    rig.backend->addDevice (settings);

    rig.manager->createNewEdit();
    // Must be set before the session is prepared, since the split type is not chosen unless it is
    // asked for.
    rig.manager->requestedDriverType = SplitCoreAudioIODevice::typeName;
    ASSERT_EQ (rig.manager->prepareSessionAudioDevices ("In", "Out", 48000)["success"], juce::var (true));
    auto& devices = rig.manager->getAudioDeviceManager();
    auto* split = dynamic_cast<SplitCoreAudioIODevice*> (devices.getCurrentAudioDevice());
    ASSERT_NE (split, nullptr);
    ASSERT_TRUE (split->isPlaying());

    AudioDropoutMonitor monitor;
    // The edit is fetched through the rig at each call instead of being held. The monitor and the
    // rig are declared earlier, so they outlive the poller that refers to them.
    AudioDropoutPoller poller (rig.manager->getEngine(), [&rig] { return rig.manager->getEdit(); }, rig.clock, monitor);
    // With an empty journal this would ask for entry -1, so the count is asserted before its first
    // use.
    const auto newest = [&monitor] { return monitor.getJournalEntry (monitor.getJournalCount() - 1); };

    rig.backend->advance (1000);
    poller.tick();
    ASSERT_EQ (monitor.getJournalCount(), 1);
    EXPECT_TRUE (newest().deviceStart);
    EXPECT_EQ (newest().fifoUnderruns, 0);
    EXPECT_GE (newest().fifoFill, 0.0) << "a FIFO path reports its fill";

    // A stalled input drains the FIFO: the output's short cycles are the tick's underruns.
    rig.backend->stallInput (in, true);
    rig.backend->advance (1000);
    poller.tick();
    EXPECT_FALSE (newest().deviceStart);
    // At 48000 Hz a second holds about 187 periods of 256 frames. Asking for more than 100 leaves
    // room for those the FIFO could still feed.
    EXPECT_GT (newest().fifoUnderruns, 100);
    rig.backend->stallInput (in, false);

    // A device opened again is a new start.
    devices.closeAudioDevice();
    // Closing destroyed the device that split points to, so the current device is fetched anew
    // below and split is not used again.
    devices.restartLastAudioDevice();
    ASSERT_NE (dynamic_cast<SplitCoreAudioIODevice*> (devices.getCurrentAudioDevice()), nullptr);
    rig.backend->advance (1000);
    poller.tick();
    EXPECT_TRUE (newest().deviceStart);
}
} // namespace quillmoor
