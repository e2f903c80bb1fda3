/*
 * Drives AudioWakeRecovery through its states by hand: time moves only when a test advances a
 * manual clock, and the state machine moves on when a test steps it or reports a wake, a sleep or
 * a ready page. A fake device supplies the output and input readiness and the result of a reopen.
 * The messages for the page and the log lines are collected as text, so each test can compare
 * states, wording and order exactly. A stall runs from grace through confirming, pageNotified and
 * reopening to awaitingPlayback, and ends in idle.
 */
#include "app/AudioWakeRecovery.h"

#include "foundation/Json.h"

#include <gtest/gtest.h>

using namespace quillmoor;

namespace
{
/** A device whose output stays stalled until told otherwise. */
struct StalledDevice final : AudioWakeRecovery::Devices
{
    bool healthy = false;
    bool inputsReady = false;
    // Empty means the reopen succeeded; other text makes the recovery fail with that text as its
    // reason.
    juce::String reopenError;
    int reopens = 0;

    bool isOutputHealthy() override { return healthy; }
    juce::String reopen() override { ++reopens; return reopenError; }
    bool areInputsReady() override { return inputsReady; }
};

// The recovery holds references to the clock and device, and its callbacks write to the two lists,
// so it is declared last: built after them and destroyed before them.
struct WakeRecoveryFixture : ::testing::Test
{
    ManualClock clock;
    StalledDevice device;
    juce::StringArray log, pushes;
    AudioWakeRecovery recovery { device, clock,
                                 [this] (const juce::String& event, const juce::var& data)
                                 { pushes.add (event + " " + json::toString (data, json::Layout::compact)); },
                                 [this] (const juce::String& line) { log.add (line); } };

    /** Ticks every 16 ms for `ms` milliseconds. */
    void run (int ms)
    {
        // A length that is no multiple of 16 is rounded up: 5000 ms gives 313 ticks, 5008 ms in
        // all. Zero gives no tick.
        for (int elapsed = 0; elapsed < ms; elapsed += 16)
        {
            clock.advance (16);
            recovery.step();
        }
    }

    void stepAfter (int ms)
    {
        // One jump and a single step, so a test can land exactly on either side of a time limit.
        clock.advance (ms);
        recovery.step();
    }

    void stallIntoPageNotice()
    {
        recovery.systemDidWake (true);
        stepAfter (1500);
        stepAfter (500);
        // A failed ASSERT leaves only this helper, and the calling test carries on.
        ASSERT_EQ (recovery.getState(), AudioWakeRecovery::pageNotified);
    }
};

// Compared character for character with the event name, a space and the compact JSON, so key order
// and spacing count.
const char* const activeNotice = R"(audioDeviceRecoveryState {"active":true,"message":"Restarting device and rebuilding playback context"})";
} // namespace

TEST_F (WakeRecoveryFixture, WakeArmsOnlyAWatchedSession)
{
    recovery.systemDidWake (false);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::idle);
    run (5000);
    EXPECT_EQ (log, juce::StringArray ("[wake-recovery] System did wake; starting conditional output health check"));
    EXPECT_TRUE (pushes.isEmpty());

    recovery.systemDidWake (true);
    recovery.systemWillSleep();
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::idle);
    EXPECT_EQ (log[log.size() - 1], "[wake-recovery] System will sleep");
}

TEST_F (WakeRecoveryFixture, OutputThatResumesByItselfNeverNotifiesThePage)
{
    const struct
    {
        // 0 makes no step, so the wake is still in grace. 1600 is 100 ticks: grace ends on the
        // 94th, at 1504 ms, and the output resumes 96 ms into the 500 ms confirmation.
        int silentMs;
        AudioWakeRecovery::State stateBeforeResume;
        const char* line;
    } cases[] {
        { 0, AudioWakeRecovery::grace, "[wake-recovery] Output callback resumed normally; no restart needed" },
        { 1600, AudioWakeRecovery::confirming, "[wake-recovery] Output callback resumed during confirmation; no restart needed" },
    };

    for (const auto& c : cases)
    {
        log.clear();
        device.healthy = false;
        recovery.systemDidWake (true);
        run (c.silentMs);
        EXPECT_EQ (recovery.getState(), c.stateBeforeResume) << c.silentMs;

        device.healthy = true;
        stepAfter (16);
        EXPECT_EQ (recovery.getState(), AudioWakeRecovery::idle);
        EXPECT_EQ (log[log.size() - 1], c.line);
    }
    // The list is not cleared between the cases, so this covers both.
    EXPECT_TRUE (pushes.isEmpty());
    EXPECT_EQ (device.reopens, 0);
}

TEST_F (WakeRecoveryFixture, StalledOutputIsReopenedOnceThePageIsReady)
{
    recovery.systemDidWake (true);
    stepAfter (1499);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::grace) << "the grace time is 1500 ms";
    stepAfter (1);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::confirming);
    // The 500 ms of confirmation count from the step that ended grace, not from the wake.
    stepAfter (499);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::confirming);
    EXPECT_FALSE (recovery.blocksPublishing());
    stepAfter (1);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::pageNotified);
    EXPECT_TRUE (recovery.blocksPublishing());
    EXPECT_EQ (pushes, juce::StringArray (activeNotice));
    EXPECT_TRUE (log.contains ("[wake-recovery] Output IOProc remained stalled after grace and confirmation windows"));

    stepAfter (16);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::pageNotified) << "waits for the page";
    recovery.markUiReady();
    stepAfter (16);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::reopening);
    EXPECT_EQ (device.reopens, 0) << "the reopen runs on the tick after";

    stepAfter (16);
    EXPECT_EQ (device.reopens, 1);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::awaitingPlayback);

    // A healthy output alone does not finish the recovery; the inputs must be ready as well.
    device.healthy = true;
    stepAfter (16);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::awaitingPlayback) << "inputs are not ready yet";
    device.inputsReady = true;
    stepAfter (16);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::idle);
    EXPECT_EQ (pushes[1], R"(audioDeviceRecoveryState {"active":false})");
    EXPECT_EQ (log[log.size() - 1], "[wake-recovery] Device reopen and playback-context rebuild completed");
    EXPECT_EQ (pushes.size(), 2);
}

TEST_F (WakeRecoveryFixture, APageThatNeverAnswersIsWaitedForOneSecond)
{
    stallIntoPageNotice();
    stepAfter (999);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::pageNotified);
    stepAfter (1);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::reopening);

    recovery.markUiReady();
    EXPECT_FALSE (recovery.isUiReady()) << "the page's ready only counts while it is being told";
}

TEST_F (WakeRecoveryFixture, FailuresEndTheRecoveryWithTheirReason)
{
    device.reopenError = "Could not open the output device";
    stallIntoPageNotice();
    stepAfter (1000);
    // The reopen runs on this step, and its error ends the recovery at once, without waiting for
    // playback.
    stepAfter (16);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::idle);
    EXPECT_EQ (pushes[1], R"(audioDeviceRecoveryState {"active":false,"error":"Could not open the output device"})");
    EXPECT_EQ (log[log.size() - 1], "[wake-recovery] Recovery failed: Could not open the output device");

    // Reopened, but the device's inputs never come back.
    pushes.clear();
    device.reopenError.clear();
    stallIntoPageNotice();
    stepAfter (1000);
    stepAfter (16);
    // The limit is 10000 ms from the step that reopened the device: 9999 still waits, one more
    // gives up.
    stepAfter (9999);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::awaitingPlayback);
    stepAfter (1);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::idle);
    EXPECT_EQ (pushes[1], R"(audioDeviceRecoveryState {"active":false,"error":"Timed out waiting for the reopened audio device and playback context"})");
    // The count runs over both recoveries, one reopen each.
    EXPECT_EQ (device.reopens, 2) << "no second reopen within one recovery";
}

TEST_F (WakeRecoveryFixture, SleepOrANewWakeRestartsTheWatch)
{
    stallIntoPageNotice();
    recovery.systemDidWake (true);
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::grace);

    // Wakes again and passes both windows in full, so the earlier notice has left no time already
    // counted.
    stallIntoPageNotice();
    recovery.systemWillSleep();
    EXPECT_EQ (recovery.getState(), AudioWakeRecovery::idle);
    // Publishing was blocked from the page notice on, so sleep has to release it too.
    EXPECT_FALSE (recovery.blocksPublishing());
}
