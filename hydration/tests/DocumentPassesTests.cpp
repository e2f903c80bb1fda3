/*
 * Runs whole session documents, written as JSON text, through applySessionDocument against a real
 * engine manager and checks what the manager then reports. Most tests parse a document, apply it
 * once and compare the track or transport state with a partial JSON expectation, while some look
 * at the engine's own track objects for routing and solo isolation. A recording host stands
 * between the passes and the tests, so failures, log lines and the order of reports can be checked
 * too. Table-driven tests start a new edit for each case, because ids and settings would otherwise
 * carry over from one document to the next.
 */
#include "hydration/DocumentPasses.h"

#include "hydration/DocumentCheck.h"

#include "engine/tests/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// Helpers live in a namespace of their own: the test sources of a folder are compiled
// together.
namespace quillmoor::hydration::documentpasstests
{
namespace
{
/** A pass host around a real engine manager that writes down, in order, everything the
    passes report. Its clock is the number of reports so far, so a phase's start offset
    tells which reports came before the phase began. */
class RecordingHost final : public PassHost
{
public:
    // Keeps a reference only, so the manager has to outlive the host.
    explicit RecordingHost (EngineManager& e) : manager (e) {}

    EngineManager& engine() override { return manager; }
    // Each of the five report callbacks adds exactly one entry to events, phase records included,
    // so each moves this clock on by one.
    double elapsedMs() const override { return static_cast<double> (events.size()); }

    void progress (const juce::String& phase, int current, int total) override
    {
        events.add ("progress " + phase + " " + juce::String (current) + "/" + juce::String (total));
    }

    void recordPhase (const juce::String& name, double startOffsetMs) override
    {
        // The offset is a count of reports and therefore whole; the cast to int makes it print as
        // "7" without a decimal part.
        events.add ("phase " + name + " from " + juce::String (static_cast<int> (startOffsetMs)));
    }

    void addProfileContext (const juce::String& key, const juce::var& value) override
    {
        events.add ("context " + key + "=" + value.toString());
    }

    void fail (const juce::String& detail) override
    {
        // The detail is stored twice: in events to keep its place among the other reports, and in
        // failures so a test can compare the failures alone.
        events.add ("fail " + detail);
        failures.add (detail);
    }

    void log (const juce::String& line) override
    {
        events.add ("log " + line);
        logLines.add (line);
    }

    // Declared before nothing that depends on it, but handed out by engine() as the same object
    // the fixture inspects, so what the passes change is what the tests read.
    EngineManager& manager;
    juce::StringArray events, failures, logLines;
};

juce::var document (const juce::String& text)
{
    // A syntax error in a test's JSON is reported with its text and the parser's message. The
    // check is non-fatal because a gtest ASSERT cannot be used in a function that returns a value.
    auto parsed = json::parse (text);
    EXPECT_TRUE (parsed.ok()) << text << ": " << parsed.error;
    return parsed.value;
}

/** Expects every member of `expected` in `actual`, numbers within 1e-4 (fader and pan
    values pass through single precision), arrays element by element. */
void expectHolds (const juce::var& actual, const juce::var& expected, const juce::String& path)
{
    // The expectation drives the walk: its kind picks the branch, and members that only the actual
    // value has are ignored. Each level extends the path, so a mismatch deep down is reported as,
    // for example, "transport.loop.start.ticks".
    if (auto* members = expected.getDynamicObject())
    {
        // A fatal assertion leaves only this call. The caller's loop goes on with its next member
        // or element, so one run can report several mismatches.
        ASSERT_TRUE (actual.isObject()) << path << " is " << json::toString (actual, json::Layout::compact);
        for (const auto& member : members->getProperties())
        {
            // Presence is checked before the value because a missing member reads as void, which
            // could otherwise pass for an expected null.
            ASSERT_TRUE (actual.getDynamicObject()->hasProperty (member.name)) << path << "." << member.name.toString();
            expectHolds (actual[member.name], member.value, path + "." + member.name.toString());
        }
        return;
    }

    if (auto* elements = expected.getArray())
    {
        ASSERT_TRUE (actual.isArray()) << path;
        // Unlike objects, arrays must match in length, so an expected empty array proves that
        // there are no elements. The check also keeps the loop below within both arrays.
        ASSERT_EQ (actual.size(), elements->size()) << path;
        for (int i = 0; i < elements->size(); ++i)
            expectHolds (actual[i], elements->getReference (i), path + "[" + juce::String (i) + "]");
        return;
    }

    // The actual side is converted to double, so an expected id of 1002 also matches the text
    // "1002". Booleans are not numbers here and fall through to the text comparison.
    if (expected.isDouble() || expected.isInt() || expected.isInt64())
    {
        EXPECT_NEAR (static_cast<double> (actual), static_cast<double> (expected), 1e-4) << path;
        return;
    }

    // Strings, booleans and null are compared as compact JSON, which keeps the kind apart: the
    // text "true" carries quotes and the boolean does not.
    EXPECT_EQ (json::toString (actual, json::Layout::compact), json::toString (expected, json::Layout::compact)) << path;
}

struct DocumentPassesFixture : ::testing::Test
{
    // Gives the passes a fresh edit to fill; tests that apply several documents call createNewEdit
    // again themselves.
    DocumentPassesFixture() { manager->createNewEdit(); }

    // Takes the document as it is and does not run checkSessionDocument, so most tests here show
    // how the passes themselves treat duplicate ids and values of the wrong kind.
    void apply (const juce::var& checkedDocument) { applySessionDocument (checkedDocument, host); }

    // Returns the engine's own object, so tests can compare routing destinations by address.
    audioengine::AudioTrack& track (const juce::String& id)
    {
        auto* found = manager->findTrackById (id);
        EXPECT_NE (found, nullptr) << id;
        return *found;
    }

    // The manager's list ends with the master, which is taken off here. Buses stay in the count.
    int audioTrackCount() const { return manager->getAllTracks().size() - 1; }

    // Declaration order matters for these three members: the manager is built with the clock, and
    // the host is built from the manager.
    ManualClock clock { 1'700'000'000'000 };
    std::unique_ptr<EngineManager> manager = enginetests::makeEngineManager ("Scripted", clock);
    RecordingHost host { *manager };
};

//==============================================================================
// One row each, and the state the page then reads for that track.

struct RowCase
{
    // One element of the "tracks" array, as JSON text; the test wraps it into a whole document.
    const char* row;
    const char* id;
    const char* expected;
    // Read from the engine track itself, apart from the page's isSoloSafe flag. It is expected for
    // a bus even when its row says nothing about solo safety.
    bool soloIsolated = false;
};

TEST_F (DocumentPassesFixture, EachRowGivesItsTrackTheRowsSettings)
{
    // Several rows expect something other than what they wrote: the colour comes back in upper
    // case, an instrument row asking for one channel gets two, "ticks" becomes "musical" and
    // "TOUCH_LATCH" becomes lower case. Row 1009 names only an id and so pins down the defaults.
    const std::vector<RowCase> cases {
        // Creation: name, colour, channels, type, time base.
        { R"({"id": "1001", "name": "Vox", "color": "3b82f6", "channelCount": 1, "gainDb": -6, "pan": -0.5})", "1001",
          R"({"name": "Vox", "color": "3B82F6", "type": "audio", "channelCount": 1, "faderGain": -6, "pan": -0.5})" },
        { R"({"id": 1002, "type": "instrument", "channelCount": 1, "timeBase": "ticks"})", "1002",
          R"({"id": 1002, "type": "midi", "channelCount": 2, "timeBase": "musical"})" },
        // A bus may be written as a track row: it is a bus and solo-isolated.
        { R"({"id": "1003", "type": "bus", "name": "Bus A", "channelCount": 2, "gainDb": -3})", "1003",
          R"({"type": "bus", "isBus": true, "name": "Bus A", "faderGain": -3})", true },
        // Per-channel pans need two or more; one element falls back to "pan".
        { R"({"id": "1004", "channelCount": 2, "channelPans": [-0.5, 0.25]})", "1004", R"({"channelPans": [-0.5, 0.25]})" },
        { R"({"id": "1005", "channelCount": 1, "channelPans": [0.9], "pan": 0.3})", "1005", R"({"pan": 0.3})" },
        // A stereo row without its channel pans keeps the hard-panned pair it was made with.
        { R"({"id": "1013", "channelCount": 2, "pan": 0})", "1013", R"({"channelPans": [-1, 1]})" },
        { R"({"id": "1014", "channelCount": 2, "channelPans": [0.5], "pan": 0.5})", "1014", R"({"channelPans": [-1, 1]})" },
        // Switches, each on its own setter.
        { R"({"id": "1006", "muted": true, "solo": true})", "1006", R"({"isMuted": true, "isSoloed": true, "isSoloSafe": false})" },
        { R"({"id": "1007", "soloSafe": true, "inputMonitor": true})", "1007", R"({"isSoloSafe": true, "inputMonitor": true})", true },
        { R"({"id": "1008", "automationMode": "TOUCH_LATCH"})", "1008", R"({"automationMode": "touch_latch"})" },
        { R"({"id": "1009"})", "1009",
          R"({"automationMode": "read", "isMuted": false, "isSoloed": false, "faderGain": 0, "panLink": false, "panInverse": false})" },
        // The pan link flags: a missing one is left as it was.
        { R"({"id": "1010", "panInverse": true})", "1010", R"({"panLink": false, "panInverse": true})" },
        { R"({"id": "1011", "panLink": true, "panInverse": false})", "1011", R"({"panLink": true, "panInverse": false})" },
        // Lanes are stored under the row's track, after its automation mode.
        { R"({"id": "1012", "automationMode": "write", "automationLanes": [{"id": "lane-1", "trackId": "1012",
              "target": {"type": "TRACK", "parameterId": "volume"},
              "points": [{"position": {"ticks": 0}, "value": 0}, {"position": {"ticks": 1920}, "value": -12}]}]})",
          "1012", R"({"automationMode": "write", "automationLanes": [{"id": "lane-1", "trackId": "1012"}]})" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.row);
        // A new edit for each row keeps solo, mute and routing state of the row before out of this
        // one's result.
        manager->createNewEdit();
        apply (document (juce::String ("{\"tracks\": [") + c.row + "]}"));

        expectHolds (manager->getTrackById (c.id), document (c.expected), c.id);
        EXPECT_EQ (track (c.id).isSoloIsolate (false), c.soloIsolated);
        // Reported with the joined details, so a refused id shows up by name and not just as a
        // count.
        EXPECT_TRUE (host.failures.isEmpty()) << host.failures.joinIntoString ("; ");
    }
}

TEST_F (DocumentPassesFixture, AMasterRowSetsTheMasterOnlyAndMakesNoTrack)
{
    // The master row has no id, and its type is written with a capital. Its gain, mode and lane
    // are expected on track 999, while its name is expected to have no effect.
    apply (document (R"({"tracks": [
        {"type": "Master", "gainDb": -1, "automationMode": "latch", "muted": true, "name": "Not a track",
         "automationLanes": [{"id": "m-1", "trackId": "999", "target": {"type": "TRACK", "parameterId": "volume"},
                              "points": [{"position": {"ticks": 0}, "value": -1}]}]},
        {"id": "1001"}]})"));

    expectHolds (manager->getTrackById ("999"),
                 document (R"({"id": 999, "name": "Master", "faderGain": -1, "automationMode": "latch", "automationLanes": [{"id": "m-1"}]})"),
                 "master");
    // Only row 1001 made a track.
    EXPECT_EQ (audioTrackCount(), 1);
}

TEST_F (DocumentPassesFixture, RowsKeepTheirDocumentOrderAndARowWithoutAnIdGetsANewOne)
{
    apply (document (R"({"tracks": [{"id": "1003"}, {"type": "master"}, {"name": "No id", "gainDb": -9}, {"id": "1001"}]})"));

    const auto tracks = manager->getAllTracks();
    // Four rows give three tracks plus the master. The master comes last in the list although its
    // row stood second, so later rows move up one place.
    ASSERT_EQ (tracks.size(), 4);
    EXPECT_EQ (tracks[0]["id"].toString(), "1003");
    EXPECT_EQ (tracks[1]["name"].toString(), "No id");
    EXPECT_NEAR (static_cast<double> (tracks[1]["faderGain"]), -9.0, 1e-4) << "the settings follow the new id";
    EXPECT_EQ (tracks[2]["id"].toString(), "1001");
    EXPECT_EQ (tracks[3]["type"].toString(), "master");
}

TEST_F (DocumentPassesFixture, ValuesOfTheWrongKindReadAsTheirDefaults)
{
    // The numbers and null among the rows count as rows too: 7, null and the object full of wrong
    // kinds each make a track, which with the master gives four.
    apply (document (R"({"tempo": "fast", "tracks": [7, null,
        {"type": 7, "id": {"a": 1}, "name": ["x"], "gainDb": "loud", "pan": true, "channelPans": "x", "muted": {},
         "automationMode": 3, "automationLanes": {"id": "x"}, "outputRouting": 5, "inputRouting": [1], "armed": [true]}],
        "timeSignature": [3, 4], "loopRange": "1-2", "loopEnabled": "yes", "playheadTicks": {"ticks": 5}})"));

    const auto tracks = manager->getAllTracks();
    ASSERT_EQ (tracks.size(), 4) << "a row that is not an object makes a default track";
    for (int i = 0; i < 3; ++i)
        expectHolds (tracks[i], document (R"({"type": "audio", "channelCount": 1, "faderGain": 0, "isMuted": false, "automationLanes": []})"),
                     "tracks[" + juce::String (i) + "]");

    EXPECT_TRUE (host.failures.isEmpty()) << "every track was made";
    // The same document carries unusable tempo, loop and playhead values, so the transport must
    // show 120 BPM, no loop and tick 0.
    expectHolds (manager->getTransportState(), document (R"({"tempoBpm": 120, "loop": null, "position": {"ticks": 0}})"), "transport");
}

//==============================================================================
// A row whose track could not be made.

TEST_F (DocumentPassesFixture, ARowWhoseCreationFailedLeavesTheTrackOfItsIdAlone)
{
    // The third row reuses id 1001 with settings that differ from the first row's, so any that
    // leaked onto the existing track would show, for example a fader at -20 instead of -6. The ids
    // "abc" and "999" are refused as well, the latter being the master's.
    apply (document (R"({"tracks": [
        {"id": "1001", "gainDb": -6, "pan": -0.5},
        {"id": "1002", "type": "bus"},
        {"id": "1001", "gainDb": -20, "pan": 0.8, "muted": true, "solo": true, "soloSafe": true, "automationMode": "write",
         "panLink": true, "armed": true, "outputRouting": {"type": "bus", "targetId": "1002"},
         "inputRouting": {"type": "track", "sourceId": "1002"},
         "automationLanes": [{"id": "intruder", "trackId": "1001", "target": {"type": "TRACK", "parameterId": "volume"},
                              "points": [{"position": {"ticks": 0}, "value": -40}]}]},
        {"id": "abc", "gainDb": -3},
        {"id": "999", "gainDb": -30}]})"));

    // Failures come in row order, each with the id as written, and the passes carry on after each
    // one.
    EXPECT_EQ (host.failures, juce::StringArray ({ "track 1001", "track abc", "track 999" }));
    EXPECT_EQ (audioTrackCount(), 2) << "no track for the refused ids";

    expectHolds (manager->getTrackById ("1001"),
                 document (R"({"faderGain": -6, "pan": -0.5, "isMuted": false, "isSoloed": false, "isSoloSafe": false,
                               "automationMode": "read", "panLink": false, "inputRouting": null,
                               "automationLanes": []})"),
                 "1001");
    // The refused row asked for soloSafe, which on a sound row would also isolate the track.
    EXPECT_FALSE (track ("1001").isSoloIsolate (false));
    EXPECT_EQ (track ("1001").getOutput().getDestinationTrack(), nullptr) << "no route to the bus";
    EXPECT_NEAR (static_cast<double> (manager->getTrackById ("999")["faderGain"]), 0.0, 1e-4) << "a failed row never reaches the master";
    EXPECT_TRUE (host.logLines.isEmpty()) << "a failed row is not armed";
}

TEST_F (DocumentPassesFixture, AFailedBusCountsAndTheLoadGoesOn)
{
    // Buses share their ids with tracks, so bus 1001 is refused because a track already has that
    // number. Bus 2001 stands between two refused ones to show that the pass goes on.
    apply (document (R"({"tracks": [{"id": "1001"}], "buses": [{"id": "1001", "name": "Taken"}, {"id": "2001", "name": "FX"}, {"id": "0x"}]})"));

    EXPECT_EQ (host.failures, juce::StringArray ({ "bus 1001", "bus 0x" }));
    expectHolds (manager->getTrackById ("2001"), document (R"({"name": "FX", "isBus": true})"), "2001");
    // The refused bus must not turn the existing track into one.
    EXPECT_EQ (manager->getTrackById ("1001")["isBus"], juce::var (false));
}

TEST_F (DocumentPassesFixture, ACheckedDocumentOpensEveryRowThatIsSound)
{
    // What the check leaves out never reaches a setter: the second 1001, the unknown
    // output, the unknown automation mode and the route that closes a loop.
    const auto verdict = checkSessionDocument (document (R"({"tracks": [
        {"type": "master", "gainDb": -1},
        {"id": "1001", "gainDb": -6, "pan": -0.5, "outputRouting": {"type": "bus", "targetId": "1003"}},
        {"id": "1003", "type": "bus", "gainDb": -3},
        {"id": 1001, "gainDb": -20, "muted": true, "outputRouting": {"type": "bus", "targetId": "1004"}},
        {"id": "1002", "automationMode": "auto", "outputRouting": {"type": "track", "targetId": "77"}},
        {"id": "1004", "outputRouting": {"type": "track", "targetId": "1005"}},
        {"id": "1005", "outputRouting": {"type": "track", "targetId": "1004"}}]})"));
    // Fatal on purpose, since the lines below read the checked document, which a refusal would not
    // provide.
    ASSERT_FALSE (verdict.isRefused()) << verdict.refusal;
    // The row with the number 1001 counts as a duplicate of the one with the text "1001". Row 1002
    // accounts for two of the four failures, its mode and its output.
    EXPECT_EQ (verdict.checked->failures.size(), 4) << verdict.checked->failures.joinIntoString ("\n");

    apply (verdict.checked->document);

    EXPECT_TRUE (host.failures.isEmpty()) << host.failures.joinIntoString ("; ");
    // Seven rows, less the master row and the dropped duplicate, leave five tracks.
    EXPECT_EQ (audioTrackCount(), 5);
    expectHolds (manager->getTrackById ("1001"), document (R"({"faderGain": -6, "pan": -0.5, "isMuted": false})"), "1001");
    expectHolds (manager->getTrackById ("1002"), document (R"({"automationMode": "read"})"), "1002");
    expectHolds (manager->getTrackById ("999"), document (R"({"faderGain": -1})"), "master");
    EXPECT_EQ (track ("1001").getOutput().getDestinationTrack(), &track ("1003"));
    EXPECT_EQ (track ("1002").getOutput().getDestinationTrack(), nullptr);

    // Tracks 1004 and 1005 name each other as output. The two expectations together demand that
    // exactly one route exists, without fixing which one is left out.
    const auto* loopStart = track ("1004").getOutput().getDestinationTrack();
    const auto* loopEnd = track ("1005").getOutput().getDestinationTrack();
    EXPECT_TRUE (loopStart == nullptr || loopEnd == nullptr) << "the loop is never closed";
    EXPECT_TRUE (loopStart == &track ("1005") || loopEnd == &track ("1004")) << "one of its routes is made";
}

//==============================================================================
// Routing and arming, after every row exists.

TEST_F (DocumentPassesFixture, RoutingMayNameALaterRowAndRunsAsOneBatch)
{
    // Taken before loading so that the test measures the difference and does not depend on how far
    // setup had already moved the counter.
    const auto generationBefore = manager->getRoutedInputGeneration();

    apply (document (R"({"tracks": [
        {"id": "1001", "outputRouting": {"type": "bus", "targetId": "1003"}},
        {"id": "1002", "inputRouting": {"type": "track", "sourceId": "1004"}, "outputRouting": "ignored"},
        {"id": "1003", "type": "bus"},
        {"id": "1004", "outputRouting": null}]})"));

    // 1003 stands after 1001 in the document, so this route can only be made once all rows have
    // their tracks.
    EXPECT_EQ (track ("1001").getOutput().getDestinationTrack(), &track ("1003"));
    // An input taken from another track shows up in the engine as that source's output. The null
    // outputRouting of 1004 itself does not undo it.
    EXPECT_EQ (track ("1004").getOutput().getDestinationTrack(), &track ("1002")) << "1002 takes 1004 as its input";
    expectHolds (manager->getTrackById ("1002"), document (R"({"inputRouting": {"type": "track", "sourceId": "1004"}, "outputRouting": null})"),
                 "1002");
    EXPECT_EQ (manager->getRoutedInputGeneration() - generationBefore, 1) << "one routed-input pass for the whole document";
}

TEST_F (DocumentPassesFixture, AnArmedRowOpensArmedUnlessArmingIsRefused)
{
    apply (document (R"({"tracks": [{"id": "1001", "armed": true}, {"id": "1002", "armed": false},
        {"id": "1003", "name": "Vox", "armed": true, "inputRouting": {"type": "none"}}, {"name": "no id", "armed": true}]})"));

    EXPECT_EQ (manager->getTrackById ("1001")["isArmed"], juce::var (true));
    EXPECT_EQ (manager->getTrackById ("1002")["isArmed"], juce::var (false));
    EXPECT_EQ (manager->getTrackById ("1003")["isArmed"], juce::var (false)) << "No Input: it cannot be armed";
    // A refused arming gives a log line with the row's id and the track's name, and is not counted
    // as a failure. The list is compared whole, so no other row may log anything.
    EXPECT_EQ (host.logLines, juce::StringArray ({ "[session.hydrate] '1003' opens unarmed: Vox can't be record-enabled because it has No Input. "
                                                   "Choose an input for Vox in I/O Settings, then record-enable it again." }));
    EXPECT_TRUE (host.failures.isEmpty());
}

//==============================================================================
// What the passes report, in order: pushes, phases (with the report count at which each
// began), the track count context and failures.

struct ReportCase
{
    const char* what;
    const char* document;
    // The full list of reports, not a selection: an extra, missing or reordered one fails the
    // case.
    std::vector<juce::String> events;
};

TEST_F (DocumentPassesFixture, ProgressAndPhasesComeInThePassOrder)
{
    // In the first case the master row counts towards the three, and the failed row still moves
    // progress on, its failure coming just before 3/3. Offsets follow from the report count: seven
    // reports precede the bus phase, so it starts "from 7"; three bus progress reports and the
    // phase record bring routing to 11, and the routing record brings transport to 12. When
    // "tracks" is not an array, the buses are skipped along with it.
    const std::vector<ReportCase> cases {
        { "tracks, a master row, a failed row and buses",
          R"({"tempo": 100, "tracks": [{"id": "1001"}, {"type": "master"}, {"id": "1001"}],
              "buses": [{"id": "2001"}, {"id": "2002"}]})",
          { "context nativeTrackCount=3", "progress Restoring tracks 0/3", "progress Restoring tracks 1/3",
            "progress Restoring tracks 2/3", "fail track 1001", "progress Restoring tracks 3/3",
            "phase tracks and track properties from 0", "progress Restoring buses 0/2", "progress Restoring buses 1/2",
            "progress Restoring buses 2/2", "phase buses from 7", "phase routing from 11",
            "progress Restoring transport 0/1", "progress Restoring transport 1/1", "phase transport from 12" } },
        { "tracks without buses: the bus phase is still recorded",
          R"({"tracks": []})",
          { "context nativeTrackCount=0", "progress Restoring tracks 0/0", "phase tracks and track properties from 0",
            "phase buses from 3", "phase routing from 4", "progress Restoring transport 0/1",
            "progress Restoring transport 1/1", "phase transport from 5" } },
        { "no tracks array: only tempo and transport",
          R"({"tracks": {"0": {"id": "1001"}}, "buses": [{"id": "2001"}]})",
          { "progress Restoring transport 0/1", "progress Restoring transport 1/1", "phase transport from 0" } },
        { "not an object at all", R"([1, 2])",
          { "progress Restoring transport 0/1", "progress Restoring transport 1/1", "phase transport from 0" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        manager->createNewEdit();
        // Also sets the host's clock back to zero, so the expected offsets of each case count from
        // its own start.
        host.events.clear();
        apply (document (c.document));

        EXPECT_EQ (host.events.joinIntoString ("\n"), juce::StringArray (c.events.data(), static_cast<int> (c.events.size())).joinIntoString ("\n"));
    }

    EXPECT_EQ (audioTrackCount(), 0) << "the last document makes no track";
}

//==============================================================================
// Tempo and transport.

struct TransportCase
{
    const char* what;
    const char* document;
    const char* expected;
    // Start and end in ticks, compared exactly; empty means that the manager must remember no
    // range after the load.
    std::optional<std::pair<double, double>> rememberedLoop;
};

TEST_F (DocumentPassesFixture, TheTransportTakesTheDocumentsTempoLoopAndPlayhead)
{
    // Differs from the range in every case, so a remembered value left over from before the load
    // cannot pass for the document's own.
    const std::optional<std::pair<double, double>> earlierLoop = std::make_pair (100.0, 200.0);
    // A beat is 960 ticks here, so 1440 ticks at 90 BPM are 1.5 beats or 1000 ms. At 60 BPM a beat
    // lasts 1000 ms: startMillis 500 becomes tick 480 and playheadMillis 1500 becomes tick 1440,
    // which holds only if the document's tempo is in force before the conversion. A playheadTicks
    // of 0 gives way to the milliseconds, whereas 960 wins over them. A negative playhead lands on
    // tick 0.
    const std::vector<TransportCase> cases {
        { "a saved session with looping on",
          R"({"tempo": 90, "timeSignature": {"numerator": 3, "denominator": 4}, "metronomeEnabled": true, "countInEnabled": true,
              "loopRange": {"startTicks": 1440, "endTicks": 4320}, "loopEnabled": true, "playheadTicks": 2880})",
          R"({"tempoBpm": 90, "timeSignature": {"numerator": 3, "denominator": 4}, "metronomeEnabled": true, "countInEnabled": true,
              "loop": {"start": {"ticks": 1440, "millis": 1000}, "end": {"ticks": 4320, "millis": 3000}},
              "position": {"ticks": 2880, "millis": 2000}})",
          std::make_pair (1440.0, 4320.0) },
        { "defaults",
          R"({})",
          R"({"tempoBpm": 120, "metronomeEnabled": false, "countInEnabled": false, "loop": null, "position": {"ticks": 0}})",
          std::nullopt },
        { "a range kept while looping is off, in milliseconds on the document's tempo",
          R"({"tempo": 60, "loopRange": {"startMillis": 500, "endTicks": 1920}, "playheadTicks": 0, "playheadMillis": 1500})",
          R"({"tempoBpm": 60, "loop": null, "position": {"ticks": 1440, "millis": 1500}})",
          std::make_pair (480.0, 1920.0) },
        { "looping on without a range forgets the earlier one",
          R"({"loopEnabled": true, "playheadTicks": -5})",
          R"({"loop": null, "position": {"ticks": 0}})",
          std::nullopt },
        { "an unreadable range is no range",
          R"({"loopRange": {"startTicks": 1e300, "endTicks": 10}, "loopEnabled": true})",
          R"({"loop": null})",
          std::nullopt },
        { "numbers written as text",
          R"({"tempo": "75", "playheadTicks": "960"})",
          R"({"tempoBpm": 75, "position": {"ticks": 960, "millis": 800}})",
          std::nullopt },
        { "an explicit tick count wins over milliseconds",
          R"({"playheadTicks": 960, "playheadMillis": 4000})",
          R"({"position": {"ticks": 960, "millis": 500}})",
          std::nullopt },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        manager->createNewEdit();
        // Set after the new edit is made and before the document is applied, so that the load
        // itself has to replace or clear it.
        manager->setRememberedLoopRangeTicks (earlierLoop);
        apply (document (c.document));

        expectHolds (manager->getTransportState(), document (c.expected), "transport");
        EXPECT_EQ (manager->getRememberedLoopRangeTicks(), c.rememberedLoop);
    }
}

TEST_F (DocumentPassesFixture, ARememberedRangeComesBackWhenLoopingIsSwitchedOn)
{
    apply (document (R"({"tempo": 120, "loopRange": {"startTicks": 960, "endTicks": 3840}, "loopEnabled": false})"));
    // Looping must be off at this point, or the check after switching it on would prove nothing.
    ASSERT_TRUE (manager->getTransportState()["loop"].isVoid());

    manager->setLoopEnabled (true);
    // At 120 BPM a beat lasts 500 ms, so ticks 960 and 3840, one and four beats, come back as 500
    // and 2000 ms.
    expectHolds (manager->getTransportState(), document (R"({"loop": {"start": {"millis": 500}, "end": {"millis": 2000}}})"), "transport");
}
} // namespace
} // namespace quillmoor::hydration::documentpasstests
