// A long undo history, walked through the page: forty edits of many kinds in a fixed random
// order are undone back to the very start and redone to their end; a track with many
// regions, a send and lanes, and a bus another track plays into, each deleted and undone,
// come back whole.
#include "app/tests/workflows/PageWorkflow.h"

#include <random>

namespace
{
using namespace quillmoor::testing;
using quillmoor::json::object;

// Seven bars at 120 bpm in 4/4. The renders compared in the forty-edit test all use this length,
// because files of different lengths could not hold the same samples.
constexpr double historySeconds = 14.0;

/** One kind of edit, made through the page; `pick` draws the value it uses. */
struct SeededEdit
{
    const char* name;
    // Returns false when the page could not carry out the edit. Whether the edit changed anything
    // is checked by the test, against the lists read before it.
    std::function<bool (Workflow&, std::mt19937&)> edit;
};

/** A value of `choices` other than the one this edit used last time, so every edit changes something. */
juce::String another (std::mt19937& random, const juce::StringArray& choices, juce::String& last)
{
    // Redraws until the value differs, so `choices` needs at least two distinct entries or the
    // loop never ends. With `last` at "120", a draw of "120" is thrown away and "132" is taken. A
    // control not yet used has an empty `last`, so its first draw stands.
    juce::String chosen;
    do
        chosen = choices[static_cast<int> (random() % static_cast<unsigned> (choices.size()))];
    while (chosen == last);
    // Stores the draw through the reference, so the caller's map remembers it for the next edit
    // under the same key.
    return last = chosen;
}

/** Waits until the page is idle with a step to take back (or forward): the Edit menu offers it enabled. */
bool offers (Workflow& w, const char* item)
{
    return editMenuOffers (w, item, hangLimitMs);
}
} // namespace

// `after[i]` holds the lists as they stood after i edits, with `after[0]` the untouched start,
// which makes 41 entries for 40 edits. Undo and redo are checked against it at each step, so a
// failure names the edit that broke. Samples are compared only at the two ends of the history.
TEST (UndoWorkflows, FortySeededEditsUndoToTheStartAndRedoToTheEnd)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (buildFixtureWithMixer (w));

    // Without this entry the first tempo edit could draw "120", change nothing, and leave the wait
    // for changed lists to run out. The edits hold this map by reference, so it has to outlive
    // `kinds`.
    std::map<juce::String, juce::String> last { { "tempo", "120" } };   // the session starts at 120 bpm
    // Keeps the values as text so that `another` can serve sliders, colours and typed fields
    // alike. The numbers are in each slider's own unit: decibels for a track's volume, a fader
    // position for a send's level.
    const auto slider = [&last] (const juce::String& name, const juce::StringArray& values)
    {
        // Name and values are captured by copy because the returned function runs long after this
        // call's arguments are gone; only the map is shared.
        return [&last, name, values] (Workflow& w, std::mt19937& random) { return w.user.slide ("slider", name, another (random, values, last[name]).getDoubleValue()); };
    };
    // The region is clicked first, so that the field typed into is that region's. The last value
    // is remembered under the field's name alone, so two regions edited through the same field
    // would share it.
    const auto field = [&last] (const juce::String& region, const juce::String& name, const juce::StringArray& values)
    {
        return [&last, region, name, values] (Workflow& w, std::mt19937& random)
        { return clickRegion (w, region) && typeInto (w, "spinbutton", name, another (random, values, last[name])); };
    };
    // Draws no value: each press flips a state. A second "mute" therefore brings back an earlier
    // state, which is why an edit is compared with the lists just before it and not with those of
    // the start.
    const auto press = [] (const juce::String& name) { return [name] (Workflow& w, std::mt19937&) { return w.user.click ("button", name); }; };
    // Faders of tracks without a volume lane: a lane in Read owns its fader, which goes back
    // to the lane's value whenever the lanes are applied again (a tempo change does).
    const std::vector<SeededEdit> kinds {
        { "keys volume", slider ("Volume of track Keys", { "-3", "-6", "-9.5", "-12", "-1" }) },
        { "bass volume", slider ("Volume of track Bass", { "-2", "-4.5", "-8", "-15" }) },
        { "header pan", slider ("Pan of track Keys", { "-0.5", "0.25", "0.75", "-0.8" }) },
        { "bass header pan", slider ("Pan of track Bass", { "-0.3", "0.4", "0.6" }) },
        { "mute", press ("Mute track Keys") },
        { "solo", press ("Solo track Bass") },
        { "colour", [&last] (Workflow& w, std::mt19937& random)
          { return w.user.pick ("button", "Colour of track Drums", another (random, { "#22aa66", "#aa2266", "#6622aa", "#aaaa22" }, last["colour"])); } },
        { "send level", slider ("Level of send from Drums to Reverb", { "0.2", "0.5", "0.8", "0.35" }) },
        { "send pan", slider ("Left pan of send from Drums to Reverb", { "-0.5", "0.25", "0.75" }) },
        { "send pre-fader", press ("Pre-fader send from Drums to Reverb") },
        { "send bypass", press ("Bypass send from Bass to Reverb") },
        { "region gain", field ("Bass region at 1:1:000", "Region gain in dB", { "-3", "-6", "2", "-10" }) },
        { "fade in", field ("Bass region at 1:1:000", "Fade in in ms", { "100", "250", "400", "600" }) },
        { "region mute", [] (Workflow& w, std::mt19937&) { return clickRegion (w, "Drums region at 1:1:000") && w.user.click ("button", "Mute region"); } },
        { "tempo", [&last] (Workflow& w, std::mt19937& random)
          { return typeInto (w, "spinbutton", "Tempo in beats per minute", another (random, { "100", "110", "132", "140", "120" }, last["tempo"])); } },
    };

    const auto r0 = w.folder.getChildFile ("r0.wav"), end = w.folder.getChildFile ("end.wav"), check = w.folder.getChildFile ("check.wav");
    ASSERT_TRUE (renderInto (w, r0, historySeconds));
    std::vector<SessionLists> after { readLists (w.app) };
    juce::StringArray made;

    // The fixed seed gives the same forty edits on every run, so a failure can be repeated. Adding
    // or moving a row in `kinds`, or changing a list of values, yields another sequence.
    std::mt19937 random (20240611u);
    for (int i = 0; i < 40; ++i)
    {
        // With fifteen kinds, a draw of 47 gives 47 % 15 = 2, the "header pan" row. The edit then
        // takes its value from the same generator, so the order of draws matters.
        const auto& kind = kinds[random() % kinds.size()];
        SCOPED_TRACE (juce::String (i + 1) + ": " + kind.name);
        ASSERT_TRUE (kind.edit (w, random)) << "the edit could not be made through the page";
        // The edit has reached the native side once the lists change, and is a step once the
        // page is idle again.
        SessionLists now;
        // Depends on `another` never repeating a control's last value: an edit that set the same
        // value again would leave the lists equal and wait in vain.
        ASSERT_TRUE (w.user.waitUntil ([&] { return ! ((now = readLists (w.app)) == after.back()); })) << "the edit changed nothing";
        ASSERT_TRUE (offers (w, "Undo “*"));
        // Reads the lists again instead of keeping `now`, which was taken at the first difference
        // and may show an edit only partly applied.
        after.push_back (readLists (w.app));
        made.add (kind.name);
    }
    ASSERT_TRUE (renderInto (w, end, historySeconds));

    juce::String difference;
    // Undoing edit 40 must give `after[39]`, and undoing edit 1 gives `after[0]`. `made` has no
    // entry for the start, so edit i is named by `made[i - 1]`.
    for (int i = 40; i > 0; --i)
    {
        SCOPED_TRACE ("undo of edit " + juce::String (i) + ": " + made[i - 1]);
        ASSERT_TRUE (offers (w, "Undo “*"));
        ASSERT_TRUE (pressKeys (w, "z"));
        ASSERT_TRUE (listsSettleAs (w, after[static_cast<size_t> (i - 1)], difference)) << difference;
    }
    ASSERT_TRUE (offers (w, "Redo “*"));
    ASSERT_TRUE (renderInto (w, check, historySeconds));
    EXPECT_TRUE (sameSamples (check, r0)) << "forty undos render other samples than the start";

    // Mirrors the undo loop one index higher: redoing edit 1 must give `after[1]`, and redoing
    // edit 40 gives `after[40]`, the state that `end` was rendered from.
    for (int i = 1; i <= 40; ++i)
    {
        SCOPED_TRACE ("redo of edit " + juce::String (i) + ": " + made[i - 1]);
        ASSERT_TRUE (offers (w, "Redo “*"));
        ASSERT_TRUE (pressKeys (w, "z", true));
        ASSERT_TRUE (listsSettleAs (w, after[static_cast<size_t> (i)], difference)) << difference;
    }
    ASSERT_TRUE (offers (w, "Undo “*"));
    ASSERT_TRUE (renderInto (w, check, historySeconds));
    EXPECT_TRUE (sameSamples (check, end)) << "forty redos render other samples than the end";
}

TEST (UndoWorkflows, ADeletedTrackOrBusComesBackWithEveryIdRoutingAndLane)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();

    // "Loops": twenty regions of one clip, a send to the Reverb bus and two lanes; "Bass"
    // plays into the bus through its output.
    const auto loop = w.sine ("loop.wav", 1.0, 330.0, 0.3), bass = w.sine ("bass.wav", 6.0, 110.0, 0.3);
    // Counts a void result, or text starting with "error", as a refusal. It reports with EXPECT
    // and returns a bool because a fatal assertion cannot be used in a function that returns a
    // value; the ASSERT_TRUE around each call stops the test.
    const auto call = [&w] (const juce::String& method, const juce::var& params)
    {
        const auto result = w.app.callForValue (method, params);
        const bool refused = result.isVoid() || (result.isString() && result.toString().startsWith ("error"));
        EXPECT_FALSE (refused) << method << " " << compactText (params) << " -> " << compactText (result);
        return ! refused;
    };
    ASSERT_TRUE (call ("tracks.create", object ({ { "id", "1" }, { "type", "audio" }, { "name", "Loops" }, { "channelCount", 1 } })));
    ASSERT_TRUE (call ("tracks.create", object ({ { "id", "2" }, { "type", "audio" }, { "name", "Bass" }, { "channelCount", 1 } })));
    ASSERT_TRUE (call ("buses.create", object ({ { "busId", "3" }, { "name", "Reverb" } })));
    ASSERT_TRUE (call ("clips.import", object ({ { "filePath", loop.getFullPathName() }, { "clipId", "clip-loop" } })));
    ASSERT_TRUE (call ("clips.import", object ({ { "filePath", bass.getFullPathName() }, { "clipId", "clip-bass" } })));
    // One region on each beat, half a beat long: number 19 runs from tick 18240 to 18720, which at
    // 120 bpm ends at 9.75 s, inside the 12 s render.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE (call ("regions.create", object ({ { "regionId", "r-loop-" + juce::String (i) }, { "trackId", "1" }, { "clipId", "clip-loop" },
                                                      { "startTicks", i * 960 }, { "endTicks", i * 960 + 480 }, { "clipDurationMillis", 1000.0 } })));
    // 1920 ticks are one second at 120 bpm, so the region covers the whole six-second clip.
    ASSERT_TRUE (call ("regions.create", object ({ { "regionId", "r-bass" }, { "trackId", "2" }, { "clipId", "clip-bass" }, { "startTicks", 0 },
                                                  { "endTicks", 6 * 1920 }, { "clipDurationMillis", 6000.0 } })));
    ASSERT_TRUE (call ("sends.create", object ({ { "sendId", "send-loops" }, { "sourceTrackId", "1" }, { "destinationTrackId", "3" }, { "levelDb", -6.0 } })));
    const auto point = [] (double millis, double value) { return object ({ { "position", object ({ { "millis", millis } }) }, { "value", value } }); };
    const auto lane = [&] (const char* id, const char* parameter, double minimum, double maximum, juce::Array<juce::var> points)
    {
        return call ("automation.setLane",
                     object ({ { "lane", object ({ { "id", id }, { "trackId", "1" }, { "bypassed", false }, { "visible", true },
                                                  { "target", object ({ { "type", "TRACK" }, { "parameterId", parameter }, { "valueKind", "continuous" },
                                                                         { "minValue", minimum }, { "maxValue", maximum }, { "defaultValue", 0 } }) },
                                                  { "points", points } }) } }));
    };
    ASSERT_TRUE (lane ("lane-loops-volume", "volume", -100, 6, { point (0, 0), point (5000, -12) }));
    ASSERT_TRUE (lane ("lane-loops-pan", "pan", -1, 1, { point (1000, -0.5), point (8000, 0.5) }));
    // The session was built by direct calls, so the page needs time to show it before its controls
    // are used.
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.count ("option", "Loops region at *") == 20; })) << w.user.names ("option");
    ASSERT_TRUE (w.menu ("View", "Mixer", "menuitemcheckbox"));
    ASSERT_TRUE (w.user.waitFor ("listitem", "Reverb strip"));
    ASSERT_TRUE (w.user.choose ("combobox", "Output of Bass", "Reverb"));
    // The quotes make this look for the bus's id as text; a plain 3 inside a number would not
    // match.
    ASSERT_TRUE (w.user.waitUntil ([&] { return compactText (w.track ("Bass")).contains ("\"3\""); })) << compactText (w.track ("Bass"));

    const auto before = w.folder.getChildFile ("before.wav"), back = w.folder.getChildFile ("back.wav");
    ASSERT_TRUE (renderInto (w, before, 12.0));
    // Choosing the output is itself an edit, so the lists are read only once the page has finished
    // it.
    ASSERT_TRUE (offers (w, "Undo “*"));
    const auto start = readLists (w.app);

    // Both passes compare with the same `start` and `before`, so each must leave the session fully
    // restored. "Loops" is the source of a send, "Reverb" the target of that send and of the Bass
    // output.
    for (const juce::String name : { "Loops", "Reverb" })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (w.user.click ("button", "Delete track " + name) && w.user.waitFor ("alertdialog", "*") && w.user.click ("button", "Delete"));
        // Undo has to wait for the deletion: the lists would otherwise still equal `start`, and
        // the check below could pass with nothing undone.
        ASSERT_TRUE (w.user.waitUntil ([&] { return w.track (name).isVoid(); })) << "not deleted";
        ASSERT_TRUE (offers (w, "Undo “*"));
        ASSERT_TRUE (pressKeys (w, "z"));
        juce::String difference;
        EXPECT_TRUE (listsSettleAs (w, start, difference)) << difference;
        ASSERT_TRUE (renderInto (w, back, 12.0));
        EXPECT_TRUE (sameSamples (back, before)) << "the undone deletion renders other samples";
        ASSERT_TRUE (offers (w, "Redo “*"));
    }
}
