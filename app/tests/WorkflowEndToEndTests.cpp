// A musician's workflows through the real page in the end-to-end harness: controls found by
// role and name and worked with pointer and key events, the native side read back, and
// offline renders of the Edit compared with numpy's mix of the source files.
#include "app/tests/support/Workflow.h"
#include "audioengine/testing/PrivateJackServer.h"

namespace
{
using quillmoor::testing::AppHarness;
using quillmoor::testing::compactText;
using quillmoor::testing::gainOfDecibels;
using quillmoor::testing::monoPanGains;
using quillmoor::testing::PageUser;
using quillmoor::testing::Point;
using quillmoor::testing::Workflow;
} // namespace

TEST (WorkflowEndToEnd, TwoFilesImportedByTheChooserArrangedAndMixedRenderAsNumpysMix)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const auto low = w.sine ("low.wav", 2.0, 440.0), high = w.sine ("high.wav", 3.0, 660.0);

    // Without a JACK server (and, on a machine without sound cards, any ALSA device) no output
    // opens: Play is refused, and the notice area says why nothing will be heard.
    if (w.app.waitForOutput ("[session-audio] prepare on the message thread took ")
        && w.app.output().contains ("[session-audio] Session audio devices did not open"))
    {
        ASSERT_TRUE (w.user.click ("button", "Play"));
        EXPECT_TRUE (w.user.waitFor ("status", "No audio output is open, so nothing will be heard.*")) << w.user.allText ("region", "Notices");
        EXPECT_FALSE (static_cast<bool> (w.app.callForValue ("transport.getState")["isPlaying"]));
    }

    // File > Import Audio…: the chooser answers both files; each lands on a new track at bar 1.
    ASSERT_TRUE (w.app.answerFileDialog ({ low, high }));
    ASSERT_TRUE (w.menu ("File", "Import Audio*")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.app.waitForOutput ("[harness] dialog-opened openFiles")) << w.app.output();
    ASSERT_TRUE (w.regionsSettleAs ("high@0-3000 low@0-2000"));
    EXPECT_EQ (w.tracks().size(), 3) << "two new tracks and the master";

    // The second region dragged along its lane to bar 3 (snapped to the bar: 4 s at 120 bpm).
    const auto lowBox = w.regionBox ("low region at 1:1:000");
    const auto highBox = w.regionBox ("high region at 1:1:000");
    const double pixelsPerSecond = lowBox.getWidth() / 2.0;
    ASSERT_GT (pixelsPerSecond, 4.0);
    const Point grab { highBox.getX() + 0.25 * highBox.getWidth(), highBox.getCentreY() };
    // A little short of bar 3: the snap puts it there.
    ASSERT_TRUE (w.user.drag ("application", "Timeline", grab, grab + Point { 3.9 * pixelsPerSecond, 0.0 }));
    ASSERT_TRUE (w.regionsSettleAs ("high@4000-7000 low@0-2000"));
    EXPECT_TRUE (w.user.waitFor ("option", "high region at 3:1:000")) << w.user.names ("option");

    // The mixer strip: track 1 to -6 dB (typed into the gain readout) and pan -0.5.
    ASSERT_TRUE (w.menu ("View", "Mixer", "menuitemcheckbox"));
    ASSERT_TRUE (w.user.waitFor ("listitem", "low strip")) << w.user.names ("listitem");
    ASSERT_TRUE (w.user.click ("button", "Gain of low in dB"));
    ASSERT_TRUE (w.user.waitFor ("textbox", "Gain of low in dB"));
    ASSERT_TRUE (w.user.type ("textbox", "Gain of low in dB", "-6"));
    ASSERT_TRUE (w.user.slide ("slider", "Pan of low", -0.5));
    EXPECT_TRUE (w.user.waitUntil ([&]
    {
        const auto t = w.track ("low");
        return std::abs (static_cast<double> (t["faderGain"]) + 6.0) < 1.0e-3 && std::abs (static_cast<double> (t["pan"]) + 0.5) < 1.0e-6;
    }, 10000)) << compactText (w.track ("low"));
    EXPECT_EQ (w.user.text ("button", "Gain of low in dB"), "-6.0");

    // Track 2 muted, then unmuted, from its strip.
    for (const bool muted : { true, false })
    {
        ASSERT_TRUE (w.user.click ("button", "Mute high"));
        EXPECT_TRUE (w.user.waitUntil ([&] { return static_cast<bool> (w.track ("high")["isMuted"]) == muted; }, 10000)) << muted;
        EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.attribute ("button", "Mute high", "aria-pressed") == (muted ? "true" : "false"); }));
    }

    const auto [lowLeft, lowRight] = monoPanGains (-0.5);
    const auto [centreLeft, centreRight] = monoPanGains (0.0);
    const auto g = gainOfDecibels (-6.0);
    EXPECT_LT (w.renderAgainst (7.5, { { low, 0.0, 0.0, 2.0, g * lowLeft, g * lowRight }, { high, 0.0, 4.0, 7.0, centreLeft, centreRight } }),
               1.0e-4);
}

TEST (WorkflowEndToEnd, DroppedFilesLandUnderThePointerAndSplitTrimCrossfadeAndDeleteRenderAsNumpysMix)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const auto tone = w.sine ("tone.wav", 4.0, 330.0);
    const auto notes = w.folder.getChildFile ("notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("not audio"));

    const auto timeline = w.user.box ("application", "Timeline");
    ASSERT_TRUE (timeline.has_value());

    // A drop at the start of the empty timeline: a new track, the region at bar 1.
    const Point first { timeline->getX() + 2.0, timeline->getY() + 10.0 };
    const auto dropAt = [&] (const juce::File& file, Point at)
    {
        const int x = juce::roundToInt (at.x), y = juce::roundToInt (at.y);
        return w.app.dragFiles ("enter", {}, x, y) && w.app.dragFiles ("move", {}, x, y) && w.app.dragFiles ("drop", { file }, x, y);
    };
    ASSERT_TRUE (dropAt (tone, first));
    ASSERT_TRUE (w.regionsSettleAs ("tone@0-4000"));

    // A second drop on that track's lane, a little past bar 4: the region starts at bar 4 (6 s).
    const auto firstBox = w.regionBox ("tone region at 1:1:000");
    const double pixelsPerSecond = firstBox.getWidth() / 4.0;
    ASSERT_TRUE (dropAt (tone, { firstBox.getX() + 6.2 * pixelsPerSecond, firstBox.getCentreY() }));
    ASSERT_TRUE (w.regionsSettleAs ("tone@0-4000 tone@6000-10000"));
    EXPECT_EQ (w.tracks().size(), 2) << "one track and the master";

    // A text file: "unsupported file" once the pointer moves on, and nothing changes.
    const auto before = compactText (w.regions()) + compactText (w.tracks());
    ASSERT_TRUE (dropAt (notes, { firstBox.getCentreX(), firstBox.getCentreY() + 40.0 }));
    ASSERT_TRUE (w.user.hover ("application", "Timeline", first + Point { 30.0, 30.0 }));
    EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("alert", "*").contains ("unsupported file"); })) << w.user.names ("alert");
    EXPECT_EQ (compactText (w.regions()) + compactText (w.tracks()), before);

    // Split at the playhead (typed as bar 2: 2 s) with S: every region under it is cut.
    ASSERT_TRUE (w.user.click ("button", "Position in bars, beats and ticks"));
    ASSERT_TRUE (w.user.waitFor ("textbox", "Position in bars, beats and ticks"));
    ASSERT_TRUE (w.user.type ("textbox", "Position in bars, beats and ticks", "2:1:0"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return std::abs (static_cast<double> (w.app.callForValue ("transport.getState")["position"]["millis"]) - 2000.0) < 0.5; }));
    ASSERT_TRUE (w.user.key ("s"));
    ASSERT_TRUE (w.regionsSettleAs ("tone@0-2000 tone@2000-4000 tone@6000-10000"));

    // The right half's right edge trimmed back half a second on the beat grid.
    ASSERT_TRUE (w.user.choose ("combobox", "Snap", "Beat"));
    const auto right = w.regionBox ("tone region at 2:1:000");
    const Point edge { right.getRight() - 1.0, right.getCentreY() };
    ASSERT_TRUE (w.user.drag ("application", "Timeline", edge, edge - Point { 0.45 * pixelsPerSecond, 0.0 }));
    ASSERT_TRUE (w.regionsSettleAs ("tone@0-2000 tone@2000-3500 tone@6000-10000"));

    // A 500 ms crossfade between the touching halves, typed into the selected region's settings.
    const auto rightNow = w.regionBox ("tone region at 2:1:000");
    const Point body { rightNow.getCentreX(), rightNow.getCentreY() };
    ASSERT_TRUE (w.user.drag ("application", "Timeline", body, body, 1));
    ASSERT_TRUE (w.user.waitFor ("spinbutton", "Crossfade in ms")) << w.user.names ("spinbutton");
    ASSERT_TRUE (w.user.type ("spinbutton", "Crossfade in ms", "500"));
    EXPECT_TRUE (w.user.waitUntil ([&]
    {
        const auto all = w.regions();
        for (int i = 0; i < all.size(); ++i)
            if (juce::roundToInt (static_cast<double> (all[i]["start"]["millis"])) == 2000)
                return std::abs (static_cast<double> (all[i]["crossfadeIn"]["millis"]) - 500.0) < 0.5;
        return false;
    })) << compactText (w.regions());
    ASSERT_TRUE (w.regionsSettleAs ("tone@0-2000 tone@2000-3500 tone@6000-10000"));

    // A mono track at the centre: -3 dB on each side.
    const auto [l, r] = monoPanGains (0.0);
    EXPECT_LT (w.renderAgainst (10.5, { { tone, 0.0, 0.0, 2.0, l, r, 0.0, 0.5 },
                                        { tone, 2.0, 2.0, 3.5, l, r, 0.5, 0.0 },
                                        { tone, 0.0, 6.0, 10.0, l, r } }),
               1.0e-4);

    // The left half selected and deleted: its crossfade goes with it.
    const auto left = w.regionBox ("tone region at 1:1:000");
    const Point leftBody { left.getCentreX(), left.getCentreY() };
    ASSERT_TRUE (w.user.drag ("application", "Timeline", leftBody, leftBody, 1));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.attribute ("option", "tone region at 1:1:000", "aria-selected") == "true"; }));
    ASSERT_TRUE (w.user.key ("Delete", {}, "application", "Timeline"));
    ASSERT_TRUE (w.regionsSettleAs ("tone@2000-3500 tone@6000-10000"));
    EXPECT_LT (w.renderAgainst (10.5, { { tone, 2.0, 2.0, 3.5, l, r }, { tone, 0.0, 6.0, 10.0, l, r } }), 1.0e-4);
}

namespace
{
/** The native transport state. */
juce::var transportOf (Workflow& w)
{
    return w.app.callForValue ("transport.getState");
}

double positionMillisOf (Workflow& w)
{
    return static_cast<double> (transportOf (w)["position"]["millis"]);
}

bool isPlaying (Workflow& w)
{
    return static_cast<bool> (transportOf (w)["isPlaying"]);
}

/** Opens the session's audio on the JACK server at `rate`, as opening a session does; the
    engine manager's answer. A busy server now and then refuses a client: asked again. */
juce::var openSessionAudio (Workflow& w, int rate)
{
    juce::var answer;
    for (int attempt = 0; attempt < 3 && ! static_cast<bool> (answer["success"]); ++attempt)
        answer = w.app.callForValue ("devices.prepareSessionAudio",
                                     quillmoor::json::object ({ { "inputDeviceId", "system" }, { "outputDeviceId", "system" }, { "sampleRate", rate } }),
                                     30000);
    return answer;
}

/** The first output ports ("client:out_1") of the JACK clients whose ports are not in `before`. */
juce::StringArray newOutputPorts (const juce::StringArray& before)
{
    const auto listed = quillmoor::testing::runToEnd ({ "jack_lsp" });
    juce::StringArray found;
    for (const auto& port : juce::StringArray::fromLines (listed.output.trim()))
        if (! before.contains (port) && port.endsWith (":out_1"))
            found.add (port);
    return found;
}

/** The strongest frequency of a recording's first channel, in Hz (-1 when it cannot be read). */
double strongestFrequency (const juce::File& recording)
{
    const auto analysed = quillmoor::testing::runPython ({ "-c", R"(
import sys
import numpy as np
from scipy.io import wavfile
rate, data = wavfile.read(sys.argv[1])
x = data.astype(np.float64)
x = x[:, 0] if x.ndim > 1 else x
x = np.trim_zeros(x)
spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x))))
k = int(np.argmax(spectrum[1:-1])) + 1
a, b, c = np.log(spectrum[k - 1:k + 2] + 1e-30)
print((k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / len(x))
)", recording.getFullPathName() });
    return analysed.succeeded() ? analysed.output.trim().getDoubleValue() : -1.0;
}

/** The held peak a strip's readout shows, in dBFS (-1000 while it shows none), when the
    value it gives a screen reader says the same. */
double shownPeak (Workflow& w, const juce::String& name)
{
    const auto readout = "Peak level of " + name + " in dBFS";
    const auto text = w.user.text ("meter", readout);
    if (w.user.attribute ("meter", readout, "aria-valuetext") != text + " dBFS")
        return -2000.0;
    return text.containsAnyOf ("0123456789") ? text.getDoubleValue() : -1000.0;
}
} // namespace

TEST (WorkflowEndToEnd, OnTheJackDummyPlayLoopStopAndSpaceDriveTheTransportAndTheMetersShowTheSine)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    // A server of the test's own, so that the only client appearing on it is the program's.
    audioengine::testing::PrivateJackServer server;
    if (server.pid <= 0 || ! server.isUp())
        GTEST_SKIP() << "a private JACK server could not start (the machine's JACK registry may be full)";

    // No driver named: the program finds the JACK server answering and opens it.
    const auto portsBefore = juce::StringArray::fromLines (quillmoor::testing::runToEnd ({ "jack_lsp" }).output.trim());
    Workflow w ({}, { { "JACK_DEFAULT_SERVER", server.name } });
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (static_cast<bool> (openSessionAudio (w, 48000)["success"])) << w.app.output();
    EXPECT_TRUE (w.app.output().contains ("[session-audio] Audio driver: 'JACK' (a JACK server answers)")) << w.app.output();

    // A stereo 440 Hz sine at -6 dBFS on a stereo track (a balance at the centre: unity).
    const auto sine = w.folder.getChildFile ("sine.wav");
    ASSERT_TRUE (quillmoor::testing::runToEnd ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", sine.getFullPathName(), "synth", "6", "sine",
                                                 "440", "vol", "0.5" })
                     .succeeded());
    ASSERT_TRUE (w.importByDialog ({ sine }, "sine@0-6000"));
    EXPECT_EQ (static_cast<int> (w.track ("sine")["channelCount"]), 2) << juce::JSON::toString (w.track ("sine"));
    ASSERT_TRUE (w.menu ("View", "Mixer", "menuitemcheckbox"));
    ASSERT_TRUE (w.user.waitFor ("listitem", "sine strip")) << w.user.names ("listitem");

    // Space plays from bar 1: the position advances on the device's clock for two seconds.
    ASSERT_TRUE (w.user.key (" "));
    ASSERT_TRUE (w.user.waitUntil ([&] { return isPlaying (w); })) << w.app.output();
    const auto first = positionMillisOf (w);
    EXPECT_TRUE (w.user.waitUntil ([&] { return positionMillisOf (w) - first > 1000.0; })) << first << " then " << positionMillisOf (w);

    // What the program's JACK ports carry: the sine, recorded for a second by another client.
    // That client is no more real-time than the dummy server: a cycle it misses on a busy
    // machine bends the recording's spectrum, so each port is heard up to three times.
    juce::StringArray outputs;
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! (outputs = newOutputPorts (portsBefore)).isEmpty(); }));
    juce::String heard;
    bool sineHeard = false;
    for (const auto& port : outputs)
    {
        for (int attempt = 0; attempt < 3 && ! sineHeard; ++attempt)
        {
            // Heard again from the start, inside the six seconds of sine.
            if (attempt > 0)
            {
                ASSERT_TRUE (w.user.click ("button", "Stop"));
                ASSERT_TRUE (w.user.waitUntil ([&] { return ! isPlaying (w) && positionMillisOf (w) == 0.0; }));
                ASSERT_TRUE (w.user.key (" ", {}, "application", "Timeline"));
                ASSERT_TRUE (w.user.waitUntil ([&] { return isPlaying (w) && positionMillisOf (w) > 200.0; }));
            }

            const auto recording = w.folder.getChildFile ("heard.wav");
            const auto recorded = quillmoor::testing::runToEnd ({ "jack_rec", "-f", recording.getFullPathName(), "-d", "1", "-b", "32", port,
                                                                  port.replace (":out_1", ":out_2") });
            const auto frequency = recorded.succeeded() ? strongestFrequency (recording) : -1.0;
            heard << port << ": " << frequency << " Hz " << recorded.errors << "\n";
            sineHeard = std::abs (frequency - 440.0) <= 1.0;
        }

        if (sineHeard)
            break;
    }
    EXPECT_TRUE (sineHeard) << heard;

    // From the start again, so that the sine still plays for the meters and the loop below
    // however long the listening took.
    ASSERT_TRUE (w.user.click ("button", "Stop"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! isPlaying (w) && positionMillisOf (w) == 0.0; })) << juce::JSON::toString (transportOf (w));
    ASSERT_TRUE (w.user.key (" ", {}, "application", "Timeline"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return isPlaying (w); })) << w.app.output();

    // The page's playhead shows the last pushed position once the next frame is drawn.
    EXPECT_TRUE (w.user.waitUntil ([&]
    {
        const auto pushed = static_cast<double> (w.app.pushesOf ("transportState").getLast()["position"]["millis"]);
        return pushed > first && w.user.attribute ("slider", "Playhead position", "aria-valuenow") == juce::String (juce::roundToInt (pushed));
    })) << w.user.attribute ("slider", "Playhead position", "aria-valuenow");

    // The meters: -6 dB on the strip and on the master. Their readouts change with every
    // meter frame, so none is a live status a screen reader would announce each time.
    for (const auto* strip : { "sine", "Master" })
        EXPECT_TRUE (w.user.waitUntil ([&] { return std::abs (shownPeak (w, strip) + 6.0) <= 0.5; }))
            << strip << " shows " << shownPeak (w, strip);
    EXPECT_EQ (w.user.count ("status", "Peak level of *"), 0);

    // A loop over bar 1 to 2 dragged in the ruler's upper strip: the position wraps inside it.
    const auto region = w.regionBox ("sine region at 1:1:000");
    const auto ruler = w.user.box ("slider", "Playhead position");
    ASSERT_TRUE (ruler.has_value());
    const double pixelsPerSecond = region.getWidth() / 6.0;
    const Point from { region.getX() + 1.0, ruler->getY() + 3.0 };
    ASSERT_TRUE (w.user.drag ("slider", "Playhead position", from, from + Point { 2.0 * pixelsPerSecond, 0.0 }));
    ASSERT_TRUE (w.user.waitUntil ([&] { return transportOf (w)["loop"].isObject(); })) << juce::JSON::toString (transportOf (w));
    EXPECT_EQ (juce::roundToInt (static_cast<double> (transportOf (w)["loop"]["end"]["millis"])), 2000) << juce::JSON::toString (transportOf (w));
    EXPECT_TRUE (w.user.waitUntil ([&] { return positionMillisOf (w) < 2000.0; })) << "back inside the loop";
    bool wrapped = false;
    double last = positionMillisOf (w), furthest = last;
    EXPECT_TRUE (w.user.waitUntil ([&]
    {
        const auto now = positionMillisOf (w);
        furthest = std::max (furthest, now);
        wrapped = now < last;
        last = now;
        return wrapped;
    })) << "the position wraps at the loop's end";
    EXPECT_LT (furthest, 2050.0);

    // Stop rewinds to the start; space (typed with the timeline focused: on a focused button
    // it presses the button) plays and pauses where it is.
    ASSERT_TRUE (w.user.click ("button", "Stop"));
    EXPECT_TRUE (w.user.waitUntil ([&] { return ! isPlaying (w) && positionMillisOf (w) == 0.0; })) << juce::JSON::toString (transportOf (w));
    ASSERT_TRUE (w.user.key (" ", {}, "application", "Timeline"));
    EXPECT_TRUE (w.user.waitUntil ([&] { return isPlaying (w) && positionMillisOf (w) > 0.0; }));
    ASSERT_TRUE (w.user.key (" ", {}, "application", "Timeline"));
    EXPECT_TRUE (w.user.waitUntil ([&] { return ! isPlaying (w) && positionMillisOf (w) > 0.0; })) << juce::JSON::toString (transportOf (w));

    // A session at 44.1 kHz on the 48 kHz server: the page says why and play is refused.
    const auto mismatched = openSessionAudio (w, 44100);
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("alert", "*").contains ("Playback is blocked"); }))
        << juce::JSON::toString (mismatched) << " " << juce::JSON::toString (transportOf (w));
    EXPECT_TRUE (w.user.exists ("button", "Play"));
    EXPECT_FALSE (w.user.click ("button", "Play")) << "the play button is disabled";
    ASSERT_TRUE (w.user.key (" ", {}, "application", "Timeline"));
    juce::Thread::sleep (500);
    EXPECT_FALSE (isPlaying (w));
    EXPECT_EQ ((*w.app.call ("transport.play"))["result"]["error"]["code"].toString(), "SAMPLE_RATE_MISMATCH");
}
