// Auditions on a transport the test moves by hand and a clock held still between checks:
// each way an audition ends, its one reply, and the refusals of its start.
#include "mix/BoundedPlayback.h"

#include "foundation/Json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmoor
{
namespace
{
/** A transport at 120 bpm (1920 ticks a second) that moves only when the test says so. */
struct FakeAuditionTransport final : BoundedPlayback::Transport
{
    // Whether an Edit is present. Clearing it and bumping `generation` are two separate ways for a
    // session to vanish under an audition, and both end it as "Session replaced".
    bool edit = true;
    int generation = 1;
    bool playing = false, recording = false, looping = false;
    double positionSeconds = 0;
    std::optional<std::pair<double, double>> loopRange;
    std::optional<juce::String> sampleRateBlock;
    bool rendering = false;
    // Counts of calls, not of state changes: a test that writes `playing` directly leaves them
    // alone, so `stops` tells a stop made by the audition from one made outside it.
    int stops = 0, plays = 0;

    bool hasEdit() const override { return edit; }
    int getEditGeneration() const override { return generation; }
    bool isPlaying() const override { return playing; }
    bool isRecording() const override { return recording; }
    bool isLooping() const override { return looping; }
    double getPositionSeconds() const override { return positionSeconds; }
    // 1920 ticks a second at two beats a second makes 960 ticks a beat, so a range of 0 to 1920
    // lasts one second and ends on beat 2.
    double ticksToSeconds (double ticks) const override { return ticks / 1920.0; }
    double secondsToTicks (double seconds) const override { return seconds * 1920.0; }
    std::optional<std::pair<double, double>> getLoopRangeTicks() const override { return loopRange; }
    void setLoopRangeTicks (std::optional<std::pair<double, double>> range) override { loopRange = range; }
    // Enabling does nothing without a range, so a saved loop comes back only if its range is set
    // before looping is switched on.
    void setLoopEnabled (bool enabled) override { looping = enabled && loopRange.has_value(); }
    void seekToTicks (double ticks) override { positionSeconds = ticksToSeconds (ticks); }
    void play() override
    {
        playing = true;
        ++plays;
    }
    void stopInPlace() override
    {
        playing = false;
        ++stops;
    }
    std::optional<juce::String> describeSampleRateBlock() const override { return sampleRateBlock; }
    bool isRenderRunning() const override { return rendering; }
};

/** An audition on the fake transport, with the replies it gave. */
struct AuditionRig
{
    // Declared before the playback, so it is still there while the playback is being destroyed.
    ManualClock clock;
    std::vector<juce::var> replies; // before the playback, whose destructor may still reply
    // The playback owns the transport through its unique_ptr; this pointer only lets the test
    // reach it, and is valid as long as the playback lives. It has to come before `playback`,
    // whose initialiser reads it.
    FakeAuditionTransport* transport = new FakeAuditionTransport();
    BoundedPlayback playback { std::unique_ptr<BoundedPlayback::Transport> (transport), clock };

    void start (double startTicks, double endTicks)
    {
        // The callback holds `this`, so a rig must stay where it is while an audition is running.
        playback.start (startTicks, endTicks, [this] (const juce::var& reply) { replies.push_back (reply); });
    }

    /** Moves the clock and the position by `millis` each (the position by `lagMs` less),
        one check after each step. */
    void run (int steps, int millis, int lagMs = 0)
    {
        // `steps` is an upper limit: the loop leaves off as soon as the audition ends, so the
        // clock and position stay at the check that ended it.
        for (int i = 0; i < steps && playback.isRunning(); ++i)
        {
            clock.advance (millis);
            // Rounding to whole milliseconds keeps binary error from piling up, so fifty steps of
            // 20 ms land on exactly 1.0 s and the end is neither missed nor passed.
            transport->positionSeconds = std::round (transport->positionSeconds * 1000.0 + millis - lagMs) / 1000.0;
            // The check is called by hand, so each step is seen exactly once and no real time
            // passes.
            playback.timerCallback();
        }
    }

    juce::String ending() const
    {
        // Any count but one becomes a text that matches no expected ending, so a missing or
        // doubled reply fails the same comparison as a wrong reason.
        if (replies.size() != 1)
            return "replies: " + juce::String (static_cast<int> (replies.size()));
        return replies[0]["status"].toString() + " / " + replies[0]["reason"].toString();
    }
};

struct Audition : public ::testing::Test, AuditionRig
{
};
} // namespace

TEST_F (Audition, ARangePlayedToItsEndInRealTimeCompletes)
{
    // A user loop from 2 s to 4 s, outside the range auditioned, which has to be put aside for the
    // playback and given back afterwards.
    transport->loopRange = std::make_pair (3840.0, 7680.0);
    transport->looping = true;

    start (0, 1920);
    EXPECT_TRUE (transport->playing);
    EXPECT_FALSE (transport->looping) << "the range plays once";
    EXPECT_FALSE (transport->loopRange.has_value());
    EXPECT_TRUE (replies.empty());

    // Fifty steps of 20 ms bring both the clock and the position to 1 s. The wall time matches the
    // length of the range, which is what makes this "completed" and not "interrupted".
    run (50, 20);
    ASSERT_EQ (ending(), "completed / Range end observed");
    EXPECT_EQ (json::toString (replies[0], json::Layout::compact),
               R"({"status":"completed","reason":"Range end observed","startBeat":0,"endBeat":2,"observedStartBeat":0,)"
               R"("observedEndBeat":2,"elapsedSeconds":1,"evidence":"Native transport progress; this does not mean the model heard audio"})");
    EXPECT_FALSE (transport->playing) << "stopped where it ended";
    EXPECT_EQ (transport->positionSeconds, 1.0);
    EXPECT_TRUE (transport->looping) << "the loop is back";
    EXPECT_EQ (transport->loopRange, std::make_pair (3840.0, 7680.0));
    EXPECT_FALSE (playback.isRunning());

    // The audition is over, so neither a late cancel nor a late timer check may reply again.
    playback.cancel();
    playback.timerCallback();
    EXPECT_EQ (replies.size(), 1u) << "one reply per audition";
}

TEST_F (Audition, EveryWayAnAuditionEnds)
{
    struct EndingCase
    {
        const char* name;
        double endTicks;
        std::function<void (AuditionRig&)> disturb;
        const char* ending;
        // Whether the audition itself has to stop the transport. It is false where the transport
        // has already stopped, jumped, started recording, lost its Edit or been taken over by
        // another command.
        bool stoppedByAudition;
    };

    const EndingCase cases[] = {
        { "the end reached early", 1920, [] (AuditionRig& a)
          {
              // The clock stays at 850 ms while the position goes on to 1.0 s, so the end of a
              // one-second range is seen after only 0.85 s. The reason is still the range end, but
              // the status is "interrupted".
              a.clock.advance (850);
              a.transport->positionSeconds = 1.0 - 0.15;
              a.playback.timerCallback();
              a.transport->positionSeconds = 1.0; // a jump of less than 0.25 s
              a.playback.timerCallback();
          },
          "interrupted / Range end observed", true },
        { "the position lagging behind the wall clock", 1152000, [] (AuditionRig& a) { a.run (40000, 20, 1); },
          "interrupted / Playback deadline exceeded", true },
        { "the transport stopped from outside", 1920, [] (AuditionRig& a)
          {
              // Set directly and not through stopInPlace(), so `stops` stays 0 unless the audition
              // adds a stop of its own.
              a.transport->playing = false;
              a.run (1, 20);
          },
          "interrupted / Transport interrupted", false },
        { "recording", 1920, [] (AuditionRig& a)
          {
              a.transport->recording = true;
              a.run (1, 20);
          },
          "interrupted / Transport interrupted", false },
        { "looping switched on", 1920, [] (AuditionRig& a)
          {
              a.transport->looping = true;
              a.run (1, 20);
          },
          "interrupted / Loop or selection changed", true },
        { "a loop range given", 1920, [] (AuditionRig& a)
          {
              // The range alone is enough to end the audition; looping stays off here.
              a.transport->loopRange = std::make_pair (0.0, 960.0);
              a.run (1, 20);
          },
          "interrupted / Loop or selection changed", true },
        { "a jump of 0.3 s", 1920, [] (AuditionRig& a)
          {
              // Three ordinary steps put the last seen position at 0.06 s. The next check finds
              // 0.38 s, a move of 0.32 s in 20 ms of clock, which is over the 0.25 s allowed.
              a.run (3, 20);
              a.transport->positionSeconds += 0.3;
              a.run (1, 20);
          },
          "interrupted / Playback position changed discontinuously", false },
        { "the Edit replaced", 1920, [] (AuditionRig& a)
          {
              // The Edit is still there, so only the changed number shows that it is a different
              // one.
              ++a.transport->generation;
              a.run (1, 20);
          },
          "cancelled / Session replaced", false },
        { "the Edit gone", 1920, [] (AuditionRig& a)
          {
              a.transport->edit = false;
              a.run (1, 20);
          },
          "cancelled / Session replaced", false },
        { "cancel", 1920, [] (AuditionRig& a) { a.playback.cancel(); }, "cancelled / Audition cancelled", true },
        { "another transport command", 1920, [] (AuditionRig& a) { a.playback.finish ("interrupted", "Transport command replaced audition", false); },
          "interrupted / Transport command replaced audition", false },
    };

    for (const auto& c : cases)
    {
        // A fresh rig for each case, so replies, counts and clock start from nothing.
        AuditionRig a;
        a.start (0, c.endTicks);
        c.disturb (a);
        EXPECT_EQ (a.ending(), c.ending) << c.name;
        EXPECT_EQ (a.transport->stops, c.stoppedByAudition ? 1 : 0) << c.name;
        EXPECT_FALSE (a.playback.isRunning()) << c.name;
    }
}

TEST_F (Audition, TheDeadlineFallsAfter610Seconds)
{
    start (0, 1152000); // 600 s
    // The position gains 19 ms for every 20 ms of clock. When the clock passes 610 s it is only
    // near 579.5 s, so the end at 600 s cannot come first, and no single step is large enough to
    // count as a jump.
    run (30499, 20, 1);
    EXPECT_TRUE (replies.empty()) << "609980 ms";
    run (1, 20, 1);
    EXPECT_TRUE (replies.empty()) << "610000 ms is not yet more than 610000 ms";
    run (1, 20, 1);
    EXPECT_EQ (ending(), "interrupted / Playback deadline exceeded");
    EXPECT_NEAR (static_cast<double> (replies[0]["elapsedSeconds"]), 610.02, 1.0e-9);
    // 30501 steps of 19 ms are 579.519 s, or 1159.038 beats at two beats a second.
    EXPECT_NEAR (static_cast<double> (replies[0]["observedEndBeat"]), 610.02 * 0.95 * 2.0, 1.0e-6) << "the position last seen";
}

TEST_F (Audition, AUserLoopSetDuringTheAuditionStays)
{
    transport->loopRange = std::make_pair (3840.0, 7680.0);
    start (0, 1920);
    run (3, 20);
    // The audition took the first range away at its start. Putting that one back now would
    // overwrite the range the user has just chosen, so the newer one wins.
    transport->loopRange = std::make_pair (0.0, 960.0);
    run (1, 20);
    EXPECT_EQ (ending(), "interrupted / Loop or selection changed");
    EXPECT_EQ (transport->loopRange, std::make_pair (0.0, 960.0));
    EXPECT_FALSE (transport->looping) << "looping was off at the start";
}

TEST_F (Audition, RefusalsChangeNothing)
{
    const juce::String idle = BoundedPlayback::idleRangeRefusal;
    struct RefusalCase
    {
        const char* name;
        std::function<void (FakeAuditionTransport&)> setUp;
        double startTicks, endTicks;
        // A refusal is answered with plain text, not with the status object that a started
        // audition gives.
        juce::String reply;
    };

    const RefusalCase cases[] = {
        { "no Edit", [] (FakeAuditionTransport& t) { t.edit = false; }, 0, 1920, idle },
        { "playing", [] (FakeAuditionTransport& t) { t.playing = true; }, 0, 1920, idle },
        { "recording", [] (FakeAuditionTransport& t) { t.recording = true; }, 0, 1920, idle },
        { "start below 0", {}, -1, 1920, idle },
        { "end at the start", {}, 960, 960, idle },
        { "end before the start", {}, 960, 480, idle },
        { "not finite", {}, 0, std::numeric_limits<double>::infinity(), idle },
        { "not a number", {}, std::nan (""), 1920, idle },
        { "ten minutes and a tick", {}, 0, 1152002, BoundedPlayback::longRangeRefusal },
        { "a sample-rate block", [] (FakeAuditionTransport& t) { t.sampleRateBlock = "the session runs at 48000 Hz."; }, 0, 1920,
          "error: Cannot play: the session runs at 48000 Hz." },
        { "a bounce still running", [] (FakeAuditionTransport& t) { t.rendering = true; }, 0, 1920,
          "error: A bounce is still finishing. Try again in a moment." },
    };

    for (const auto& c : cases)
    {
        AuditionRig a;
        // Cases given `{}` hold an empty std::function, which throws when called.
        if (c.setUp)
            c.setUp (*a.transport);
        // The "playing" case starts with the transport running, so the check is that the state is
        // unchanged, not that it is stopped.
        const auto wasPlaying = a.transport->playing;
        a.start (c.startTicks, c.endTicks);
        ASSERT_EQ (a.replies.size(), 1u) << c.name;
        EXPECT_EQ (a.replies[0].toString(), c.reply) << c.name;
        EXPECT_FALSE (a.playback.isRunning()) << c.name;
        EXPECT_EQ (a.transport->plays, 0) << c.name;
        EXPECT_EQ (a.transport->playing, wasPlaying) << c.name;
    }

    // 1152000 ticks at 1920 a second are 600 s, the longest range accepted.
    start (0, 1152000);
    EXPECT_TRUE (replies.empty()) << "exactly ten minutes is accepted";
    // The refusal goes to the second call's callback at once, while the first audition still owes
    // its own reply.
    start (0, 1920);
    EXPECT_EQ (replies.size(), 1u);
    EXPECT_EQ (replies[0].toString(), idle) << "a second audition is refused";
    EXPECT_TRUE (playback.isRunning()) << "the first goes on";
}
} // namespace quillmoor
