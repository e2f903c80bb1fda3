/*
 * Tests how the engine manager reacts when an open audio device stalls, changes its rate, drops
 * out or is reopened. The fixture opens a scripted input and output at 48000 Hz on a manual clock,
 * and each test then makes the device or the dropout monitor report something. Device reports take
 * effect only once the message loop has run, so they are followed by a short drain. Results are
 * read from the number of opens, the collected notices, the log and the sample rate block.
 */
#include "engine/tests/EngineTestSupport.h"

#include "devices/AudioDropoutMonitor.h"

namespace quillmoor::enginetests
{
using testing::ScriptedAudioDevice;
using testing::ScriptedDevice;

namespace
{
struct RecoveryFixture : public ::testing::Test
{
    // The clock comes before the manager that is built with it, so it is ready in time and is
    // destroyed after it.
    ManualClock clock;
    std::unique_ptr<EngineManager> manager = makeEngineManager ("Scripted", clock);
    testing::ScriptedAudioDeviceType& type = addScriptedType (*manager, { { "Test In" } }, { outputScript() });
    NoticeLog notices;

    static ScriptedDevice outputScript()
    {
        ScriptedDevice out { "Test Out" };
        // These two rates matter to the rate tests: 44100 can be opened, 96000 cannot.
        out.sampleRates = { 48000.0, 44100.0 };
        return out;
    }

    void SetUp() override
    {
        // The notices are attached before the Edit and the devices exist, so none from the opening
        // is missed.
        notices.attach (*manager);
        manager->createNewEdit();
        ASSERT_EQ (manager->prepareSessionAudioDevices ("Test In", "Test Out", 48000)["success"], juce::var (true));
    }

    ScriptedAudioDevice& device()
    {
        // The device is looked up on each call because a reopen puts a new one in place. An open
        // scripted device is required, as the result is dereferenced unchecked.
        return *dynamic_cast<ScriptedAudioDevice*> (manager->getAudioDeviceManager().getCurrentAudioDevice());
    }

    /** A report from the device thread, delivered on the message thread. */
    void stallAfter (std::int64_t ms)
    {
        // The clock moves before the report, so ms is the gap since the previous stall.
        clock.advance (ms);
        device().reportInvalidated (DeviceInvalidation::inputStalled, "input callback stalled for >3000ms");
        testing::drainMessageLoop (10);
    }
};
} // namespace

TEST_F (RecoveryFixture, ThreeStallsInThirtySecondsReopenThenTheFourthGivesUp)
{
    // The open made in SetUp is subtracted, leaving only the reopens.
    const auto opens = type.getNumOpens();
    stallAfter (0);
    stallAfter (5000);
    stallAfter (5000);
    EXPECT_EQ (type.getNumOpens() - opens, 3);

    // The stalls fall at 0, 5, 10 and 15 s. Three have already been answered inside the window, so
    // the fourth brings the notice instead of another reopen.
    stallAfter (5000);
    EXPECT_EQ (type.getNumOpens() - opens, 3) << "the fourth stall within 30 s is not reopened";
    ASSERT_EQ (notices.count ("input-not-responding"), 1);
    EXPECT_EQ (notices.notices.back().title, "Audio input stopped responding");
    EXPECT_EQ (notices.notices.back().message, "Test In stopped responding, so Quillmoor Pro can't play or record with it. Choose another "
                                               "input in File > Session Settings, or disconnect and reconnect the device.");
    // Giving up also has a lasting effect: recording is now refused with a reason.
    EXPECT_TRUE (manager->getInputHealth().recordingInputRefusal (true).has_value());
}

TEST_F (RecoveryFixture, AStallMoreThanThirtySecondsLaterReopensAgain)
{
    const auto opens = type.getNumOpens();
    stallAfter (0);
    stallAfter (5000);
    stallAfter (5000);
    // The stalls fall at 0, 5, 10 and 31 s. By the last one the first has left the 30 s window and
    // only two remain in it, so a reopen is allowed again.
    stallAfter (21000); // 31 s after the first
    EXPECT_EQ (type.getNumOpens() - opens, 4);
    EXPECT_EQ (notices.count ("input-not-responding"), 0);
}

TEST_F (RecoveryFixture, AnotherAppsRateChangeStopsTheTransportAndBlocks)
{
    auto& transport = manager->getEdit()->getTransport();

    device().reportSampleRateChange (48000.5);
    testing::drainMessageLoop (10);
    EXPECT_FALSE (manager->getSampleRateBlock().has_value()) << "half a hertz is ignored";

    // Playback starts only after the harmless report, so the stop seen below can come only from
    // the change to 44100 Hz.
    transport.play (false);
    ASSERT_TRUE (transport.isPlaying());
    device().reportSampleRateChange (44100);
    testing::drainMessageLoop (10);

    EXPECT_FALSE (transport.isPlaying());
    ASSERT_TRUE (manager->getSampleRateBlock().has_value());
    EXPECT_EQ (manager->serializeSampleRateBlock()["reason"].toString(), "changedByAnotherApp");
    EXPECT_EQ (manager->describeSampleRateBlock(), "Another app changed Test Out to 44100 Hz; this session runs at 48000 Hz. Switch the "
                                                   "device back, or change the session's sample rate.");
}

TEST_F (RecoveryFixture, AReportOvertakenByShutdownDoesNoHarm)
{
    // The message loop does not run between this report and the reset, so the report is still on
    // its way when the manager goes. After the reset device() must not be called, because it reads
    // through the manager.
    device().reportInvalidated (DeviceInvalidation::deviceChanged, "buffer size changed");
    ASSERT_TRUE (device().hasInvalidatedCallback());
    manager.reset();
    testing::drainMessageLoop (20);
    SUCCEED();
}

TEST_F (RecoveryFixture, ReopeningKeepsThePositionAndRestartsPlayback)
{
    auto& transport = manager->getEdit()->getTransport();
    transport.setPosition (audioengine::TimePosition::fromSeconds (3.0));
    transport.play (false);
    LogCapture log;

    // An empty string means success and any other text is the error. The new device is already in
    // place when the call returns.
    EXPECT_EQ (manager->reopenAudioDevice (0, "test"), "");
    EXPECT_TRUE (log.contains ("[wake-recovery] Reopening 'Test In' + 'Test Out' at 48000 Hz, buffer 512 (reason: test; 0 tracks, 0 regions)"));
    EXPECT_TRUE (transport.isPlaying());
    EXPECT_TRUE (device().hasInvalidatedCallback()) << "the new device reports again";

    // A closed session leaves no device choice to reopen, so the call answers with an error text
    // and opens nothing.
    manager->closeSessionAudioDevices();
    EXPECT_EQ (manager->reopenAudioDevice (0, {}), "No active session audio device to recover");
}

TEST_F (RecoveryFixture, TheLargerBufferSuggestionComesOncePerDeviceSession)
{
    LogCapture log;
    // The manager listens to this shared instance, so the test reports dropouts on it directly.
    auto& monitor = AudioDropoutMonitor::instance();

    // A report during recording does not use up the suggestion: the next one while playing still
    // gives it.
    monitor.notifyRepeatedDropouts (AudioDropoutMonitor::Transport::Recording);
    EXPECT_EQ (notices.count ("audio-dropouts"), 0) << "never while recording";

    monitor.notifyRepeatedDropouts (AudioDropoutMonitor::Transport::Playing);
    ASSERT_EQ (notices.count ("audio-dropouts"), 1);
    EXPECT_EQ (notices.notices.back().title, "Audio is breaking up");
    // The time in the text is the buffer length at the session rate: 512 / 48000 s = 10.67 ms,
    // shown as 10.7.
    EXPECT_EQ (notices.notices.back().message,
               "Quillmoor Pro can't keep up with the audio device at a buffer of 512 samples (10.7 ms), so playback and recording are "
               "dropping out. Choose a larger Buffer Size in File > Session Settings > Audio Driver or in Settings > Audio (256 or 512 "
               "samples is a good start), or turn off plug-ins you don't need while you record.");
    EXPECT_TRUE (log.contains ("[dropouts] Repeated dropouts at a 512-sample buffer: suggesting a larger one"));

    monitor.notifyRepeatedDropouts (AudioDropoutMonitor::Transport::Playing);
    EXPECT_EQ (notices.count ("audio-dropouts"), 1);

    // Closing only marks the boundary as pending. The suggestion is free again once the next
    // device session has opened.
    manager->closeSessionAudioDevices();
    EXPECT_TRUE (monitor.isSessionBoundaryPending());
    manager->prepareSessionAudioDevices ("Test In", "Test Out", 48000);
    monitor.notifyRepeatedDropouts (AudioDropoutMonitor::Transport::Playing);
    EXPECT_EQ (notices.count ("audio-dropouts"), 2) << "given again for the new device session";
}

TEST_F (RecoveryFixture, TheSessionRateChangeReopensOrBlocks)
{
    std::vector<juce::String> replies;
    const auto collect = [&] (const juce::var& v) { replies.push_back (compactJson (v)); };

    // A rate the device does not offer: accepted as the session's rate, with a block.
    manager->setSessionSampleRateAsync (96000, collect);
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_TRUE (replies.back().startsWith (R"({"success":true,"sampleRate":48000,"sampleRateMismatch":{"sessionSampleRate":96000,)"));
    EXPECT_EQ (manager->describeSampleRateBlock(), "This session is 96000 Hz but Test Out is running at 48000 Hz. Choose a device that "
                                                   "supports the session's rate, or change the session's sample rate.");

    // A rate it offers: the device reopens at it and the block goes.
    LogCapture log;
    manager->setSessionSampleRateAsync (44100, collect);
    ASSERT_EQ (replies.size(), 2u);
    // A null mismatch is how callers learn that the block has gone.
    EXPECT_EQ (replies.back(), R"({"success":true,"sampleRate":44100,"sampleRateMismatch":null,"error":""})");
    EXPECT_TRUE (log.contains ("[session-audio] Session sample rate is now 44100 Hz; reopening the audio device at it"));
    EXPECT_TRUE (log.contains ("[session-audio] The audio device runs at the session's sample rate again; play and record are available"));
}
} // namespace quillmoor::enginetests
