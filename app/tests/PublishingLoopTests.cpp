/*
 * Drives the main window's periodic work by hand, one tick at a time, and checks what reaches the
 * page. A typical test builds a TickingWindow, changes something through a command or an engine
 * object, calls timerCallback itself and reads the result through pushesOf, which first lets the
 * message loop deliver what is queued. Time that matters to a limit comes from the window's own
 * clock, so ten seconds pass without waiting. Pushes add up over the life of a window and are not
 * cleared here, so the counts below are totals since it was built. The wake tests read the
 * recovery state as well, and the last one needs a running JACK server.
 */
#include "HeadlessWindow.h"

using namespace quillmoor;
using quillmoor::testing::compact;

namespace
{
/** A headless window whose loop ticks by hand. */
struct TickingWindow : quillmoor::testing::HeadlessWindow
{
    /** The pushes of one event seen so far, as compact texts. */
    juce::StringArray pushesOf (const juce::String& event)
    {
        // The condition is never met, so the loop runs for the full 50 ms; a test that expects no
        // push relies on that wait.
        quillmoor::testing::runMessageLoopUntil ([] { return false; }, 50); // let queued pushes arrive
        juce::StringArray texts;
        for (const auto& [name, data] : pushes)
            if (name == event)
                texts.add (compact (data));
        return texts;
    }
};

MidiInputTap::Event midiEvent (MidiInputTap::Event::Kind kind, int number, int value, int channel, bool fromHardware = true)
{
    MidiInputTap::Event event;
    event.kind = kind;
    event.number = static_cast<std::uint8_t> (number);
    event.value = static_cast<std::uint8_t> (value);
    event.channel = static_cast<std::uint8_t> (channel);
    event.fromHardware = fromHardware;
    return event;
}
} // namespace

TEST (PublishingLoop, EchoesPlayedNotesOnly)
{
    TickingWindow w;
    auto& tap = w.window.getEngineManager().getMidiInputTap();
    tap.push (midiEvent (MidiInputTap::Event::noteOn, 60, 64, 0));
    tap.push (midiEvent (MidiInputTap::Event::controller, 7, 100, 0));
    // This release carries velocity 40 and does not come from hardware. It is still echoed, but
    // with velocity 0.
    tap.push (midiEvent (MidiInputTap::Event::noteOff, 60, 40, 3, false));

    w.window.timerCallback();
    EXPECT_EQ (w.pushesOf ("midiInput"),
               juce::StringArray ({ R"({"type":"noteOn","pitch":60,"velocity":64,"channel":0})",
                                    R"({"type":"noteOff","pitch":60,"velocity":0,"channel":3})" }));

    w.window.timerCallback();
    EXPECT_EQ (w.pushesOf ("midiInput").size(), 2) << "the ring was drained";
}

TEST (PublishingLoop, WindowChromeIsPushedWhenItChangesOrWhenAsked)
{
    TickingWindow w;
    w.window.timerCallback();
    // The second tick finds the state unchanged and adds no push, so the list below has one entry
    // for two ticks.
    w.window.timerCallback();
    EXPECT_EQ (w.pushesOf ("windowChromeState"), juce::StringArray (R"({"fullscreen":false,"maximized":false})"));

    EXPECT_EQ (compact (w.call ("app.requestWindowChromeState")), "true");
    EXPECT_EQ (w.pushesOf ("windowChromeState").size(), 2) << "a request pushes even an unchanged state";

    w.call ("app.enterDaw");
    // Entering again changes nothing: the total goes from 2 to 3, not to 4.
    w.call ("app.enterDaw");
    EXPECT_EQ (w.pushesOf ("windowChromeState").size(), 3) << "only entering the workspace pushes";
}

TEST (PublishingLoop, ClosesABulkEditForgottenForMoreThanTenSeconds)
{
    TickingWindow w;
    auto& engine = w.window.getEngineManager();
    engine.createNewEdit();
    w.call ("engine.beginBulkEdit");
    ASSERT_TRUE (engine.hasOpenBulkEdit());

    // Moving the clock closes nothing by itself; the edit is looked at on the tick that follows.
    w.clock.advance (10000);
    w.window.timerCallback();
    EXPECT_TRUE (engine.hasOpenBulkEdit()) << "10000 ms is not yet more than 10000 ms";

    w.clock.advance (1);
    w.window.timerCallback();
    EXPECT_FALSE (engine.hasOpenBulkEdit());
}

TEST (PublishingLoop, TheFrontendReadyResetsTheMeterFrames)
{
    TickingWindow w;
    auto& publisher = w.window.getMeterFramePublisher();
    const auto silent = json::object ({ { "tracks", juce::Array<juce::var>() } });
    const auto ignore = [] (const juce::String&, const juce::var&) {};

    EXPECT_TRUE (publisher.publish (silent, ignore));
    // The same frame is withheld the second time, which is the memory the ready call below has to
    // clear.
    EXPECT_FALSE (publisher.publish (silent, ignore));
    w.call ("app.frontendReady");
    EXPECT_TRUE (publisher.publish (silent, ignore));
}

TEST (PublishingLoop, PollsTheTransportOnEveryTwelfthTick)
{
    TickingWindow w;
    w.window.getEngineManager().createNewEdit();

    for (int tick = 0; tick < 11; ++tick)
        w.window.timerCallback();
    EXPECT_TRUE (w.pushesOf ("transportState").isEmpty());

    w.window.timerCallback();
    EXPECT_EQ (w.pushesOf ("transportState").size(), 1);

    // 24 ticks hold two more polls, on the 24th and the 36th tick of this window.
    for (int tick = 0; tick < 24; ++tick)
        w.window.timerCallback();
    EXPECT_EQ (w.pushesOf ("transportState").size(), 1) << "an unchanged state is not pushed again";

    w.call ("transport.setTempo", quillmoor::testing::params ({ { "bpm", 90 } }));
    // Kept as a count because the number of pushes the command makes is not the point here. The 12
    // ticks after it hold one poll, on the 48th tick.
    const auto pushedByCommand = w.pushesOf ("transportState").size();
    for (int tick = 0; tick < 12; ++tick)
        w.window.timerCallback();
    EXPECT_EQ (w.pushesOf ("transportState").size(), pushedByCommand) << "the command's own push already told the page";
}

TEST (PublishingLoop, ALoopedRangeReportsItsEndOncePerPassAndAnUnloopedOneNothing)
{
    using quillmoor::testing::params;

    for (const bool looping : { false, true })
    {
        // A fresh window for each round keeps the pushes of one out of the count of the other.
        TickingWindow w;
        auto& engine = w.window.getEngineManager();
        engine.createNewEdit();
        w.call ("transport.setLoop", params ({ { "startTicks", 960 }, { "endTicks", 3840 } }));
        w.call ("transport.setLoopEnabled", params ({ { "enabled", looping } }));
        w.call ("transport.seek", params ({ { "ticks", 1920 } }));
        ASSERT_TRUE (engine.play()); // the loop's follow-up needs no device

        w.window.timerCallback();
        EXPECT_TRUE (w.pushesOf ("selectionEnd").isEmpty()) << "before the range end";

        // Jumps from inside the range exactly onto its end. The first tick may report the
        // crossing, the second must not repeat it.
        engine.seekToTicks (3840);
        w.window.timerCallback();
        w.window.timerCallback();
        const auto expected = looping ? juce::StringArray (R"({"wasRecording":false,"willLoop":true})") : juce::StringArray();
        EXPECT_EQ (w.pushesOf ("selectionEnd"), expected) << "one report per crossing, none without looping";

        // A range with looping off stops nothing: playback passes its end where it is.
        auto& transport = engine.getEdit()->getTransport();
        EXPECT_TRUE (transport.isPlaying()) << "looping " << (int) looping;
        if (! looping)
        {
            EXPECT_GE (engine.timeToTicks (transport.getPosition()), 3840.0) << "no jump back to the range start";
        }
    }
}

TEST (PublishingLoop, AWakeIsWatchedOnlyInAnOpenSession)
{
    TickingWindow w;
    w.window.onSystemDidWake();
    EXPECT_EQ (w.window.getAudioWakeRecovery().getState(), AudioWakeRecovery::idle) << "the session picker has no session audio";

    w.call ("app.enterDaw");
    w.window.onSystemDidWake();
    EXPECT_EQ (w.window.getAudioWakeRecovery().getState(), AudioWakeRecovery::idle) << "no session audio is open yet";
}

TEST (PublishingLoop, AHealthyDeviceAfterAWakeEndsTheWatchWithoutANotice)
{
    if (std::getenv ("JACK_DEFAULT_SERVER") == nullptr)
        GTEST_SKIP() << "needs the JACK server that scripts/test.sh starts";

    struct JackWindow : quillmoor::testing::HeadlessWindow
    {
        JackWindow() : HeadlessWindow ("JACK") {}
    } w;
    auto& engine = w.window.getEngineManager();
    engine.createNewEdit();
    bool replied = false;
    engine.prepareSessionAudioDevicesAsync ("system", "system", 48000, [&] (const juce::var&) { replied = true; });
    // The left side runs the loop until the reply has come, so the session audio is asked about
    // only after that.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return replied; }, quillmoor::testing::hangLimitMs) && engine.isSessionAudioOpen());

    w.call ("app.enterDaw");
    w.window.onSystemDidWake();
    EXPECT_EQ (w.window.getAudioWakeRecovery().getState(), AudioWakeRecovery::grace);

    // One tick that finds the device working is enough to leave the grace state.
    w.window.timerCallback();
    EXPECT_EQ (w.window.getAudioWakeRecovery().getState(), AudioWakeRecovery::idle);
    // Gives a notice 50 ms to arrive; without the wait the loop below could pass just because
    // nothing had been delivered yet.
    quillmoor::testing::runMessageLoopUntil ([] { return false; }, 50);
    for (const auto& push : w.pushes)
        EXPECT_NE (push.first, "audioDeviceRecoveryState");
}
