// Telling how the previous run ended: the rules on their own, then a start of a manager on
// a folder holding a made-up previous run.
#include "diagnostics/PreviousRunClassifier.h"

#include "diagnostics/DiagnosticFiles.h"
#include "diagnostics/PluginEvidence.h"
#include "FakeProcessFacts.h"
#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace pr = quillmoor::previousrun;
namespace qt = quillmoor::testing;
using quillmoor::diagnostics::parseTimeText;

namespace
{
// Builds the memory samples of a run marker from sizes in MB. The time and thread count are the
// same in every sample, so only the sizes and their order can change the outcome of a test.
juce::var samplesOf (std::initializer_list<double> rssMb)
{
    juce::Array<juce::var> samples;

    for (auto value : rssMb)
    {
        // DynamicObject is reference-counted: the juce::var made below takes hold of the raw
        // pointer, so nothing here deletes it.
        auto* sample = new juce::DynamicObject();
        sample->setProperty ("at", "2026-03-01T10:00:00.000Z");
        sample->setProperty ("rssMb", value);
        sample->setProperty ("threads", 10);
        samples.add (juce::var (sample));
    }

    return samples;
}

juce::var markerFrom (const juce::String& jsonText)
{
    return qt::parseJson (jsonText);
}

class FolderOfCrashReports final : public pr::CrashReportSource
{
public:
    explicit FolderOfCrashReports (juce::File f) : reports (std::move (f)) {}
    juce::File folder() const override { return reports; }

private:
    juce::File reports;
};

/** A manager that starts on a folder holding a previous run's files. */
struct PreviousRunFixture
{
    // The clock and the process facts stand before the manager because it is built from them.
    // Members are destroyed in reverse order, so both outlive it; moving them below the manager
    // would break that.
    quillmoor::ManualClock clock;
    qt::FakeProcessFacts facts;
    juce::File folder = qt::makeTempFolder ("Diagnostics");
    std::unique_ptr<DiagnosticManager> manager = std::make_unique<DiagnosticManager> (clock, facts);

    PreviousRunFixture()
    {
        // Noon is two hours after the 10:00 at which the dated markers below begin, so the made-up
        // run lies in the past of this start.
        clock.setWallMillis (parseTimeText ("2026-03-01T12:00:00.000Z"));
        // The hooks connect the classifier and the plug-in evidence reader to the manager. They
        // are set in the constructor so that they are in place before start() initialises it.
        DiagnosticManager::Hooks hooks;
        hooks.classifyPreviousRun = [] (DiagnosticManager& m, DiagnosticManager::PreviousRunEvidence& e, bool owner) { pr::classify (m, e, owner); };
        hooks.readPluginEvidence = [] (DiagnosticManager&, DiagnosticManager::PreviousRunEvidence& e, const juce::File& product)
        { pr::readPluginEvidence (e, product); };
        manager->setHooks (hooks);
    }

    juce::File file (const char* name) const { return folder.getChildFile (name); }

    // Call this after the evidence files are written, since initialise() is what looks at them.
    // The queue is read as soon as it returns, so the reports must be on disk by then. The folder
    // listing promises no order, which is why the tests check for a single report before they use
    // index 0.
    juce::Array<juce::var> start()
    {
        manager->initialise (folder);
        juce::Array<juce::var> reports;

        for (const auto& entry : file ("report-queue").findChildFiles (juce::File::findFiles, false, "*.json"))
            reports.add (qt::parseJson (entry.loadFileAsString()));

        return reports;
    }
};
} // namespace

TEST (PreviousRunRules, MemoryTrendsAboveTwoGibibytes)
{
    struct Case
    {
        juce::var samples;
        const char* trend;
        double peak;
    };

    // For { 3000, 3100, 3000 } 90 % of the peak is 2790 and every sample reaches it, so the memory
    // was flat. In { 500, 3000 } the first sample is far below 2700 but the last one is at the
    // peak, which reads as a climb. { 3000, 2000 } ends below 2700, so no trend is named although
    // the peak is still handed back.
    const Case cases[] = {
        { samplesOf ({ 3000, 3100, 3000 }), "high_flat_memory", 3100 }, // all within 10 % of the peak
        { samplesOf ({ 500, 3000 }), "likely_oom_kill", 3000 },         // climbed and stayed
        { samplesOf ({ 3000 }), "likely_oom_kill", 3000 },              // one sample is no plateau
        { samplesOf ({ 3000, 2000 }), "", 3000 },                       // fell below 90 % at the end
        { samplesOf ({ 2048, 2048 }), "", 2048 },                       // a peak of exactly 2 GiB
        { samplesOf ({ -1, 3000, -1 }), "likely_oom_kill", 3000 },      // unknown sizes are skipped
        { juce::var(), "", -1 },
    };

    for (const auto& c : cases)
    {
        // Starting at 0 lets the last case show that the call itself writes -1 when there are no
        // samples.
        double peak = 0;
        EXPECT_EQ (pr::classifyMemoryTrend (c.samples, peak), c.trend) << quillmoor::json::toString (c.samples, quillmoor::json::Layout::compact);
        EXPECT_EQ (peak, c.peak);
    }
}

TEST (PreviousRunRules, AnOsSessionEndNeedsARestartSoonAfterTheLastSignOfLife)
{
    // This boot is 240 s after a heartbeat at 10:00:40, so it is within the 300 s allowed between
    // the last sign of life and the restart.
    const auto boot = parseTimeText ("2026-03-01T10:04:40.000Z");
    // Makes a marker whose quit began at 10:00:00. The caller picks the last heartbeat and the
    // event that follows the quit; both are pasted into JSON text, so they must not contain
    // quotes.
    const auto quitting = [] (const char* lastHeartbeat, const char* note)
    {
        return markerFrom (juce::String (R"({"osBootedAtUnixMs": 1000000, "appState": "quitting", "lastHeartbeatAt": ")") + lastHeartbeat
                           + R"(", "recentEvents": ["2026-03-01T09:59:00.000Z state idle", "2026-03-01T10:00:00.000Z state quitting", ")"
                           + note + R"("]})");
    };

    const char* rendererNote = "2026-03-01T10:00:05.000Z renderer exited while quitting (not reported): crashed surface=main_window";

    // All conditions hold here: the heartbeat comes 40 s after the quit, the renderer note follows
    // the quit, and the machine booted 240 s after the heartbeat. Each check below spoils one of
    // them.
    EXPECT_EQ (pr::osSessionEvidence (quitting ("2026-03-01T10:00:40.000Z", rendererNote), boot), "quit_then_os_restart");
    EXPECT_EQ (pr::osSessionEvidence (quitting ("2026-03-01T10:01:01.000Z", rendererNote), boot), "") << "61 s after the quit";
    EXPECT_EQ (pr::osSessionEvidence (quitting ("2026-03-01T10:00:40.000Z", "2026-03-01T10:00:05.000Z action x"), boot), "")
        << "no renderer note after the quit";
    EXPECT_EQ (pr::osSessionEvidence (quitting ("2026-03-01T09:58:00.000Z", rendererNote), boot), "") << "seen before the quit";
    // 10:05:41 is 301 s after the heartbeat at 10:00:40, one second too late.
    EXPECT_EQ (pr::osSessionEvidence (quitting ("2026-03-01T10:00:40.000Z", rendererNote), parseTimeText ("2026-03-01T10:05:41.000Z")), "")
        << "booted more than 300 s after the last sign of life";
    EXPECT_EQ (pr::osSessionEvidence (quitting ("2026-03-01T10:00:40.000Z", rendererNote), 1000000 + 60000), "") << "no restart";

    // An idle run needs neither a quit nor a renderer note. What counts is the 60 s between the
    // heartbeat at 10:30 and the boot at 10:31; that the state event is half an hour old does not
    // matter.
    const auto idle = markerFrom (R"({"osBootedAtUnixMs": 1000000, "appState": "idle", "lastHeartbeatAt": "2026-03-01T10:30:00.000Z",
                                      "recentEvents": ["2026-03-01T10:00:00.000Z state idle"]})");
    EXPECT_EQ (pr::osSessionEvidence (idle, parseTimeText ("2026-03-01T10:31:00.000Z")), "idle_then_os_restart");
    EXPECT_EQ (pr::osSessionEvidence (idle, 0), "") << "this boot time unknown";

    // A recorded boot time of 0 means unknown. Otherwise two boot times up to 60000 ms apart count
    // as the same boot: 1060000 against 1000000 is "no", and one millisecond more is "yes".
    EXPECT_EQ (pr::osRestartedSince (markerFrom (R"({"osBootedAtUnixMs": 0})"), boot), "unknown");
    EXPECT_EQ (pr::osRestartedSince (markerFrom (R"({"osBootedAtUnixMs": 1000000})"), 1060000), "no");
    EXPECT_EQ (pr::osRestartedSince (markerFrom (R"({"osBootedAtUnixMs": 1000000})"), 1060001), "yes");
}

TEST (PreviousRunRules, LifecycleAndDurations)
{
    EXPECT_EQ (pr::lifecycleClassification ("quitting"), "died_during_shutdown");
    EXPECT_EQ (pr::lifecycleClassification ("scanning_plugins"), "died_during_boot");
    EXPECT_EQ (pr::lifecycleClassification ("hydrating_session"), "died_during_session_load");
    // State names are compared with their case, so "Quitting" matches no special state and falls
    // through to the general answer.
    EXPECT_EQ (pr::lifecycleClassification ("Quitting"), "died_while_running");

    EXPECT_EQ (pr::secondsBetween ("2026-03-01T10:00:00.000Z", "2026-03-01T10:00:02.500Z"), 2.5);
    // An end before the start is clamped to 0, while -1 is kept for a missing time, so code that
    // uses the result has to tell the two apart.
    EXPECT_EQ (pr::secondsBetween ("2026-03-01T10:00:02.000Z", "2026-03-01T10:00:00.000Z"), 0.0);
    EXPECT_EQ (pr::secondsBetween ("", "2026-03-01T10:00:00.000Z"), -1.0);
}

TEST (PreviousRunRules, TheNewestFittingOsCrashReportIsChosenIpsFirst)
{
    const auto folder = qt::makeTempFolder ("DiagnosticReports");
    const auto started = parseTimeText ("2026-03-01T10:00:00.000Z");

    auto make = [&] (const char* name, const char* modified)
    {
        const auto file = folder.getChildFile (name);
        file.replaceWithText (juce::String ("report ") + name);
        // The time is set after the text is written, because writing would stamp the file with the
        // present time.
        file.setLastModificationTime (juce::Time (parseTimeText (modified)));
    };

    make ("Quillmoor Pro-old.ips", "2026-03-01T09:58:00.000Z");   // before the run (minus a minute)
    make ("Quillmoor Pro-a.ips", "2026-03-01T10:05:00.000Z");
    make ("Quillmoor Pro-b.crash", "2026-03-01T10:05:00.000Z");   // same time: the ".ips" stays
    make ("Other-c.ips", "2026-03-01T10:09:00.000Z");             // not ours

    // The result starts with a line naming the chosen file, and the report's own text follows it.
    EXPECT_EQ (pr::osCrashReportText (folder, started), "file: Quillmoor Pro-a.ips\nreport Quillmoor Pro-a.ips");

    // A newer ".crash" beats an older ".ips", so the extension decides only between files of the
    // same time.
    make ("Quillmoor Pro-d.crash", "2026-03-01T10:06:00.000Z");
    EXPECT_TRUE (pr::osCrashReportText (folder, started).startsWith ("file: Quillmoor Pro-d.crash\n"));
    // For a run that started at 11:00 even the minute of slack reaches back only to 10:59, and all
    // the files are older than that.
    EXPECT_EQ (pr::osCrashReportText (folder, parseTimeText ("2026-03-01T11:00:00.000Z")), "");
    EXPECT_EQ (pr::osCrashReportText ({}, started), "");
}

//==============================================================================
TEST (PreviousRunClassification, ACleanRunQueuesNothingAndLeavesCleanBreadcrumbs)
{
    PreviousRunFixture f;
    f.file ("current-run.json").replaceWithText (R"({"runId": "r1", "cleanShutdown": true, "appState": "quitting"})");

    EXPECT_TRUE (f.start().isEmpty());
    // The breadcrumbs are filled in for a clean run too; only the report is left out.
    EXPECT_TRUE (f.manager->previousRunEvidence().breadcrumbs.available);
    EXPECT_EQ (f.manager->previousRunEvidence().breadcrumbs.exitClassification, "clean_shutdown");
}

TEST (PreviousRunClassification, TerminationWinsOverACrashAndBothMarkersGo)
{
    PreviousRunFixture f;
    // No cleanShutdown here, and the state "booting" is what later gives died_during_boot. The
    // captured time in the termination record is 10:00:30 as well, so the run lasted 30 s by
    // either time.
    f.file ("current-run.json").replaceWithText (R"({"runId": "r1", "appState": "booting", "appVersion": "1.1.2",
                                                     "startedAt": "2026-03-01T10:00:00.000Z", "lastHeartbeatAt": "2026-03-01T10:00:30.000Z"})");
    // The line end is given because JUCE writes CR LF by default, while this record has plain LF
    // lines and a blank line between its header and the stack.
    f.file ("termination-signal.txt").replaceWithText ("signal=SIGHUP\nsignalNumber=1\nsenderPid=77\nsenderName=sshd\ncapturedAtUnixMs=1772359230000\n\n#0 frame\n",
                                                      false, false, "\n");
    f.file ("native-crash.txt").replaceWithText ("Captured at: x\r\n\r\n#0 y\r\n");

    const auto reports = f.start();
    ASSERT_EQ (reports.size(), 1);
    const auto& report = reports[0];
    EXPECT_EQ (report["incidentType"], juce::var ("process_hung_up"));
    EXPECT_EQ (report["previousRunId"], juce::var ("r1"));
    // The stack comes from the termination record, after its blank line, and not from the "#0 y"
    // of the crash file.
    EXPECT_EQ (report["nativeStack"], juce::var ("#0 frame\n"));
    EXPECT_EQ (report["details"]["senderName"], juce::var ("sshd"));
    EXPECT_EQ (report["details"]["exitClassification"], juce::var ("died_during_boot"));
    EXPECT_EQ (report["details"]["previousRunAppVersion"], juce::var ("1.1.2"));
    EXPECT_EQ (report["runDurationSeconds"], juce::var (30.0));
    EXPECT_EQ (report["osCrashReport"], juce::var ("")) << "due, but the program has no crash report folder";

    EXPECT_FALSE (f.file ("termination-signal.txt").exists());
    // The crash file goes although no report was made from it; left behind, it would be reported
    // as a crash of its own at the next start.
    EXPECT_FALSE (f.file ("native-crash.txt").exists());
}

TEST (PreviousRunClassification, ACrashWithoutAMarkerIsStillReported)
{
    PreviousRunFixture f;
    f.file ("native-crash.txt").replaceWithText ("Captured at: x\r\n\r\n#0 y\r\n");

    const auto reports = f.start();
    ASSERT_EQ (reports.size(), 1);
    EXPECT_EQ (reports[0]["incidentType"], juce::var ("native_process_crash"));
    // Without a run marker there is no recorded boot time to compare with.
    EXPECT_EQ (reports[0]["details"]["osRestartedSinceRun"], juce::var ("unknown"));
    EXPECT_EQ (reports[0]["details"]["exitPath"], juce::var ("no_exit_recorded"));
}

TEST (PreviousRunClassification, ADevelopmentBuildsRunIsNeitherReportedNorKept)
{
    PreviousRunFixture f;
    f.file ("current-run.json").replaceWithText (R"({"runId": "r1", "developmentBuild": true, "appState": "idle"})");
    f.file ("native-crash.txt").replaceWithText ("crash");

    EXPECT_TRUE (f.start().isEmpty());
    // Deleting the file matters: a crash file is reported even without a marker, so a later start
    // could take it for that of an ordinary run.
    EXPECT_FALSE (f.file ("native-crash.txt").exists());
    EXPECT_FALSE (f.manager->previousRunEvidence().breadcrumbs.available);
}

TEST (PreviousRunClassification, AnUnfinishedRescanIsReportedOnceAndItsJournalGoes)
{
    PreviousRunFixture f;
    // This marker has no clean shutdown, so by itself it would be queued as an abnormal exit. The
    // journal has to take its place and not add a second report.
    f.file ("current-run.json").replaceWithText (R"({"runId": "r1", "appState": "idle"})");
    f.file ("manual-plugin-rescan-in-progress.log").replaceWithText ("scanId=s\nstate=scanning\nproblem=Crashy.vst3\n");

    const auto reports = f.start();
    ASSERT_EQ (reports.size(), 1) << "the scan report replaces the abnormal-exit report";
    EXPECT_EQ (reports[0]["incidentType"], juce::var ("plugin_scan_abnormality"));
    EXPECT_EQ (reports[0]["details"]["journalFileName"], juce::var ("manual-plugin-rescan-in-progress.log"));
    EXPECT_FALSE (f.file ("manual-plugin-rescan-in-progress.log").exists());
}

TEST (PreviousRunClassification, AnUnwritableQueueKeepsTheEvidenceForTheNextStart)
{
    PreviousRunFixture f;
    f.file ("native-crash.txt").replaceWithText ("crash");
    // A plain file of that name keeps the queue folder from being created, so the report cannot be
    // stored.
    f.file ("report-queue").replaceWithText ("a plain file where the queue should be");

    EXPECT_TRUE (f.start().isEmpty());
    // Evidence may be deleted only once its report is on disk; otherwise a failed write would lose
    // the crash for good.
    EXPECT_TRUE (f.file ("native-crash.txt").existsAsFile());
    EXPECT_TRUE (f.file ("diagnostic.log").loadFileAsString().contains ("failed to persist diagnostic report native_process_crash"));
}

TEST (PreviousRunClassification, BreadcrumbsKeepTheNewestEventsCut)
{
    PreviousRunFixture f;
    // 400 characters are more than the 280 kept of an event, so this one must come back cut while
    // "old" before it stays whole and in its place.
    const juce::String longEvent (std::string (400, 'e'));
    f.file ("current-run.json").replaceWithText (R"({"runId": "r1", "cleanShutdown": false, "appState": "hydrating_session", "recentEvents": ["old", ")"
                                                 + longEvent + R"("]})");
    const auto reports = f.start();

    const auto& crumbs = f.manager->previousRunEvidence().breadcrumbs;
    EXPECT_EQ (crumbs.exitClassification, "died_during_session_load");
    ASSERT_EQ (crumbs.recentEvents.size(), 2);
    EXPECT_EQ (crumbs.recentEvents[0], "old");
    EXPECT_EQ (crumbs.recentEvents[1].length(), 280);

    ASSERT_EQ (reports.size(), 1);
    EXPECT_EQ (reports[0]["incidentType"], juce::var ("abnormal_process_exit"));
}

TEST (PreviousRunClassification, PluginEvidenceNamesThePedalAndTheFaultingPlugin)
{
    PreviousRunFixture f;
    f.file ("current-run.json").replaceWithText (R"({"runId": "r1", "appState": "idle"})");

    // The files the plug-in guards leave in the product folder (here the same folder).
    f.file ("plugin-measurement-pedal.json").replaceWithText (
        R"({"mode": "perPlugin", "phase": "load",
            "plugins": [{"identifier": "/p/A.vst3", "name": "A", "format": "VST3"}, {"identifier": "/p/B.vst3", "name": "B", "format": "VST3"}],
            "loading": {"identifier": "/p/A.vst3", "name": "A", "format": "VST3"}})");
    // The fault address 0x10010 recorded below lies between 0x10000 and 0x11000, the range of
    // plug-in A, and outside the program's own 0x1000 to 0x2000. That is why the culprit is
    // "plugin" and A is the only one named.
    f.file ("plugin-fault-modules.json").replaceWithText (
        R"({"version": 1, "app": [{"start": "0x1000", "end": "0x2000", "path": "/opt/qm"}],
            "plugins": [{"identifier": "/p/A.vst3", "key": "VST3-A", "name": "A", "format": "VST3",
                         "ranges": [{"start": "0x10000", "end": "0x11000", "path": "/p/A.vst3/Contents/x86_64-linux/A.so"}]}]})");
    f.file ("plugin-fault-record.txt").replaceWithText ("quillmoor-plugin-fault 1\nkind=signal\ncode=11\nframe=0x10010\n", false, false, "\n");
    // Each line holds an identifier, a tab and a name. The second line has only the tab and is
    // skipped; the third has no name but still counts, which makes two entries.
    f.file ("plugin-editor-pedal.txt").replaceWithText ("/p/A.vst3\tA Synth\n\t\n/p/C.vst3\n", false, false, "\n");
    f.file ("plugin-instantiate-pedal.txt").replaceWithText ("/p/B.vst3");

    const auto reports = f.start();
    ASSERT_EQ (reports.size(), 1);
    const auto details = reports[0]["details"];

    const auto pedal = details["measurementPluginPedal"];
    EXPECT_EQ (pedal["mode"], juce::var ("perPlugin"));
    EXPECT_EQ (pedal["loading"]["pluginName"], juce::var ("A"));
    EXPECT_EQ (pedal["planned"].size(), 2);

    const auto fault = details["pluginFault"];
    EXPECT_EQ (fault["culprit"], juce::var ("plugin"));
    EXPECT_EQ (static_cast<int> (fault["code"]), 11);
    // Frames are counted from 0, so the single frame line of the record has index 0.
    EXPECT_EQ (static_cast<int> (fault["frameIndex"]), 0);
    ASSERT_EQ (fault["plugins"].size(), 1);
    EXPECT_EQ (fault["plugins"][0]["pluginName"], juce::var ("A"));

    ASSERT_EQ (details["pluginEditorPedal"].size(), 2) << "a line without an identifier is skipped";
    EXPECT_EQ (details["pluginEditorPedal"][0]["pluginName"], juce::var ("A Synth"));
    EXPECT_TRUE (details["pluginInstantiatePedal"].toString().isNotEmpty());
}
