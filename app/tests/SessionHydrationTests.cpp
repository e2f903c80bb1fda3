// Opening a session document through the bridge, as the page does it: "session.hydrate",
// the progress pushes and the one reply, then the page's finalize, cancel or reset, and the
// watchdog on a hand-moved clock. The main window runs headless.
#include "app/tests/HeadlessWindow.h"

#include "foundation/Json.h"
#include "foundation/Folders.h"
#include "testing/ScriptedAudioDeviceType.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace quillmoor;
using quillmoor::testing::compact;
using quillmoor::testing::params;

namespace
{
/** Runs every message posted so far (and nothing posted later). */
void deliverPostedMessages()
{
    // The flag message joins the end of the queue, so once it has run, whatever was posted before
    // it has run too. The flag is shared with the callback and not held on the stack, so it stays
    // valid even if the wait gave up and this function returned first.
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    quillmoor::testing::runMessageLoopUntil ([delivered] { return *delivered; });
}

/** A request whose reply may come later. */
struct Request
{
    // Shared with the reply callback, so an answer that arrives after post() has returned still
    // reaches each copy of the request. The vector starts empty, which is what isAnswered() tests.
    std::shared_ptr<std::vector<juce::var>> results = std::make_shared<std::vector<juce::var>>();

    bool isAnswered() const { return ! results->empty(); }
    juce::String result() const { return results->empty() ? juce::String ("<no reply>") : compact (results->back()); }
};

// Splits a bridge call into post() and await(), so that a test can hold the load, cancel it or
// post another one between a request and its reply. The other helpers turn the recorded pushes
// into short texts or counts, which cover what was recorded since a test last cleared `pushes`.
struct LoadWindow : quillmoor::testing::HeadlessWindow
{
    /** Sends a request without waiting for its reply. */
    Request post (const juce::String& method, const juce::var& parameters = {})
    {
        Request request;
        const auto text = json::toString (json::object ({ { "method", method }, { "id", ++nextId }, { "params", parameters } }), json::Layout::compact);
        // The callback captures the results pointer and not the local Request, which is gone by
        // the time a late reply comes. It keeps the reply's `result` member only, which is why the
        // expected texts, errors included, have no envelope around them.
        window.handleBridgeMessage ({ juce::var (text) }, [results = request.results] (const juce::var& v)
                                    { results->push_back (juce::JSON::parse (v.toString())["result"]); }, {}, {});
        return request;
    }

    /** The request's reply once it came (waiting for it as long as only a hang would take). */
    juce::String await (const Request& request)
    {
        quillmoor::testing::runMessageLoopUntil ([&] { return request.isAnswered(); }, quillmoor::testing::hangLimitMs);
        return request.result();
    }

    /** "hydrationProgress" pushes as (phase, current, total, generation) texts. */
    juce::StringArray progress() const
    {
        // Kept in order of arrival, one text per push, for example "Restoring tracks 1/3 g1" for
        // one of three rows done in generation 1. Tests compare the joined list, so an extra,
        // missing or misplaced push shows up.
        juce::StringArray found;
        for (const auto& [event, data] : pushes)
            if (event == "hydrationProgress")
                found.add (data["phase"].toString() + " " + data["current"].toString() + "/" + data["total"].toString() + " g"
                           + data["hydrationGeneration"].toString());
        return found;
    }

    int countPushes (const juce::String& event) const
    {
        return static_cast<int> (std::count_if (pushes.begin(), pushes.end(), [&] (const auto& push) { return push.first == event; }));
    }

    /** How many of each list went out: track, region, send and marker. */
    juce::String listPushes() const
    {
        return juce::String (countPushes ("trackList")) + " " + juce::String (countPushes ("regionListV2")) + " "
               + juce::String (countPushes ("sendList")) + " " + juce::String (countPushes ("markerList"));
    }

    bool isHydrating() { return window.isHydrating(); }
    EngineManager& engine() { return window.getEngineManager(); }
    int generation() { return window.getSessionHydration().getState().hydrationGeneration; }
};

/** Two tracks and the master; no saved inserts, so the reply comes at once. */
juce::var twoTracks()
{
    return juce::JSON::parse (R"({"tempo": 90, "tracks": [{"id": "1001", "type": "audio", "name": "Vox"},
                                                         {"id": "1002", "type": "audio", "name": "Keys"},
                                                         {"type": "master", "gainDb": -1}]})");
}

/** A built-in type this version does not have (one a later version would add). */
constexpr auto laterBuiltIn = "LATER_EFFECT";

/** One track and `count` saved inserts on it. */
juce::var withInserts (int count)
{
    auto document = juce::JSON::parse (R"({"tracks": [{"id": "1001", "type": "audio"}]})");
    juce::Array<juce::var> inserts;
    // With count 3 the types are LATER_EFFECT, VST3-Clean, LATER_EFFECT, with ids ins-1 to ins-3.
    // None carries a saved description for when its type is unavailable, so each counts as a
    // failure unless the test changes it.
    for (int i = 1; i <= count; ++i)
        inserts.add (json::object ({ { "id", "ins-" + juce::String (i) }, { "trackId", "1001" }, { "pluginType", i == 2 ? "VST3-Clean" : laterBuiltIn } }));
    document.getDynamicObject()->setProperty ("inserts", inserts);
    return document;
}

constexpr auto cancelled = R"({"error":{"code":"HYDRATION_CANCELLED","message":"Session loading stopped because the session was closed or replaced."}})";
constexpr auto engineBusy = R"({"error":{"code":"ENGINE_BUSY","message":"A bounce you cancelled is still stopping. Wait a moment, then open the session again."}})";
} // namespace

//==============================================================================
TEST (SessionHydration, AnInlineDocumentReportsEachPhaseAndRepliesOnce)
{
    LoadWindow w;
    const auto request = w.post ("session.hydrate", twoTracks());

    ASSERT_TRUE (request.isAnswered()) << "without saved inserts the reply comes before the start returns";
    EXPECT_EQ (request.result(), R"({"success":true,"hydrationGeneration":1})");
    // Each phase first pushes 0 of its total and then one push per finished step, so three track
    // rows (the master is one) give four lines. There is no plug-in phase, since the document has
    // no inserts.
    EXPECT_EQ (w.progress().joinIntoString (", "), "Preparing audio engine 0/1 g1, Preparing audio engine 1/1 g1, "
                                                    "Restoring tracks 0/3 g1, Restoring tracks 1/3 g1, Restoring tracks 2/3 g1, Restoring tracks 3/3 g1, "
                                                    "Restoring transport 0/1 g1, Restoring transport 1/1 g1");

    EXPECT_TRUE (w.isHydrating()) << "the load waits for the page's finalize";
    EXPECT_NE (w.engine().findTrackById ("1001"), nullptr);
    EXPECT_EQ (w.engine().getEditGeneration(), 1);

    const auto& profile = w.hydrationDiagnostics;
    ASSERT_FALSE (profile.phases.isEmpty());
    EXPECT_EQ (profile.phases[0], "native replace edit");
    ASSERT_EQ (profile.notes.size(), 1);
    EXPECT_TRUE (profile.notes[0].startsWith ("native hydration batch complete totalMs=")) << profile.notes[0];
    EXPECT_TRUE (profile.notes[0].endsWith (" failures=0 plugins=0")) << profile.notes[0];
}

// Follows a whole load through its hold: between reply and finalize the commands take effect but
// neither lists nor graph rebuilds go out, and the finalize then releases both once. The timer and
// the pending rebuild are driven by hand, so a missing push is a result of the hold and not of a
// tick that had not come yet.
TEST (SessionHydration, ListsWaitForTheFinalizeThenGoOutOnceInFull)
{
    LoadWindow w;
    EXPECT_EQ (w.await (w.post ("session.hydrate", twoTracks())), R"({"success":true,"hydrationGeneration":1})");
    auto& transport = w.engine().getEdit()->getTransport();
    // Flushes a rebuild the load may have left pending, so that the count taken next is a fixed
    // starting point and the later comparison sees only what follows.
    transport.dispatchPendingRebuild();
    const auto rebuilds = transport.getGraphRebuildCount();

    // The page restores its own parts between the reply and the finalize.
    EXPECT_EQ (w.call ("tracks.create", params ({ { "type", "audio" }, { "id", "1003" } }))["id"].toString(), "1003");
    w.call ("markers.add", params ({ { "name", "Verse" }, { "positionTicks", 960 } }));
    EXPECT_EQ (compact (w.call ("regions.getAll", params ({ { "forSubscription", true } }))), "[]") << "a subscriber waits for the full push";
    // The tick that would report changes runs here, while the load is open, and the rebuild is
    // dispatched after it; without them the zeros below would prove nothing.
    w.window.timerCallback();
    transport.dispatchPendingRebuild();

    EXPECT_EQ (w.listPushes(), "0 0 0 0") << "no list goes out while the session loads";
    EXPECT_EQ (transport.getGraphRebuildCount(), rebuilds) << "the load's graph hold keeps the graph as it is";
    EXPECT_EQ (w.countPushes ("nativeSessionStateChanged"), 0);

    EXPECT_EQ (w.await (w.post ("session.hydrateFinalize", params ({ { "generation", 1 } }))),
               R"({"success":true,"pending":false,"pluginsComplete":0,"pluginsTotal":0})");
    EXPECT_FALSE (w.isHydrating());
    transport.dispatchPendingRebuild();
    EXPECT_EQ (transport.getGraphRebuildCount(), rebuilds + 1) << "one rebuild for the whole load";
    EXPECT_EQ (w.listPushes(), "1 1 1 1");
    EXPECT_EQ (w.window.getSessionHydration().getState().finalizedEditGeneration, w.engine().getEditGeneration());
    EXPECT_EQ (w.hydrationDiagnostics.notes[w.hydrationDiagnostics.notes.size() - 1].upToFirstOccurrenceOf ("=", true, false),
               "finalize ready totalMs=");

    // The loaded Edit is the baseline of change detection: an idle tick reports nothing.
    w.window.timerCallback();
    EXPECT_EQ (w.countPushes ("nativeSessionStateChanged"), 0);
    w.call ("markers.add", params ({ { "name", "Chorus" }, { "positionTicks", 1920 } }));
    EXPECT_EQ (w.listPushes(), "1 1 1 2") << "pushes flow again";

    // Later finalizes only confirm; an older generation changes nothing.
    EXPECT_EQ (w.await (w.post ("session.hydrateFinalize")), R"({"success":true,"pending":false,"alreadyFinalized":true})");
    // The current generation is 1, so 0 names an older load. The reply is still a success, marked
    // stale, and the next line shows that no list was sent for it.
    EXPECT_EQ (w.await (w.post ("session.hydrateFinalize", params ({ { "generation", 0 } }))), R"({"success":true,"stale":true})");
    EXPECT_EQ (w.listPushes(), "1 1 1 2");
}

// Guards the order of two events: the insert's creation is answered first as loading, and finishes
// in a later message-loop step while the load still holds the lists back. The finalize must then
// include it, in one push.
TEST (SessionHydration, AnInsertAddedWhileTheSessionLoadsIsListedOnceItHasOpened)
{
    LoadWindow w;
    EXPECT_EQ (w.await (w.post ("session.hydrate", twoTracks())), R"({"success":true,"hydrationGeneration":1})");
    ASSERT_TRUE (w.isHydrating());

    // Added by the page between the reply and the finalize: made at once, listed later.
    const auto created = w.await (w.post ("inserts.create", params ({ { "trackId", "1001" }, { "pluginType", "UTILITY" } })));
    EXPECT_TRUE (created.contains ("\"loading\":true")) << created;
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return w.countPushes ("insertCreationSucceeded") == 1; }));
    EXPECT_EQ (w.window.getInsertManager().getAllInserts().size(), 1);
    w.window.timerCallback();
    EXPECT_EQ (w.countPushes ("insertList"), 0) << "no list goes out while the session loads";

    // The finalize sends the list once, with it.
    w.await (w.post ("session.hydrateFinalize", params ({ { "generation", 1 } })));
    EXPECT_FALSE (w.isHydrating());
    ASSERT_EQ (w.countPushes ("insertList"), 1);
    for (const auto& [event, data] : w.pushes)
        if (event == "insertList")
        {
            EXPECT_EQ (w.resolved (data)[0]["trackId"].toString(), "1001");
        }
}

// Three inserts with three outcomes: ins-1 is created, ins-2 is lost, and ins-3 stays as an
// inactive entry because its saved description is with it. Only the lost one makes the reply
// unsuccessful.
TEST (SessionHydration, SavedInsertsAreRestoredOneByOneAndOnlyALostOneIsAFailure)
{
    LoadWindow w;
    // A registered built-in, an external plug-in nobody scanned, and a built-in of a later
    // version that its saved description keeps.
    auto document = withInserts (3);
    // A reference into the document's own array, so the edits below change what is posted. Index 0
    // is ins-1 and index 2 is ins-3; ins-2 at index 1 keeps the plug-in type that is not
    // installed.
    auto& saved = *document["inserts"].getArray();
    saved[0].getDynamicObject()->setProperty ("pluginType", "UTILITY");
    saved[0].getDynamicObject()->setProperty ("parameters", json::object ({ { "gain", -6.0 } }));
    saved[2].getDynamicObject()->setProperty ("keepWhenUnavailable", json::object ({ { "pluginType", laterBuiltIn }, { "isExternal", false } }));

    const auto request = w.post ("session.hydrate", document);
    EXPECT_FALSE (request.isAnswered()) << "the inserts are restored one per message-loop step";

    EXPECT_EQ (w.await (request), R"({"success":false,"hydrationGeneration":1,"failures":1,"failureDetails":")"
                                  R"(insert ins-2 (VST3-Clean): \"VST3-Clean\" isn't installed, or wasn't found by the last plug-in scan"})")
        << "each detail stands without its closing full stop";

    // The pass starts at 0; each insert is announced, then counted as done.
    const auto progress = w.progress();
    // The transport line ends the part that does not depend on inserts, and the rest is compared
    // whole. Three inserts give seven lines: one at 0/3 for the start, then two for each insert,
    // so 1 + 2 x 3.
    EXPECT_EQ (progress.joinIntoString (", ").fromFirstOccurrenceOf ("Restoring transport 1/1 g1, ", false, false),
               "Restoring plug-ins 0/3 g1, Restoring plug-ins 0/3 g1, Restoring plug-ins 1/3 g1, Restoring plug-ins 1/3 g1, "
               "Restoring plug-ins 2/3 g1, Restoring plug-ins 2/3 g1, Restoring plug-ins 3/3 g1");

    const auto& profile = w.hydrationDiagnostics;
    juce::StringArray items;
    for (const auto& item : profile.items)
        items.add (item.name + " " + item.status);
    EXPECT_EQ (items.joinIntoString (", "), "UTILITY savedId=ins-1 created, VST3-Clean savedId=ins-2 failed, LATER_EFFECT savedId=ins-3 inactive");
    EXPECT_TRUE (profile.phases.contains ("native plug-in creation and state restore"));

    const auto restored = w.call ("inserts.getById", params ({ { "insertId", "ins-1" } }));
    EXPECT_EQ (static_cast<double> (restored["parameters"]["gain"]), -6.0);
    EXPECT_EQ (w.call ("inserts.getById", params ({ { "insertId", "ins-3" } }))["unavailable"]["reason"].toString(), "unsupported_by_this_version");

    // Both numbers are 3 although ins-2 failed: the count is of inserts dealt with, and a failed
    // one does not keep the load pending.
    EXPECT_EQ (w.await (w.post ("session.hydrateFinalize")), R"({"success":true,"pending":false,"pluginsComplete":3,"pluginsTotal":3})");
}

// The editor call is used as a brake: the first run stops before its first insert, and the second
// start queues up behind the same call. When the call ends, the second load takes over and the
// first one gets its reply as cancelled, so neither request is left unanswered.
TEST (SessionHydration, ANewerLoadReplacesARunHeldBehindAnEditorCall)
{
    LoadWindow w;
    auto& editorCalls = w.window.getExternalEditorCalls();

    const auto first = w.post ("session.hydrate", withInserts (2));
    editorCalls.beginExternalEditorCall();
    deliverPostedMessages(); // the first insert's step waits behind the call

    const auto second = w.post ("session.hydrate", twoTracks());
    EXPECT_FALSE (second.isAnswered()) << "a start waits behind the editor call too";
    // Drops the progress the first run has already pushed as g1, so what the loop below reads came
    // after this point.
    w.pushes.clear();
    editorCalls.endExternalEditorCall();

    EXPECT_EQ (w.await (second), R"({"success":true,"hydrationGeneration":2})");
    EXPECT_EQ (w.await (first), cancelled);
    EXPECT_TRUE (w.isHydrating()) << "the replaced run does not complete the newer load";
    for (const auto& line : w.progress())
    {
        if (line.startsWith ("Preparing") || line.startsWith ("Restoring tracks"))
        {
            EXPECT_TRUE (line.endsWith ("g2")) << line;
        }
    }
}

// Validation comes before the takeover: a document that is refused must not cancel the load in
// progress, so the first request still gets its own reply and no cancellation.
TEST (SessionHydration, TheFirstOfTwoLoadsAnswersWhenTheSecondIsRefused)
{
    LoadWindow w;
    const auto first = w.post ("session.hydrate", withInserts (1));
    const auto refused = w.post ("session.hydrate", juce::JSON::parse (R"({"tempo": "fast"})"));

    EXPECT_EQ (refused.result(), R"({"error":{"code":"VALIDATION","message":"Session document: tempo must be a number."}})");
    EXPECT_EQ (w.await (first).upToFirstOccurrenceOf (",\"failures\"", false, false), R"({"success":false,"hydrationGeneration":1)");
    for (const auto& line : w.progress())
        EXPECT_TRUE (line.endsWith (" g1")) << "the refusal pushed no progress: " << line;
    EXPECT_EQ (w.progress().strings.getLast(), "Restoring plug-ins 1/1 g1");
    EXPECT_EQ (w.generation(), 1);
}

// A run held behind an editor call gives the test time to name the wrong generation, cancel, and
// cancel again. The cancel answers at once, but the run's own request is awaited only after the
// call has ended.
TEST (SessionHydration, CancelEndsOnlyTheRunItNames)
{
    LoadWindow w;
    auto& editorCalls = w.window.getExternalEditorCalls();
    const auto run = w.post ("session.hydrate", withInserts (2));
    editorCalls.beginExternalEditorCall();
    deliverPostedMessages();

    // The run is generation 1, so naming 0 cancels nothing. Without a generation, the next call
    // means whichever run is current.
    EXPECT_EQ (compact (w.call ("session.cancelHydrate", params ({ { "generation", 0 } }))), R"({"cancelled":false})");
    EXPECT_EQ (compact (w.call ("session.cancelHydrate")), R"({"cancelled":true})");
    EXPECT_EQ (compact (w.call ("session.cancelHydrate")), R"({"cancelled":false})") << "nothing left to cancel";

    w.pushes.clear();
    editorCalls.endExternalEditorCall();
    EXPECT_EQ (w.await (run), cancelled);
    EXPECT_FALSE (w.isHydrating()) << "the abandoned run completed the load";
    EXPECT_EQ (w.listPushes(), "1 1 1 1");
    // A cancelled load is completed, which releases the lists, but is not recorded as finalized:
    // the value is -1 and not the Edit's generation as after a real finalize.
    EXPECT_EQ (w.window.getSessionHydration().getState().finalizedEditGeneration, -1);
}

TEST (SessionHydration, EnteringThePickerEndsARun)
{
    LoadWindow w;
    const auto run = w.post ("session.hydrate", withInserts (2));
    w.call ("app.enterPicker");
    EXPECT_EQ (w.await (run), cancelled);
    EXPECT_FALSE (w.isHydrating());
}

// The same reset is sent twice, first with a render that will not stop and then without it. The
// refusal must come before the first change, so load, watchdog, restore mode and Edit are checked
// one by one; the accepted reset then has to act on each of them.
TEST (SessionHydration, ResetDropsTheLoadUnlessARenderStillHoldsTheEngine)
{
    LoadWindow w;
    const auto run = w.post ("session.hydrate", withInserts (2));
    w.call ("markers.add", params ({ { "name", "Verse" }, { "positionTicks", 960 } }));

    // A bounce that cannot stop: nothing changes, the load goes on.
    w.renderGate.busy = true;
    EXPECT_EQ (compact (w.call ("session.reset")), engineBusy);
    EXPECT_TRUE (w.isHydrating());
    EXPECT_TRUE (w.window.getHydrationWatchdog().isRunning());
    EXPECT_TRUE (w.window.getRegionManager().isInRestoreMode());
    EXPECT_EQ (w.engine().getEditGeneration(), 1);

    w.renderGate.busy = false;
    EXPECT_EQ (compact (w.call ("session.reset")), R"({"success":true})");
    EXPECT_EQ (w.await (run), cancelled);
    EXPECT_FALSE (w.isHydrating());
    EXPECT_FALSE (w.window.getHydrationWatchdog().isRunning());
    EXPECT_FALSE (w.window.getRegionManager().isInRestoreMode());
    EXPECT_EQ (w.engine().getEditGeneration(), 2);
    EXPECT_EQ (w.window.getMarkerManager().getAllMarkers().size(), 0);
    EXPECT_EQ (w.listPushes(), "1 1 1 1") << "the empty session is pushed in full";
}

// Three things can stand in the way of a start, and each is handled differently: an editor call
// delays it, another start still waiting for a render goes first, and a render that will not stop
// refuses it.
TEST (SessionHydration, AStartWaitsForAnEditorCallAndForARenderToStop)
{
    LoadWindow w;
    auto& editorCalls = w.window.getExternalEditorCalls();

    editorCalls.beginExternalEditorCall();
    const auto waiting = w.post ("session.hydrate", twoTracks());
    deliverPostedMessages();
    EXPECT_FALSE (waiting.isAnswered());
    EXPECT_EQ (w.generation(), 0) << "nothing happens until the call returns";
    editorCalls.endExternalEditorCall();
    EXPECT_EQ (w.await (waiting), R"({"success":true,"hydrationGeneration":1})");

    // A request arriving while a start waits for a render runs after that start.
    Request queued;
    // The hook runs inside the start's wait for the render, so this request arrives while the
    // outer post() is still working. Starting it there would replace a load that is half begun;
    // the generations show it runs afterwards, 2 for the outer request and 3 for the one from the
    // hook. `queued` is declared first because the hook assigns to it by reference.
    w.renderGate.whileStopping = [&] { queued = w.post ("session.hydrate", twoTracks()); };
    const auto started = w.post ("session.hydrate", twoTracks());
    EXPECT_EQ (started.result(), R"({"success":true,"hydrationGeneration":2})");
    EXPECT_EQ (queued.result(), R"({"success":true,"hydrationGeneration":3})");

    // A render that does not stop refuses the start and leaves the load as it was.
    w.renderGate.busy = true;
    EXPECT_EQ (w.post ("session.hydrate", twoTracks()).result(), engineBusy);
    EXPECT_EQ (w.generation(), 3);
    EXPECT_TRUE (w.isHydrating());
}

// Time moves only through w.clock, and checkDeadline() is called by hand, so the two minutes pass
// at once and the boundary can be tested to the millisecond.
TEST (SessionHydration, TheWatchdogCompletesALoadThePageNeverFinalizes)
{
    LoadWindow w;
    auto& watchdog = w.window.getHydrationWatchdog();
    w.await (w.post ("session.hydrate", twoTracks()));

    // One millisecond short of 120 s: nothing may happen yet. The single millisecond added next
    // reaches 120000 exactly, which is enough to fire.
    w.clock.advance (119999);
    watchdog.checkDeadline();
    EXPECT_TRUE (w.isHydrating());
    EXPECT_EQ (w.listPushes(), "0 0 0 0");

    w.clock.advance (1);
    w.pushes.clear();
    watchdog.checkDeadline();
    EXPECT_FALSE (w.isHydrating());
    EXPECT_EQ (w.hydrationDiagnostics.notes[w.hydrationDiagnostics.notes.size() - 1],
               "hydration watchdog fired after 120s; forcing recovery (generation=1)");
    EXPECT_EQ (w.listPushes(), "1 1 1 1");
    EXPECT_FALSE (watchdog.isRunning()) << "it fires once per start";
}

// At the deadline a run that is still restoring inserts gets a new interval and is not completed
// by force. The editor call keeps the single insert from being restored, so the run is still busy
// when the clock reaches 120 s.
TEST (SessionHydration, TheWatchdogWaitsForARunStillRestoringInserts)
{
    LoadWindow w;
    auto& watchdog = w.window.getHydrationWatchdog();
    auto& editorCalls = w.window.getExternalEditorCalls();
    const auto run = w.post ("session.hydrate", withInserts (1));
    editorCalls.beginExternalEditorCall();
    deliverPostedMessages();

    w.clock.advance (120000);
    watchdog.checkDeadline();
    EXPECT_EQ (w.hydrationDiagnostics.notes[w.hydrationDiagnostics.notes.size() - 1],
               "hydration watchdog: inserts still restoring after 120s; re-armed (generation=1)");
    EXPECT_TRUE (w.isHydrating());
    EXPECT_TRUE (watchdog.isRunning());

    editorCalls.endExternalEditorCall();
    w.await (run);
    // The new interval counts from the check at 120000, so the next deadline is at 240000. This
    // step reaches 239999 and the one after it 240000.
    w.clock.advance (119999);
    watchdog.checkDeadline();
    EXPECT_TRUE (w.isHydrating()) << "the re-armed wait is a full interval";
    w.clock.advance (1);
    watchdog.checkDeadline();
    EXPECT_FALSE (w.isHydrating());
}

TEST (SessionHydration, AFinalizedLoadIsLeftAloneByTheWatchdog)
{
    LoadWindow w;
    w.await (w.post ("session.hydrate", twoTracks()));
    w.await (w.post ("session.hydrateFinalize"));
    const auto notes = w.hydrationDiagnostics.notes.size();
    w.pushes.clear();

    // Ten minutes are five times the watchdog's interval, so a deadline left armed by the load
    // would have passed long ago.
    w.clock.advance (600000);
    w.window.getHydrationWatchdog().checkDeadline();
    EXPECT_EQ (w.hydrationDiagnostics.notes.size(), notes);
    EXPECT_TRUE (w.pushes.empty());
}

TEST (SessionHydration, ALoadThatHeldNoInputNoticeBackScansNoAudioDriver)
{
    // A first scan of the drivers lists JACK through a client of its own, whose close a busy
    // server can hang; a load that needs no device list must not be the one to make it.
    LoadWindow w;
    auto& devices = w.window.getEngineManager().getAudioDeviceManager();
    ASSERT_EQ (devices.getCurrentDeviceTypeObject(), nullptr) << "no driver type is made before the load";
    auto scripted = std::make_unique<quillmoor::testing::ScriptedAudioDeviceType> (
        "Scripted", std::vector { quillmoor::testing::ScriptedDevice { "In" } }, std::vector { quillmoor::testing::ScriptedDevice { "Out" } });
    // Taken before the move. The device manager then owns the object, which stays at the same
    // address, so the scan count can still be read through this reference at the end.
    const auto& type = *scripted;
    devices.addAudioDeviceType (std::move (scripted));

    w.await (w.post ("session.hydrate", twoTracks()));
    w.await (w.post ("session.hydrateFinalize"));
    EXPECT_FALSE (w.isHydrating());
    EXPECT_EQ (type.getNumScans(), 0);
}

//==============================================================================
TEST (SessionHydration, RequestFilesAreReadOnceAndOnlyFromTheHydrationFolder)
{
    LoadWindow w;
    const auto product = folders::productDataFolder();
    const auto hydrationFolder = product.getChildFile ("Hydration");
    hydrationFolder.createDirectory();
    const auto name = [] (char c) { return "hydrate-" + juce::String::repeatedString (juce::String::charToString (c), 36) + ".json"; };
    const auto load = [&] (const juce::String& path) { return w.await (w.post ("session.hydrate", params ({ { "resourceFile", path } }))); };
    const auto invalidPath = R"({"error":{"code":"VALIDATION","message":"Invalid hydration resource path."}})";

    // A good file answers like the document inline, and is gone; asking again finds nothing.
    const auto good = hydrationFolder.getChildFile (name ('a'));
    good.replaceWithText (json::toString (twoTracks()));
    EXPECT_EQ (load (good.getFullPathName()), R"({"success":true,"hydrationGeneration":1})");
    EXPECT_FALSE (good.exists());
    EXPECT_EQ (load (good.getFullPathName()), R"({"error":{"code":"IO","message":"Hydration resource not found."}})");

    struct Case
    {
        const char* contents;
        const char* reply;
    };
    // The first is refused for its size, the next two because they do not parse to an object, and
    // the last is a proper object whose content fails the session's own validation. One file name
    // serves for all four, since each file is gone before the next is written.
    const Case contents[] = {
        { "", R"({"error":{"code":"VALIDATION","message":"Hydration resource size is invalid."}})" },
        { "[]", R"({"error":{"code":"VALIDATION","message":"Hydration resource is not a JSON object."}})" },
        { "{\"tracks\":", R"({"error":{"code":"VALIDATION","message":"Hydration resource is not a JSON object."}})" },
        { "{\"tracks\": \"x\"}", R"({"error":{"code":"VALIDATION","message":"Session document: tracks must be an array."}})" },
    };
    for (const auto& c : contents)
    {
        const auto file = hydrationFolder.getChildFile (name ('b'));
        file.replaceWithText (c.contents);
        EXPECT_EQ (load (file.getFullPathName()), c.reply) << c.contents;
        EXPECT_FALSE (file.exists()) << "a file that was looked at is deleted: " << c.contents;
    }

    // Deeper than a document may be: refused by the parse, deleted.
    const auto deep = hydrationFolder.getChildFile (name ('c'));
    // The outer object is one level and the arrays are 200 more, 201 in all against a limit of
    // 128.
    deep.replaceWithText ("{\"x\":" + juce::String::repeatedString ("[", 200) + juce::String::repeatedString ("]", 200) + "}");
    EXPECT_EQ (load (deep.getFullPathName()), R"({"error":{"code":"VALIDATION","message":"Session document is nested deeper than 128 levels."}})");
    EXPECT_FALSE (deep.exists());

    // Look-alikes of the folder never touch a file: a link planted there, a path through
    // "..", a folder whose name differs in case.
    const auto outside = product.getChildFile ("outside.json");
    outside.replaceWithText (json::toString (twoTracks()));
    const auto link = hydrationFolder.getChildFile (name ('d'));
    ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto requests = product.getChildFile ("BridgeRequests");
    requests.createDirectory();
    requests.getChildFile (name ('e')).replaceWithText ("{}");
    const auto caseVariant = product.getChildFile ("hydration");
    caseVariant.createDirectory();
    caseVariant.getChildFile (name ('f')).replaceWithText ("{}");

    // The path with ".." is joined as text, since building it through juce::File would resolve the
    // dots before the request is sent.
    for (const auto& path : { link.getFullPathName(), hydrationFolder.getFullPathName() + "/../BridgeRequests/" + name ('e'),
                              caseVariant.getChildFile (name ('f')).getFullPathName() })
        EXPECT_EQ (load (path), invalidPath) << path;

    EXPECT_TRUE (outside.existsAsFile());
    EXPECT_EQ (outside.loadFileAsString(), json::toString (twoTracks()));
    EXPECT_TRUE (requests.getChildFile (name ('e')).existsAsFile());
    EXPECT_TRUE (caseVariant.getChildFile (name ('f')).existsAsFile());
    EXPECT_EQ (w.generation(), 1) << "no refused request started a load";
}

// A refusal has to be complete: whatever the reason, the open session reads the same before and
// after, no progress is pushed and the request file is used up. The cases reach the type, row
// count, depth and value count checks, some inline and some through a file.
TEST (SessionHydration, ADocumentRefusedAsAWholeLeavesTheOpenSessionAsItWas)
{
    LoadWindow w;
    w.await (w.post ("session.hydrate", twoTracks()));
    w.await (w.post ("session.hydrateFinalize"));
    w.call ("markers.add", params ({ { "name", "Verse" }, { "positionTicks", 960 } }));

    const auto session = [&w]
    {
        juce::String text;
        for (const auto* read : { "tracks.getAll", "regions.getAll", "sends.getAll", "markers.getAll", "transport.getState", "engine.getEditGeneration" })
            text << read << ": " << compact (w.call (read)) << "\n";
        return text;
    };
    const auto before = session();

    const auto hydrationFolder = folders::productDataFolder().getChildFile ("Hydration");
    hydrationFolder.createDirectory();
    const auto file = hydrationFolder.getChildFile ("hydrate-00000000-0000-0000-0000-000000000000.json");

    // One object plus levels - 1 arrays, so nested (150) opens 149 brackets inside the object.
    const auto nested = [] (int levels) { return "{\"x\":" + juce::String::repeatedString ("[", levels - 1) + juce::String::repeatedString ("]", levels - 1) + "}"; };
    juce::String rows;
    for (int i = 0; i < 401; ++i)
        rows << (i > 0 ? "," : "") << "{\"id\":\"" << (2000 + i) << "\"}";
    // Seventeen million zeros are past the limit of 16777216 values. The text is 12 characters,
    // then 16999999 pairs of ",0", then 2 to close: 34000012, which the reserve covers, so the
    // string does not have to grow while it is built.
    std::string zerosText = "{\"unread\":[0";
    zerosText.reserve (34000016);
    for (int i = 1; i < 17000000; ++i)
        zerosText += ",0";
    zerosText += "]}";
    const juce::String zeros (zerosText.data(), zerosText.size());

    struct Case
    {
        juce::String document;
        bool asFile;
        juce::String message;
    };
    const Case cases[] = {
        { R"({"tracks": "x"})", false, "Session document: tracks must be an array." },
        { R"({"tempo": "fast"})", false, "Session document: tempo must be a number." },
        { "{\"tracks\":[" + rows + "]}", true, "Session document: 401 tracks and buses; a session holds at most 400." },
        { nested (150), false, "Session document is nested deeper than 128 levels." },
        { nested (200), true, "Session document is nested deeper than 128 levels." },
        { zeros, true, "Session document holds more than 16777216 values." },
    };

    for (const auto& c : cases)
    {
        w.pushes.clear();
        juce::var parameters;
        if (c.asFile)
        {
            file.replaceWithText (c.document);
            parameters = params ({ { "resourceFile", file.getFullPathName() } });
        }
        else
        {
            // The test's own parse has to take the 150-level document, so its limits are wider
            // than the session's; the refusal must come from the request.
            parameters = json::parse (c.document, json::Limits { 512, 1 << 20 }).value;
        }

        EXPECT_EQ (w.await (w.post ("session.hydrate", parameters)),
                   compact (json::object ({ { "error", json::object ({ { "code", "VALIDATION" }, { "message", c.message } }) } })))
            << c.document.substring (0, 60);
        EXPECT_EQ (w.countPushes ("hydrationProgress"), 0) << c.message;
        EXPECT_EQ (session(), before) << c.message;
        EXPECT_FALSE (file.exists()) << "a request file is used once";
    }

    // A file past the size bound is refused unread and deleted (the bytes are a hole).
    {
        // The inner scope closes the stream, so the empty file exists on disk before truncate()
        // extends it to 300 MiB.
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk());
    }
    ASSERT_EQ (::truncate (file.getFullPathName().toRawUTF8(), 300ll * 1024 * 1024), 0);
    EXPECT_EQ (w.await (w.post ("session.hydrate", params ({ { "resourceFile", file.getFullPathName() } }))),
               R"({"error":{"code":"VALIDATION","message":"Hydration resource size is invalid."}})");
    EXPECT_FALSE (file.exists());

    // Generation 2 directly follows the first load: no refusal used up a number. It also shows
    // that a good document is still accepted afterwards.
    EXPECT_EQ (w.await (w.post ("session.hydrate", twoTracks())), R"({"success":true,"hydrationGeneration":2})");
}
