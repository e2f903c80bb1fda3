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
} // namespace

TEST (RecordingWorkflows, ANewUserArmsPicksTheInputAndRecordsTheSineTheInputPlays)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    audioengine::testing::PrivateJackServer server;
    if (server.pid <= 0 || ! server.isUp())
        GTEST_SKIP() << "a private JACK server could not start (the machine's JACK registry may be full)";

    Workflow w ({ "--driver", "JACK" }, { { "JACK_DEFAULT_SERVER", server.name } });
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    if (! static_cast<bool> (w.app.callForValue ("devices.getReadiness")["audioReady"]))
    {
        const auto prepared = w.app.callForValue ("devices.prepareSessionAudio",
                                                  object ({ { "inputDeviceId", "system" }, { "outputDeviceId", "system" }, { "sampleRate", 48000 } }), 60000);
        ASSERT_TRUE (static_cast<bool> (prepared["success"])) << compactText (prepared) << "\n" << deviceLines (w.app.output());
    }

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
    ASSERT_TRUE (feeder.isOpen());
    juce::StringArray inputs;
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! (inputs = feeder.findPorts (":in_1$")).isEmpty(); })) << "the program's input port";
    for (auto& capture : feeder.findPorts ("^system:capture_"))
        feeder.disconnect (capture, inputs[0]);
    ASSERT_TRUE (feeder.connect (feeder.getPortName (0), inputs[0]));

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
# phase changed.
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
        unexplained += 1 if before == after else 0
exact = sum(o is not None for o in offsets)
print(json.dumps({"pieces": len(offsets), "exact": exact, "unexplained": unexplained, "seconds": len(take) / rate}))
)", take.getFullPathName(), sine.getFullPathName() });
    ASSERT_TRUE (analysis.succeeded()) << analysis.errors;
    const auto result = juce::JSON::parse (analysis.output);
    EXPECT_GE (static_cast<int> (result["exact"]), static_cast<int> (result["pieces"]) / 2) << analysis.output;
    EXPECT_EQ (static_cast<int> (result["unexplained"]), 0) << analysis.output << "(a piece that is not the sine where no cycle was missed)";
    EXPECT_GT (static_cast<double> (result["seconds"]), 2.5) << analysis.output;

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
