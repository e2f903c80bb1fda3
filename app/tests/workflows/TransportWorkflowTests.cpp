// The transport as a musician meets it: a loop range with Loop off is no wall, Space plays
// whatever button was clicked last, Clear Loop Range forgets the range, and Loop without a
// range loops the four bars from the playhead's bar.
#include "app/tests/workflows/PageWorkflow.h"

namespace
{
using namespace quillmoor::testing;
using quillmoor::json::object;

/** 120 bpm in 4/4: bar N starts at (N - 1) * 2 s, 3840 ticks a bar. */
constexpr double ticksPerBar = 3840.0;

double positionMs (Workflow& w)
{
    return static_cast<double> (w.app.callForValue ("transport.getState")["position"]["millis"]);
}

bool playing (Workflow& w)
{
    return static_cast<bool> (w.app.callForValue ("transport.getState")["isPlaying"]);
}

/** Space pressed wherever the focus is. */
bool space (Workflow& w)
{
    return w.user.key (" ");
}

/** Waits until the playhead, still playing, has passed `millis`; capped only against a hang. */
bool playsPast (Workflow& w, double millis)
{
    return w.user.waitUntil ([&] { return playing (w) && positionMs (w) > millis; }, 120000);
}

bool stopped (Workflow& w)
{
    return w.user.click ("button", "Stop") && w.user.waitUntil ([&] { return ! playing (w); }, 120000);
}
} // namespace

TEST (TransportWorkflows, ALoopRangeWithLoopOffIsNoWallAndSpacePlaysAfterAnyClick)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w ({ "--driver", "JACK" });
    ASSERT_TRUE (w.startNewSession()) << w.app.output();

    const auto loop = [&w] { return w.app.callForValue ("transport.getState")["loop"]; };

    // Loop with no range loops the four bars from the playhead's bar: bars 2-6. Loop off
    // again keeps the range.
    ASSERT_TRUE (seekTo (w, "2:3:0", "2:3:000"));
    // The button toggles what it shows, as a user sees it: each click waits until the
    // page shows the last one's state.
    const auto loopShows = [&w] (bool on) { return w.user.waitUntil ([&] { return w.user.attribute ("button", "Loop", "aria-pressed") == (on ? "true" : "false"); }); };
    ASSERT_TRUE (w.user.click ("button", "Loop"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return loop().isObject(); })) << compactText (w.app.callForValue ("transport.getState"));
    EXPECT_EQ (static_cast<double> (loop()["start"]["ticks"]), ticksPerBar);
    EXPECT_EQ (static_cast<double> (loop()["end"]["ticks"]), 5 * ticksPerBar);
    ASSERT_TRUE (loopShows (true));
    ASSERT_TRUE (w.user.click ("button", "Loop"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! loop().isObject(); }));
    ASSERT_TRUE (loopShows (false));

    // With Loop off, playing from bar 7 passes bar 8, and from bar 2 it passes the range's
    // end at bar 6.
    ASSERT_TRUE (seekTo (w, "7:1:0", "7:1:000"));
    ASSERT_TRUE (space (w));
    EXPECT_TRUE (playsPast (w, 14500.0)) << "at " << positionMs (w);
    ASSERT_TRUE (stopped (w));

    ASSERT_TRUE (seekTo (w, "2:1:0", "2:1:000"));
    ASSERT_TRUE (space (w));
    EXPECT_TRUE (playsPast (w, 10500.0)) << "at " << positionMs (w);
    ASSERT_TRUE (stopped (w));

    // After a click on Metronome, Space plays and the metronome stays on.
    ASSERT_TRUE (w.user.click ("button", "Metronome"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return static_cast<bool> (w.app.callForValue ("transport.getState")["metronomeEnabled"]); }));
    ASSERT_TRUE (space (w));
    EXPECT_TRUE (w.user.waitUntil ([&] { return playing (w); }, 120000)) << "Space did not play";
    EXPECT_TRUE (static_cast<bool> (w.app.callForValue ("transport.getState")["metronomeEnabled"])) << "Space toggled the metronome";
    ASSERT_TRUE (stopped (w));

    // Clear Loop Range forgets the range: Loop switched on afterwards has none to use.
    ASSERT_TRUE (w.menu ("Transport", "Clear Loop Range"));
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        // The page has forgotten it once it offers no range to clear.
        if (! w.user.click ("menuitem", "Transport") || ! w.user.waitFor ("menuitem", "Clear Loop Range", 3000))
            return false;
        const bool forgotten = w.user.attribute ("menuitem", "Clear Loop Range", "aria-disabled") == "true";
        w.user.key ("Escape", {}, "menuitem", "Clear Loop Range");
        return forgotten;
    }, 30000));
    w.app.callForValue ("transport.setLoopEnabled", object ({ { "enabled", true } }));
    EXPECT_FALSE (loop().isObject()) << "the cleared range came back: " << compactText (loop());
}

TEST (TransportWorkflows, WithoutAnAudioOutputTheNoticeSaysSoAndPlaySendsNothing)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w;   // no JACK server for this program: no output can open
    ASSERT_TRUE (w.startNewSession()) << w.app.output();

    const juce::String notice = "No audio output is open, so nothing will be heard.*";
    ASSERT_TRUE (w.user.waitFor ("status", notice, 300000)) << w.user.allText ("region", "Notices");
    EXPECT_TRUE (w.user.exists ("button", "Try again"));
    EXPECT_TRUE (w.user.exists ("button", "Session Settings*"));

    // Play explains instead of playing, and the counters stay where they were.
    ASSERT_TRUE (w.user.click ("button", "Dismiss notice"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("status", notice); }));
    ASSERT_TRUE (w.user.click ("button", "Play"));
    EXPECT_TRUE (w.user.waitFor ("status", notice));
    const auto state = w.app.callForValue ("transport.getState");
    EXPECT_FALSE (static_cast<bool> (state["isPlaying"]));
    EXPECT_EQ (static_cast<double> (state["position"]["millis"]), 0.0);
    EXPECT_EQ (w.user.text ("button", "Position in bars, beats and ticks"), "1:1:000");
}
