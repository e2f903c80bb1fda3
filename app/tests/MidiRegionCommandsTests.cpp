// The MIDI region commands through the headless main window: what "regions.createMidi" and
// the note, controller, take and playback edits answer and push, inline and as request
// files, and what bad input leaves behind.
#include "app/tests/HeadlessWindow.h"

#include "foundation/Folders.h"
#include "services/tests/FileServiceTestSupport.h"

namespace quillmoor
{
namespace
{
using testing::compact;
using testing::params;

// Text that doesn't parse gives a void var instead of a failure, so a typo in one of the JSON
// literals shows up later, in the reply of the command it was meant for.
juce::var parse (const juce::String& text)
{
    return juce::JSON::parse (text);
}

/** A window with an instrument track "3301" and a way to send a command inline or, like a
    request over the bridge's budget, as a request file. */
struct MidiRegionBridge : public ::testing::Test
{
    testing::HeadlessWindow w;
    // Read by send() at each call, so a test may switch it midway; false sends everything inline.
    bool throughRequestFiles = false;

    MidiRegionBridge()
    {
        // The Edit comes first, because the track is made in whichever Edit is current. A test
        // that creates another Edit has to create track "3301" again.
        w.window.getEngineManager().createNewEdit();
        w.call ("tracks.create", params ({ { "type", "midi" }, { "id", "3301" }, { "channelCount", 2 } }));
    }

    // Sends a command by the route `throughRequestFiles` selects and returns its reply unchanged,
    // so the same checks serve both routes. A request file takes two calls: one stores the method
    // and parameters as JSON text, the other dispatches the file that the first one named.
    juce::var send (const juce::String& method, const juce::var& parameters)
    {
        // Only the methods that can grow past the bridge's budget may come as request files.
        static const juce::StringArray fileMethods { "regions.createMidi", "regions.setMidiNotes", "regions.setMidiControllers",
                                                     "regions.setPlaybackMidi", "regions.appendMidiNotes", "regions.upsertMidiNotes",
                                                     "regions.deleteMidiNotes" };
        // Methods outside the list go inline even while request files are on, for example
        // "regions.selectMidiTake" and "regions.setRealTimeProperties" in the editing table.
        if (! throughRequestFiles || ! fileMethods.contains (method))
            return w.call (method, parameters);

        const auto contents = compact (json::object ({ { "method", method }, { "params", parameters } }));
        // The hash is taken over the very string that is sent; building the JSON a second time for
        // either of them could let the two drift apart.
        const auto stored = w.call ("bridge.writeRequestResource",
                                    params ({ { "contents", contents }, { "sha256", services::testing::sha256Of (contents) } }));
        return w.call ("bridge.dispatchResource", params ({ { "resourceFile", stored["resourceFile"] } }));
    }

    juce::var send (const juce::String& method, const char* parametersJson) { return send (method, parse (parametersJson)); }

    // Counts the pushes of one event since the window was made, not since the last call, so
    // callers compare a count from before a command with one from after it. The message loop is
    // drained first, so that pushes still waiting there are counted too.
    int pushCount (const juce::String& event)
    {
        testing::drainMessageLoop (5);
        return (int) std::count_if (w.pushes.begin(), w.pushes.end(), [&] (const auto& push) { return push.first == event; });
    }

    // Looks a region up in a fresh "regions.getAll" reply, so it shows what the window holds now,
    // not what an edit answered. The list is always fetched inline, whatever `throughRequestFiles`
    // says.
    juce::var region (const juce::String& id)
    {
        const auto all = w.call ("regions.getAll");
        for (const auto& r : *all.getArray())
            if (r["id"].toString() == id)
                return r;
        // An unknown id gives a void var. Reading a property of it is harmless, but notesOf()
        // dereferences the note array and so needs a region that exists.
        return {};
    }

    /** "pitch@startTicks" of a region's notes, in order. */
    juce::String notesOf (const juce::String& id)
    {
        juce::StringArray notes;
        // The region is held here: a range's temporaries end before the loop's first step.
        const auto held = region (id);
        // Three decimals are written, then trailing zeros and the point are cut: 0.5 becomes
        // "0.500" and then "0.5", 960 becomes "960.000", "960." and then "960". Cutting zeros
        // first stops at the point, which keeps the last zero of 960 itself.
        for (const auto& note : *held["midiNotes"].getArray())
            notes.add (note["pitch"].toString() + "@" + juce::String ((double) note["startTicks"], 3).trimCharactersAtEnd ("0").trimCharactersAtEnd ("."));
        return notes.joinIntoString (" ");
    }

    int regionCount() { return (int) w.call ("regions.getCount")["count"]; }

    // Joins code and message into one string, as in "NOT_FOUND MIDI region not found". A reply
    // without an error gives a single space, which matches none of the expected texts.
    static juce::String errorOf (const juce::var& reply)
    {
        return reply["error"]["code"].toString() + " " + reply["error"]["message"].toString();
    }
};

// Note and controller times count from the region's start, so "a1" at 0 sounds at tick 3840.
// Several fields are missing or out of range to show what creation makes of them: "a2" has no
// velocity or duration, the pitch bend is above its limit, and the last "cc" has no controller
// number. The editing table relies on the ids "a1" and "a2" and on two controllers being left.
const auto createM1 = R"({"regionId": "m1", "trackId": "3301", "startTicks": 3840, "endTicks": 7680,
    "midiNotes": [
        {"id": "a1", "pitch": 60, "velocity": 90, "startTicks": 0, "durationTicks": 480},
        {"id": "a2", "pitch": 64, "startTicks": 480, "channel": 3, "muted": true,
         "performance": {"startTicks": 470, "durationTicks": 500, "velocity": 97.6, "pitch": 64}}],
    "midiControllers": [
        {"type": "cc", "controller": 7, "value": 100, "ticks": 0},
        {"type": "pitchBend", "value": 9000, "ticks": 240},
        {"type": "cc", "value": 5, "ticks": 480}]})";
} // namespace

TEST_F (MidiRegionBridge, CreateMidiAnswersTheRegionWithItsContentAndPushesItOnce)
{
    const auto pushesBefore = pushCount ("regionListV2");
    const auto created = send ("regions.createMidi", createM1);

    EXPECT_EQ (created["id"].toString(), "m1");
    EXPECT_EQ (created["trackId"].toString(), "3301");
    // Fields left out are filled in: "a1" gets channel 0, "a2" velocity 100 and a duration of 960.
    // The performance velocity 97.6 is rounded to 98, and "muted" appears just on the note that
    // has it set.
    EXPECT_EQ (compact (created["midiNotes"]),
               R"([{"id":"a1","pitch":60,"startTicks":0,"durationTicks":480,"velocity":90,"channel":0},)"
               R"({"id":"a2","pitch":64,"startTicks":480,"durationTicks":960,"velocity":100,"channel":3,"muted":true,)"
               R"("performance":{"startTicks":470,"durationTicks":500,"velocity":98,"pitch":64}}])");
    // The controllers were sent without ids, so the expected text borrows the ones in the reply.
    // The pitch bend of 9000 is limited to 8191.
    EXPECT_EQ (compact (created["midiControllers"]),
               R"([{"id":")" + created["midiControllers"][0]["id"].toString() + R"(","type":"cc","controller":7,"value":100,"ticks":0,"channel":0},)"
               R"({"id":")" + created["midiControllers"][1]["id"].toString() + R"(","type":"pitchBend","value":8191,"ticks":240,"channel":0}])")
        << "a \"cc\" without a controller number is left out";

    EXPECT_EQ (pushCount ("regionListV2"), pushesBefore + 1);
    // Looks at the newest push of any kind, so it has to follow the count above, which drains the
    // message loop, and come before the next command.
    EXPECT_TRUE (compact (w.resolved (w.pushes.back().second)).contains ("\"m1\""));

    // Creating the same region again is harmless.
    EXPECT_EQ (compact (send ("regions.createMidi", createM1)), compact (created));
    // The comparison above covers the generated controller ids as well, so a repeat that built the
    // region anew with fresh ids would fail there even if the count stayed at 1.
    EXPECT_EQ (regionCount(), 1);

    // Nothing is made for an unknown track or an empty span.
    EXPECT_TRUE (send ("regions.createMidi", R"({"regionId": "m2", "trackId": "9999", "startTicks": 0, "endTicks": 960})").isVoid());
    // One span is empty and one runs backwards; both answer void, not an error object.
    for (const auto* span : { R"({"regionId": "m3", "trackId": "3301", "startTicks": 960, "endTicks": 960})",
                              R"({"regionId": "m4", "trackId": "3301", "startTicks": 960, "endTicks": 0})" })
        EXPECT_TRUE (send ("regions.createMidi", span).isVoid()) << span;
    EXPECT_EQ (regionCount(), 1);
}

TEST_F (MidiRegionBridge, TakesLoopAndContentOffsetAreKept)
{
    // The request carries notes both at the top level and in two takes, and names no active take.
    // The ids repeat within the first take and again across the takes.
    const auto created = send ("regions.createMidi", R"({"regionId": "t1", "trackId": "3301", "startTicks": 0, "endTicks": 7680,
        "clipStartOffsetTicks": 960, "loopEnabled": true, "loopLengthTicks": 1920,
        "midiNotes": [{"pitch": 1}],
        "midiTakes": [{"midiNotes": [{"id": "x", "pitch": 40}, {"id": "x", "pitch": 41}]},
                      {"midiNotes": [{"id": "x", "pitch": 50, "durationTicks": 240}],
                       "midiControllers": [{"type": "channelPressure", "value": 200}]}],
        "realTimeProperties": {"v": 1, "transpose": 12}})");

    ASSERT_EQ (created["midiTakes"].size(), 2);
    EXPECT_EQ (created["activeMidiTake"], juce::var (1)) << "a negative active take is the last one";
    // The takes win over the top-level notes: the pitch 1 sent there is gone, and pitch 50 of the
    // last take stands in its place.
    EXPECT_EQ (compact (created["midiNotes"]), compact (created["midiTakes"][1]["midiNotes"])) << "the notes of the current take";
    // 240 is the length given in the second take; a note sent without one would have 960.
    EXPECT_EQ (static_cast<double> (created["midiNotes"][0]["durationTicks"]), 240.0);
    EXPECT_EQ (static_cast<int> (created["midiControllers"][0]["value"]), 127) << "channel pressure is limited to 127";
    const auto firstTake = created["midiTakes"][0]["midiNotes"];
    EXPECT_EQ (firstTake[0]["id"].toString(), "x");
    EXPECT_NE (firstTake[1]["id"].toString(), "x") << "a repeated id within a take gets a fresh one";
    EXPECT_EQ (created["midiTakes"][1]["midiNotes"][0]["id"].toString(), "x") << "each take has its own ids";
    // The offset is sent as the plain number "clipStartOffsetTicks" but answered inside an object,
    // under "ticks".
    EXPECT_EQ (static_cast<double> (created["clipStartOffset"]["ticks"]), 960.0);
    EXPECT_EQ (created["loopEnabled"], juce::var (true));
    EXPECT_EQ (created["realTimeProperties"]["transpose"], juce::var (12));

    const auto selected = send ("regions.selectMidiTake", R"({"regionId": "t1", "takeIndex": 0})");
    EXPECT_EQ (selected["activeMidiTake"], juce::var (0));
    // Selecting a take also swaps the region's own notes: pitch 50 gives way to pitch 40.
    EXPECT_EQ (selected["midiNotes"][0]["pitch"], juce::var (40));
}

namespace
{
/** One step of the editing table: a command, what its reply says, and the notes after it. */
struct EditStep
{
    const char* what;
    const char* method;
    const char* parameters;
    // Gets the fixture as an argument instead of capturing it, and may read the region again
    // through it, since a reply can differ from what the region holds.
    std::function<void (const juce::var& reply, MidiRegionBridge&)> check;
};
} // namespace

TEST_F (MidiRegionBridge, EditingSemanticsInlineAndAsRequestFiles)
{
    const std::vector<EditStep> steps {
        { "upsert by id moves a note and keeps its id", "regions.upsertMidiNotes",
          R"({"regionId": "m1", "midiNotes": [{"id": "a2", "pitch": 67, "startTicks": 960, "durationTicks": 480}]})",
          [] (const juce::var& reply, MidiRegionBridge& t)
          {
              EXPECT_EQ (t.notesOf ("m1"), "60@0 67@960");
              EXPECT_EQ (reply["midiNotes"][1]["id"].toString(), "a2");
              EXPECT_FALSE (reply["midiNotes"][1].hasProperty ("muted")) << "an upsert without \"muted\" unmutes";
          } },
        { "upsert without an id matches within 0.001 beat", "regions.upsertMidiNotes",
          R"({"regionId": "m1", "midiNotes": [{"pitch": 60, "startTicks": 0.5, "velocity": 30}]})",
          [] (const juce::var& reply, MidiRegionBridge& t)
          {
              // With 960 ticks to a beat, 0.001 beat is 0.96 tick. The note at 0.5 therefore
              // matches "a1" at 0 and moves it; in the next step 1.5 is a whole tick from 0.5 and
              // becomes a new note.
              EXPECT_EQ (t.notesOf ("m1"), "60@0.5 67@960");
              EXPECT_EQ (reply["midiNotes"][0]["id"].toString(), "a1");
              EXPECT_EQ (reply["midiNotes"][0]["velocity"], juce::var (30));
          } },
        { "one tick away is another note", "regions.upsertMidiNotes",
          R"({"regionId": "m1", "midiNotes": [{"pitch": 60, "startTicks": 1.5}]})",
          [] (const juce::var&, MidiRegionBridge& t) { EXPECT_EQ (t.notesOf ("m1"), "60@0.5 60@1.5 67@960"); } },
        { "an editor that keeps the region is answered with the notes it named", "regions.upsertMidiNotes",
          R"({"regionId": "m1", "changedNotesOnlyInResult": true,
              "midiNotes": [{"id": "a2", "pitch": 67, "startTicks": 960, "durationTicks": 240, "velocity": 90}]})",
          [] (const juce::var& reply, MidiRegionBridge& t)
          {
              EXPECT_EQ (reply["id"].toString(), "m1");
              // With "changedNotesOnlyInResult" the full lists are left out, so the caller has to
              // merge "changedMidiNotes" into its own copy of the region.
              EXPECT_FALSE (reply.hasProperty ("midiNotes") || reply.hasProperty ("midiControllers")) << compact (reply);
              ASSERT_EQ (reply["changedMidiNotes"].size(), 1) << compact (reply);
              EXPECT_EQ (compact (reply["changedMidiNotes"][0]), compact (t.region ("m1")["midiNotes"][2])) << "as the list holds it";
              EXPECT_EQ (reply["changedMidiNotes"][0]["velocity"], juce::var (90));
              EXPECT_EQ (t.notesOf ("m1"), "60@0.5 60@1.5 67@960");
          } },
        { "append with a taken id gets a fresh one", "regions.appendMidiNotes",
          R"({"regionId": "m1", "midiNotes": [{"id": "a1", "pitch": 72}, {"pitch": 60, "startTicks": 0}]})",
          [] (const juce::var& reply, MidiRegionBridge& t)
          {
              // Both new notes start at 0, the first because it names no start. Notes with the
              // same start stay in the order they were appended, so 72 comes before 60.
              EXPECT_EQ (t.notesOf ("m1"), "72@0 60@0 60@0.5 60@1.5 67@960");
              juce::StringArray ids;
              for (const auto& note : *reply["midiNotes"].getArray())
                  ids.addIfNotAlreadyThere (note["id"].toString());
              EXPECT_EQ (ids.size(), 5) << "every id unique";
          } },
        { "a key with a pitch alone removes nothing", "regions.deleteMidiNotes", R"({"regionId": "m1", "noteKeys": [{"pitch": 60}]})",
          [] (const juce::var&, MidiRegionBridge& t) { EXPECT_EQ (t.notesOf ("m1"), "72@0 60@0 60@0.5 60@1.5 67@960"); } },
        { "pitch and start remove every such note", "regions.deleteMidiNotes",
          R"({"regionId": "m1", "noteKeys": [{"pitch": 60, "startTicks": 0}]})",
          [] (const juce::var&, MidiRegionBridge& t) { EXPECT_EQ (t.notesOf ("m1"), "72@0 60@1.5 67@960"); } },
        { "delete by id", "regions.deleteMidiNotes", R"({"regionId": "m1", "noteKeys": [{"id": "a2", "pitch": 1, "startTicks": 5}]})",
          [] (const juce::var&, MidiRegionBridge& t) { EXPECT_EQ (t.notesOf ("m1"), "72@0 60@1.5"); } },
        { "setMidiNotes without notes is refused and keeps them", "regions.setMidiNotes", R"({"regionId": "m1"})",
          [] (const juce::var& reply, MidiRegionBridge& t)
          {
              // A missing list and an empty one differ: without "midiNotes" the command is
              // refused, while [] in a later step clears the notes.
              EXPECT_EQ (errorOf (reply), "VALIDATION midiNotes must be an array");
              EXPECT_EQ (t.notesOf ("m1"), "72@0 60@1.5");
          } },
        { "setMidiControllers without controllers is refused and keeps them", "regions.setMidiControllers",
          R"({"regionId": "m1", "midiControllers": {"type": "cc"}})",
          [] (const juce::var& reply, MidiRegionBridge& t)
          {
              EXPECT_EQ (errorOf (reply), "VALIDATION midiControllers must be an array");
              // Two, not three, since creation dropped the "cc" without a number.
              EXPECT_EQ (t.region ("m1")["midiControllers"].size(), 2);
          } },
        { "an empty array empties", "regions.setMidiNotes", R"({"regionId": "m1", "midiNotes": []})",
          [] (const juce::var& reply, MidiRegionBridge& t)
          {
              EXPECT_EQ (reply["midiNotes"].size(), 0);
              EXPECT_EQ (t.region ("m1")["midiControllers"].size(), 2) << "controllers stay";
          } },
        { "a take index outside the takes", "regions.selectMidiTake", R"({"regionId": "m1", "takeIndex": 1})",
          [] (const juce::var& reply, MidiRegionBridge&) { EXPECT_EQ (errorOf (reply), "VALIDATION No such MIDI take"); } },
        { "take 0 of a region without takes", "regions.selectMidiTake", R"({"regionId": "m1", "takeIndex": 0})",
          [] (const juce::var& reply, MidiRegionBridge&) { EXPECT_EQ (reply["id"].toString(), "m1"); } },
        { "playback MIDI counts the regions it reached", "regions.setPlaybackMidi",
          R"({"ops": [{"regionId": "m1", "midiNotes": [{"pitch": 61}]}, {"regionId": "nope", "clear": true}, {"regionId": "audio"}]})",
          [] (const juce::var& reply, MidiRegionBridge& t)
          {
              // Of the three ops just "m1" counts. The unknown region and the audio region are
              // passed over without failing the command or the op before them.
              EXPECT_EQ (compact (reply), R"({"success":true,"applied":1})");
              EXPECT_EQ (t.region ("m1")["hasPlaybackMidi"], juce::var (true));
              // An earlier step emptied the notes, so a playback note that leaked into them would
              // show up here as 1.
              EXPECT_EQ (t.region ("m1")["midiNotes"].size(), 0) << "the notes themselves are not touched";
          } },
        { "clearing playback MIDI", "regions.setPlaybackMidi", R"({"ops": [{"regionId": "m1", "clear": true}]})",
          [] (const juce::var& reply, MidiRegionBridge& t)
          {
              EXPECT_EQ (compact (reply), R"({"success":true,"applied":1})");
              // Once cleared, the property is absent rather than false.
              EXPECT_FALSE (t.region ("m1").hasProperty ("hasPlaybackMidi"));
          } },
        { "an audio region is no MIDI region", "regions.setMidiNotes", R"({"regionId": "audio", "midiNotes": []})",
          [] (const juce::var& reply, MidiRegionBridge&) { EXPECT_EQ (errorOf (reply), "NOT_FOUND MIDI region not found"); } },
        { "real-time properties", "regions.setRealTimeProperties",
          R"({"regionId": "m1", "realTimeProperties": {"v": 1, "transpose": -5, "velocityOffset": 3}})",
          [] (const juce::var& reply, MidiRegionBridge&) { EXPECT_EQ (reply["realTimeProperties"]["transpose"], juce::var (-5)); } },
    };

    // The whole table runs twice with the same expectations, so both routes have to give the same
    // replies and leave the same notes.
    for (const bool files : { false, true })
    {
        SCOPED_TRACE (files ? "as request files" : "inline");
        // A new Edit removes what the previous pass left, so the second pass starts from the same
        // notes as the first. It also removes the fixture's track, which is why that is made
        // again.
        w.window.getEngineManager().createNewEdit();
        w.call ("tracks.create", params ({ { "type", "midi" }, { "id", "3301" }, { "channelCount", 2 } }));
        w.call ("tracks.create", params ({ { "type", "audio" }, { "id", "3302" } }));
        // The audio region exists so that the MIDI commands have a region of the wrong kind to
        // meet. Its clip names no real file, as no step plays it.
        w.call ("regions.create", params ({ { "regionId", "audio" }, { "trackId", "3302" }, { "clipId", "no-such-file" },
                                            { "startTicks", 0 }, { "endTicks", 960 } }));
        throughRequestFiles = files;
        // Stops the test at once if this fails, since the steps edit "m1" and some dereference its
        // note array.
        ASSERT_EQ (send ("regions.createMidi", createM1)["id"].toString(), "m1");

        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.what);
            const auto pushesBefore = pushCount ("regionListV2");
            const auto reply = send (step.method, step.parameters);
            step.check (reply, *this);
            // Compared as a juce::String, because == on two char pointers would compare addresses.
            // Both selection steps qualify: one is refused, the other picks take 0 of a region
            // without takes.
            if (juce::String (step.method) == "regions.selectMidiTake")
            {
                EXPECT_EQ (pushCount ("regionListV2"), pushesBefore) << "a take selection that changes nothing pushes nothing";
            }
        }
    }
}

TEST_F (MidiRegionBridge, BadInputLeavesTheRegionAsItWas)
{
    ASSERT_EQ (send ("regions.createMidi", createM1)["id"].toString(), "m1");
    // Taken before any bad input, so each later comparison covers everything sent up to that
    // point.
    const auto before = compact (region ("m1")["midiNotes"]);

    // Skipped: a controller of an unknown type, and notes and events that no time can place.
    const auto skipped = send ("regions.upsertMidiNotes", R"({"regionId": "m1", "midiNotes": [
        {"pitch": 70, "startTicks": 1e300}, {"pitch": 70, "durationTicks": -1e300}, {"pitch": 70, "startTicks": 2e12}]})");
    // The reply is the region and not an error: notes that can't be placed are dropped and the
    // request goes on. 2e12 is an ordinary finite number and is dropped all the same.
    EXPECT_EQ (compact (skipped["midiNotes"]), before);
    const auto controllers = send ("regions.setMidiControllers", R"({"regionId": "m1", "midiControllers": [
        {"type": "sysex", "value": 1}, {"type": "cc", "controller": 7, "value": 1, "ticks": 1e300}, {"type": "cc", "controller": 128}]})");
    // All three events are dropped, 128 being one past the highest controller number. The command
    // still replaces the list, so the region's two earlier controllers are gone; its notes are
    // what stays as it was.
    EXPECT_EQ (controllers["midiControllers"].size(), 0);
    EXPECT_EQ (compact (region ("m1")["midiNotes"]), before);

    // More notes than a region holds: refused before anything changes (as a request file,
    // the only way such a request arrives).
    throughRequestFiles = true;
    // A million "{}," and a final "{}" make 1000001 entries, one more than a region holds.
    const auto tooMany = "[" + juce::String::repeatedString ("{},", 1000000) + "{}]";
    for (const auto* method : { "regions.setMidiNotes", "regions.appendMidiNotes", "regions.upsertMidiNotes" })
        EXPECT_EQ (errorOf (send (method, parse (R"({"regionId": "m1", "midiNotes": )" + tooMany + "}"))),
                   "VALIDATION A MIDI region holds at most 1000000 notes")
            << method;
    EXPECT_EQ (errorOf (send ("regions.setMidiControllers", parse (R"({"regionId": "m1", "midiControllers": )" + tooMany + "}"))),
               "VALIDATION A MIDI region holds at most 1000000 controller events");
    // The limit applies to creation too, and is checked before the region is made, as the count
    // below shows.
    EXPECT_EQ (errorOf (send ("regions.createMidi", parse (R"({"regionId": "big", "trackId": "3301", "endTicks": 960, "midiNotes": )" + tooMany + "}"))),
               "VALIDATION A MIDI region holds at most 1000000 notes");
    EXPECT_EQ (regionCount(), 1) << "nothing created";
    EXPECT_EQ (compact (region ("m1")["midiNotes"]), before);

    // Unknown methods of the family still answer as before.
    EXPECT_EQ (w.call ("regions.frobMidi").toString(), "error: unknown regions method: regions.frobMidi");
}
} // namespace quillmoor
