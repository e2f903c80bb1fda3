// Standard MIDI files imported through the real page, by the menu and by a drop: the files
// mido makes are read back from the native regions and compared with midicsv's listings of
// them at 960 ticks per quarter note; damaged and oversized files are refused by name and
// make nothing.
#include "app/tests/support/Workflow.h"

namespace
{
using quillmoor::testing::compactText;
using quillmoor::testing::Point;
using quillmoor::testing::Workflow;

/** The fixtures and their listings, made by the page's own fixture script. */
struct MidiFixtures
{
    juce::File folder;
    // Keyed by fixture name, the same name file() takes without its ".mid". Each entry holds
    // "tracks", and each of those the "notes" and "controllers" that listingOf prints.
    juce::var expected;

    explicit MidiFixtures (const juce::File& into) : folder (into.getChildFile ("midi"))
    {
        const auto script = quillmoor::testing::sourceFolder().getChildFile ("webui/src/midi/fixtures/make_smf_fixtures.py");
        const auto made = quillmoor::testing::runPython ({ script.getFullPathName(), "--out", folder.getFullPathName() });
        // GoogleTest's ASSERT_ macros return from the function and can't be used in a constructor,
        // so a failed script is only recorded here, with its error output, and the test goes on.
        EXPECT_TRUE (made.succeeded()) << made.errors;
        expected = juce::JSON::parse (folder.getChildFile ("expected.json").loadFileAsString());
    }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name + ".mid"); }
};

/** The regions of the tracks named in `names`, as the listing writes notes and controllers:
    "pitch/channel/velocity@start+length" and "type/controller/channel=value@ticks". */
juce::String contentOf (Workflow& w, const juce::StringArray& names)
{
    // Lines follow the order of `names`, not the session's track order, so callers must pass the
    // names in the order the listing has its tracks.
    juce::StringArray lines;
    const auto tracks = w.tracks();
    const auto regions = w.regions();
    for (const auto& name : names)
    {
        juce::String id;
        // The loop doesn't stop at a match, so of two tracks with one name the later is read. This
        // is why the tests delete older tracks of a name before importing it again.
        for (int t = 0; t < tracks.size(); ++t)
            if (tracks[t]["name"].toString() == name)
                id = tracks[t]["id"].toString();
        for (int r = 0; r < regions.size(); ++r)
        {
            if (regions[r]["trackId"].toString() != id)
                continue;
            juce::StringArray notes, controllers;
            for (const auto& n : *regions[r]["midiNotes"].getArray())
                notes.add (n["pitch"].toString() + "/" + n["channel"].toString() + "/" + n["velocity"].toString() + "@"
                           + juce::String (static_cast<double> (n["startTicks"]), 6) + "+" + juce::String (static_cast<double> (n["durationTicks"]), 6));
            // An event without a "controller" property gets "-" in that place, so its line keeps
            // the same shape as the others.
            for (const auto& c : *regions[r]["midiControllers"].getArray())
                controllers.add (c["type"].toString() + "/" + c.getProperty ("controller", "-").toString() + "/" + c["channel"].toString() + "="
                                 + c["value"].toString() + "@" + juce::String (static_cast<double> (c["ticks"]), 6));
            // One line is added per region, while the listing has one per track or part. An import
            // that split a track into two regions would therefore fail the comparison.
            lines.add (name + ": " + notes.joinIntoString (" ") + " | " + controllers.joinIntoString (" "));
        }
    }
    return lines.joinIntoString ("\n");
}

/** The same from a listing's tracks, with the names the import gives them. */
juce::String listingOf (const juce::var& fixture, const juce::StringArray& names, const std::function<juce::var (const juce::var& track)>& split = {})
{
    juce::StringArray lines;
    const auto tracks = fixture["tracks"];
    // Counts across all tracks and their parts, so names are handed out in the order the parts are
    // met: a first track split into three takes names 0 to 2, and the next track starts at 3.
    int n = 0;
    // Without `split` each track stands for itself as a single part. With it, the array it returns
    // is copied by the conditional expression, so the parts outlive the temporary var they came
    // from.
    for (const auto& track : *tracks.getArray())
        for (const auto& part : split ? *split (track).getArray() : juce::Array<juce::var> { track })
        {
            juce::StringArray notes, controllers;
            for (const auto& note : *part["notes"].getArray())
                notes.add (note["pitch"].toString() + "/" + note["channel"].toString() + "/" + note["velocity"].toString() + "@"
                           + juce::String (static_cast<double> (note["startTicks"]), 6) + "+" + juce::String (static_cast<double> (note["durationTicks"]), 6));
            for (const auto& c : *part["controllers"].getArray())
                controllers.add (c["type"].toString() + "/" + c.getProperty ("controller", "-").toString() + "/" + c["channel"].toString() + "="
                                 + c["value"].toString() + "@" + juce::String (static_cast<double> (c["ticks"]), 6));
            lines.add (names[n++] + ": " + notes.joinIntoString (" ") + " | " + controllers.joinIntoString (" "));
        }
    return lines.joinIntoString ("\n");
}

/** A format 0 track split by channel, as the import makes one track of each. */
juce::var byChannel (const juce::var& track)
{
    // The map sorts by channel, so parts come out in ascending order whatever the order of events.
    // Notes on channels 10 and 2 and a controller on 5 give parts 2, 5, 10; a channel with
    // controllers alone still gets a part, with no notes.
    std::map<int, std::pair<juce::Array<juce::var>, juce::Array<juce::var>>> parts;
    for (const auto& note : *track["notes"].getArray())
        parts[note["channel"]].first.add (note);
    for (const auto& c : *track["controllers"].getArray())
        parts[c["channel"]].second.add (c);
    juce::Array<juce::var> out;
    for (auto& [channel, part] : parts)
        out.add (quillmoor::json::object ({ { "notes", part.first }, { "controllers", part.second } }));
    return out;
}

// Answers the file dialog before the menu opens it, then works through the import dialog, and
// returns false at the first step that fails. True means only that the dialog has closed; callers
// still wait for the tracks to appear.
bool importByMenu (Workflow& w, const juce::File& file, bool tempoFromFile)
{
    if (! (w.app.answerFileDialog ({ file }) && w.menu ("File", "Import MIDI File*") && w.user.waitFor ("dialog", "Import MIDI file")))
        return false;
    const bool ticked = w.user.checked ("checkbox", "Use the file's tempo and time signature");
    // Clicks only when the box differs from what is wanted, so the result doesn't depend on how
    // the dialog first sets it.
    if (ticked != tempoFromFile && ! w.user.click ("checkbox", "Use the file's tempo and time signature"))
        return false;
    return w.user.click ("button", "Import") && w.user.waitUntil ([&] { return ! w.user.exists ("dialog", "Import MIDI file"); });
}
} // namespace

TEST (MidiFileImportEndToEnd, FilesImportedByMenuAndDropEqualTheirListings)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const MidiFixtures fixtures (w.folder);

    // Format 1, three tracks with events: its tempo (100 bpm) and 6/8 taken with it.
    ASSERT_TRUE (importByMenu (w, fixtures.file ("format1-three-tracks"), true));
    // The three imported tracks and the one a new session starts with, the master.
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.tracks().size() == 4; }));
    const juce::StringArray format1 { "Piano", "Bass", "MIDI 1" };
    EXPECT_EQ (contentOf (w, format1), listingOf (fixtures.expected["format1-three-tracks"], format1));
    const auto transport = w.app.callForValue ("transport.getState");
    EXPECT_EQ (static_cast<double> (transport["tempoBpm"]), 100.0);
    // Compared as text, so the order of the properties counts too.
    EXPECT_EQ (compactText (transport["timeSignature"]), R"({"numerator":6,"denominator":8})");

    // The rest at the session's tempo, one after the other, each with its own tracks.
    struct Case
    {
        const char* name;
        juce::StringArray tracks;
        bool byChannel;
    };
    // The order matters, as the cases share one session. "running-status" deletes the "MIDI 1"
    // left by the case before it while "MIDI 2" and "MIDI 3" stay, and expects the new track to be
    // called "MIDI 1" again.
    const Case cases[] = {
        { "format0-three-channels", { "MIDI 1", "MIDI 2", "MIDI 3" }, true },
        { "running-status", { "MIDI 1" }, true },
        { "velocity-zero-and-overlaps", { "Overlaps" }, false },
        { "tempo-change", { "Lead" }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The first import left the session at 100 bpm; each case starts again from 120.
        w.app.call ("transport.setTempo", quillmoor::json::object ({ { "bpm", 120 } }));
        const auto tracksBefore = w.tracks().size();
        // Older tracks of the same names go first, so each import is read alone.
        for (const auto& name : c.tracks)
            if (auto old = w.track (name); old.isObject())
                w.app.call ("tracks.delete", quillmoor::json::object ({ { "trackId", old["id"].toString() } }));
        // Counted after the deletions. For "running-status" there are 6 tracks before, 5 once the
        // old "MIDI 1" is gone, and 6 again after the import, so a count taken earlier would be
        // one too high.
        const auto expectedCount = w.tracks().size() + c.tracks.size();
        ASSERT_TRUE (importByMenu (w, fixtures.file (c.name), false));
        ASSERT_TRUE (w.user.waitUntil ([&] { return w.tracks().size() == expectedCount; })) << tracksBefore;
        // The flag c.byChannel chooses between the splitting function of the same name and an
        // empty std::function, which makes listingOf take each track whole.
        EXPECT_EQ (contentOf (w, c.tracks), listingOf (fixtures.expected[c.name], c.tracks, c.byChannel ? byChannel : std::function<juce::var (const juce::var&)> {}));
    }

    // SMPTE time: seconds placed on the session's 120 bpm.
    for (const auto& name : { "Timecode" })
        if (auto old = w.track (name); old.isObject())
            w.app.call ("tracks.delete", quillmoor::json::object ({ { "trackId", old["id"].toString() } }));
    // At 120 bpm a second is two quarter notes, or 1920 ticks, so the listing matches only while
    // the session keeps the tempo set in the loop above.
    ASSERT_TRUE (importByMenu (w, fixtures.file ("smpte-division"), false));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.track ("Timecode").isObject(); }));
    {
        const auto got = contentOf (w, { "Timecode" });
        const auto want = listingOf (fixtures.expected["smpte-division"], { "Timecode" });
        EXPECT_EQ (got, want);
    }

    // A drop a little past bar 3 of the empty space under the tracks (4/4 at 120 bpm again):
    // the region starts on bar 3, where the arrange view's bar snap puts it.
    w.app.call ("transport.setTimeSignature", quillmoor::json::object ({ { "numerator", 4 }, { "denominator", 4 } }));
    // The wait after the drop looks for a track by this name, and the older one would satisfy it
    // at once.
    if (auto old = w.track ("Overlaps"); old.isObject())
        w.app.call ("tracks.delete", quillmoor::json::object ({ { "trackId", old["id"].toString() } }));
    const auto timeline = w.user.box ("application", "Timeline");
    ASSERT_TRUE (timeline.has_value());
    const auto piano = w.regionBox ("Piano region at 1:1:000");
    juce::var pianoRegion;
    const auto regions = w.regions();
    for (const auto& region : *regions.getArray())
        if (region["trackId"].toString() == w.track ("Piano")["id"].toString())
            pianoRegion = region;
    // The scale is measured from a region already on screen, so the test needs no knowledge of the
    // zoom: 400 px for 4000 ms would give 0.1 px per ms.
    const double pxPerMs = piano.getWidth() / (static_cast<double> (pianoRegion["end"]["millis"]) - static_cast<double> (pianoRegion["start"]["millis"]));
    // A 4/4 bar at 120 bpm lasts 2000 ms, so bar 3 starts at 4000 ms and 4100 lies 100 ms past it,
    // near enough to snap back. The Piano region starts at bar 1, so its left edge serves as time
    // zero. The y is 5 px above the timeline's lower edge, to fall below the tracks.
    const int x = juce::roundToInt (piano.getX() + 4100.0 * pxPerMs), y = juce::roundToInt (timeline->getBottom() - 5.0);
    const auto drop = fixtures.file ("velocity-zero-and-overlaps");
    // Enter and move carry an empty list; the file is handed over only with the drop.
    ASSERT_TRUE (w.app.dragFiles ("enter", {}, x, y) && w.app.dragFiles ("move", {}, x, y) && w.app.dragFiles ("drop", { drop }, x, y));
    ASSERT_TRUE (w.user.waitFor ("dialog", "Import MIDI file"));
    ASSERT_TRUE (w.user.click ("button", "Import"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.track ("Overlaps").isObject(); }));
    const auto overlapsId = w.track ("Overlaps")["id"].toString();
    // Waits for the region as well as the track, and for its place: two bars of 3840 ticks.
    ASSERT_TRUE (w.user.waitUntil ([&]
    {
        const auto all = w.regions();
        for (int i = 0; i < all.size(); ++i)
            if (all[i]["trackId"].toString() == overlapsId)
                return static_cast<double> (all[i]["start"]["ticks"]) == 7680.0;
        return false;
    })) << compactText (w.regions());
    // The same listing as for the menu import, though this region starts at bar 3: note and
    // controller ticks must count from the region's start, not the session's.
    EXPECT_EQ (contentOf (w, { "Overlaps" }), listingOf (fixtures.expected["velocity-zero-and-overlaps"], { "Overlaps" }));

}

TEST (MidiFileImportEndToEnd, DamagedAndOversizedFilesAreRefusedByNameAndMakeNothing)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();

    Workflow w;
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const MidiFixtures fixtures (w.folder);
    juce::MemoryBlock good;
    ASSERT_TRUE (fixtures.file ("format1-three-tracks").loadFileAsData (good));
    // Writes the data into the session's folder as name.mid. The name matters, since each expected
    // message begins with it.
    const auto bytes = [&] (const juce::String& name, const juce::MemoryBlock& data)
    {
        const auto file = w.folder.getChildFile (name + ".mid");
        file.replaceWithData (data.getData(), data.getSize());
        return file;
    };

    // The last track's chunk cut short.
    juce::MemoryBlock cut (good.getData(), good.getSize() - 40);
    // Five bytes of a number where at most four may be.
    const unsigned char longNumber[] = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 12,
                                         0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 100, 0x00, 0xFF, 0x2F, 0x00 };
    // Format 2.
    auto patterns = good;
    // The format is a big-endian 16-bit number at bytes 8 and 9, after "MThd" and the four-byte
    // length, so setting the low byte turns format 1 into 2. `patterns` is a copy and `good` stays
    // whole.
    static_cast<char*> (patterns.getData())[9] = 2;
    // 300 tracks with a note each.
    juce::MemoryOutputStream many;
    // The track count is split into two bytes, 1 and 44: 1 x 256 + 44 = 300.
    const unsigned char header[] = { 'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 300 >> 8, 300 & 255, 0, 96 };
    many.write (header, sizeof (header));
    // The chunk length of 12 covers three events of four bytes: note on, note off and end of
    // track. The note off comes 0x60 = 96 ticks later, one quarter note at the header's division
    // of 96.
    const unsigned char track[] = { 'M', 'T', 'r', 'k', 0, 0, 0, 12, 0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0x00, 0xFF, 0x2F, 0x00 };
    for (int i = 0; i < 300; ++i)
        many.write (track, sizeof (track));
    // 20 MB.
    juce::MemoryBlock huge (20 * 1024 * 1024, true);
    // The 14 bytes are the whole header chunk, 8 of tag and length and 6 of data, so the file
    // opens like a real one and its size is what must get it refused. The rest is zeros.
    memcpy (huge.getData(), good.getData(), 14);

    // Track numbers in the messages count the file's chunks, not the tracks an import makes: the
    // good file makes three tracks, yet its last chunk is number 4. In "long-number" the four 0x81
    // bytes each have the top bit set, meaning another follows, so the number ends only at its
    // fifth byte, 0x01.
    const std::pair<juce::File, juce::String> cases[] = {
        { bytes ("cut", cut), "cut.mid: The MIDI file is damaged (track 4 ends early)" },
        { bytes ("long-number", juce::MemoryBlock (longNumber, sizeof (longNumber))), "long-number.mid: The MIDI file is damaged (track 1 has a number longer than four bytes)" },
        { bytes ("patterns", patterns), "patterns.mid: Format 2 MIDI files (patterns) are not supported" },
        { bytes ("many", many.getMemoryBlock()), "many.mid: This MIDI file has more than 128 tracks with events" },
        { bytes ("huge", huge), "huge.mid: This MIDI file is too large to import (over 16 MB)" },
    };

    for (const auto& [file, message] : cases)
    {
        SCOPED_TRACE (message);
        ASSERT_TRUE (w.app.answerFileDialog ({ file }));
        ASSERT_TRUE (w.menu ("File", "Import MIDI File*"));
        // Alerts from earlier cases may still be showing, but they can't satisfy this, as each
        // message starts with its own file's name.
        EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("alert", "*").contains (message); })) << w.user.allText ("alert", "*");
        EXPECT_FALSE (w.user.exists ("dialog", "Import MIDI file"));
        // All the cases share one session, so a track or region left by any refused file would
        // show here and in every case after it.
        EXPECT_EQ (w.tracks().size(), 1) << "only the master";
        EXPECT_EQ (w.regions().size(), 0);
    }

    // The huge file is not even served.
    EXPECT_TRUE (w.app.callForValue ("app.getPlatformInfo").isObject()) << "the program runs on";
}
