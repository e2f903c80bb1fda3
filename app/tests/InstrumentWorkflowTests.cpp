// The built-in instruments as a musician plays them through the real page: a synthesizer
// found in the plug-in browser and added with its own track, shaped in its editor, and a
// MIDI region rendered offline against the numpy model of the synthesizer.
#include "app/tests/support/Workflow.h"

#include <map>

namespace
{
using quillmoor::testing::compactText;
using quillmoor::testing::Workflow;

/** A parameter of the first insert of a type, from the native insert list. */
double insertParameter (Workflow& w, const juce::String& type, const char* id)
{
    // The list is asked for afresh on each call, so a wait can poll this function and see a change
    // arrive. The first insert of the type in list order wins, whichever track it is on. A
    // parameter name the insert lacks reads as 0.0, because an absent JUCE value converts to zero.
    const auto all = w.app.callForValue ("inserts.getAll");
    for (int i = 0; i < all.size(); ++i)
        if (all[i]["pluginType"].toString() == type)
            return static_cast<double> (all[i]["parameters"][id]);
    // NaN equals no number, itself included, so a wait comparing with == keeps polling while there
    // is no such insert.
    return std::nan ("");
}
} // namespace

// The two values set through the editor, 1000 and 50, are also the two handed to the numpy model.
// The audio comparison at the end therefore covers the editor's effect on the sound as well as the
// figures it displays.
TEST (SynthWorkflow, ASynthAddedWithItsTrackShapedInItsEditorPlaysARegionAsNumpySays)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    // The plug-in browser offers the built-in instruments under their own category.
    ASSERT_TRUE (w.user.click ("button", "Add instrument track"));
    // This track has to be in place before anything else is added, since the next addition is
    // recognised by the count reaching three.
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.tracks().size() == 2; }));
    const auto first = w.tracks()[0]["name"].toString();
    ASSERT_TRUE (w.menu ("View", "Mixer", "menuitemcheckbox"));
    ASSERT_TRUE (w.user.waitFor ("list", "Inserts of " + first)) << w.user.names ("list");
    ASSERT_TRUE (w.user.click ("button", "Add insert to " + first));
    ASSERT_TRUE (w.user.waitFor ("dialog", "Add plug-in"));
    // The categories are those of the list, once it has been read.
    ASSERT_TRUE (w.user.waitFor ("option", "Utility*")) << w.user.allText ("dialog", "Add plug-in");
    // The choice is itself the condition of the wait, so it is tried again until the combobox
    // accepts it.
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.choose ("combobox", "Plug-in category", "Instrument"); })) << w.user.names ("combobox");
    ASSERT_TRUE (w.user.waitFor ("option", "Synth*")) << w.user.allText ("dialog", "Add plug-in");
    // The browser is left without adding anything, and the menu below does the adding. The dialog
    // must be gone before the button behind it is clicked.
    ASSERT_TRUE (w.user.key ("Escape"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("dialog", "Add plug-in"); }));

    // Add instrument ▸ Synth: a new instrument track with the synthesizer, its editor open.
    ASSERT_TRUE (w.user.click ("button", "Add instrument"));
    ASSERT_TRUE (w.user.waitFor ("menuitem", "Synth")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.click ("menuitem", "Synth"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.tracks().size() == 3; }));
    juce::var track;
    // The new track is found by joining two lists: the synthesizer's insert gives a trackId, and
    // the track with that id is kept. The lists come from separate calls, so one may be ahead of
    // the other. A pass without a match leaves the track void, which is not an object, and the
    // wait tries again.
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        const auto all = w.app.callForValue ("inserts.getAll");
        const auto tracks = w.tracks();
        for (int i = 0; i < all.size(); ++i)
            if (all[i]["pluginType"].toString() == "SYNTH" && static_cast<int> (all[i]["slotIndex"]) == 0)
                for (int t = 0; t < tracks.size(); ++t)
                    if (tracks[t]["id"].toString() == all[i]["trackId"].toString())
                        track = tracks[t];
        return track.isObject();
    }, 15000)) << compactText (w.app.callForValue ("inserts.getAll"));
    const auto name = track["name"].toString();
    ASSERT_TRUE (w.user.waitFor ("region", "Synth on " + name)) << w.user.names ("region");
    EXPECT_TRUE (w.user.exists ("img", "Filter response of Synth on " + name + "*")) << w.user.names ("img");
    EXPECT_TRUE (w.user.exists ("button", "C4")) << "the keyboard strip";

    // The low-pass typed as a cutoff, the amp release stepped down from the keyboard.
    const auto owner = " of Synth on " + name;
    ASSERT_TRUE (w.user.type ("textbox", "LPF Cutoff" + owner, "1000")) << w.user.names ("textbox");
    // The parameter is held as 1000 while the slider speaks it as 1 kHz, so the stored value and
    // its wording are checked separately.
    ASSERT_TRUE (w.user.waitUntil ([&] { return insertParameter (w, "SYNTH", "lpfCutoff") == 1000.0; }, 15000)) << insertParameter (w, "SYNTH", "lpfCutoff");
    EXPECT_EQ (w.user.attribute ("slider", "LPF Cutoff" + owner, "aria-valuetext"), "1 kHz");
    // 200 ms, ten steps of 1 ms a page down.
    for (int i = 0; i < 15; ++i)
        ASSERT_TRUE (w.user.key ("PageDown", {}, "slider", "Amp Release" + owner)) << w.user.names ("slider");
    // Fifteen presses of ten 1 ms steps take off 150 ms, and 200 - 150 leaves 50. A lost or
    // doubled key press would miss the exact value.
    ASSERT_TRUE (w.user.waitUntil ([&] { return insertParameter (w, "SYNTH", "env2Release") == 50.0; }, 15000)) << insertParameter (w, "SYNTH", "env2Release");
    EXPECT_EQ (w.user.text ("textbox", "Amp Release" + owner), "50 ms");

    // A region of three notes on the track.
    const auto region = juce::JSON::parse (R"({"regionId": "tune", "startTicks": 0, "endTicks": 7680,
        "midiNotes": [{"id": "n1", "pitch": 60, "startTicks": 0, "durationTicks": 960, "velocity": 100},
                      {"id": "n2", "pitch": 67, "startTicks": 960, "durationTicks": 480, "velocity": 70},
                      {"id": "n3", "pitch": 64, "startTicks": 1920, "durationTicks": 1920, "velocity": 127}]})");
    // The track's id is known only at run time, so it is added after parsing. The variable is
    // const, but it refers to a shared object whose properties can still be set.
    region.getDynamicObject()->setProperty ("trackId", track["id"]);
    ASSERT_EQ (w.app.callForValue ("regions.createMidi", region)["id"].toString(), "tune");

    const auto rendered = w.folder.getChildFile ("synth.wav");
    // An empty string means success here; otherwise the text returned appears in the failure
    // message.
    ASSERT_EQ (w.app.renderEdit (rendered, 3.0), "");
    // The model takes its rate and length from the rendered file. The script counts 960 ticks as
    // half a second, so at a rate of 48000 the second note starts at sample 24000 and the last
    // ends at 96000, or 2 s. Each channel is fitted to the model by least squares before
    // subtracting, which removes level and pan: a channel at exactly 0.7 of the model gives a
    // scale of 0.7 and a difference of zero.
    const auto result = quillmoor::testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
sys.path.insert(0, sys.argv[2])
import synth
rate, got = w.read(sys.argv[1])
got = got.astype(np.float64).reshape(len(got), -1)
at = lambda ticks: round(ticks / 960 * 0.5 * rate)
events = [[at(0), 0x90, 60, 100], [at(960), 0x80, 60, 0], [at(960), 0x90, 67, 70], [at(1440), 0x80, 67, 0],
          [at(1920), 0x90, 64, 127], [at(3840), 0x80, 64, 0]]
expected = synth.render({"rate": float(rate), "samples": len(got), "block": 512, "events": events,
                         "params": {"lpfCutoff": 1000, "env2Release": 50}}).astype(np.float64)
worst, scales = 0.0, []
for k in range(got.shape[1]):
    scale = got[:, k] @ expected / (expected @ expected)
    scales.append(scale)
    worst = max(worst, np.abs(got[:, k] - scale * expected).max())
print(worst, min(scales), np.sqrt(np.mean(expected ** 2)))
)", rendered.getFullPathName(), quillmoor::testing::sourceFolder().getChildFile ("plugins/tests/reference").getFullPathName() });
    ASSERT_TRUE (result.succeeded()) << result.errors;
    const auto figures = juce::StringArray::fromTokens (result.output.trim(), " ", "");
    ASSERT_EQ (figures.size(), 3) << result.output;
    // This is the largest difference of any sample after scaling. A silent channel would pass it,
    // with a scale and a difference of zero, so the check on the smallest scale below is needed
    // too.
    EXPECT_LT (figures[0].getDoubleValue(), 1.0e-4) << "the render is not the synthesizer numpy models";
    EXPECT_GT (figures[1].getDoubleValue(), 0.3) << "the track's level and pan leave each side at least this much";
    EXPECT_GT (figures[2].getDoubleValue(), 0.05) << "the model is silent";
}

TEST (DrumMachineWorkflow, PadsPreviewOnTheDrumMachineAndEveryInstrumentParameterComesBackWithTheSession)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    // Keyed by type, so a second insert of the same type would replace the first, and the size of
    // the map counts types rather than inserts. This suits a test that adds one of each.
    const auto byType = [] (Workflow& w)
    {
        std::map<juce::String, juce::var> found;
        const auto all = w.app.callForValue ("inserts.getAll");
        for (int i = 0; i < all.size(); ++i)
            found[all[i]["pluginType"].toString()] = all[i];
        return found;
    };

    // These two outlive the first application, whose scope closes before the second one starts on
    // the same folders.
    juce::File folders;
    std::map<juce::String, juce::String> before;
    {
        Workflow w;
        ASSERT_TRUE (w.startNewSession()) << w.app.output();
        // The drum machine last: its editor is the one left open.
        for (const auto& [type, name] : { std::pair { "SYNTH", "Synth" }, std::pair { "INSTRUMENT_SAMPLER", "Instrument Sampler" },
                                          std::pair { "DRUM_SAMPLER", "Drum Sampler" }, std::pair { "DRUM_MACHINE", "Drum Machine" } })
        {
            ASSERT_TRUE (w.user.click ("button", "Add instrument"));
            ASSERT_TRUE (w.user.waitFor ("menuitem", name)) << w.user.names ("menuitem");
            ASSERT_TRUE (w.user.click ("menuitem", name));
            // Each instrument must have arrived before the menu is opened for the next.
            ASSERT_TRUE (w.user.waitUntil ([&] { return byType (w).count (type) == 1; }, 15000)) << type;
        }
        auto inserts = byType (w);

        // Every parameter kind changed away from its default, text parameters too.
        const std::tuple<const char*, const char*, juce::var> changes[] = {
            { "SYNTH", "lpfCutoff", 1234.0 }, { "SYNTH", "arpEnabled", 1.0 }, { "SYNTH", "env2Release", 50.0 },
            { "DRUM_MACHINE", "kickDecay", 700.0 }, { "DRUM_MACHINE", "masterVolume", 60.0 },
            { "INSTRUMENT_SAMPLER", "instrument3", "alto-sax" }, { "INSTRUMENT_SAMPLER", "volume2", 33.0 }, { "INSTRUMENT_SAMPLER", "filterCutoff", 5000.0 },
            { "DRUM_SAMPLER", "kit", "lofi-kit" }, { "DRUM_SAMPLER", "snarePan", -40.0 },
        };
        // Numbers and text travel as the same variant type, so one loop sends both kinds.
        for (const auto& [type, id, value] : changes)
        {
            const auto answer = w.app.callForValue ("inserts.setParameter",
                                                    quillmoor::json::object ({ { "insertId", inserts[type]["id"] }, { "paramId", id }, { "value", value } }));
            ASSERT_FALSE (answer.hasProperty ("error")) << type << " " << id << ": " << compactText (answer);
        }
        ASSERT_TRUE (w.user.waitUntil ([&] { return byType (w)["DRUM_SAMPLER"]["parameters"]["kit"].toString() == "lofi-kit"; }, 15000));
        // The earlier snapshot still holds the values from before the changes, so it is taken
        // again. The whole parameter set is then recorded as text, which brings the untouched
        // parameters into the comparison after reopening.
        inserts = byType (w);
        for (const auto& [type, insert] : inserts)
            before[type] = compactText (insert["parameters"]);
        // Without this, changes that were accepted but not applied could still match after
        // reopening, default against default.
        EXPECT_EQ (static_cast<double> (inserts["SYNTH"]["parameters"]["lpfCutoff"]), 1234.0);

        // The drum machine's editor: a pad hit asks for a 250 ms preview on its track.
        juce::String owner;
        const auto tracks = w.tracks();
        for (int t = 0; t < tracks.size(); ++t)
            if (tracks[t]["id"].toString() == inserts["DRUM_MACHINE"]["trackId"].toString())
                owner = "Drum Machine on " + tracks[t]["name"].toString();
        ASSERT_TRUE (w.user.waitFor ("group", "Pads of " + owner)) << w.user.names ("group");
        // The page's send function is wrapped to note the first parameter of each native call and
        // then pass the call on, so the application still receives it. It must be in place before
        // the pad is clicked, or the request would go unrecorded.
        ASSERT_TRUE (w.app.evaluate ("(function () { const b = window.__JUCE__.backend, send = b.emitEvent.bind(b); window.__sentRequests = [];"
                                     " b.emitEvent = function (e, p) { if (e === '__juce__invoke') window.__sentRequests.push(p.params[0]); return send(e, p); }; return true; })()")
                        .has_value());
        ASSERT_TRUE (w.user.click ("button", "Kick")) << w.user.names ("button");
        juce::var preview;
        ASSERT_TRUE (w.user.waitUntil ([&]
        {
            // The full record is read on each pass and other methods are skipped. If several
            // previews were sent, the last is kept.
            const auto sent = w.app.evaluate ("window.__sentRequests");
            if (sent.has_value())
                for (int i = 0; i < sent->size(); ++i)
                    if (const auto request = juce::JSON::parse ((*sent)[i].toString()); request["method"].toString() == "midi.previewNote")
                        preview = request["params"];
            return preview.isObject();
        })) << compactText (w.app.evaluate ("window.__sentRequests").value_or (juce::var()));
        EXPECT_EQ (preview["trackId"].toString(), inserts["DRUM_MACHINE"]["trackId"].toString());
        EXPECT_EQ (static_cast<int> (preview["pitch"]), 36);
        EXPECT_EQ (static_cast<int> (preview["durationMs"]), 250);
        EXPECT_TRUE (static_cast<int> (preview["velocity"]) >= 40 && static_cast<int> (preview["velocity"]) <= 127) << compactText (preview);

        // The name given here is the one the start page's "Open kit" button carries in the second
        // run.
        ASSERT_TRUE (w.saveAs ("kit"));
        EXPECT_EQ (w.app.quit(), 0) << w.app.output();
        folders = w.app.folderRoot();
    }

    // Opened again: each instrument with every parameter as it was saved.
    Workflow w ({}, {}, folders);
    ASSERT_TRUE (w.app.waitForFrontendReady()) << w.app.output();
    ASSERT_TRUE (w.user.waitFor ("button", "Open kit")) << w.user.names ("button");
    ASSERT_TRUE (w.user.click ("button", "Open kit"));
    // All four types must be back before comparing, because the loop below checks only what it
    // finds and would pass on an empty map.
    ASSERT_TRUE (w.user.waitUntil ([&] { return byType (w).size() == 4; }, quillmoor::testing::hangLimitMs)) << compactText (w.app.callForValue ("inserts.getAll"));
    // Instruments are matched by type, so the comparison does not depend on insert ids staying the
    // same across sessions.
    for (const auto& [type, insert] : byType (w))
        EXPECT_EQ (compactText (insert["parameters"]), before[type]) << type;
}
