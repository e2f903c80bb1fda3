// Recording as a new user meets it, on a JACK server of the test's own: a track armed from its
// header, its input picked in I/O Settings, Record and Record again; the take is the sox-made
// sine a JACK client played into the program's input, checked with numpy.
#include "app/tests/workflows/PageWorkflow.h"

#include "audioengine/testing/JackSignalClient.h"
#include "audioengine/testing/PrivateJackServer.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
using namespace quillmoor::testing;
using quillmoor::json::object;

/** The program's lines about its audio devices and JACK's own messages, for a failed open. */
juce::String deviceLines (const juce::String& output)
{
    juce::StringArray lines;
    for (const auto& line : juce::StringArray::fromLines (output))
        if (line.contains ("[session-audio]") || line.containsIgnoreCase ("jack"))
            lines.add (line);
    return lines.joinIntoString ("\n");
}

bool takeRecording (Workflow& w)
{
    return static_cast<bool> (w.app.callForValue ("transport.getState")["isRecording"]);
}

double takePositionMs (Workflow& w)
{
    return static_cast<double> (w.app.callForValue ("transport.getState")["position"]["millis"]);
}

/** The feeder's port connected to the program's first input, and nothing else to it. */
bool feedsTheProgramsInput (Workflow& w, audioengine::testing::JackSignalClient& feeder)
{
    juce::StringArray inputs;
    if (! feeder.isOpen() || ! w.user.waitUntil ([&] { return ! (inputs = feeder.findPorts (":in_1$")).isEmpty(); }))
        return false;
    for (auto& capture : feeder.findPorts ("^system:capture_"))
        feeder.disconnect (capture, inputs[0]);
    return feeder.connect (feeder.getPortName (0), inputs[0]);
}

/** numpy's reading of a recorded file against the sine that was played into the input:
    {"pieces", "exact", "unexplained", "seconds"} (void when the script failed). */
juce::var sineAnalysis (const juce::File& take, const juce::File& sine)
{
    const auto analysis = runPython ({ "-c", R"(
import json, sys
import numpy as np
from scipy.io import wavfile
def read(path):
    rate, x = wavfile.read(path)
    x = x.astype(np.float64)
    if x.ndim > 1: x = x[:, 0]
    return rate, (x / 2.0**31 if np.abs(x).max() > 2.0**23 else x / 2.0**23)
rate, take = read(sys.argv[1])
_, src = read(sys.argv[2])
# Each 2400-sample piece of the take is the sine at some phase, within 24-bit quantisation.
# A cycle the (not real-time) dummy server missed under load shifts the phase between
# pieces, never the samples inside one: a piece that is not the sine must lie where the
# phase changed. The (not real-time) feeder that misses a cycle leaves its port holding the
# block before, or nothing: the phase goes on, but those samples are the sine 512, 1024 or
# 1536 samples back, or silence.
def late_feeder_only(start, piece, phase):
    at = np.arange(start, start + len(piece)) + phase
    near = lambda expected: np.abs(piece - expected) * 2.0**23 <= 2.0
    ok = near(np.zeros(len(piece)))
    for k in range(4):
        ok |= near(np.take(src, at - 512 * k, mode='wrap'))
    return bool(ok.all())
offsets = []
for start in range(0, len(take) - 2400, 2400):
    piece = take[start:start + 2400]
    corr = [np.dot(piece, np.take(src, np.arange(o, o + 2400), mode='wrap')) for o in range(1200)]
    best = int(np.argmax(corr))
    exact = np.max(np.abs(piece - np.take(src, np.arange(best, best + 2400), mode='wrap'))) * 2.0**23 <= 2.0
    offsets.append((best - start) % 1200 if exact else None)
unexplained = 0
for i, offset in enumerate(offsets):
    if offset is None and 0 < i < len(offsets) - 1:
        before = next((o for o in reversed(offsets[:i]) if o is not None), None)
        after = next((o for o in offsets[i + 1:] if o is not None), None)
        start = i * 2400
        explained = before is not None and late_feeder_only(start, take[start:start + 2400], before)
        unexplained += 1 if before == after and not explained else 0
exact = sum(o is not None for o in offsets)
print(json.dumps({"pieces": len(offsets), "exact": exact, "unexplained": unexplained, "seconds": len(take) / rate}))
)", take.getFullPathName(), sine.getFullPathName() });
    EXPECT_TRUE (analysis.succeeded()) << analysis.errors;
    return analysis.succeeded() ? juce::JSON::parse (analysis.output) : juce::var();
}
} // namespace

/** A new session of the program on a JACK server of the test's own, its audio open on the
    server's "system" devices at 48 kHz. */
class RecordingWorkflows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SKIP_WORKFLOW_WITHOUT_DISPLAY();
        if (server.pid <= 0 || ! server.isUp())
            GTEST_SKIP() << "a private JACK server could not start (the machine's JACK registry may be full)";

        workflow = std::make_unique<Workflow> (juce::StringArray { "--driver", "JACK" }, std::vector<std::pair<juce::String, juce::String>> { { "JACK_DEFAULT_SERVER", server.name } });
        ASSERT_TRUE (workflow->startNewSession()) << workflow->app.output();
        ASSERT_TRUE (workflow->openSystemAudio()) << deviceLines (workflow->app.output());
    }

    audioengine::testing::PrivateJackServer server;
    std::unique_ptr<Workflow> workflow;
};

TEST_F (RecordingWorkflows, ANewUserArmsPicksTheInputAndRecordsTheSineTheInputPlays)
{
    auto& w = *workflow;

    // 10 s of 440 Hz (a whole number of its 1200-sample repeats, so it loops seamlessly) into
    // the program's first input, and nothing else.
    const auto sine = w.sine ("a440.wav", 10.0, 440.0, 0.5);
    const auto source = readWavFile (sine);
    ASSERT_EQ (source.getNumSamples(), 480000);
    audioengine::testing::JackSignalClient feeder ("quillmoor-feeder", 1, [&source] (int, juce::int64 first, float* out, int frames)
    {
        for (int i = 0; i < frames; ++i)
            out[i] = source.getSample (0, static_cast<int> ((first + i) % source.getNumSamples()));
    });
    ASSERT_TRUE (feedsTheProgramsInput (w, feeder));

    // A track, armed from its header, its input picked in I/O Settings.
    ASSERT_TRUE (w.user.click ("button", "Add track"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.tracks().size() >= 1; }));
    const auto name = w.tracks()[0]["name"].toString();
    ASSERT_TRUE (w.user.waitFor ("button", "I/O Settings for " + name)) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", "I/O Settings for " + name));
    ASSERT_TRUE (w.user.waitFor ("dialog", "I/O Settings for " + name));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("combobox", "Input").contains ("Session input (system)"); }))
        << w.user.allText ("combobox", "Input");
    ASSERT_TRUE (w.user.choose ("combobox", "Input", "No Input"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.track (name)["inputRouting"]["type"].toString() == "none"; }));
    ASSERT_TRUE (w.user.choose ("combobox", "Input", "Session input (system)"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.track (name)["inputRouting"].isObject(); }));
    ASSERT_TRUE (w.user.click ("button", "Done"));

    ASSERT_TRUE (w.user.click ("button", "Record arm track " + name));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.attribute ("button", "Record arm track " + name, "aria-pressed") == "true"; }))
        << w.user.allText ("alert", "*");
    EXPECT_TRUE (static_cast<bool> (w.track (name)["isArmed"]));

    // Record, about three seconds, Record again.
    ASSERT_TRUE (w.user.click ("button", "Record"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return takeRecording (w); }, 60000)) << w.user.allText ("alert", "*") << w.app.output();
    ASSERT_TRUE (w.user.waitUntil ([&] { return takePositionMs (w) > 3000.0; }, 120000));
    ASSERT_TRUE (w.user.click ("button", "Record"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! takeRecording (w) && w.regions().size() == 1; }, 120000)) << w.app.output();

    // The region lies where the take was; its file is the sine, aligned by cross-correlation.
    const auto region = w.regions()[0];
    EXPECT_EQ (region["trackId"].toString(), w.tracks()[0]["id"].toString());
    EXPECT_EQ (static_cast<double> (region["start"]["millis"]), 0.0);
    const auto clips = w.app.callForValue ("clips.getAll");
    ASSERT_EQ (clips.size(), 1) << compactText (clips);
    const juce::File take (clips[0]["url"].toString());
    ASSERT_TRUE (take.existsAsFile()) << compactText (clips);

    const auto soxi = runToEnd ({ "soxi", "-D", take.getFullPathName() });
    ASSERT_TRUE (soxi.succeeded()) << soxi.errors;
    EXPECT_NEAR (soxi.output.trim().getDoubleValue(), static_cast<double> (region["end"]["millis"]) / 1000.0, 1.0e-3);

    const auto analysis = sineAnalysis (take, sine);
    ASSERT_TRUE (analysis.isObject());
    EXPECT_GE (static_cast<int> (analysis["exact"]), static_cast<int> (analysis["pieces"]) / 2) << compactText (analysis);
    EXPECT_EQ (static_cast<int> (analysis["unexplained"]), 0) << compactText (analysis) << "(a piece that is not the sine where no cycle was missed)";
    EXPECT_GT (static_cast<double> (analysis["seconds"]), 2.5) << compactText (analysis);

    // The page shows the new region where the take was.
    juce::String message;
    EXPECT_TRUE (w.user.waitUntil ([&] { return w.pageListsTheNativeRegions (message); })) << message;

    // The on-screen keyboard records into an instrument track: its region holds the keys clicked.
    ASSERT_TRUE (w.user.click ("button", "Record arm track " + name));
    ASSERT_TRUE (w.user.click ("button", "Add instrument track"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.tracks().size() >= 2; }));
    const auto keys = w.tracks()[1]["name"].toString();
    ASSERT_TRUE (w.user.waitFor ("button", "Record arm track " + keys));
    ASSERT_TRUE (w.user.click ("button", "Record arm track " + keys));
    ASSERT_TRUE (w.user.waitUntil ([&] { return static_cast<bool> (w.track (keys)["isArmed"]) && ! static_cast<bool> (w.track (name)["isArmed"]); }));
    ASSERT_TRUE (w.menu ("View", "On-Screen Keyboard", "menuitemcheckbox")) << w.user.names ("menuitemcheckbox");
    ASSERT_TRUE (w.user.waitFor ("group", "On-screen keyboard"));

    const auto regionsBefore = w.regions().size();
    const auto startMs = takePositionMs (w);
    ASSERT_TRUE (w.user.click ("button", "Record"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return takeRecording (w) && takePositionMs (w) > startMs + 300.0; }, 60000)) << w.user.allText ("alert", "*");
    for (const auto* note : { "C4", "E4", "G4" })
    {
        // Each key held for a tenth of a second of the transport.
        ASSERT_TRUE (w.user.grab ("button", note)) << w.user.names ("button");
        const auto at = takePositionMs (w);
        ASSERT_TRUE (w.user.waitUntil ([&] { return takePositionMs (w) > at + 100.0; }, 60000));
        ASSERT_TRUE (w.user.letGo ("button", note));
    }
    ASSERT_TRUE (w.user.click ("button", "Record"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! takeRecording (w) && w.regions().size() > regionsBefore; }, 120000)) << w.app.output();

    juce::var midi;
    const auto all = w.regions();
    for (int i = 0; i < all.size(); ++i)
        if (all[i]["trackId"].toString() == w.tracks()[1]["id"].toString())
            midi = all[i];
    ASSERT_TRUE (midi.isObject()) << compactText (all);
    juce::StringArray pitches;
    for (int i = 0; i < midi["midiNotes"].size(); ++i)
        pitches.add (midi["midiNotes"][i]["pitch"].toString());
    EXPECT_EQ (pitches.joinIntoString (" "), "60 64 67") << compactText (midi);
}

namespace
{
/** The loop pass the transport plays, told by its position wrapping back to the loop start. */
struct PassWatch
{
    Workflow& w;
    int pass = 0;
    double lastMs = -1.0;

    double positionMs()
    {
        const auto ms = takePositionMs (w);
        if (lastMs >= 0.0 && ms + 500.0 < lastMs)
            ++pass;
        lastMs = ms;
        return ms;
    }
};

/** The native region of the track that holds takes (void when there is none). */
juce::var regionWithTakes (Workflow& w, const juce::String& trackId)
{
    const auto all = w.regions();
    for (int i = 0; i < all.size(); ++i)
        if (all[i]["trackId"].toString() == trackId && all[i]["midiTakes"].size() > 1)
            return all[i];
    return {};
}

/** Opens the region menu with a right-click on the region of the option `name` and waits
    for `item` in it. */
bool rightClickRegion (Workflow& w, const juce::String& name, const juce::String& item)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto box = w.regionBox (name);
        if (! box.isEmpty() && w.user.contextClick ("application", "Timeline", juce::Point<double> { box.getCentreX(), box.getCentreY() })
            && w.user.waitFor ("menuitemradio", item, 30000))
            return true;
    }
    return false;
}
} // namespace

TEST_F (RecordingWorkflows, ThreeLoopPassesOnTheKeyboardBecomeTakesTheUserChoosesUndoesAndReopens)
{
    auto& w = *workflow;

    // Add instrument > Synth, armed from its header; the on-screen keyboard shown.
    ASSERT_TRUE (w.user.click ("button", "Add instrument"));
    ASSERT_TRUE (w.user.waitFor ("menuitem", "Synth")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.click ("menuitem", "Synth"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.tracks().size() >= 1 && w.app.callForValue ("inserts.getAll").size() >= 1; }));
    const auto keys = w.tracks()[0];
    const auto name = keys["name"].toString();
    // Its editor opens with it; closed, it leaves the timeline its room.
    ASSERT_TRUE (w.user.waitFor ("button", "Close Synth on " + name)) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", "Close Synth on " + name));
    ASSERT_TRUE (w.user.waitFor ("button", "Record arm track " + name)) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", "Record arm track " + name));
    ASSERT_TRUE (w.user.waitUntil ([&] { return static_cast<bool> (w.track (name)["isArmed"]); })) << w.user.allText ("alert", "*");
    ASSERT_TRUE (w.menu ("View", "On-Screen Keyboard", "menuitemcheckbox")) << w.user.names ("menuitemcheckbox");
    ASSERT_TRUE (w.user.waitFor ("group", "On-screen keyboard"));

    // The first bar looped (2 s at 120 bpm); Record, one key in each of three passes, and
    // Record again early in the fourth.
    w.app.callForValue ("transport.setLoop", object ({ { "startTicks", 0 }, { "endTicks", 3840 } }));
    ASSERT_TRUE (w.user.click ("button", "Record"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return takeRecording (w); }, 60000)) << w.user.allText ("alert", "*") << w.app.output();
    PassWatch watch { w };
    const char* played[] = { "C4", "D4", "E4" };
    for (int pass = 0; pass < 3; ++pass)
    {
        ASSERT_TRUE (w.user.waitUntil ([&] { return watch.positionMs() >= 400.0 && watch.pass >= pass; }, 60000));
        ASSERT_EQ (watch.pass, pass) << "the page fell a pass behind";
        ASSERT_TRUE (w.user.grab ("button", played[pass])) << w.user.names ("button");
        const auto at = watch.lastMs;
        ASSERT_TRUE (w.user.waitUntil ([&] { return watch.positionMs() > at + 200.0 || watch.pass > pass; }, 60000));
        ASSERT_TRUE (w.user.letGo ("button", played[pass]));
    }
    ASSERT_TRUE (w.user.waitUntil ([&] { return watch.positionMs() >= 200.0 && watch.pass >= 3; }, 60000));
    ASSERT_TRUE (w.user.click ("button", "Record"));
    juce::var region;
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! takeRecording (w) && (region = regionWithTakes (w, keys["id"].toString())).isObject(); }, 120000))
        << compactText (w.regions());

    // One region over the loop, a take per pass holding that pass's key, the last one playing.
    EXPECT_EQ (compactText (region["start"]["ticks"]), "0");
    EXPECT_EQ (compactText (region["end"]["ticks"]), "3840");
    const auto takes = region["midiTakes"];
    ASSERT_EQ (takes.size(), 3) << compactText (region);
    EXPECT_EQ (static_cast<int> (region["activeMidiTake"]), 2);
    const int pitches[] = { 60, 62, 64 };
    for (int t = 0; t < 3; ++t)
    {
        const auto notes = takes[t]["midiNotes"];
        ASSERT_EQ (notes.size(), 1) << t << ": " << compactText (takes[t]);
        EXPECT_EQ (static_cast<int> (notes[0]["pitch"]), pitches[t]) << compactText (takes[t]);
        EXPECT_GE (static_cast<double> (notes[0]["startTicks"]), 0.3 * 1920.0) << compactText (takes[t]);
        EXPECT_GT (static_cast<double> (notes[0]["durationTicks"]), 0.0) << compactText (takes[t]);
        EXPECT_LE (static_cast<double> (notes[0]["startTicks"]) + static_cast<double> (notes[0]["durationTicks"]), 3840.0) << compactText (takes[t]);
    }

    // The page shows the playing take; the region menu chooses another, which Undo takes back.
    ASSERT_TRUE (w.menu ("View", "On-Screen Keyboard", "menuitemcheckbox"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("group", "On-screen keyboard"); }));
    const auto option = [&name] (int take) { return name + " region at 1:1:000, take " + juce::String (take) + " of 3"; };
    ASSERT_TRUE (w.user.waitFor ("option", option (3))) << w.user.names ("option");
    ASSERT_TRUE (rightClickRegion (w, option (3), "Take 1")) << w.user.names ("menuitemradio");
    EXPECT_TRUE (w.user.checked ("menuitemradio", "Take 3"));
    EXPECT_FALSE (w.user.checked ("menuitemradio", "Take 1"));
    ASSERT_TRUE (w.user.click ("menuitemradio", "Take 1"));
    const auto activeTake = [&] { return static_cast<int> (regionWithTakes (w, keys["id"].toString())["activeMidiTake"]); };
    ASSERT_TRUE (w.user.waitUntil ([&] { return activeTake() == 0; })) << compactText (w.regions());
    ASSERT_TRUE (w.user.waitFor ("option", option (1))) << w.user.names ("option");
    ASSERT_TRUE (w.menu ("Edit", juce::String::fromUTF8 ("Undo \xe2\x80\x9c" "Choose take 1\xe2\x80\x9d*"))) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.waitUntil ([&] { return activeTake() == 2; })) << compactText (w.regions());
    ASSERT_TRUE (rightClickRegion (w, option (3), "Take 1"));
    ASSERT_TRUE (w.user.click ("menuitemradio", "Take 1"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return activeTake() == 0; }));

    // The render plays take 1's note on its samples, as numpy's model of the synthesizer does.
    const auto note = takes[0]["midiNotes"][0];
    const auto rendered = w.folder.getChildFile ("takes.wav");
    ASSERT_EQ (w.app.renderEdit (rendered, 2.5), "");
    const auto result = runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
sys.path.insert(0, sys.argv[2])
import synth
rate, got = w.read(sys.argv[1])
got = got.astype(np.float64).reshape(len(got), -1)
on, off = float(sys.argv[3]) / 1920 * rate, (float(sys.argv[3]) + float(sys.argv[4])) / 1920 * rate
def model(shift):
    events = [[int(np.floor(on)) + shift, 0x90, int(sys.argv[5]), int(sys.argv[6])], [int(np.floor(off)) + shift, 0x80, int(sys.argv[5]), 0]]
    return synth.render({"rate": float(rate), "samples": len(got), "block": 512, "events": events}).astype(np.float64)
best = None
for shift in (0, 1, -1):
    expected = model(shift)
    scale = got[:, 0] @ expected / (expected @ expected)
    worst = np.abs(got[:, 0] - scale * expected).max()
    best = worst if best is None else min(best, worst)
print(best, np.abs(got).max())
)", rendered.getFullPathName(), sourceFolder().getChildFile ("plugins/tests/reference").getFullPathName(), note["startTicks"].toString(),
                                     note["durationTicks"].toString(), note["pitch"].toString(), note["velocity"].toString() });
    ASSERT_TRUE (result.succeeded()) << result.errors;
    const auto figures = juce::StringArray::fromTokens (result.output.trim(), " ", "");
    ASSERT_EQ (figures.size(), 2) << result.output;
    EXPECT_LT (figures[0].getDoubleValue(), 1.0e-4) << "the render is not take 1's note on the synthesizer";
    EXPECT_GT (figures[1].getDoubleValue(), 0.01) << "the render is silent";

    // Saved and opened again: the takes and the chosen one come back.
    ASSERT_TRUE (w.saveAs ("Loop takes"));
    const auto saved = sessionsFolder().getChildFile ("Loop takes/Loop takes.qms");
    ASSERT_TRUE (w.app.answerFileDialog ({ saved }));
    ASSERT_TRUE (w.menu ("File", "Open*"));
    juce::var reopened;
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        const auto all = w.regions();
        for (int i = 0; i < all.size(); ++i)
            if (all[i]["midiTakes"].size() == 3)
                reopened = all[i];
        return reopened.isObject() && w.user.exists ("option", option (1));
    })) << compactText (w.regions()) << w.user.names ("option");
    EXPECT_EQ (static_cast<int> (reopened["activeMidiTake"]), 0);
    for (int t = 0; t < 3; ++t)
        EXPECT_EQ (compactText (reopened["midiTakes"][t]["midiNotes"][0]["pitch"]), juce::String (pitches[t]));
    EXPECT_EQ (compactText (reopened["midiNotes"][0]["pitch"]), "60");
}

TEST_F (RecordingWorkflows, TheVocalToolCapturesTheSineTheInputPlaysIntoAWavFile)
{
    auto& w = *workflow;
    const auto sine = w.sine ("a440.wav", 10.0, 440.0, 0.5);
    const auto source = readWavFile (sine);
    audioengine::testing::JackSignalClient feeder ("quillmoor-feeder", 1, [&source] (int, juce::int64 first, float* out, int frames)
    {
        for (int i = 0; i < frames; ++i)
            out[i] = source.getSample (0, static_cast<int> ((first + i) % source.getNumSamples()));
    });
    ASSERT_TRUE (feedsTheProgramsInput (w, feeder));

    // View > Vocal Sample Capture…: Start, the level of the sine while it runs, Stop.
    ASSERT_TRUE (w.menu ("View", "Vocal Sample Capture*"));
    ASSERT_TRUE (w.user.waitFor ("dialog", "Vocal Sample Capture"));
    ASSERT_TRUE (w.user.click ("button", "Start capture"));
    ASSERT_TRUE (w.user.waitFor ("button", "Stop capture")) << w.user.allText ("alert", "*");
    const auto capturedSeconds = [&]
    {
        const auto status = w.user.allText ("status", "*");
        const auto at = status.indexOf ("Capturing");
        return at < 0 ? 0.0 : status.substring (at).fromFirstOccurrenceOf ("Capturing", false, false).retainCharacters ("0123456789.").getDoubleValue();
    };
    // The status rounds to tenths: "1.6 s" is at least 1.55 s captured, past the 1.5 s the file must hold.
    ASSERT_TRUE (w.user.waitUntil ([&] { return capturedSeconds() >= 1.6; }, 120000)) << w.user.allText ("status", "*");
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.attribute ("meter", "Input level", "aria-valuenow") == "-6"; }))
        << w.user.attribute ("meter", "Input level", "aria-valuenow");
    ASSERT_TRUE (w.user.click ("button", "Stop capture"));

    // The file it names is the sine, sample for sample within 24-bit quantisation.
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("dialog", "Vocal Sample Capture").contains ("input-capture.wav: "); }))
        << w.user.allText ("dialog", "Vocal Sample Capture");
    const juce::File capture (w.app.evaluate ("document.querySelector('.input-capture-path').textContent").value_or ("").toString());
    ASSERT_TRUE (capture.existsAsFile()) << capture.getFullPathName();
    EXPECT_EQ (capture.getParentDirectory().getFileName(), "Input Captures");
    const auto soxi = runToEnd ({ "soxi", "-b", capture.getFullPathName() });
    EXPECT_EQ (soxi.output.trim(), "24");
    const auto analysis = sineAnalysis (capture, sine);
    ASSERT_TRUE (analysis.isObject());
    EXPECT_GE (static_cast<int> (analysis["exact"]), static_cast<int> (analysis["pieces"]) / 2) << compactText (analysis);
    EXPECT_EQ (static_cast<int> (analysis["unexplained"]), 0) << compactText (analysis);
    EXPECT_GE (static_cast<double> (analysis["seconds"]), 1.5) << compactText (analysis);
}
