// The start-up's plug-in scan on a hand-moved clock with a fake scan: the choice between the
// splash and the background, what the boot profile records, the offer to continue in the
// background and its hand-over, a quit under the splash, and the main window's reporters.
#include "app/SplashWindow.h"
#include "app/StartupPluginScan.h"
#include "app/tests/HeadlessWindow.h"
#include "app/tests/support/FakePluginScan.h"

#include "diagnostics/DiagnosticManager.h"
#include "profiling/PerformanceProfiler.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
namespace qt = quillmoor::testing;
using quillmoor::ManualClock;
using quillmoor::StartupPluginScanStep;
using quillmoor::testing::FakePluginScan;

/** Runs the step inside an "app_boot" profile and reads back the profile's summary. */
struct ScanRig
{
    // The initialiser hands `clock` to the scan, which is legal just because `clock` is declared
    // above `scan` below. The spec reads as total scan time in ms, number of plug-ins, and whether
    // a cache exists.
    explicit ScanRig (FakePluginScan::Spec spec) : scan (clock, spec) {}

    // Wraps one run of the step in an "app_boot" profile, waits for the report to be written, and
    // parses the summary back from the file, so the tests check what was really recorded. `scan`,
    // `quitAtMs`, `adoptAnswer` and `onPump` must be set up before the call; `summary` is filled
    // by it.
    StartupPluginScanStep::Result run()
    {
        // The diagnostics manager is one instance for the process, so it is initialised once and
        // the rigs share this folder.
        static const auto diagnostics = [] {
            auto folder = qt::makeTempFolder ("Diagnostics");
            DiagnosticManager::instance().initialise (folder);
            return folder;
        }();

        // Reports of earlier rigs lie in the same folder. They go first, because the check below
        // expects exactly one file.
        for (const auto& old : diagnostics.getChildFile ("profiles").findChildFiles (juce::File::findFiles, false))
            old.deleteFile();

        // The hooks capture `this`, so the rig has to stay where it is for the whole run.
        StartupPluginScanStep::Environment env;
        env.now = [this] { return (double) clock.steadyMillis(); };
        // The quit time counts from the start of the run, not from the clock's zero; a negative
        // `quitAtMs` means that no quit comes.
        env.quitRequested = [this] { return quitAtMs >= 0 && clock.steadyMillis() - startMs >= quitAtMs; };
        env.pump = [this] (int ms)
        {
            // The order matters: time moves first, then the scan reports what has become due, then
            // the status is noted, and `onPump` comes last so that a test's hook sees the result
            // of this pass.
            clock.advance (ms);
            scan.advance();
            // Keeps each distinct text once. Progress texts are overwritten later in the run, so
            // the final status alone could not prove that they were shown.
            statusesSeen.addIfNotAlreadyThere (splash.getContent().getStatus());
            if (onPump)
                onPump();
        };
        env.splash = [this] { return &splash; };
        env.adoptSplashScan = [this]
        {
            // Counts the request even when the answer is no. With `adoptAnswer` false the `&&`
            // stops before the fake is asked, so its functions stay as they were.
            ++adoptCalls;
            return adoptAnswer && scan.adoptRunningScan ([this] (const juce::String& name, int, int) { backgroundProgress.add (name); },
                                                         [this] { backgroundCompleted = true; });
        };
        env.out = &out;

        auto& profiler = PerformanceProfiler::instance();
        // Must be set before the step runs, since the quit hook measures from it.
        startMs = clock.steadyMillis();
        profiler.begin ("app_boot", {});
        const auto result = StartupPluginScanStep (scan, profiler, std::move (env)).run();
        profiler.end ("completed", {});

        // The report has to be on disk before the folder is searched.
        EXPECT_TRUE (DiagnosticManager::instance().waitForReportWrites (quillmoor::testing::hangLimitMs));
        const auto files = diagnostics.getChildFile ("profiles").findChildFiles (juce::File::findFiles, false, "app_boot-*.log");
        EXPECT_EQ (files.size(), 1);
        if (! files.isEmpty())
        {
            // The report is a header line, the summary as JSON and then a journal. Cutting after
            // the first line break and before the journal heading leaves the JSON alone.
            const auto text = files[0].loadFileAsString();
            summary = qt::parseJson (text.fromFirstOccurrenceOf ("\r\n", false, false).upToFirstOccurrenceOf ("\r\n\r\n# Journal", false, false));
        }
        return result;
    }

    // Returns the first phase of that name. A missing phase, or a summary that could not be read,
    // gives a void value, which the tests use to check that a phase was not recorded.
    juce::var phase (const juce::String& name) const
    {
        if (auto* phases = summary["phases"].getArray())
            for (const auto& p : *phases)
                if (p["name"].toString() == name)
                    return p;
        return {};
    }

    // Flattens each item to "kind|name|rounded ms|status", for example "plug-in
    // scan|Broken|0|skipped_known_bad", so that a whole list, with its order, compares in one
    // step.
    juce::StringArray items() const
    {
        juce::StringArray found;
        if (auto* all = summary["items"].getArray())
            for (const auto& item : *all)
                found.add (item["kind"].toString() + "|" + item["name"].toString() + "|" + juce::String (juce::roundToInt ((double) item["durationMs"])) + "|"
                           + item["status"].toString());
        return found;
    }

    juce::String log() const { return out.str(); }

    // Stays ahead of `scan`: members are built in the order of declaration, and the scan is built
    // from this clock.
    ManualClock clock;
    FakePluginScan scan;
    quillmoor::SplashWindow splash;
    std::ostringstream out;
    // `quitAtMs` is in ms after `startMs`; -1 stands for no quit.
    std::int64_t startMs = 0, quitAtMs = -1;
    bool adoptAnswer = true;
    int adoptCalls = 0;
    std::function<void()> onPump;
    juce::StringArray statusesSeen, backgroundProgress;
    bool backgroundCompleted = false;
    juce::var summary;
};

// Two `juce::var` objects are equal just when they are the same instance, so contents are compared
// as one-line JSON. The order of the properties counts too.
juce::String scanJsonText (const juce::var& v)
{
    return juce::JSON::toString (v, true);
}
} // namespace

// With a cache the limit lies between 8 and 9 plug-ins; without one the number does not matter.
// Each row checks the decision in four places: the result, the log, the profile and the splash.
TEST (StartupPluginScan, ScansUnderTheSplashUnlessALargeScanHasACache)
{
    struct Case
    {
        const char* what;
        int count;
        bool cache;
        bool underSplash, deferred;
    };

    // The rows with 8 and 9 pin the limit from both sides, and 50 without a cache shows that a
    // first launch ignores it. A count of 0 neither starts a scan nor defers one.
    for (const auto& c : { Case { "first launch with 3", 3, false, true, false },
                           Case { "a cache and 8 still on the splash", 8, true, true, false },
                           Case { "a cache and 9 wait for the window", 9, true, false, true },
                           Case { "first launch with 50 on the splash", 50, false, true, false },
                           Case { "nothing to scan", 0, true, false, false },
                           Case { "nothing to scan on a first launch", 0, false, false, false } })
    {
        SCOPED_TRACE (c.what);
        // The 600 ms cover the whole scan whatever the count, so even 50 plug-ins end long before
        // the 5 s at which the splash would offer to continue.
        ScanRig rig ({ 600, c.count, c.cache });
        const auto result = rig.run();

        EXPECT_FALSE (result.quit);
        EXPECT_EQ (result.deferScan, c.deferred);
        // A deferred scan must not have been started by the step: starting it is left to the main
        // window.
        EXPECT_EQ (rig.scan.scansStarted(), c.underSplash ? 1 : 0);

        const auto firstLine = "[Quillmoor][lifecycle] " + juce::String (c.count) + " plugin(s) need scanning"
                               + (c.cache ? "" : " (first launch: scanning on splash)") + "\n";
        EXPECT_TRUE (rig.log().startsWith (firstLine)) << rig.log();

        EXPECT_EQ (scanJsonText (rig.phase ("plug-in rescan check")["details"]),
                   scanJsonText (quillmoor::json::object ({ { "pluginsToScan", c.count }, { "firstPluginScan", ! c.cache } })));
        EXPECT_EQ (rig.summary["context"]["pluginsToScan"], juce::var (c.count));
        EXPECT_EQ (rig.summary["context"]["firstPluginScan"], juce::var (! c.cache));
        // Written as true or false whenever the step reaches a decision. After a quit it is
        // missing altogether, as the quit test below checks.
        EXPECT_EQ (rig.summary["context"]["pluginScanDeferredToBackground"], juce::var (c.deferred));

        const auto splashPhase = rig.phase ("plug-in scan (splash)");
        if (c.underSplash)
        {
            EXPECT_EQ (scanJsonText (splashPhase["details"]), scanJsonText (quillmoor::json::object ({ { "pluginsScanned", c.count }, { "firstLaunch", ! c.cache } })));
            // The two lines are matched as one text, so an offer line between them would fail the
            // test.
            EXPECT_TRUE (rig.log().contains ("blocking incremental plugin scan starting\n[Quillmoor][lifecycle] plugin scan complete\n"));
            EXPECT_EQ (rig.items().size(), c.count);
            EXPECT_EQ (rig.splash.getContent().getStatus(), "Opening Quillmoor Pro");
            // With 3 plug-ins this is "Scanning plugins (3/3): Fake Plug-in 3". By now the opening
            // text has replaced it, hence the look into the collected statuses.
            EXPECT_TRUE (rig.statusesSeen.contains ("Scanning plugins (" + juce::String (c.count) + "/" + juce::String (c.count)
                                                    + "): Fake Plug-in " + juce::String (c.count)));
        }
        else
        {
            EXPECT_TRUE (splashPhase.isVoid());
            EXPECT_TRUE (rig.items().isEmpty());
            // A new component gives the initial text, so this shows that the step left the
            // splash's status alone.
            EXPECT_EQ (rig.splash.getContent().getStatus(), quillmoor::SplashComponent().getStatus());
        }
    }
}

// Known failures are not scanned again but still appear in the profile, with 0 ms and ahead of the
// scanned plug-in.
TEST (StartupPluginScan, FilesSkippedAsKnownFailuresAreProfileItems)
{
    ScanRig rig ({ 60, 1, true });
    rig.scan.skippedKnownFailures.set ("/plugins/Broken.vst3", "Broken");
    // The key is the file path and the value the plug-in's name; with an empty name the item falls
    // back to the path.
    rig.scan.skippedKnownFailures.set ("/plugins/Nameless.lv2", "");
    rig.run();

    // The one scanned plug-in takes the whole 60 ms of the spec.
    EXPECT_EQ (rig.items(), juce::StringArray ({ "plug-in scan|Broken|0|skipped_known_bad", "plug-in scan|/plugins/Nameless.lv2|0|skipped_known_bad",
                                                 "plug-in scan|Fake Plug-in 1|60|ok" }));
}

// Both rows press the button in the same way and differ in the answer to the hand-over: yes ends
// the step with the scan still running, no makes it finish like a normal splash scan.
TEST (StartupPluginScan, ALongScanIsOfferedToTheBackgroundAfterFiveSecondsAndHandedOver)
{
    struct Case
    {
        const char* what;
        bool adoptAnswer;
    };

    for (const auto& c : { Case { "the main window takes the scan over", true },
                           Case { "the scan ended as the user chose: complete on the splash", false } })
    {
        SCOPED_TRACE (c.what);
        // Three plug-ins in 6000 ms finish at 2000, 4000 and 6000 ms. The offer after 5 s
        // therefore falls between the second and the third, which leaves one plug-in for the
        // background.
        ScanRig rig ({ 6000, 3, false });
        rig.adoptAnswer = c.adoptAnswer;
        std::int64_t offeredAtMs = -1;
        rig.onPump = [&]
        {
            // The guard on `offeredAtMs` limits this to a single press, in the first pass that
            // shows the button.
            if (offeredAtMs < 0 && rig.splash.getContent().getContinueButton().isVisible())
            {
                offeredAtMs = rig.clock.steadyMillis() - rig.startMs;
                rig.splash.continueCallback();
            }
        };

        const auto result = rig.run();

        EXPECT_FALSE (result.quit);
        // A handed-over scan is already running, so nothing is left to start once the window is
        // up.
        EXPECT_FALSE (result.deferScan);
        EXPECT_EQ (rig.adoptCalls, 1);
        // A lower bound, because the offer falls on the first pass at or after 5 s.
        EXPECT_GE (offeredAtMs, 5000);
        // The step takes its callback back before it returns, so a late press cannot reach a step
        // that has ended.
        EXPECT_FALSE (static_cast<bool> (rig.splash.continueCallback));
        EXPECT_TRUE (rig.log().contains ("blocking incremental plugin scan starting\n"
                                         "[Quillmoor][lifecycle] splash offers to continue the plugin scan in the background\n"));
        EXPECT_EQ (rig.splash.getContent().getStatus(), "Opening Quillmoor Pro");

        const auto details = rig.phase ("plug-in scan (splash)")["details"];

        if (c.adoptAnswer)
        {
            // The exact wait depends on the pump's slice, so the log line is checked against the
            // recorded value instead of a fixed number.
            const auto waited = rig.summary["context"]["splashPluginScanMsBeforeContinue"];
            EXPECT_GE ((double) waited, 5000.0);
            EXPECT_TRUE (rig.log().contains ("plugin scan continued in background after " + juce::String (juce::roundToInt ((double) waited))
                                             + "ms on the splash\n"));
            // The details say `pluginsToScan` here and `pluginsScanned` after a finished scan,
            // since at this point the third plug-in is still open.
            EXPECT_EQ (scanJsonText (details), scanJsonText (quillmoor::json::object ({ { "pluginsToScan", 3 }, { "firstLaunch", true }, { "continuedInBackground", true } })));
            EXPECT_EQ (rig.summary["context"]["pluginScanContinuedInBackground"], juce::var (true));

            // The rest of the scan reports to the main window's functions, not to the splash.
            const auto statusBefore = rig.splash.getContent().getStatus();
            // The hand-over came after at least 5000 ms, so another 1000 ms passes the end at 6000
            // ms.
            rig.clock.advance (1000);
            rig.scan.advance();
            EXPECT_EQ (rig.backgroundProgress, juce::StringArray ({ "Fake Plug-in 3" }));
            EXPECT_TRUE (rig.backgroundCompleted);
            EXPECT_EQ (rig.splash.getContent().getStatus(), statusBefore);
        }
        else
        {
            EXPECT_TRUE (rig.log().contains ("plugin scan complete\n"));
            EXPECT_FALSE (rig.log().contains ("continued in background"));
            // A refused hand-over leaves the same details as a scan that was never offered to the
            // background.
            EXPECT_EQ (scanJsonText (details), scanJsonText (quillmoor::json::object ({ { "pluginsScanned", 3 }, { "firstLaunch", true } })));
            EXPECT_TRUE (rig.summary["context"]["pluginScanContinuedInBackground"].isVoid());
        }
    }
}

// The quit at 1000 ms comes before the first plug-in is done (2000 ms) and before the offer (5 s),
// so neither a completion nor a hand-over may be recorded.
TEST (StartupPluginScan, AQuitUnderTheSplashEndsTheStepWithoutDeciding)
{
    ScanRig rig ({ 6000, 3, false });
    rig.quitAtMs = 1000;
    const auto result = rig.run();

    EXPECT_TRUE (result.quit);
    EXPECT_EQ (rig.adoptCalls, 0);
    // Void, not false: the step left before it decided.
    EXPECT_TRUE (rig.summary["context"]["pluginScanDeferredToBackground"].isVoid());
    EXPECT_FALSE (rig.log().contains ("plugin scan complete"));
    EXPECT_TRUE (rig.scan.isScanRunning()); // the teardown stops it
}

// The arguments are name, current and total. An empty name and zero counts still give a
// well-formed text.
TEST (StartupPluginScan, ProgressTextDropsTrailingFullStops)
{
    EXPECT_EQ (StartupPluginScanStep::progressText ("Reverb...", 2, 7), "Scanning plugins (2/7): Reverb");
    EXPECT_EQ (StartupPluginScanStep::progressText ("", 0, 0), "Scanning plugins (0/0): ");
}

// The form is "ms:count", with an optional third field that must be the word "cache".
TEST (FakePluginScan, ReadsDurationCountAndCache)
{
    const auto spec = FakePluginScan::parse ("6000:3");
    ASSERT_TRUE (spec.has_value());
    EXPECT_EQ (spec->scanMs, 6000);
    EXPECT_EQ (spec->count, 3);
    EXPECT_FALSE (spec->hasCache);
    EXPECT_TRUE (FakePluginScan::parse ("0:9:cache")->hasCache);

    // Covers empty text, a missing count, a non-number, a negative time, an unknown third field, a
    // field too many, and a time beyond the 32-bit range.
    for (const auto* bad : { "", "6000", "6000:", "a:3", "-1:3", "6000:3:x", "6000:3:cache:1", "99999999999:1" })
        EXPECT_FALSE (FakePluginScan::parse (bad).has_value()) << bad;
}

//==============================================================================
TEST (MainWindowPluginScan, TheBackgroundScanAndAHandedOverScanReportToThePage)
{
    ManualClock scanClock;
    // The window and the test share this scan, so the test can move it forward while the window
    // listens.
    auto scan = std::make_shared<FakePluginScan> (scanClock, FakePluginScan::Spec { 1000, 4, true });
    qt::HeadlessWindow rig (scan);
    ASSERT_EQ (rig.window.getStartupPluginScan(), scan.get());

    // Returns what was pushed since the last call. The message loop is drained first so that
    // queued pushes arrive, and the list is cleared so that the next call starts empty.
    const auto scanPushes = [&]
    {
        qt::drainMessageLoop();
        juce::StringArray found;
        for (const auto& [event, data] : rig.pushes)
            if (event.startsWith ("pluginScan"))
                found.add (event + " " + juce::JSON::toString (data, true));
        rig.pushes.clear();
        return found;
    };

    // A large scan run once the window is shown.
    ASSERT_EQ (scan->prepareIncrementalScan ({}), 4);
    rig.window.runBackgroundPluginScan();
    // Four plug-ins in 1000 ms take 250 ms each, so 500 ms bring the first two.
    scanClock.advance (500);
    scan->advance();
    EXPECT_EQ (scanPushes(), juce::StringArray ({ R"(pluginScanProgress {"pluginName": "Fake Plug-in 1", "current": 1, "total": 4})",
                                                  R"(pluginScanProgress {"pluginName": "Fake Plug-in 2", "current": 2, "total": 4})" }));
    scanClock.advance (500);
    scan->advance();
    EXPECT_EQ (scanPushes().joinIntoString ("\n"), R"(pluginScanProgress {"pluginName": "Fake Plug-in 3", "current": 3, "total": 4})" "\n"
                                                   R"(pluginScanProgress {"pluginName": "Fake Plug-in 4", "current": 4, "total": 4})" "\n"
                                                   "pluginScanComplete null");

    // A scan the splash started: only what comes after the hand-over reaches the page.
    juce::StringArray splashProgress;
    scan->prepareIncrementalScan ({});
    // The progress function stands for the splash; the other two stay empty, so the completion can
    // reach the page just through the hand-over.
    scan->runPreparedScan ([&] (const juce::String& name, int, int) { splashProgress.add (name); }, {}, {});
    scanClock.advance (250);
    scan->advance();
    EXPECT_TRUE (rig.window.adoptSplashPluginScan());
    // The remaining 750 ms bring three progress pushes and the completion, which makes the four
    // counted below.
    scanClock.advance (750);
    scan->advance();
    EXPECT_EQ (splashProgress, juce::StringArray ({ "Fake Plug-in 1" }));
    EXPECT_EQ (scanPushes().size(), 4);

    // Too late: the scan has ended.
    EXPECT_FALSE (rig.window.adoptSplashPluginScan());
}

// The clock is never moved, so the 60 s scan cannot end by itself and its stop must come from
// `prepareToClose`.
TEST (MainWindowPluginScan, TheTeardownStopsTheStartupScan)
{
    ManualClock scanClock;
    auto scan = std::make_shared<FakePluginScan> (scanClock, FakePluginScan::Spec { 60000, 3, false });
    qt::HeadlessWindow rig (scan);

    scan->prepareIncrementalScan ({});
    scan->runPreparedScan ({}, {}, {});
    ASSERT_TRUE (scan->isScanRunning());

    rig.window.prepareToClose();
    EXPECT_FALSE (scan->isScanRunning());
}
