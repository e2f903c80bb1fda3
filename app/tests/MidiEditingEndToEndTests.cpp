// The MIDI editor through the real page: a region made on an instrument track, notes drawn,
// moved, resized, their velocities and a controller ramp drawn in the lanes, quantised and
// deleted, each step read back from the native region and compared with what the editor
// shows; notes drawn on a track of the built-in synthesizer heard on their exact samples,
// and each kind of editor edit undone and redone sample for sample; and the note preview
// heard through the bridge.
#include "app/tests/support/GateRender.h"
#include "app/tests/workflows/PageWorkflow.h"

namespace
{
using quillmoor::testing::compactText;
using quillmoor::testing::gateDifference;
using quillmoor::testing::Point;
using quillmoor::testing::Workflow;

const char* const pitchNames[] = { "C", "C♯", "D", "D♯", "E", "F", "F♯", "G", "G♯", "A", "A♯", "B" };

juce::String noteName (int pitch)
{
    return juce::String::fromUTF8 (pitchNames[pitch % 12]) + juce::String (pitch / 12 - 1);
}

/** bars:beats:ticks in 4/4 at 960 ticks per quarter note, in the tick a position falls in. */
juce::String barsBeats (double ticks)
{
    const auto whole = static_cast<int> (std::floor (ticks));
    return juce::String (whole / 3840 + 1) + ":" + juce::String (whole % 3840 / 960 + 1) + ":" + juce::String (whole % 960).paddedLeft ('0', 3);
}

/** A musician in the MIDI editor: the first MIDI region's notes natively, the note list the
    editor names over its notes, and the places of ticks and pitches in the piano roll. */
struct MidiEditorUser
{
    Workflow& w;

    juce::var region()
    {
        const auto all = w.regions();
        for (int i = 0; i < all.size(); ++i)
            if (all[i].hasProperty ("midiNotes"))
                return all[i];
        return {};
    }

    /** The native notes of that region, as a list of their own. */
    juce::Array<juce::var> notes()
    {
        const auto list = region()["midiNotes"];
        return list.isArray() ? *list.getArray() : juce::Array<juce::var>();
    }

    /** The native notes as the editor names them ("C4 at 2:1:000, velocity 100"), sorted. */
    juce::StringArray nativeNoteNames()
    {
        const auto r = region();
        const double start = r["start"]["ticks"];
        juce::StringArray names;
        for (const auto& note : *r["midiNotes"].getArray())
            names.add (noteName (note["pitch"]) + " at " + barsBeats (start + static_cast<double> (note["startTicks"])) + ", velocity "
                       + note["velocity"].toString());
        names.sort (false);
        return names;
    }

    juce::StringArray pageNoteNames()
    {
        juce::StringArray notes;
        // The region options are named "<track> region at ...", the notes "<pitch> at ..., velocity ...".
        const auto all = w.app.evaluate ("Array.from(document.querySelectorAll('[role=listbox][aria-label=Notes] [role=option]'))"
                                         ".map(function (o) { return o.getAttribute('aria-label'); })");
        if (all.has_value())
            for (int i = 0; i < all->size(); ++i)
                notes.add ((*all)[i].toString());
        notes.sort (false);
        return notes;
    }

    /** Waits until the editor shows exactly the native notes, and they are `expected`. */
    bool settlesAs (const juce::String& expected)
    {
        const bool settled = w.user.waitUntil ([&]
        {
            const auto native = nativeNoteNames();
            return native.joinIntoString ("; ") == expected && pageNoteNames() == native;
        });
        EXPECT_TRUE (settled) << "expected " << expected << "\nnative  " << nativeNoteNames().joinIntoString ("; ") << "\npage    "
                              << pageNoteNames().joinIntoString ("; ");
        return settled;
    }

    juce::Rectangle<double> regionSpan {}; // the region's span over the editor's ruler
    juce::Rectangle<double> middleC {};    // C4's key

    bool measure (const juce::String& span)
    {
        const auto r = w.user.box ("listitem", span);
        const auto c = w.user.box ("listitem", "C4");
        if (! r || ! c)
            return false;
        regionSpan = *r;
        middleC = *c;
        return true;
    }

    /** The client point of `ticks` on the timeline at height `y`: two double-clicks on the
        empty timeline under the tracks move the playhead, and where it went gives the scale. */
    std::optional<Point> timelinePoint (double ticks, double y)
    {
        const auto timeline = w.user.box ("application", "Timeline");
        if (! timeline)
            return {};
        const auto playheadAt = [&] (double x) -> std::optional<double>
        {
            const auto position = [&] { return static_cast<double> (w.app.callForValue ("transport.getState")["position"]["ticks"]); };
            const auto before = position();
            double now = before;
            if (! w.user.doubleClick ("application", "Timeline", { x, timeline->getBottom() - 8.0 })
                || ! w.user.waitUntil ([&] { return (now = position()) != before; }))
                return {};
            return now;
        };
        // Unsnapped while measuring, then snapping to bars again.
        const double x1 = timeline->getX() + 40.0, x2 = timeline->getX() + 240.0;
        if (! w.user.choose ("combobox", "Snap", "Off"))
            return {};
        const auto t1 = playheadAt (x1);
        const auto t2 = playheadAt (x2);
        if (! w.user.choose ("combobox", "Snap", "Bar") || ! t1 || ! t2 || *t2 <= *t1)
            return {};
        return Point { x1 + (ticks - *t1) * (x2 - x1) / (*t2 - *t1), y };
    }

    /** The client point of a content tick and pitch in the piano roll (the region starts at
        bar 2, 3840 ticks a bar). */
    Point at (double contentTicks, int pitch) const
    {
        return { regionSpan.getX() + contentTicks * regionSpan.getWidth() / 3840.0, middleC.getCentreY() - (pitch - 60) * middleC.getHeight() };
    }

    Point noteCentre (const juce::String& name)
    {
        const auto b = w.user.box ("option", name);
        EXPECT_TRUE (b.has_value()) << name << " not among " << pageNoteNames().joinIntoString ("; ");
        return b ? b->getCentre() : Point();
    }
};
} // namespace

TEST (MidiEditingEndToEnd, NotesDrawnMovedResizedAndEditedInTheLanesAreTheNativeNotes)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    MidiEditorUser m { w };
    ASSERT_TRUE (w.startNewSession()) << w.app.output();

    // An instrument track, and a double-click on its lane inside bar 2 makes a bar there.
    ASSERT_TRUE (w.user.click ("button", "Add instrument track"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.tracks().size() == 2; }));
    const auto trackName = w.tracks()[0]["name"].toString();
    const auto timeline = w.user.box ("application", "Timeline");
    ASSERT_TRUE (timeline.has_value());
    const auto bar2 = m.timelinePoint (4800.0, timeline->getY() + 20.0);
    ASSERT_TRUE (bar2.has_value());
    ASSERT_TRUE (w.user.doubleClick ("application", "Timeline", *bar2));
    ASSERT_TRUE (w.regionsSettleAs (trackName + "@2000-4000"));
    EXPECT_TRUE (w.user.waitFor ("application", "Piano roll")) << "a new region opens in the editor";

    // Closed, and opened again by a double-click on the region.
    ASSERT_TRUE (w.user.click ("button", "Close the bottom panel"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return ! w.user.exists ("application", "Piano roll"); }));
    const auto regionBox = w.regionBox (trackName + " region at 2:1:000");
    ASSERT_TRUE (w.user.doubleClick ("application", "Timeline", regionBox.getCentre()));
    ASSERT_TRUE (w.user.waitFor ("application", "Piano roll"));

    // Insert > New MIDI Region makes one at the playhead (typed to bar 4) on the selected track.
    ASSERT_TRUE (w.user.click ("button", "Position in bars, beats and ticks"));
    ASSERT_TRUE (w.user.waitFor ("textbox", "Position in bars, beats and ticks"));
    ASSERT_TRUE (w.user.type ("textbox", "Position in bars, beats and ticks", "4:1:0"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return std::abs (static_cast<double> (w.app.callForValue ("transport.getState")["position"]["ticks"]) - 11520.0) < 0.5; }));
    ASSERT_TRUE (w.menu ("Insert", "New MIDI Region")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.regionsSettleAs (trackName + "@2000-4000 " + trackName + "@6000-8000"));
    ASSERT_TRUE (w.user.waitFor ("listitem", "Region from 4:1:000 to 5:1:000")) << w.user.names ("listitem");

    // Back to the first region.
    ASSERT_TRUE (w.user.doubleClick ("application", "Timeline", regionBox.getCentre()));

    // A taller panel, so an octave above the notes stays in view.
    const auto splitter = w.user.box ("separator", "Resize the bottom panel");
    ASSERT_TRUE (splitter.has_value());
    ASSERT_TRUE (w.user.drag ("separator", "Resize the bottom panel", splitter->getCentre(), splitter->getCentre() - Point { 0.0, 260.0 }));
    ASSERT_TRUE (w.user.waitFor ("listitem", "Region from 2:1:000 to 3:1:000")) << w.user.names ("listitem");
    ASSERT_TRUE (w.user.waitUntil ([&] { return m.measure ("Region from 2:1:000 to 3:1:000"); })) << w.user.names ("listitem");

    // Four eighth notes drawn with the pencil, each dragged out to its length on the 1/8 grid.
    ASSERT_TRUE (w.user.choose ("combobox", "Grid", "1/8"));
    ASSERT_TRUE (w.user.click ("radio", "Pencil"));
    const int pitches[] = { 60, 62, 64, 65 };
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (w.user.drag ("application", "Piano roll", m.at (i * 480 + 30, pitches[i]), m.at (i * 480 + 450, pitches[i])));
    ASSERT_TRUE (m.settlesAs ("C4 at 2:1:000, velocity 100; D4 at 2:1:480, velocity 100; E4 at 2:2:000, velocity 100; F4 at 2:2:480, velocity 100"));
    for (const auto& note : m.notes())
        EXPECT_EQ (static_cast<double> (note["durationTicks"]), 480.0) << compactText (note);

    // The second note dragged up an octave with the pointer.
    ASSERT_TRUE (w.user.click ("radio", "Pointer"));
    const auto d4 = m.noteCentre ("D4 at 2:1:480, velocity 100");
    ASSERT_TRUE (w.user.drag ("application", "Piano roll", d4, d4 - Point { 0.0, 12.0 * m.middleC.getHeight() }));
    ASSERT_TRUE (m.settlesAs ("C4 at 2:1:000, velocity 100; D5 at 2:1:480, velocity 100; E4 at 2:2:000, velocity 100; F4 at 2:2:480, velocity 100"));

    // The third resized to a quarter by its right end.
    const auto e4 = w.user.box ("option", "E4 at 2:2:000, velocity 100");
    ASSERT_TRUE (e4.has_value());
    const Point end { e4->getRight() - 1.5, e4->getCentreY() };
    ASSERT_TRUE (w.user.drag ("application", "Piano roll", end, end + Point { e4->getWidth(), 0.0 }));
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        for (const auto& note : m.notes())
            if (static_cast<int> (note["pitch"]) == 64)
                return static_cast<double> (note["durationTicks"]) == 960.0;
        return false;
    })) << compactText (m.region()["midiNotes"]);

    // The first note's velocity dragged to about 40 in the velocity lane (1 at its foot, 127 at
    // its top): pointer positions arrive in whole pixels, so the pixel nearest 40 sets it.
    const auto lane = w.user.box ("application", "Velocity lane");
    ASSERT_TRUE (lane.has_value());
    const auto x0 = m.at (0, 60).x;
    const auto y40 = std::round (lane->getY() + lane->getHeight() * 87.0 / 126.0);
    const auto velocity = juce::String (juce::roundToInt (1.0 + 126.0 * (1.0 - (y40 - lane->getY()) / lane->getHeight())));
    EXPECT_LE (std::abs (velocity.getIntValue() - 40), 1);
    ASSERT_TRUE (w.user.drag ("application", "Velocity lane", { x0, lane->getY() + 5.0 }, { x0, y40 }));
    ASSERT_TRUE (m.settlesAs ("C4 at 2:1:000, velocity " + velocity + "; D5 at 2:1:480, velocity 100; E4 at 2:2:000, velocity 100; F4 at 2:2:480, velocity 100"));

    // A modulation ramp drawn with the pencil: one rising event per eighth.
    ASSERT_TRUE (w.user.choose ("combobox", "Add lane", "Modulation (CC 1)"));
    ASSERT_TRUE (w.user.waitFor ("application", "Modulation lane"));
    ASSERT_TRUE (w.user.click ("radio", "Pencil"));
    const auto modulation = w.user.box ("application", "Modulation lane");
    ASSERT_TRUE (modulation.has_value());
    ASSERT_TRUE (w.user.drag ("application", "Modulation lane", { m.at (0, 60).x, modulation->getBottom() - 2.0 },
                              { m.at (1900, 60).x, modulation->getY() + 2.0 }, 16));
    ASSERT_TRUE (w.user.waitUntil ([&] { return m.region()["midiControllers"].size() >= 4; })) << compactText (m.region()["midiControllers"]);
    {
        const auto controllers = m.region()["midiControllers"];
        int last = -1;
        for (const auto& c : *controllers.getArray())
        {
            EXPECT_EQ (c["type"].toString(), "cc");
            EXPECT_EQ (static_cast<int> (c["controller"]), 1);
            EXPECT_GE (static_cast<int> (c["value"]), last) << compactText (controllers);
            EXPECT_EQ (std::fmod (static_cast<double> (c["ticks"]), 480.0), 0.0) << "one event per grid step";
            last = c["value"];
        }
    }

    // A note drawn with snapping off lands between grid lines; Q puts it on the grid.
    ASSERT_TRUE (w.user.click ("switch", "Snap"));
    ASSERT_TRUE (w.user.drag ("application", "Piano roll", m.at (2000, 67), m.at (2000, 67), 1));
    ASSERT_TRUE (w.user.waitUntil ([&] { return m.region()["midiNotes"].size() == 5; }));
    const auto drawnStart = [&]
    {
        for (const auto& note : m.notes())
            if (static_cast<int> (note["pitch"]) == 67)
                return static_cast<double> (note["startTicks"]);
        return -1.0;
    };
    EXPECT_GT (std::abs (drawnStart() - 1920.0), 10.0) << "drawn off the grid";
    ASSERT_TRUE (w.user.click ("radio", "Pointer"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return m.pageNoteNames().joinIntoString (";").contains ("G4 at"); }));
    const auto g4 = w.user.box ("option", "G4 at *");
    ASSERT_TRUE (g4.has_value());
    ASSERT_TRUE (w.user.drag ("application", "Piano roll", g4->getCentre(), g4->getCentre(), 1));
    ASSERT_TRUE (w.user.key ("q", {}, "application", "Piano roll"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return drawnStart() == 1920.0; })) << drawnStart();

    // The last note selected and deleted.
    const auto f4 = m.noteCentre ("F4 at 2:2:480, velocity 100");
    ASSERT_TRUE (w.user.drag ("application", "Piano roll", f4, f4, 1));
    ASSERT_TRUE (w.user.key ("Delete", {}, "application", "Piano roll"));
    const auto deleted = "C4 at 2:1:000, velocity " + velocity + "; D5 at 2:1:480, velocity 100; E4 at 2:2:000, velocity 100; G4 at 2:3:000, velocity 100";
    ASSERT_TRUE (m.settlesAs (deleted));

    // The editor's edits are steps of the session's history: the deletion undone, then redone.
    ASSERT_TRUE (w.user.click ("button", "Undo note edit"));
    ASSERT_TRUE (m.settlesAs ("C4 at 2:1:000, velocity " + velocity + "; D5 at 2:1:480, velocity 100; E4 at 2:2:000, velocity 100; F4 at 2:2:480, velocity 100; "
                              "G4 at 2:3:000, velocity 100"));
    ASSERT_TRUE (w.user.click ("button", "Redo note edit"));
    ASSERT_TRUE (m.settlesAs (deleted));
}

TEST (MidiEditingEndToEnd, KeysDrawnNotesAndMovedNotesArePreviewedOneAtATime)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    MidiEditorUser m { w };
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    ASSERT_TRUE (w.user.click ("button", "Add instrument track"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.tracks().size() == 2; }));
    const auto trackId = w.tracks()[0]["id"].toString();
    ASSERT_TRUE (w.menu ("Insert", "New MIDI Region"));
    ASSERT_TRUE (w.user.waitFor ("application", "Piano roll"));
    const auto splitter = w.user.box ("separator", "Resize the bottom panel");
    ASSERT_TRUE (splitter.has_value());
    ASSERT_TRUE (w.user.drag ("separator", "Resize the bottom panel", splitter->getCentre(), splitter->getCentre() - Point { 0.0, 260.0 }));
    ASSERT_TRUE (w.user.waitUntil ([&] { return m.measure ("Region from 1:1:000 to 2:1:000"); })) << w.user.names ("listitem");

    // Every preview request the page sends, in order (a spy on its bridge).
    ASSERT_TRUE (w.app.evaluate (R"(
        window.__previews = [];
        const backend = window.__JUCE__.backend;
        const emit = backend.emitEvent.bind (backend);
        backend.emitEvent = function (event, payload) {
          if (event === "__juce__invoke") {
            const request = JSON.parse (payload.params[0]);
            if (request.method.startsWith ("midi.preview"))
              window.__previews.push (request.method.slice (16) + " " + request.params.trackId + " " + request.params.pitch);
          }
          return emit (event, payload);
        };
        true)").has_value());
    const auto previews = [&] { return w.app.evaluate ("window.__previews.join('|')").value_or (juce::var()).toString(); };

    // A key pressed and released.
    const auto c4 = m.middleC.getCentre();
    ASSERT_TRUE (w.user.drag ("application", "Piano keys", c4, c4, 1));
    // A note drawn (it sounds for a moment), then dragged up a tone.
    ASSERT_TRUE (w.user.doubleClick ("application", "Piano roll", m.at (960, 64)));
    ASSERT_TRUE (w.user.waitUntil ([&] { return m.nativeNoteNames().size() == 1; }));
    ASSERT_TRUE (w.user.waitUntil ([&] { return previews().endsWith ("Off " + trackId + " 64"); })) << previews();
    ASSERT_TRUE (w.user.waitFor ("option", "E4 at 1:2:000, velocity 100"));
    const auto e4 = m.noteCentre ("E4 at 1:2:000, velocity 100");
    // The drag sounds each pitch it passes, one at a time.
    ASSERT_TRUE (w.user.drag ("application", "Piano roll", e4, e4 - Point { 0.0, 2.0 * m.middleC.getHeight() }));
    ASSERT_TRUE (w.user.waitUntil ([&] { return previews().endsWith ("Off " + trackId + " 66"); })) << previews();

    const auto t = trackId;
    EXPECT_EQ (previews(), "On " + t + " 60|Off " + t + " 60|On " + t + " 64|Off " + t + " 64|On " + t + " 64|Off " + t + " 64|On " + t + " 65|Off " + t + " 65|On " + t
                              + " 66|Off " + t + " 66");
}

namespace
{
juce::File midiSessionsFolder()
{
    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quillmoor Pro/Sessions");
}

} // namespace

TEST (MidiEditingEndToEnd, ASavedSessionOfMidiRegionsComesBackWholeAndSoundsTheSame)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    juce::String before;
    juce::File firstRender;
    juce::StringArray trackIds;

    Workflow first;
    ASSERT_TRUE (first.startNewSession()) << first.app.output();
    for (const auto* name : { "Keys", "Lead" })
        trackIds.add (first.app.callForValue ("tracks.create", quillmoor::json::object ({ { "type", "midi" }, { "name", name }, { "channelCount", 2 } }))["id"].toString());

    // Two takes (the second current) with channels, a muted note, a performance record and a
    // controller of each kind; a second region that the page transposes an octave up.
    const auto keys = juce::JSON::parse (R"({"regionId": "keys", "startTicks": 0, "endTicks": 3840,
        "midiTakes": [{"midiNotes": [{"id": "k1", "pitch": 50, "durationTicks": 480}]},
                      {"midiNotes": [{"id": "k2", "pitch": 60, "velocity": 90, "durationTicks": 480, "channel": 2},
                                     {"id": "k3", "pitch": 62, "startTicks": 960, "durationTicks": 480, "muted": true},
                                     {"id": "k4", "pitch": 64, "startTicks": 1920, "durationTicks": 480, "velocity": 70,
                                      "performance": {"startTicks": 1910, "durationTicks": 470, "velocity": 72, "pitch": 64}}],
                       "midiControllers": [{"id": "c1", "type": "cc", "controller": 7, "value": 99, "ticks": 0},
                                           {"id": "c2", "type": "pitchBend", "value": -100, "ticks": 240, "channel": 3},
                                           {"id": "c3", "type": "channelPressure", "value": 10, "ticks": 480},
                                           {"id": "c4", "type": "polyPressure", "controller": 60, "value": 20, "ticks": 720},
                                           {"id": "c5", "type": "programChange", "value": 5, "ticks": 960}]}]})");
    keys.getDynamicObject()->setProperty ("trackId", trackIds[0]);
    ASSERT_EQ (first.app.callForValue ("regions.createMidi", keys)["id"].toString(), "keys");
    const auto lead = juce::JSON::parse (R"({"regionId": "lead", "startTicks": 7680, "endTicks": 11520,
        "midiNotes": [{"id": "l1", "pitch": 48, "durationTicks": 960, "velocity": 100}, {"id": "l2", "pitch": 55, "startTicks": 1920, "durationTicks": 960, "velocity": 50}]})");
    lead.getDynamicObject()->setProperty ("trackId", trackIds[1]);
    ASSERT_EQ (first.app.callForValue ("regions.createMidi", lead)["id"].toString(), "lead");

    // The lead region's transpose, typed into its settings.
    const auto leadBox = first.regionBox ("Lead region at 3:1:000");
    ASSERT_TRUE (first.user.drag ("application", "Timeline", leadBox.getCentre(), leadBox.getCentre(), 1));
    ASSERT_TRUE (first.user.waitFor ("spinbutton", "Transpose in semitones")) << first.user.names ("spinbutton");
    ASSERT_TRUE (first.user.type ("spinbutton", "Transpose in semitones", "12"));
    ASSERT_TRUE (first.user.waitUntil ([&]
    {
        const auto regions = first.regions();
        for (const auto& region : *regions.getArray())
            if (region["id"].toString() == "lead")
                return static_cast<int> (region["realTimeProperties"]["transpose"]) == 12 && static_cast<bool> (region["hasPlaybackMidi"]);
        return false;
    })) << compactText (first.regions());

    for (const auto& id : trackIds)
        ASSERT_TRUE (first.app.addGateInstrument (id));
    firstRender = first.folder.getChildFile ("before.wav");
    ASSERT_EQ (first.app.renderEdit (firstRender, 6.0), "");
    const std::vector<std::array<int, 4>> gates { { 0, 480, 90, 60 }, { 1920, 2400, 70, 64 }, { 7680, 8640, 100, 60 }, { 9600, 10560, 50, 67 } };
    // Within a float step of the track's unity gain: a gate a sample off differs by at least 1/127.
    EXPECT_LT (gateDifference (firstRender, gates), 1.0e-6) << "the current take plays, the muted note does not, the lead an octave up";
    before = compactText (first.regions());

    const auto file = midiSessionsFolder().getChildFile ("midi-demo/midi-demo.qms");
    ASSERT_TRUE (first.menu ("File", "Save As*") && first.user.waitFor ("textbox", "Session name") && first.user.type ("textbox", "Session name", "midi-demo")
                 && first.user.click ("button", "Save") && first.user.waitUntil ([&] { return file.existsAsFile(); }, 20000));
    // The file is written before the page takes the save in; a quit asked for in between
    // would ask whether to save the changes.
    ASSERT_TRUE (first.user.waitUntil ([&] { return first.user.allText ("status", "*").contains ("Saved midi-demo."); }))
        << first.user.allText ("status", "*");
    EXPECT_EQ (first.app.quit(), 0) << first.app.output();

    Workflow second;
    ASSERT_TRUE (second.app.waitForFrontendReady()) << second.app.output();
    ASSERT_TRUE (second.user.waitFor ("button", "Open midi-demo")) << second.user.names ("button");
    ASSERT_TRUE (second.user.click ("button", "Open midi-demo"));
    ASSERT_TRUE (second.user.waitFor ("application", "Timeline", 30000));
    ASSERT_TRUE (second.user.waitUntil ([&] { return compactText (second.regions()) == before; }, 60000))
        << "before " << before << "\nafter  " << compactText (second.regions());

    // Plug-ins do not come back with a session yet: the gates are put on again.
    for (const auto& id : trackIds)
        ASSERT_TRUE (second.app.addGateInstrument (id));
    const auto secondRender = second.folder.getChildFile ("after.wav");
    ASSERT_EQ (second.app.renderEdit (secondRender, 6.0), "");
    EXPECT_TRUE (secondRender.hasIdenticalContentTo (firstRender)) << "the render after opening differs";
    EXPECT_EQ (second.app.quit(), 0);
}

namespace
{
/** numpy's verdict on a render of the built-in synthesizer at its default settings playing
    `notes` (content ticks of a region starting at `regionStartTicks`, 120 bpm), each note-on
    and note-off on round(time × rate), `shiftSamples` later: the largest difference from the
    synthesizer's model, fitted per channel for the track's level and pan. */
double synthDifference (const juce::File& rendered, const juce::Array<juce::var>& notes, double regionStartTicks, int shiftSamples = 0)
{
    juce::StringArray arguments { "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
sys.path.insert(0, sys.argv[2])
import synth
rate, got = w.read(sys.argv[1])
got = got.astype(np.float64).reshape(len(got), -1)
shift = int(sys.argv[3])
at = lambda ticks: round(ticks / 960 * 0.5 * rate) + shift
a = [float(x) for x in sys.argv[4:]]
events = []
for i in range(0, len(a), 4):
    start, length, pitch, velocity = a[i:i + 4]
    events += [[at(start), 0x90, int(pitch), int(velocity)], [at(start + length), 0x80, int(pitch), 0]]
expected = synth.render({"rate": float(rate), "samples": len(got), "block": 512, "events": events}).astype(np.float64)
worst = 0.0
for k in range(got.shape[1]):
    scale = got[:, k] @ expected / (expected @ expected)
    worst = max(worst, np.abs(got[:, k] - scale * expected).max())
print(worst)
)", rendered.getFullPathName(), quillmoor::testing::sourceFolder().getChildFile ("plugins/tests/reference").getFullPathName(), juce::String (shiftSamples) };
    for (const auto& note : notes)
        for (const auto& value : { regionStartTicks + static_cast<double> (note["startTicks"]), static_cast<double> (note["durationTicks"]),
                                   static_cast<double> (note["pitch"]), static_cast<double> (note["velocity"]) })
            arguments.add (juce::String (value, 6));
    const auto finished = quillmoor::testing::runPython (arguments);
    EXPECT_TRUE (finished.succeeded()) << finished.errors;
    return finished.succeeded() ? finished.output.trim().getDoubleValue() : 1.0;
}

/** One editor edit, made through the page. */
struct EditorEditRow
{
    const char* name;
    std::function<bool()> edit;
};
} // namespace

TEST (MidiEditingEndToEnd, NotesDrawnOnASynthTrackSoundOnTheirSamplesAndEveryEditUndoesSampleForSample)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    namespace qt = quillmoor::testing;

    Workflow w;
    MidiEditorUser m { w };
    ASSERT_TRUE (w.startNewSession()) << w.app.output();

    // Add instrument > Synth: an instrument track with the synthesizer.
    ASSERT_TRUE (w.user.click ("button", "Add instrument"));
    ASSERT_TRUE (w.user.waitFor ("menuitem", "Synth")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.click ("menuitem", "Synth"));
    juce::var track;
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        const auto inserts = w.app.callForValue ("inserts.getAll");
        const auto tracks = w.tracks();
        for (int i = 0; i < inserts.size(); ++i)
            if (inserts[i]["pluginType"].toString() == "SYNTH")
                for (int t = 0; t < tracks.size(); ++t)
                    if (tracks[t]["id"].toString() == inserts[i]["trackId"].toString())
                        track = tracks[t];
        return track.isObject();
    }, 15000)) << compactText (w.app.callForValue ("inserts.getAll"));
    const auto name = track["name"].toString();

    // An empty bar-long region at bar 2, opened in the editor from the arrange view.
    const auto made = juce::JSON::parse (R"({"regionId": "tune", "startTicks": 3840, "endTicks": 7680, "midiNotes": []})");
    made.getDynamicObject()->setProperty ("trackId", track["id"]);
    ASSERT_EQ (w.app.callForValue ("regions.createMidi", made)["id"].toString(), "tune");
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.exists ("option", name + " region at 2:1:000*"); })) << w.user.names ("option");
    ASSERT_TRUE (w.user.doubleClick ("application", "Timeline", w.regionBox (name + " region at 2:1:000").getCentre()));
    ASSERT_TRUE (w.user.waitFor ("application", "Piano roll"));
    const auto splitter = w.user.box ("separator", "Resize the bottom panel");
    ASSERT_TRUE (splitter.has_value());
    ASSERT_TRUE (w.user.drag ("separator", "Resize the bottom panel", splitter->getCentre(), splitter->getCentre() - Point { 0.0, 260.0 }));
    const juce::String span = "Region from 2:1:000 to 3:1:000";
    ASSERT_TRUE (w.user.waitUntil ([&] { return m.measure (span); })) << w.user.names ("listitem");

    // Four eighths with the pencil on the 1/8 grid, and a fifth with snapping off, between grid lines.
    ASSERT_TRUE (w.user.choose ("combobox", "Grid", "1/8"));
    ASSERT_TRUE (w.user.click ("radio", "Pencil"));
    const int pitches[] = { 60, 62, 64, 65 };
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE (w.user.drag ("application", "Piano roll", m.at (i * 480 + 30, pitches[i]), m.at (i * 480 + 450, pitches[i])));
    ASSERT_TRUE (w.user.click ("switch", "Snap"));
    ASSERT_TRUE (w.user.drag ("application", "Piano roll", m.at (2000, 67), m.at (2000, 67), 1));
    ASSERT_TRUE (w.user.click ("switch", "Snap"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return m.notes().size() == 5 && m.pageNoteNames() == m.nativeNoteNames(); }))
        << m.nativeNoteNames().joinIntoString ("; ") << "\n" << m.pageNoteNames().joinIntoString ("; ");
    ASSERT_TRUE (w.user.click ("radio", "Pointer"));

    // Every note sounds on its own sample: the synthesizer's model agrees with the render, and
    // no longer does when the notes are a sample late.
    const auto drawn = w.folder.getChildFile ("drawn.wav");
    ASSERT_TRUE (qt::renderInto (w, drawn, 6.0));
    const auto exact = synthDifference (drawn, m.notes(), 3840.0);
    EXPECT_LT (exact, 1.0e-4) << "the render is not the synthesizer playing the drawn notes";
    EXPECT_GT (synthDifference (drawn, m.notes(), 3840.0, 1), 10.0 * exact + 1.0e-4) << "a sample late should not fit";

    const auto noteNamed = [&] (const juce::String& pattern) { return w.user.box ("option", pattern); };
    const auto velocityPoint = [&] (double contentTicks, double value) -> std::optional<Point>
    {
        const auto lane = w.user.box ("application", "Velocity lane");
        if (! lane)
            return {};
        return Point { m.at (contentTicks, 60).x, std::round (lane->getY() + lane->getHeight() * (127.0 - value) / 126.0) };
    };

    const std::vector<EditorEditRow> rows {
        { "a note drawn with the pencil",
          [&] { return w.user.click ("radio", "Pencil") && w.user.drag ("application", "Piano roll", m.at (2910, 69), m.at (3330, 69))
                       && w.user.click ("radio", "Pointer"); } },
        { "a note dragged up an octave",
          [&]
          {
              const auto d4 = noteNamed ("D4 at 2:1:480*");
              return d4 && w.user.drag ("application", "Piano roll", d4->getCentre(), d4->getCentre() - Point { 0.0, 12.0 * m.middleC.getHeight() });
          } },
        { "a note resized by its right end",
          [&]
          {
              const auto e4 = noteNamed ("E4 at 2:2:000*");
              const Point end { e4 ? e4->getRight() - 1.5 : 0.0, e4 ? e4->getCentreY() : 0.0 };
              return e4 && w.user.drag ("application", "Piano roll", end, end + Point { e4->getWidth(), 0.0 });
          } },
        { "a velocity dragged in the velocity lane",
          [&]
          {
              const auto from = velocityPoint (0, 120), to = velocityPoint (0, 40);
              return from && to && w.user.drag ("application", "Velocity lane", *from, *to);
          } },
        { "Q on the note off the grid",
          [&]
          {
              const auto g4 = noteNamed ("G4 at *");
              return g4 && w.user.drag ("application", "Piano roll", g4->getCentre(), g4->getCentre(), 1) && w.user.key ("q", {}, "application", "Piano roll");
          } },
        { "a note deleted",
          [&]
          {
              const auto f4 = noteNamed ("F4 at 2:2:480*");
              return f4 && w.user.drag ("application", "Piano roll", f4->getCentre(), f4->getCentre(), 1)
                     && w.user.key ("Delete", {}, "application", "Piano roll");
          } },
        { "transpose +12 from the event operations",
          [&]
          {
              const auto c4 = noteNamed ("C4 at 2:1:000*");
              return c4 && w.user.drag ("application", "Piano roll", c4->getCentre(), c4->getCentre(), 1)
                     && (w.user.exists ("spinbutton", "Transpose selection in semitones") || w.user.click ("button", juce::String::fromUTF8 ("Event operations…")))
                     && w.user.waitFor ("spinbutton", "Transpose selection in semitones")
                     && w.user.type ("spinbutton", "Transpose selection in semitones", "12") && w.user.click ("button", "Apply transpose");
          } },
        { "a modulation ramp drawn in its lane",
          [&]
          {
              if (! w.user.exists ("application", "Modulation lane")
                  && ! (w.user.choose ("combobox", "Add lane", "Modulation (CC 1)") && w.user.waitFor ("application", "Modulation lane")))
                  return false;
              const auto lane = w.user.box ("application", "Modulation lane");
              return lane && w.user.click ("radio", "Pencil")
                     && w.user.drag ("application", "Modulation lane", { m.at (0, 60).x, lane->getBottom() - 2.0 },
                                     { m.at (1900, 60).x, lane->getY() + 2.0 }, 16)
                     && w.user.click ("radio", "Pointer");
          } },
    };

    // The synthesizer keeps its controllers from one render to the next; a render starts by
    // putting them where the region holds them, so undoing the ramp renders as before it.
    // Each row: the edit renders R1 and leaves lists L1; Ctrl+Z gives R0 and L0 exactly and
    // Ctrl+Shift+Z R1 and L1, the editor showing the native notes each time; a last Ctrl+Z
    // starts the next row from the drawn notes again.
    const auto l0 = qt::readLists (w.app);
    const auto editorShowsNativeNotes = [&] { return w.user.waitUntil ([&] { return m.pageNoteNames() == m.nativeNoteNames(); }); };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto r1 = w.folder.getChildFile ("r1.wav"), back = w.folder.getChildFile ("back.wav"), again = w.folder.getChildFile ("again.wav");
        ASSERT_TRUE (row.edit()) << "the edit could not be made through the page; notes " << m.pageNoteNames().joinIntoString ("; ");
        ASSERT_TRUE (qt::editMenuOffers (w, "Undo “*")) << "no step to undo; alerts " << w.user.allText ("alert", "*");
        ASSERT_TRUE (w.user.waitUntil ([&] { return ! (qt::readLists (w.app) == l0); })) << "the edit changed nothing natively";
        const auto l1 = qt::readLists (w.app);
        ASSERT_TRUE (qt::renderInto (w, r1, 6.0));

        juce::String difference;
        ASSERT_TRUE (qt::pressKeys (w, "z"));
        EXPECT_TRUE (qt::listsSettleAs (w, l0, difference)) << "undo: " << difference;
        EXPECT_TRUE (editorShowsNativeNotes()) << "after undo";
        ASSERT_TRUE (qt::renderInto (w, back, 6.0));
        EXPECT_TRUE (qt::sameSamples (back, drawn)) << "undo renders other samples than before the edit";

        ASSERT_TRUE (qt::editMenuOffers (w, "Redo “*"));
        ASSERT_TRUE (qt::pressKeys (w, "z", true));
        EXPECT_TRUE (qt::listsSettleAs (w, l1, difference)) << "redo: " << difference;
        EXPECT_TRUE (editorShowsNativeNotes()) << "after redo";
        ASSERT_TRUE (qt::renderInto (w, again, 6.0));
        EXPECT_TRUE (qt::sameSamples (again, r1)) << "redo renders other samples than the edit";

        ASSERT_TRUE (qt::editMenuOffers (w, "Undo “*"));
        ASSERT_TRUE (qt::pressKeys (w, "z"));
        ASSERT_TRUE (qt::listsSettleAs (w, l0, difference)) << "back to the drawn notes: " << difference;
        ASSERT_TRUE (qt::editMenuOffers (w, "Redo “*"));
    }
}
