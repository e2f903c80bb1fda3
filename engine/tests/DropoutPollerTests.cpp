// The dropout poller on a scripted device and a manual clock: what one tick reads from the
// device and the Edit, when the wall clock tells of a wake, and how its timer follows the clock.
#include "engine/tests/EngineTestSupport.h"

#include "devices/AudioDropoutMonitor.h"
#include "devices/AudioDropoutPoller.h"

namespace quillmoor::enginetests
{
using testing::ScriptedAudioDevice;

namespace
{
// Sets up an open scripted device and a poller with a monitor of its own, apart from the shared
// one that the engine manager's poller serves. The poller is not started here, so most tests call
// tick() themselves and nothing happens between two steps.
struct DropoutMonitorPoller : public ::testing::Test
{
    ManualClock clock;
    std::unique_ptr<EngineManager> manager = makeEngineManager ("Scripted", clock);
    testing::ScriptedAudioDeviceType& type = addScriptedType (*manager, { { "Poll In" } }, { { "Poll Out" } });
    // The monitor is declared before the poller, which holds a reference to it and therefore has
    // to be destroyed first.
    AudioDropoutMonitor monitor;
    std::unique_ptr<AudioDropoutPoller> poller;

    void SetUp() override
    {
        manager->createNewEdit();
        ASSERT_EQ (manager->prepareSessionAudioDevices ("Poll In", "Poll Out", 48000)["success"], juce::var (true));
        poller = makePoller (monitor);
    }

    std::unique_ptr<AudioDropoutPoller> makePoller (AudioDropoutMonitor& m)
    {
        // The Edit is fetched through a function, so the poller asks for the current one and does
        // not keep a pointer that a new Edit would leave dangling.
        return std::make_unique<AudioDropoutPoller> (manager->getEngine(), [this] { return manager->getEdit(); }, clock, m);
    }

    ScriptedAudioDevice& device()
    {
        return *dynamic_cast<ScriptedAudioDevice*> (manager->getAudioDeviceManager().getCurrentAudioDevice());
    }

    // At least one entry must exist; with an empty journal the index would be -1.
    const AudioDropoutMonitor::JournalEntry& newest() const { return monitor.getJournalEntry (monitor.getJournalCount() - 1); }
};
} // namespace

TEST_F (DropoutMonitorPoller, AFirstPlayingTickIsADeviceStartAndTheDevicesXrunsBecomeDeltas)
{
    // The first tick has no earlier reading to compare with, so the whole count of 3 is reported.
    device().setXRunCount (3);
    poller->tick();
    ASSERT_EQ (monitor.getJournalCount(), 1);
    EXPECT_TRUE (newest().deviceStart);
    EXPECT_TRUE (newest().inGrace);
    EXPECT_EQ (newest().deviceXruns, 3);
    EXPECT_EQ (newest().callbackOverruns, 0) << "the framework's count is the device's here";
    EXPECT_EQ (newest().transport, AudioDropoutMonitor::Transport::Stopped);
    EXPECT_EQ (monitor.getDeviceStartsThisRun(), 1);

    const auto bufferSize = device().getCurrentBufferSizeSamples();
    // The key joins the device type, input, output, rate and two buffer sizes, which are equal on
    // this device.
    EXPECT_EQ (monitor.getDeviceKey(), "Scripted|Poll In|Poll Out|48000|" + juce::String (bufferSize) + "|" + juce::String (bufferSize));

    clock.advance (1000);
    // The device counts in total while the journal holds differences: 5 - 3 = 2.
    device().setXRunCount (5);
    manager->getEdit()->getTransport().play (false);
    poller->tick();
    ASSERT_EQ (monitor.getJournalCount(), 2);
    EXPECT_FALSE (newest().deviceStart);
    EXPECT_EQ (newest().deviceXruns, 2);
    EXPECT_EQ (newest().transport, AudioDropoutMonitor::Transport::Playing);
    EXPECT_EQ (monitor.getDeviceStartsThisRun(), 1);
    manager->getEdit()->getTransport().stop (false, false);

    // A device that plays no more gives no entry; the next playing tick is a start again.
    manager->getAudioDeviceManager().closeAudioDevice();
    clock.advance (1000);
    poller->tick();
    EXPECT_EQ (monitor.getJournalCount(), 2);
    manager->getAudioDeviceManager().restartLastAudioDevice();
    ASSERT_NE (manager->getAudioDeviceManager().getCurrentAudioDevice(), nullptr);
    clock.advance (1000);
    poller->tick();
    ASSERT_EQ (monitor.getJournalCount(), 3);
    EXPECT_TRUE (newest().deviceStart);
    EXPECT_EQ (monitor.getDeviceStartsThisRun(), 2);
}

TEST_F (DropoutMonitorPoller, AWallClockGapOfMoreThanTenSecondsIsAWake)
{
    // The limit itself is still no wake: 10000 ms is ignored and 10001 ms counts.
    const std::pair<std::int64_t, bool> gaps[] = { { 10000, false }, { 10001, true } };
    for (const auto& [gap, woke] : gaps)
    {
        SCOPED_TRACE (gap);
        // Each case gets a fresh monitor and poller, so a wake found in one cannot show up in the
        // next.
        AudioDropoutMonitor own;
        auto p = makePoller (own);
        p->tick();
        // Only the wall clock jumps, as it does over a sleep during which the steady clock stands
        // still. The wake time is nevertheless kept in steady milliseconds, as checked below.
        clock.setWallMillis (clock.wallMillis() + gap);   // the monotonic clock stood still
        p->tick();
        EXPECT_EQ (own.hasWake(), woke);
        EXPECT_EQ (own.getWakeSource(), woke ? "poll_gap" : "");
        if (woke)
        {
            EXPECT_EQ (own.getLastWakeMs(), static_cast<double> (clock.steadyMillis()));
        }
    }
}

TEST_F (DropoutMonitorPoller, TicksFollowTheClockAndStopWithTheEngineManager)
{
    poller->start();
    // One tick is due per 1000 ms: at 999 poll() does nothing, and the one further millisecond
    // makes it tick.
    clock.advance (999);
    poller->poll();
    EXPECT_EQ (poller->getNumTicks(), 0);
    clock.advance (1);
    poller->poll();
    EXPECT_EQ (poller->getNumTicks(), 1);

    // The timer itself looks at the clock.
    clock.advance (1000);
    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return poller->getNumTicks() == 2; }, testing::hangLimitMs));

    poller->stop();
    // Five seconds would be more than enough for a tick, so the unchanged count shows that poll()
    // obeys the stop.
    clock.advance (5000);
    poller->poll();
    EXPECT_EQ (poller->getNumTicks(), 2);

    // The engine manager's own poller runs from its construction until shutdown preparation.
    EXPECT_TRUE (manager->getDropoutPoller().isRunning());
    manager->prepareToShutdown();
    EXPECT_FALSE (manager->getDropoutPoller().isRunning());
}

TEST_F (DropoutMonitorPoller, TheReportContextCountsTracksByKindAndReadsTheDevicesRate)
{
    auto& edit = *manager->getEdit();
    // The six tracks cover the sorting: "midi" and "instrument" both count as instrument tracks,
    // "aux" and "bus" as themselves. The track without a type and the one marked "Audio" both
    // count as audio.
    for (const char* kind : { "midi", "instrument", "aux", "bus", "" , "Audio" })
    {
        auto track = edit.insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (edit), nullptr);
        // For the empty name the property is left unset, which is how a track without any type
        // looks.
        if (juce::String (kind).isNotEmpty())
            track->state.setProperty ("qmTrackType", kind, nullptr);
    }

    // Taking away the six tracks added above keeps the expected audio count right whatever a new
    // Edit contains.
    const auto existing = audioengine::getAudioTracks (edit).size() - 6;   // what a new Edit starts with
    const auto context = poller->buildContext();
    EXPECT_TRUE (context.shape.sessionKnown);
    EXPECT_EQ (context.shape.instrumentTrackCount, 2);
    EXPECT_EQ (context.shape.auxTrackCount, 1);
    EXPECT_EQ (context.shape.busTrackCount, 1);
    EXPECT_EQ (context.shape.audioTrackCount, 2 + existing);
    EXPECT_EQ (context.shape.thirdPartyPluginCount, 0);
    EXPECT_EQ (context.inputNominalRate, 48000.0);
    EXPECT_EQ (context.outputNominalRate, 48000.0);

    // The poller gives the monitor its context while it lives.
    EXPECT_EQ (static_cast<int> (monitor.buildDetails ({}, 0, {})["audioDevice"]["busTrackCount"]), 1);
    // Without the poller the monitor falls back to a context with no tracks, so the bus count
    // drops from 1 to 0.
    poller.reset();
    EXPECT_EQ (static_cast<int> (monitor.buildDetails ({}, 0, {})["audioDevice"]["busTrackCount"]), 0);
}

// Two equal device counts around a framework count make a stable pair, and the overruns are the
// framework's count less the device's, never below 0. In the first case 7 - 2 = 5. In the second
// the device moves from 2 to 3, so the pair is read again and gives 8 - 3 = 5.
TEST (DropoutMonitorPollerXruns, TheDevicesCountAndTheFrameworksAreReadAsAStablePair)
{
    struct XrunCase
    {
        const char* name;
        std::vector<int> deviceReads;
        std::vector<int> managerReads;
        std::int64_t deviceXruns, overruns;
        bool counts, stable;
    };
    // In the third case the device count never holds still, so its newest value is used with the
    // overruns passed in as the last stable ones. A count of -1 means the device cannot count: it
    // is taken as 0, and all 4 go to the overruns.
    const XrunCase cases[] = {
        { "stable at once", { 2, 2 }, { 7 }, 2, 5, true, true },
        { "settles on the second attempt", { 2, 3, 3 }, { 7, 8 }, 3, 5, true, true },
        { "never settles: the last stable overruns", { 1, 2, 3, 4, 5 }, { 9, 9, 9, 9 }, 5, 11, true, false },
        { "a device that cannot count", { -1, -1 }, { 4 }, 0, 4, false, true },
        { "the framework below the device", { 6, 6 }, { 4 }, 6, 0, true, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        size_t d = 0, m = 0;
        // The index stops at the last entry, so a reader that asks more often than the list is
        // long sees a count that no longer changes.
        const auto reading = AudioDropoutPoller::readXruns ([&] { return c.deviceReads[std::min (d++, c.deviceReads.size() - 1)]; },
                                                            [&] { return c.managerReads[std::min (m++, c.managerReads.size() - 1)]; }, 11);
        EXPECT_EQ (reading.deviceXruns, c.deviceXruns);
        EXPECT_EQ (reading.callbackOverruns, c.overruns);
        EXPECT_EQ (reading.deviceCountsXruns, c.counts);
        EXPECT_EQ (reading.stable, c.stable);
    }
}
} // namespace quillmoor::enginetests
