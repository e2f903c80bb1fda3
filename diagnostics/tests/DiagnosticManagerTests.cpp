/*
 * Drives a DiagnosticManager through the life of a run: start-up, events and samples, breadcrumbs,
 * clean shutdown and the bundles made for upload. Most tests use a fixture with a temporary
 * folder, a manual clock and fake process facts, then compare the files on disk with the manager's
 * snapshots. Marker writes may be queued on a writer, so a test that reads the marker after a
 * change either flushes that writer first or checks a write that must be immediate. The breadcrumb
 * sink is shared by the whole process, which is why a run has to give it back when it ends.
 */
#include "diagnostics/DiagnosticManager.h"

#include "diagnostics/BreadcrumbSink.h"
#include "diagnostics/DiagnosticFiles.h"
#include "DiagnosticsTestSupport.h"
#include "FakeProcessFacts.h"
#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

using quillmoor::diagnostics::timeText;

namespace
{
juce::var readMarker (const juce::File& file)
{
    return quillmoor::testing::parseJson (file.loadFileAsString());
}

// Keeps the order in which the properties are stored, so a test can check the layout of a file and
// not just which keys it has. The value must be an object, since the pointer is used unchecked.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;

    for (const auto& property : object.getDynamicObject()->getProperties())
        keys.add (property.name.toString());

    return keys;
}

juce::StringArray linesOf (const juce::File& file)
{
    // The trailing newline is trimmed first; otherwise the list would end with an empty line.
    return juce::StringArray::fromLines (file.loadFileAsString().trimEnd());
}

// Drops the time in front of each event, so "<time> state idle" becomes "state idle" and tests
// need not know the clock. An entry without a space would turn into an empty text.
juce::StringArray textsOf (const juce::var& events)
{
    juce::StringArray texts;

    for (const auto& entry : *events.getArray())
        texts.add (entry.toString().fromFirstOccurrenceOf (" ", false, false));

    return texts;
}

/** A manager on a temporary folder with a hand-driven clock and made-up process facts. */
struct ManagerFixture
{
    // The clock and the facts come before the manager, which is constructed from them and must be
    // destroyed first.
    quillmoor::ManualClock clock;
    quillmoor::testing::FakeProcessFacts facts;
    juce::File folder = quillmoor::testing::makeTempFolder ("Diagnostics");
    std::unique_ptr<DiagnosticManager> manager = std::make_unique<DiagnosticManager> (clock, facts);

    juce::File file (const char* name) const { return folder.getChildFile (name); }

    /** Waits for queued marker writes by ending the writer (later writes are immediate). */
    juce::var flushedMarker()
    {
        manager->stopRunMarkerWriter (2000, true);
        return readMarker (manager->getCurrentRunFile());
    }
};
} // namespace

TEST (DiagnosticManager, InitialiseWritesTheFirstMarkerAtOnce)
{
    const auto folder = quillmoor::testing::makeTempFolder ("Diagnostics");
    // Uses the default clock and process facts, so the values below describe the real test
    // process.
    DiagnosticManager manager;
    manager.initialise (folder);

    const auto marker = folder.getChildFile ("current-run.json");
    const auto text = marker.loadFileAsString();
    // The marker is one line of JSON with no newline at the end.
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_FALSE (text.endsWithChar ('\n'));

    const auto state = quillmoor::testing::parseJson (text);
    // The order is part of the check: a key that is added, removed or moved fails here.
    EXPECT_EQ (keysOf (state).joinIntoString (","),
               "runId,developmentBuild,cleanShutdown,lastAction,lastActionDetails,startedAt,appVersion,osBootedAtUnixMs,"
               "processId,processStartedAtUnixMs,appState,lastHeartbeatAt,recentEvents,memorySamples,lastUpdatedAt");
    // A run id is 32 lower-case hexadecimal digits.
    EXPECT_TRUE (std::regex_match (state["runId"].toString().toStdString(), std::regex ("^[0-9a-f]{32}$")));
    EXPECT_EQ (state["appState"], juce::var ("booting"));
    EXPECT_EQ (state["lastAction"], juce::var ("app.starting"));
    EXPECT_TRUE (state["lastActionDetails"].isVoid());
    EXPECT_EQ (state["appVersion"], juce::var ("1.1.3"));
    EXPECT_EQ (static_cast<int> (state["processId"]), static_cast<int> (::getpid()));

    // Read separately from /proc through python3, so the manager's numbers are not compared with
    // themselves. The 2000 ms tolerance below allows for two readings taken by different means.
    const auto reference = quillmoor::testing::procReference (static_cast<int> (::getpid()));
    ASSERT_TRUE (reference.isObject()) << "python3 could not read /proc";
    EXPECT_NEAR (static_cast<double> (state["processStartedAtUnixMs"]), static_cast<double> (reference["startMs"]), 2000.0);
    EXPECT_NEAR (static_cast<double> (state["osBootedAtUnixMs"]), static_cast<double> (reference["bootMs"]), 2000.0);

    // Start-up takes the first memory sample itself. Memory use can change between the two
    // measurements, hence the tolerance of 2 MiB.
    const auto& samples = *state["memorySamples"].getArray();
    ASSERT_EQ (samples.size(), 1);
    EXPECT_NEAR (static_cast<double> (samples[0]["rssMb"]), static_cast<double> (quillmoor::testing::vmRssBytes()) / 1048576.0, 2.0);
    EXPECT_GT (static_cast<int> (samples[0]["threads"]), 0);

    // The first log line names the run by the same id as the marker, which ties the two files
    // together.
    EXPECT_EQ (linesOf (folder.getChildFile ("diagnostic.log"))[0].fromFirstOccurrenceOf (" ", false, false),
               "app.starting run=" + state["runId"].toString());
    EXPECT_TRUE (folder.getChildFile ("report-queue").isDirectory());
}

TEST (DiagnosticManager, ASecondInitialiseChangesNothing)
{
    ManagerFixture f;
    int trace = 0;
    DiagnosticManager::Hooks hooks;
    hooks.openTraceLog = [&] (const juce::File&, bool) { ++trace; };
    f.manager->setHooks (hooks);

    f.manager->initialise (f.folder);
    const auto runId = f.manager->getRunId();
    const auto marker = f.file ("current-run.json").loadFileAsString();
    // A different folder is passed on purpose: the run keeps its id, its marker text and its
    // single opening of the trace log.
    f.manager->initialise (quillmoor::testing::makeTempFolder());

    EXPECT_EQ (f.manager->getRunId(), runId);
    EXPECT_EQ (f.file ("current-run.json").loadFileAsString(), marker);
    EXPECT_EQ (trace, 1);
}

TEST (DiagnosticManager, OnlyTheDefaultFolderStartsTraceCaptureAndHandlers)
{
    struct Case
    {
        bool defaultFolder;
    };

    for (const auto c : { Case { false }, Case { true } })
    {
        // Each hook appends its name, so the joined text checks the order of the steps as well as
        // which ones ran. The list is declared before the manager, so it outlives the hooks that
        // refer to it.
        juce::StringArray calls;
        DiagnosticManager::Hooks hooks;
        hooks.ensureTraceLog = [&] { calls.add ("ensureTraceLog"); };
        // The flag is true for the default folder and false for a custom one, as the expected
        // texts below show.
        hooks.openTraceLog = [&] (const juce::File&, bool writer) { calls.add (writer ? "openTraceLog+writer" : "openTraceLog"); };
        hooks.captureStandardError = [&] { calls.add ("captureStandardError"); };
        hooks.readPluginEvidence = [&] (DiagnosticManager&, DiagnosticManager::PreviousRunEvidence&, const juce::File& product)
        { calls.add ("readPluginEvidence " + product.getFileName()); };
        hooks.classifyPreviousRun = [&] (DiagnosticManager&, DiagnosticManager::PreviousRunEvidence&, bool owner)
        { calls.add (owner ? "classify owner" : "classify concurrent"); };
        hooks.installCrashHandler = [&] (DiagnosticManager&) { calls.add ("installCrashHandler"); };
        hooks.installTerminationHandler = [&] (const juce::File& file) { calls.add ("installTerminationHandler " + file.getFileName()); };

        quillmoor::ManualClock clock;
        quillmoor::testing::FakeProcessFacts facts;
        DiagnosticManager manager (clock, facts);
        manager.setHooks (hooks);
        const auto custom = quillmoor::testing::makeTempFolder ("custom");
        // An empty File selects the default folder.
        manager.initialise (c.defaultFolder ? juce::File() : custom);

        const auto expectedFolder = c.defaultFolder ? quillmoor::folders::productDataFolder().getChildFile ("Diagnostics") : custom;
        EXPECT_EQ (manager.getDiagnosticsDirectory(), expectedFolder);

        // With the default folder, the trace log opens before standard error is captured, and the
        // previous run is classified before the crash and termination handlers are installed. A
        // custom folder still gets its trace log and classification, but neither the capture nor
        // the handlers.
        if (c.defaultFolder)
            EXPECT_EQ (calls.joinIntoString ("|"), "ensureTraceLog|openTraceLog+writer|captureStandardError|readPluginEvidence Quillmoor Pro|"
                                                   "classify owner|installCrashHandler|installTerminationHandler termination-signal.txt");
        else
            EXPECT_EQ (calls.joinIntoString ("|"), "ensureTraceLog|openTraceLog|readPluginEvidence custom|classify owner");
    }
}

TEST (DiagnosticManager, AConcurrentRunLeavesTheOwnersFilesAlone)
{
    ManagerFixture f;
    constexpr int ownerPid = 777;
    // The fake facts report process 777 as started at the same time as the marker below says, so
    // the marker's owner counts as alive and not as a reused process id.
    f.facts.startTimes[ownerPid] = 1'699'998'000'000;

    auto* owner = new juce::DynamicObject();
    owner->setProperty ("runId", "owner");
    owner->setProperty ("processId", ownerPid);
    owner->setProperty ("processStartedAtUnixMs", juce::int64 { 1'699'998'000'000 });
    // One second old, well within the 45,000 ms after which a marker is stale.
    owner->setProperty ("lastHeartbeatAt", timeText (f.clock.wallMillis() - 1000));
    const auto ownerText = quillmoor::json::write (juce::var (owner), quillmoor::json::Layout::singleLine);
    f.file ("current-run.json").replaceWithData (ownerText.data(), ownerText.size());
    f.file ("last-plugin-action.json").replaceWithText ("owner's plug-in");

    // Both hooks belong to the owner of the folder and must not run here.
    bool traceOpened = false, evidenceRead = false;
    DiagnosticManager::Hooks hooks;
    hooks.openTraceLog = [&] (const juce::File&, bool) { traceOpened = true; };
    hooks.readPluginEvidence = [&] (auto&, auto&, const auto&) { evidenceRead = true; };
    f.manager->setHooks (hooks);
    f.manager->initialise (f.folder);

    EXPECT_TRUE (f.manager->isConcurrentRun());
    EXPECT_FALSE (traceOpened);
    EXPECT_FALSE (evidenceRead);
    // Compared as text, so even a rewrite with equal values but another layout would fail.
    EXPECT_EQ (f.file ("current-run.json").loadFileAsString(), juce::String (ownerText));
    EXPECT_EQ (f.file ("last-plugin-action.json").loadFileAsString(), "owner's plug-in");
    // The owner's plug-in action is left on disk and is not taken as evidence of a previous run.
    EXPECT_EQ (f.manager->previousRunEvidence().lastPluginActionText, juce::String());
    // A concurrent run uses names of its own for its crash file and marker, so neither run
    // overwrites the other's.
    EXPECT_EQ (f.manager->getNativeCrashFile().getFileName(), "native-crash-concurrent.txt");

    const auto own = readMarker (f.file ("current-run-concurrent.json"));
    EXPECT_EQ (own["runId"], juce::var (f.manager->getRunId()));
    // The notice goes both to the events of this run and to the diagnostic log.
    EXPECT_TRUE (textsOf (f.manager->recentEventsSnapshot()).contains ("another live process owns current-run.json; its run was not reported"));
    EXPECT_TRUE (f.file ("diagnostic.log").loadFileAsString().contains ("another live process owns current-run.json (not reported as a dead run)"));
}

TEST (DiagnosticManager, TheOwnerClearsConcurrentAndEvidenceFiles)
{
    ManagerFixture f;

    // Leftovers of concurrent runs are cleared along with the owner's own crash and termination
    // files.
    for (auto* name : { "current-run-concurrent.json", "native-crash-concurrent.txt", "termination-signal-concurrent.txt",
                        "last-plugin-action-concurrent.json", "native-crash.txt", "termination-signal.txt" })
        f.file (name).replaceWithText ("left behind");

    // This one is read before it is deleted: the text moves into the evidence, and the file must
    // not be there for the next start to report again.
    f.file ("last-plugin-action.json").replaceWithText ("{\"action\":\"native.inserts.create\"}");
    f.manager->initialise (f.folder);

    EXPECT_FALSE (f.manager->isConcurrentRun());

    for (auto* name : { "current-run-concurrent.json", "native-crash-concurrent.txt", "termination-signal-concurrent.txt",
                        "last-plugin-action-concurrent.json", "native-crash.txt", "termination-signal.txt", "last-plugin-action.json" })
        EXPECT_FALSE (f.file (name).exists()) << name;

    EXPECT_EQ (f.manager->previousRunEvidence().lastPluginActionText, "{\"action\":\"native.inserts.create\"}");
}

TEST (DiagnosticManager, EvidenceFilesThatCannotBeReadSafelyAreIgnoredAndCleared)
{
    // Each in place of both the marker and the last plug-in action: start-up goes on as
    // after a run that left nothing, and the marker is written afresh. The plug-in action
    // is kept as text when it can be read at all (it is only parsed when reported).
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
        bool actionTextKept;
    };

    // Reading /dev/zero would never end, and opening a FIFO can block until a writer appears. The
    // third file has 1,048,578 bytes, two over 1 MiB because of its quotes. The last has only
    // 100,000 bytes, so it passes the size limit and is kept as text, but it is no valid marker.
    const Case cases[] = {
        { "a link to /dev/zero", [] (const juce::File& f) { ASSERT_EQ (::symlink ("/dev/zero", f.getFullPathName().toRawUTF8()), 0); }, false },
        { "a FIFO", [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); }, false },
        { "over 1 MiB", [] (const juce::File& f) { f.replaceWithText ("\"" + juce::String::repeatedString ("x", 1 << 20) + "\""); }, false },
        { "nested 100,000 deep", [] (const juce::File& f) { f.replaceWithText (juce::String::repeatedString ("[", 100000)); }, true },
    };

    for (const auto& c : cases)
    {
        ManagerFixture f;
        c.make (f.file ("current-run.json"));
        c.make (f.file ("last-plugin-action.json"));
        f.manager->initialise (f.folder);

        EXPECT_FALSE (f.manager->isConcurrentRun()) << c.what;
        EXPECT_EQ (f.manager->previousRunEvidence().lastPluginActionText.isNotEmpty(), c.actionTextKept) << c.what;
        // The link itself is checked too, since exists() looks at what a link points to.
        EXPECT_FALSE (f.file ("last-plugin-action.json").exists() || f.file ("last-plugin-action.json").isSymbolicLink()) << c.what;
        EXPECT_EQ (f.flushedMarker()["appState"], juce::var ("booting")) << c.what;
    }
}

TEST (DiagnosticManager, LegacyPendingReportMovesToTheQueueOnlyWhenWritten)
{
    // A report without an id cannot be queued: the file stays for the next start.
    for (const bool written : { false, true })
    {
        ManagerFixture f;
        f.file ("pending-report.json").replaceWithText (written ? "{\"reportId\":\"legacy\"}" : "{\"noId\":1}");
        f.manager->initialise (f.folder);

        // The report id ends the queued file's name, after a prefix that the pattern leaves open.
        const auto queued = f.file ("report-queue").findChildFiles (juce::File::findFiles, false, "*-legacy.json");
        EXPECT_EQ (queued.size(), written ? 1 : 0);
        EXPECT_EQ (f.file ("pending-report.json").exists(), ! written);
        EXPECT_EQ (f.file ("diagnostic.log").loadFileAsString().contains ("migrated legacy pending diagnostic report"), written);
    }
}

TEST (DiagnosticManager, SetAppStateNotesChangesAndPersistsWhenAsked)
{
    ManagerFixture f;
    // Ignored, so the state stays "starting"; initialise then sets it to "booting".
    f.manager->setAppState ("idle", true); // before initialise: nothing
    EXPECT_EQ (f.manager->getAppState(), "starting");

    f.manager->initialise (f.folder);
    // Neither the state already set nor an empty one counts as a change, so no event is noted.
    f.manager->setAppState ("booting", true);
    f.manager->setAppState ("", true);
    EXPECT_EQ (textsOf (f.manager->recentEventsSnapshot()).size(), 0);

    // An unpersisted change is still noted as an event; the marker shows the newer state that
    // follows.
    f.manager->setAppState ("idle", false);
    f.manager->setAppState ("playing", true);
    EXPECT_EQ (textsOf (f.manager->recentEventsSnapshot()).joinIntoString ("|"), "state idle|state playing");
    EXPECT_EQ (f.flushedMarker()["appState"], juce::var ("playing"));
}

TEST (DiagnosticManager, QuittingIsOnDiskWhenSetAppStateReturns)
{
    ManagerFixture f;
    f.manager->initialise (f.folder);

    // Gives the writer a backlog of older states that could still be waiting when the quitting
    // state is set.
    for (int i = 0; i < 20; ++i)
        f.manager->recordMemorySample();

    f.manager->setAppState ("quitting", true);
    // Read without a flush, because flushing would hide a quitting state that was only queued.
    EXPECT_EQ (readMarker (f.file ("current-run.json"))["appState"], juce::var ("quitting"));

    // Queued states still on their way are older and never replace it.
    EXPECT_EQ (f.flushedMarker()["appState"], juce::var ("quitting"));
}

TEST (DiagnosticManager, MemorySamplesKeepTheNewest40AndUnknownValues)
{
    ManagerFixture f;
    // 1,048,576 * 5 / 4 is 1.25 MiB, and ten times that is 13,107,200 bytes. The product stays
    // well within an int.
    f.facts.rssBytes = 1048576 * 5 / 4 * 10; // 12.5 MiB rounds away from zero
    f.manager->initialise (f.folder);
    f.facts.rssBytes = -1;
    f.facts.threads = -1;

    // With the sample from start-up this makes 46, so the six oldest are dropped.
    for (int i = 0; i < 45; ++i)
    {
        f.clock.advance (15000);
        f.manager->recordMemorySample();
    }

    const auto samples = f.manager->memorySamplesSnapshot();
    ASSERT_EQ (samples.size(), 40u);
    // An unknown size stays -1; converting it to MiB like a real one would round it to zero.
    EXPECT_EQ (samples.back().rssMb, -1.0);
    EXPECT_EQ (samples.back().threads, -1);
    // The newest sample is at the back.
    EXPECT_EQ (samples.back().at, timeText (f.clock.wallMillis()));

    ManagerFixture g;
    g.facts.rssBytes = 1048576 * 5 / 4 * 10;
    g.manager->initialise (g.folder);
    EXPECT_EQ (g.manager->memorySamplesSnapshot()[0].rssMb, 12.5);
    // Just above 12.55 MiB, which rounds to 12.6 at one decimal.
    g.facts.rssBytes = 13'159'629; // 12.55 MiB
    g.manager->recordMemorySample();
    EXPECT_EQ (g.manager->memorySamplesSnapshot()[1].rssMb, 12.6);
}

TEST (DiagnosticManager, CleanShutdownRewritesTheMarkerOnce)
{
    ManagerFixture f;
    // With no run started there is no marker to finish, and the call must not count as the clean
    // shutdown.
    f.manager->markCleanShutdown(); // before initialise: nothing
    EXPECT_FALSE (f.manager->hasCleanShutdown());

    f.manager->initialise (f.folder);
    f.clock.advance (15000);
    f.manager->recordMemorySample();
    // Kept for comparison. The flush also ends the writer, so no queued state can interfere with
    // the shutdown below.
    const auto beforeShutdown = f.flushedMarker();
    // Moves the clock away from the last sample, so a changed heartbeat time could be told from a
    // kept one.
    f.clock.advance (1000);

    f.manager->markCleanShutdown();
    // The second call must do nothing, which the count of log lines below confirms.
    f.manager->markCleanShutdown();

    const auto marker = readMarker (f.file ("current-run.json"));
    EXPECT_EQ (marker["cleanShutdown"], juce::var (true));
    EXPECT_EQ (marker["appState"], juce::var ("quitting"));
    EXPECT_EQ (marker["lastAction"], juce::var ("app.clean_shutdown"));
    // One sample from start-up and one recorded above: shutdown adds none.
    EXPECT_EQ (marker["memorySamples"].size(), 2);
    // Shutdown is not a heartbeat: it keeps that time and moves only the update time.
    EXPECT_EQ (marker["lastHeartbeatAt"], beforeShutdown["lastHeartbeatAt"]);
    EXPECT_EQ (marker["lastUpdatedAt"], juce::var (timeText (f.clock.wallMillis())));
    // The keys and their order stay the same, so shutdown edits the marker already on disk instead
    // of building a shorter one.
    EXPECT_EQ (keysOf (marker), keysOf (beforeShutdown));

    int lines = 0;

    // The run id is part of the match, so exactly one shutdown line of this run is expected.
    for (const auto& line : linesOf (f.file ("diagnostic.log")))
        lines += line.contains ("app.clean_shutdown run=" + f.manager->getRunId()) ? 1 : 0;

    EXPECT_EQ (lines, 1);

    // The service stays usable for events.
    f.manager->noteEvent ("after shutdown");
    EXPECT_TRUE (textsOf (f.manager->recentEventsSnapshot()).contains ("after shutdown"));
}

TEST (DiagnosticManager, CleanShutdownStartsFromAnEmptyObjectWhenTheMarkerIsGone)
{
    ManagerFixture f;
    f.manager->initialise (f.folder);
    // The writer has to end first, or a queued marker could replace the broken text before
    // shutdown reads it.
    f.manager->stopRunMarkerWriter (2000, true);
    f.file ("current-run.json").replaceWithText ("not json");
    f.manager->markCleanShutdown();

    // Only the keys that shutdown sets itself are there; the run id and the start time are not
    // restored from memory.
    EXPECT_EQ (keysOf (readMarker (f.file ("current-run.json"))).joinIntoString (","),
               "cleanShutdown,lastAction,appState,recentEvents,lastUpdatedAt");
}

TEST (DiagnosticManager, TheBreadcrumbSinkFeedsEventsWhileTheRunIsActive)
{
    ManagerFixture f;
    // The slot is process-wide, so this also requires that earlier tests in the same process have
    // released it.
    EXPECT_EQ (quillmoor::breadcrumbSinkSlot().load(), nullptr);

    // Accepted without an error, but dropped when the run starts.
    f.manager->noteEvent ("before the run");
    f.manager->initialise (f.folder);
    EXPECT_EQ (textsOf (f.manager->recentEventsSnapshot()).size(), 0); // the run starts empty

    auto sink = quillmoor::breadcrumbSinkSlot().load();
    ASSERT_NE (sink, nullptr);
    // The sink is called with the text alone, with no manager passed, and the event still reaches
    // the active run.
    sink ("[Quillmoor][lifecycle] warning: something");
    EXPECT_EQ (textsOf (f.manager->recentEventsSnapshot()).joinIntoString ("|"), "[Quillmoor][lifecycle] warning: something");

    f.manager->markCleanShutdown();
    // A null slot after shutdown keeps later log lines from being sent to a run that has ended.
    EXPECT_EQ (quillmoor::breadcrumbSinkSlot().load(), nullptr);
}

TEST (DiagnosticManager, BridgeCallsOfDiagnosticsAndLogMethodsAreNotRecorded)
{
    ManagerFixture f;

    // An empty name, a diagnostics method and the log method leave no entry. The two equal calls
    // share one entry with a count, and recording them needs no started run.
    for (auto* method : { "", "diagnostics.getQueuedReports", "app.log", "transport.getState", "transport.getState" })
        f.manager->noteBridgeCall (method);

    EXPECT_EQ (textsOf (f.manager->recentEventsSnapshot()).joinIntoString ("|"), "bridge transport.getState x2");
}

TEST (DiagnosticManager, BreadcrumbsBecomeLastActionEventMarkerAndLogLine)
{
    ManagerFixture f;
    f.manager->recordBreadcrumb ("tracks.add", {}); // before initialise: nothing
    f.manager->initialise (f.folder);
    // A breadcrumb without an action is dropped entirely, even though it has details.
    f.manager->recordBreadcrumb ("", "ignored");

    // One character over the limit of 160, so the last one is replaced by the truncation mark on a
    // new line.
    const auto long161 = juce::String::repeatedString ("a", 161);
    const auto cut = juce::String::repeatedString ("a", 160) + "\n[truncated]";
    f.manager->recordBreadcrumb (long161, juce::JSON::parse (R"({"armed":true})"));

    EXPECT_EQ (f.manager->getLastAction(), cut);
    // The event carries the shortened action without the details, which go into the marker.
    EXPECT_EQ (textsOf (f.manager->recentEventsSnapshot()).joinIntoString ("|"), "action " + cut);

    const auto marker = f.flushedMarker();
    EXPECT_EQ (marker["lastAction"], juce::var (cut));
    EXPECT_EQ (marker["lastActionDetails"]["armed"], juce::var (true));
    // The action is written to the log with its line break, so a shortened one covers two lines.
    EXPECT_TRUE (f.file ("diagnostic.log").loadFileAsString().contains (" " + cut + "\n"));
}

TEST (DiagnosticManager, PluginActionsAreRememberedInMemoryAndOnDisk)
{
    ManagerFixture f;
    const auto details = DiagnosticManager::pluginBreadcrumbDetails ("Foo", "VST3", "/home/me/.vst3/Foo.vst3", "ins-7");
    f.manager->notePluginAction ("native.inserts.create", details); // before initialise: nothing
    EXPECT_FALSE (f.file ("last-plugin-action.json").exists());

    f.manager->initialise (f.folder);
    f.manager->notePluginAction ("native.inserts.create", details);

    // The event shows the plug-in's file name but not its folder; the insert id is found in the
    // details on disk.
    EXPECT_EQ (textsOf (f.manager->recentEventsSnapshot()).joinIntoString ("|"), "action native.inserts.create Foo (VST3) Foo.vst3");

    // Read without a flush: the record is on disk as soon as the call returns, so it survives if
    // the plug-in brings the process down.
    const auto text = f.file ("last-plugin-action.json").loadFileAsString();
    EXPECT_FALSE (text.containsChar ('\n'));
    const auto record = quillmoor::testing::parseJson (text);
    EXPECT_EQ (keysOf (record).joinIntoString (","), "runId,action,at,details");
    // The run id lets a later start tell which run the action belongs to.
    EXPECT_EQ (record["runId"], juce::var (f.manager->getRunId()));
    EXPECT_EQ (record["details"]["insertId"], juce::var ("ins-7"));

    const auto marker = f.manager->currentRunState();
    EXPECT_EQ (marker["lastPluginAction"]["action"], juce::var ("native.inserts.create"));
    // The key appears once there has been a plug-in action, directly after lastActionDetails at
    // index 4, and moves startedAt back by one.
    EXPECT_EQ (keysOf (marker)[5], "lastPluginAction");
}

TEST (DiagnosticManager, LinesFromOtherThreadsAreWrittenOnTheMessageThread)
{
    ManagerFixture f;
    f.manager->initialise (f.folder);
    const auto log = f.file ("diagnostic.log");

    std::thread worker ([&] { f.manager->appendDiagnosticLine ("from a worker"); });
    worker.join();
    // The worker has finished, but this thread has not run its message loop since, so the line
    // must still be pending.
    EXPECT_FALSE (log.loadFileAsString().contains ("from a worker"));

    // Running the loop delivers the pending line, so the log file is written by the message thread
    // alone.
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return log.loadFileAsString().contains ("from a worker"); }));
}

TEST (DiagnosticManager, BreadcrumbBundleAndDebugContext)
{
    ManagerFixture f;
    f.manager->initialise (f.folder);
    f.manager->noteEvent ("hello");

    const auto bundle = f.manager->breadcrumbsForUpload();
    EXPECT_EQ (keysOf (bundle).joinIntoString (","), "schema,runId,runStartedAt,capturedAt,appVersion,events,previousRun");
    EXPECT_EQ (bundle["schema"], juce::var (2));
    // A fresh folder has no previous run; the key is present all the same, with an empty value.
    EXPECT_TRUE (bundle["previousRun"].isVoid());
    EXPECT_EQ (textsOf (bundle["events"]).joinIntoString ("|"), "hello");

    const auto lines = juce::StringArray::fromLines (f.manager->getDebugContext());
    EXPECT_EQ (lines[0], "currentRunFile=" + f.file ("current-run.json").getFullPathName());
    // The run state takes a single line, which keeps the fixed positions checked below valid.
    EXPECT_TRUE (lines[1].startsWith ("currentRun={"));
    EXPECT_EQ (lines[2], "diagnosticLogTailBegin");
    EXPECT_TRUE (lines[3].endsWith ("app.starting run=" + f.manager->getRunId()));
    // Counted from the end, because the log tail between the two marks can have any number of
    // lines.
    EXPECT_EQ (lines[lines.size() - 2], "diagnosticLogTailEnd");
    // Until a count has been set the text says so, instead of showing a zero that could be taken
    // for an empty queue.
    EXPECT_EQ (lines[lines.size() - 1], "queuedReportCount=not listed yet");

    f.manager->setQueuedReportCount (3);
    EXPECT_TRUE (f.manager->getDebugContext().endsWith ("\nqueuedReportCount=3 (at the last upload pass)"));
}
