// Automation lanes made in the page: a lane drawn point by point through its header renders
// exactly like the same lane stored over the bridge, and like numpy's model of the fader; a
// fader ridden during playback in Touch writes its lane only while held.
#include "app/tests/workflows/PageWorkflow.h"

namespace
{
using namespace quillmoor::testing;
using quillmoor::json::object;

/** Types a value into a lane's value field at the playhead. */
bool typeLaneValue (Workflow& w, const juce::String& lane, const juce::String& value)
{
    const auto name = "Value of " + lane;
    return w.user.click ("button", name) && w.user.waitFor ("textbox", name) && w.user.type ("textbox", name, value);
}

/** numpy's model of a mono source through a volume lane at the centre pan: fader positions
    interpolated between the points, then the fader law (dB = 20 ln p + 6). */
double largestDifferenceFromVolumeLane (const juce::File& rendered, const juce::File& source, const std::vector<std::pair<double, double>>& points)
{
    juce::StringArray arguments { "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
def read(path):
    rate, data = w.read(path)
    scale = float(2 ** 31) if data.dtype == np.int32 else 1.0
    return rate, data.astype(np.float64).reshape(len(data), -1) / scale
rate, got = read(sys.argv[1])
_, src = read(sys.argv[2])
pts = [float(x) for x in sys.argv[3:]]
seconds, dbs = np.array(pts[0::2]), np.array(pts[1::2])
t = np.arange(len(got)) / rate
position = np.interp(t, seconds, np.exp((dbs - 6.0) / 20.0))
gain = 10 ** ((20 * np.log(position) + 6.0) / 20.0)
n = min(len(src), len(got))
mono = np.zeros(len(got))
mono[:n] = src[:n, 0]
centre = np.sin(np.pi / 4)
expected = np.stack([mono * gain * centre] * got.shape[1], axis=1)
print(np.abs(got - expected).max())
)", rendered.getFullPathName(), source.getFullPathName() };
    for (const auto& [seconds, db] : points)
        arguments.addArray ({ juce::String (seconds, 9), juce::String (db, 9) });
    const auto finished = runPython (arguments);
    EXPECT_TRUE (finished.succeeded()) << finished.errors;
    return finished.succeeded() ? finished.output.trim().getDoubleValue() : 1.0;
}
} // namespace

TEST (AutomationWorkflows, AVolumeLaneDrawnInThePageRendersLikeTheStoredLaneAndTheFaderModel)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();

    // A 1 kHz tone on a mono track, 8 s (four bars at 120 bpm).
    const auto tone = w.sine ("tone.wav", 8.0, 1000.0, 0.5);
    ASSERT_TRUE (addToneTrack (w, tone, 8.0));

    // The lane drawn through the page: 0 dB at bar 2, -12 dB at bar 3.
    const juce::String lane = "Volume lane of track Tone";
    ASSERT_TRUE (w.user.click ("button", "Automation lanes of track Tone")) << w.user.names ("button");
    ASSERT_TRUE (w.user.waitFor ("button", "Add lane to track Tone") && w.user.click ("button", "Add lane to track Tone"));
    ASSERT_TRUE (w.user.waitFor ("menuitem", "Volume") && w.user.click ("menuitem", "Volume"));
    ASSERT_TRUE (w.user.waitFor ("button", "Value of " + lane));
    ASSERT_TRUE (seekTo (w, "2:1:0", "2:1:000") && typeLaneValue (w, lane, "0"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.app.callForValue ("automation.getLanes", object ({ { "trackId", "1" } }))[0]["points"].size() == 1; }));
    ASSERT_TRUE (seekTo (w, "3:1:0", "3:1:000") && typeLaneValue (w, lane, "-12"));

    juce::var stored;
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        stored = w.app.callForValue ("automation.getLanes", object ({ { "trackId", "1" } }));
        return stored.size() == 1 && stored[0]["points"].size() == 2;
    })) << compactText (stored);
    EXPECT_EQ (compactText (stored[0]["points"]), R"([{"position":{"millis":2000},"value":0},{"position":{"millis":4000},"value":-12}])");
    EXPECT_EQ (compactText (stored[0]["target"]["parameterId"]), "\"volume\"");

    const auto drawn = w.folder.getChildFile ("drawn.wav"), bridged = w.folder.getChildFile ("bridged.wav");
    ASSERT_TRUE (renderInto (w, drawn, 8.0));
    EXPECT_LT (largestDifferenceFromVolumeLane (drawn, tone, { { 2.0, 0.0 }, { 4.0, -12.0 } }), 1e-3);

    // The same lane stored over the bridge in its place.
    ASSERT_FALSE (w.app.callForValue ("automation.deleteLane", object ({ { "laneId", stored[0]["id"] } })).isVoid());
    auto copy = stored[0].clone();
    copy.getDynamicObject()->setProperty ("id", "lane-over-the-bridge");
    ASSERT_FALSE (w.app.callForValue ("automation.setLane", object ({ { "lane", copy } })).isVoid());
    ASSERT_TRUE (renderInto (w, bridged, 8.0));
    EXPECT_TRUE (sameSamples (drawn, bridged)) << "the drawn lane renders other samples than the stored one";
}

namespace
{
double transportMillis (Workflow& w)
{
    return static_cast<double> (w.app.callForValue ("transport.getState")["position"]["millis"]);
}

bool transportPlaying (Workflow& w)
{
    return static_cast<bool> (w.app.callForValue ("transport.getState")["isPlaying"]);
}

/** A lane's points as (seconds, dB) pairs, in time order. */
std::vector<std::pair<double, double>> secondsAndValues (const juce::var& points)
{
    std::vector<std::pair<double, double>> pairs;
    for (int i = 0; i < points.size(); ++i)
        pairs.emplace_back (static_cast<double> (points[i]["position"]["millis"]) / 1000.0, static_cast<double> (points[i]["value"]));
    // By time only: a step is two points at one time, in the lane's order.
    std::stable_sort (pairs.begin(), pairs.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
    return pairs;
}

/** A new session with the 8 s tone on "Tone", the mixer open with `control` shown, the
    track's automation mode chosen as `modeName` ("Touch", stored as `mode`), and playback
    running past 2 s; the tone's file, or nothing when a step failed. */
std::optional<juce::File> playToneInMode (Workflow& w, const juce::String& role, const juce::String& control, const juce::String& modeName, const juce::String& mode)
{
    if (! w.startNewSession())
        return std::nullopt;
    const auto tone = w.sine ("tone.wav", 8.0, 1000.0, 0.5);
    const juce::String modeBox = "Automation mode of Tone";
    const bool ready = addToneTrack (w, tone, 8.0) && w.menu ("View", "Mixer", "menuitemcheckbox") && w.user.waitFor (role, control)
                       && w.user.choose ("combobox", modeBox, modeName)
                       && w.user.waitUntil ([&] { return w.app.callForValue ("tracks.getAll")[0]["automationMode"].toString() == mode; })
                       && w.user.click ("button", "Play")
                       && w.user.waitUntil ([&] { return transportPlaying (w) && transportMillis (w) >= 2000.0; }, 120000);
    EXPECT_TRUE (ready) << w.user.names (role) << "\n" << w.app.output();
    return ready ? std::optional<juce::File> (tone) : std::nullopt;
}
} // namespace

TEST (AutomationWorkflows, TouchingTheFaderDuringPlaybackWritesOnlyThatSpanAndOffKeepsTheLanesValue)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w ({ "--driver", "JACK" });
    const juce::String fader = "Volume of Tone", mode = "Automation mode of Tone";
    // Play; from 2 s to 4 s the hand rides the fader down, then lets go and playback goes on.
    const auto played = playToneInMode (w, "slider", fader, "Touch", "touch");
    ASSERT_TRUE (played.has_value());
    const auto tone = *played;
    const double grabbedAt = transportMillis (w);
    ASSERT_TRUE (w.user.grab ("slider", fader));
    double now = grabbedAt;
    while ((now = transportMillis (w)) < 4000.0)
        ASSERT_TRUE (w.user.moveHeld ("slider", fader, 0.75 - 0.3 * juce::jlimit (0.0, 1.0, (now - 2000.0) / 2000.0)));
    ASSERT_TRUE (w.user.letGo ("slider", fader));
    const double releasedAt = transportMillis (w);
    ASSERT_TRUE (w.user.waitUntil ([&] { return transportMillis (w) > releasedAt + 500.0; }, 120000));
    ASSERT_TRUE (w.user.click ("button", "Stop") && w.user.waitUntil ([&] { return ! transportPlaying (w); }, 120000));

    // One lane, written only inside the span the hand held, at most 50 points a second, and
    // one undo step for the pass.
    juce::var lanes;
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        lanes = w.app.callForValue ("automation.getLanes", object ({ { "trackId", "1" } }));
        return lanes.size() == 1 && lanes[0]["points"].size() >= 2;
    })) << compactText (lanes);
    const auto points = secondsAndValues (lanes[0]["points"]);
    constexpr double slackSeconds = 0.15;   // the page runs its playhead on between position reports
    for (const auto& [seconds, db] : points)
    {
        EXPECT_GE (seconds, grabbedAt / 1000.0 - slackSeconds) << compactText (lanes);
        EXPECT_LE (seconds, releasedAt / 1000.0 + slackSeconds) << compactText (lanes);
    }
    EXPECT_LE (static_cast<double> (points.size()), 50.0 * (points.back().first - points.front().first) + 2.0);
    // The fader's value before the grab holds before and after the pass (the lane was blank).
    ASSERT_GE (points.size(), 4u) << compactText (lanes);
    EXPECT_NEAR (points.front().second, 0.0, 1e-6) << compactText (lanes);
    EXPECT_NEAR (points.back().second, 0.0, 1e-6) << compactText (lanes);
    EXPECT_LT (points[points.size() - 2].second, points[1].second - 3.0) << "the written lane does not follow the hand down";
    EXPECT_TRUE (editMenuOffers (w, "Undo “Write automation”*")) << "the pass is no undo step";

    // The written lane renders like numpy's fader model of its points.
    const auto written = w.folder.getChildFile ("written.wav");
    ASSERT_TRUE (renderInto (w, written, 8.0));
    EXPECT_LT (largestDifferenceFromVolumeLane (written, tone, points), 1e-3);

    // Off hands the lane's value at the playhead (inside the pass, at 3 s) to the fader, and
    // the strip shows it.
    ASSERT_TRUE (seekTo (w, "2:3:0", "2:3:000"));
    ASSERT_TRUE (w.user.choose ("combobox", mode, "Off"));
    double expected = points.front().second;
    for (size_t i = 1; i < points.size(); ++i)
        if (points[i - 1].first <= 3.0 && points[i].first >= 3.0 && points[i].first > points[i - 1].first)
            expected = points[i - 1].second + (points[i].second - points[i - 1].second) * (3.0 - points[i - 1].first) / (points[i].first - points[i - 1].first);
    EXPECT_TRUE (w.user.waitUntil ([&] { return std::abs (w.user.text ("button", "Gain of Tone in dB").getDoubleValue() - expected) < 0.11; }))
        << w.user.text ("button", "Gain of Tone in dB") << " instead of " << expected;
}

namespace
{
/** numpy's model of a gain parameter in dB driven by a lane: the render over the dry render
    of the same session gives the gain in use at each sample, which must follow the lane's
    straight line between its points. Answers the largest difference in dB where the dry
    signal is loud enough to measure (the plug-in's 20 ms smoothing and its 0.5 dB steps keep
    it well under half a decibel). */
double largestDecibelDifferenceFromGainLane (const juce::File& rendered, const juce::File& dry, const std::vector<std::pair<double, double>>& points)
{
    juce::StringArray arguments { "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
rate, got = w.read(sys.argv[1])
_, ref = w.read(sys.argv[2])
got, ref = got.astype(np.float64).reshape(len(got), -1), ref.astype(np.float64).reshape(len(ref), -1)
pts = [float(x) for x in sys.argv[3:]]
seconds, dbs = np.array(pts[0::2]), np.array(pts[1::2])
n = min(len(got), len(ref))
t = np.arange(n) / rate
expected = np.interp(t, seconds, dbs)
loud = np.abs(ref[:n, 0]) > 0.05
measured = 20 * np.log10(np.abs(got[:n, 0][loud]) / np.abs(ref[:n, 0][loud]))
print(np.abs(measured - expected[loud]).max())
)", rendered.getFullPathName(), dry.getFullPathName() };
    for (const auto& [seconds, db] : points)
        arguments.addArray ({ juce::String (seconds, 9), juce::String (db, 9) });
    const auto finished = runPython (arguments);
    EXPECT_TRUE (finished.succeeded()) << finished.errors;
    return finished.succeeded() ? finished.output.trim().getDoubleValue() : 100.0;
}

juce::var lanesOfTone (Workflow& w)
{
    return w.app.callForValue ("automation.getLanes", object ({ { "trackId", "1" } }));
}
} // namespace

TEST (AutomationWorkflows, APlugInParameterLaneChosenBySearchRendersLikeItsStoredLaneAndKeepsItsPlaceInUndoAndTheSavedSession)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    std::optional<juce::File> folders;
    juce::String savedLane, savedRegions, savedInserts;
    {
        Workflow w;
        ASSERT_TRUE (w.startNewSession()) << w.app.output();
        // The source outlives this start's folder: the reopened session plays it too.
        const auto tone = testHome().getChildFile ("plug-in-lane-tone.wav");
        ASSERT_TRUE (w.sine ("tone.wav", 8.0, 1000.0, 0.5).copyFileTo (tone));
        ASSERT_TRUE (addToneTrack (w, tone, 8.0));
        ASSERT_FALSE (w.app.callForValue ("inserts.create", object ({ { "trackId", "1" }, { "pluginType", "UTILITY" }, { "insertId", "util" } })).isVoid());
        ASSERT_TRUE (w.user.waitUntil ([&] { return w.app.callForValue ("inserts.getAll").size() == 1; }));
        const auto dry = w.folder.getChildFile ("dry.wav");
        ASSERT_TRUE (renderInto (w, dry, 8.0));

        // Add lane offers the track's inserts; the insert's parameters are searched by name.
        ASSERT_TRUE (w.user.click ("button", "Automation lanes of track Tone")) << w.user.names ("button");
        ASSERT_TRUE (w.user.waitFor ("button", "Add lane to track Tone") && w.user.click ("button", "Add lane to track Tone"));
        ASSERT_TRUE (w.user.waitFor ("menuitem", "Utility*")) << w.user.names ("menuitem");
        ASSERT_TRUE (w.user.click ("menuitem", "Utility*"));
        const juce::String search = "Search parameters of Utility on Tone";
        ASSERT_TRUE (w.user.waitFor ("searchbox", search)) << w.user.names ("searchbox");
        EXPECT_TRUE (w.user.exists ("button", "Width"));
        ASSERT_TRUE (w.user.type ("searchbox", search, "gai"));
        ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("button", "Width"); })) << w.user.names ("button");
        ASSERT_TRUE (w.user.click ("button", "Gain"));

        const juce::String lane = "Utility: Gain lane of track Tone";
        ASSERT_TRUE (w.user.waitFor ("button", "Value of " + lane)) << w.user.names ("button");
        ASSERT_TRUE (seekTo (w, "2:1:0", "2:1:000") && typeLaneValue (w, lane, "0"));
        ASSERT_TRUE (w.user.waitUntil ([&] { return lanesOfTone (w)[0]["points"].size() == 1; }));
        ASSERT_TRUE (seekTo (w, "3:1:0", "3:1:000") && typeLaneValue (w, lane, "-12"));
        juce::var stored;
        ASSERT_TRUE (w.user.waitUntil ([&] { return (stored = lanesOfTone (w))[0]["points"].size() == 2; })) << compactText (stored);
        const auto target = stored[0]["target"];
        EXPECT_EQ (target["type"].toString() + " " + target["insertId"].toString() + " " + target["parameterId"].toString(), "INSERT util gain");
        EXPECT_EQ (compactText (stored[0]["points"]), R"([{"position":{"millis":2000},"value":0},{"position":{"millis":4000},"value":-12}])");

        const auto drawn = w.folder.getChildFile ("drawn.wav");
        ASSERT_TRUE (renderInto (w, drawn, 8.0));
        EXPECT_LT (largestDecibelDifferenceFromGainLane (drawn, dry, { { 2.0, 0.0 }, { 4.0, -12.0 } }), 0.5);

        // Undo takes the last point away and redo brings it back, both heard (each key once
        // the Edit menu offers it: neither runs while another step is still being made).
        ASSERT_TRUE (editMenuOffers (w, "Undo “Set lane value”*"));
        ASSERT_TRUE (pressKeys (w, "z"));
        ASSERT_TRUE (w.user.waitUntil ([&] { return lanesOfTone (w)[0]["points"].size() == 1; })) << compactText (lanesOfTone (w));
        ASSERT_TRUE (editMenuOffers (w, "Redo “Set lane value”*"));
        ASSERT_TRUE (pressKeys (w, "z", true));
        ASSERT_TRUE (w.user.waitUntil ([&] { return lanesOfTone (w)[0]["points"].size() == 2; })) << compactText (lanesOfTone (w));
        const auto redone = w.folder.getChildFile ("redone.wav");
        ASSERT_TRUE (renderInto (w, redone, 8.0));
        EXPECT_TRUE (sameSamples (drawn, redone));

        // The same lane stored over the bridge in its place renders the same samples.
        savedLane = compactText (lanesOfTone (w));
        auto copy = stored[0].clone();
        ASSERT_FALSE (w.app.callForValue ("automation.deleteLane", object ({ { "laneId", stored[0]["id"] } })).isVoid());
        copy.getDynamicObject()->setProperty ("id", "lane-over-the-bridge");
        ASSERT_FALSE (w.app.callForValue ("automation.setLane", object ({ { "lane", copy } })).isVoid());
        const auto bridged = w.folder.getChildFile ("bridged.wav");
        ASSERT_TRUE (renderInto (w, bridged, 8.0));
        EXPECT_TRUE (sameSamples (drawn, bridged)) << "the drawn lane renders other samples than the stored one";
        ASSERT_FALSE (w.app.callForValue ("automation.deleteLane", object ({ { "laneId", "lane-over-the-bridge" } })).isVoid());
        ASSERT_FALSE (w.app.callForValue ("automation.setLane", object ({ { "lane", stored[0] } })).isVoid());
        savedLane = compactText (lanesOfTone (w));
        savedRegions = compactText (w.app.callForValue ("regions.getAll"));
        savedInserts = compactText (w.app.callForValue ("inserts.getAll"));

        ASSERT_TRUE (w.saveAs ("plug-in lane"));
        ASSERT_TRUE (drawn.copyFileTo (testHome().getChildFile ("plug-in-lane-drawn.wav")));
        EXPECT_EQ (w.app.quit(), 0) << w.app.output();
        folders = w.app.folderRoot();
    }

    // Opened again: the lane with its points, heard as before.
    Workflow w ({}, {}, folders);
    ASSERT_TRUE (w.app.waitForFrontendReady()) << w.app.output();
    ASSERT_TRUE (w.user.waitFor ("button", "Open plug-in lane")) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", "Open plug-in lane"));
    // Heard only once the open has restored everything: its regions, and the insert with its values.
    ASSERT_TRUE (w.user.waitFor ("application", "Timeline", hangLimitMs));
    ASSERT_TRUE (w.user.waitUntil ([&] { return lanesOfTone (w).size() == 1 && compactText (w.app.callForValue ("regions.getAll")) == savedRegions
                                                && compactText (w.app.callForValue ("inserts.getAll")) == savedInserts; }, hangLimitMs))
        << compactText (w.app.callForValue ("regions.getAll")) << "\n" << savedRegions << "\n" << compactText (w.app.callForValue ("inserts.getAll"))
        << "\n" << savedInserts;
    EXPECT_EQ (compactText (lanesOfTone (w)), savedLane);
    const auto reopened = w.folder.getChildFile ("reopened.wav");
    ASSERT_TRUE (renderInto (w, reopened, 8.0));
    EXPECT_TRUE (sameSamples (testHome().getChildFile ("plug-in-lane-drawn.wav"), reopened)) << "the reopened session renders other samples";
}

TEST (AutomationWorkflows, AMuteClickedDuringPlaybackInTouchLatchLatchesUntilStopAndSilencesExactlyThatSpan)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w ({ "--driver", "JACK" });
    const juce::String mute = "Mute Tone";
    // A click on the mute at 2 s: the switch latches, written until playback stops.
    const auto played = playToneInMode (w, "button", mute, "Touch/Latch", "touch_latch");
    ASSERT_TRUE (played.has_value());
    const auto tone = *played;
    ASSERT_TRUE (w.user.click ("button", mute));
    EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.attribute ("button", mute, "aria-pressed") == "true"; })) << "the strip shows what the pass writes";
    ASSERT_TRUE (w.user.waitUntil ([&] { return transportMillis (w) >= 3500.0; }, 120000));
    ASSERT_TRUE (w.user.click ("button", "Stop") && w.user.waitUntil ([&] { return ! transportPlaying (w); }, 120000));

    juce::var lanes;
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        lanes = w.app.callForValue ("automation.getLanes", object ({ { "trackId", "1" } }));
        return lanes.size() == 1 && lanes[0]["points"].size() >= 4;
    })) << compactText (lanes);
    EXPECT_EQ (lanes[0]["target"]["valueKind"].toString(), "boolean");
    // In the lane's own order: a switch's step is two points at one time.
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < lanes[0]["points"].size(); ++i)
        points.emplace_back (static_cast<double> (lanes[0]["points"][i]["position"]["millis"]) / 1000.0, static_cast<double> (lanes[0]["points"][i]["value"]));
    // Off before the click and after the stop (the lane was blank), on between them.
    const double on = points.front().first, off = points.back().first;
    juce::String values;
    for (const auto& point : points)
        values << juce::String (point.second);
    EXPECT_EQ (values, "0" + juce::String::repeatedString ("1", static_cast<int> (points.size()) - 2) + "0") << compactText (lanes);
    EXPECT_NEAR (points[1].first, on, 1e-9);
    EXPECT_NEAR (points[points.size() - 2].first, off, 1e-9);
    EXPECT_GT (on, 1.85);
    EXPECT_GT (off, 3.35);
    EXPECT_FALSE (static_cast<bool> (w.app.callForValue ("tracks.getAll")[0]["isMuted"])) << "the pass writes the lane, not the track's own switch";
    EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.attribute ("button", mute, "aria-pressed") == "false"; }));
    EXPECT_TRUE (editMenuOffers (w, "Undo “Write automation”*")) << "the pass is no undo step";

    // Silent inside the written span, the tone at the centre pan outside it (apart from the
    // fade of a block at each end).
    const auto written = w.folder.getChildFile ("muted.wav");
    ASSERT_TRUE (renderInto (w, written, 8.0));
    const auto model = runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
rate, got = w.read(sys.argv[1]); _, src = w.read(sys.argv[2])
got = got.astype(np.float64).reshape(len(got), -1)
src = src.astype(np.float64).reshape(len(src), -1) / (2.0 ** 31 if src.dtype == np.int32 else 1.0)
on, off = float(sys.argv[3]), float(sys.argv[4])
t = np.arange(len(got)) / rate
# The mute fades over one block of up to 1024 samples, from the block its step falls in.
inside = (t >= on + 0.05) & (t < off - 0.05)
outside = (t < on - 0.05) | ((t >= off + 0.05) & (t < 8.0))
expected = src[:len(got), 0] * np.sin(np.pi / 4)
print(np.abs(got[inside]).max(), np.abs(got[outside, 0] - expected[outside]).max())
)", written.getFullPathName(), tone.getFullPathName(), juce::String (on, 9), juce::String (off, 9) });
    ASSERT_TRUE (model.succeeded()) << model.errors;
    const auto figures = juce::StringArray::fromTokens (model.output.trim(), " ", "");
    EXPECT_EQ (figures[0].getDoubleValue(), 0.0) << model.output;
    EXPECT_LT (figures[1].getDoubleValue(), 1e-6) << model.output;
}
