// The whole program in the end-to-end harness: the real compiled-in page and the window
// commands it drives, the reveal without a ready page on a fast clock, the quit teardown
// giving up on a busy worker, and notes played on a MIDI keyboard reaching the page.
#include "app/tests/AppHarness.h"
#include "app/tests/support/Workflow.h"

#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace
{
using quillmoor::testing::AppHarness;
using quillmoor::testing::answerMessageBox;
using quillmoor::testing::programWindow;
using quillmoor::testing::waitForProgramWindow;

#define SKIP_WITHOUT_DISPLAY()                                              \
    if (! AppHarness::isDisplayAvailable())                                 \
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

juce::String compactJson (const juce::var& value)
{
    return quillmoor::json::toString (value, quillmoor::json::Layout::compact);
}

/** Whether the window's WM_NAME reads `title` within a few seconds (the program's X
    connection flushes on its own time). */
bool windowNameBecomes (const juce::String& windowId, const juce::String& title)
{
    return quillmoor::testing::runMessageLoopUntil ([&]
    {
        const auto name = quillmoor::testing::runToEnd ({ "xprop", "-id", windowId, "WM_NAME" }, 10000).output.trim();
        return name.endsWith ("= \"" + title + "\"");
    }, quillmoor::testing::hangLimitMs);
}

/** A test page: shown, but it never reports ready. */
juce::File silentPage()
{
    const auto folder = quillmoor::testing::makeTempFolder ("page");
    folder.getChildFile ("index.html").replaceWithText ("<!DOCTYPE html><title>silent</title><p>never ready</p>");
    return folder;
}

/** The silent page on a program clock `rate` times faster than real time. */
AppHarness::Options silentPageOptions (double rate)
{
    AppHarness::Options options;
    options.page = silentPage();
    options.clockRate = rate;
    return options;
}

const char* const teardownStages[] { "cancel-async-work", "cancel-bounce", "close-plugin-windows", "wait-for-workers",
                                     "release-engine", "finalize-window", "complete" };

/** Exactly the seven teardown stage lines, in order, after `from` in the output. */
void expectTheSevenStagesInOrder (const juce::String& output, int from = 0)
{
    int count = 0;
    for (auto at = output.indexOf (from, "[Quillmoor][shutdown] stage="); at >= 0; at = output.indexOf (at + 1, "[Quillmoor][shutdown] stage="))
        ++count;
    EXPECT_EQ (count, 7) << output;

    for (const auto* stage : teardownStages)
    {
        const auto line = juce::String ("[Quillmoor][shutdown] stage=") + stage + " ";
        const auto at = output.indexOf (from, line);
        EXPECT_GE (at, 0) << "missing or out of order: " << stage << "\n" << output;
        from = juce::jmax (from, at);
    }
}

/** The program's visible windows of `width` x `height`, each as its X window id and the
    "x,y" of its corner. */
std::vector<std::pair<juce::String, juce::String>> windowsOfSize (AppHarness& app, int width, int height)
{
    const auto ids = quillmoor::testing::runToEnd ({ "xdotool", "search", "--all", "--onlyvisible", "--pid", juce::String (app.child().pid()),
                                                     "--name", "" }, 10000).output;
    std::vector<std::pair<juce::String, juce::String>> found;
    for (const auto& id : juce::StringArray::fromLines (ids.trim()))
    {
        const auto info = quillmoor::testing::runToEnd ({ "xwininfo", "-id", id }, 10000).output;
        const auto field = [&info] (const char* name) { return info.fromFirstOccurrenceOf (name, false, false).getIntValue(); };
        if (field ("Width:") == width && field ("Height:") == height)
            found.emplace_back (id, juce::String (field ("Absolute upper-left X:")) + "," + juce::String (field ("Absolute upper-left Y:")));
    }
    return found;
}

/** The corners ("x,y") of the program's visible windows of `width` x `height`. */
juce::StringArray windowsSized (AppHarness& app, int width, int height)
{
    juce::StringArray corners;
    for (const auto& window : windowsOfSize (app, width, height))
        corners.add (window.second);
    return corners;
}

/** The X window ids of the program's visible windows of `width` x `height`. */
juce::StringArray windowIdsSized (AppHarness& app, int width, int height)
{
    juce::StringArray ids;
    for (const auto& window : windowsOfSize (app, width, height))
        ids.add (window.first);
    return ids;
}

juce::int64 numberAfter (const juce::String& output, const juce::String& text)
{
    return output.fromFirstOccurrenceOf (text, false, false).getLargeIntValue();
}

/** The summary of the start-up's profile (the JSON between its header line and the
    journal), once the end of the start-up has written it; void when none came. */
juce::var bootProfileSummary (AppHarness& app)
{
    const auto profiles = app.dataFolder().getChildFile ("Diagnostics/profiles");
    juce::String text;
    const bool written = quillmoor::testing::runMessageLoopUntil ([&]
    {
        const auto files = profiles.findChildFiles (juce::File::findFiles, false, "app_boot-*.log");
        text = files.isEmpty() ? juce::String() : files[0].loadFileAsString();
        return text.contains ("# Journal");
    }, quillmoor::testing::hangLimitMs);
    EXPECT_TRUE (written) << app.output();
    return written ? juce::JSON::parse (text.fromFirstOccurrenceOf ("\n", false, false).upToFirstOccurrenceOf ("\n\n# Journal", false, false))
                   : juce::var();
}

/** The details of the profile's phase `name`; void when there is no such phase. */
juce::var phaseDetails (const juce::var& summary, const juce::String& name)
{
    if (auto* phases = summary["phases"].getArray())
        for (const auto& phase : *phases)
            if (phase["name"].toString() == name)
                return phase["details"];
    return {};
}

} // namespace

TEST (AppEndToEnd, TheRealPageDrivesTheWindowAndItsCommands)
{
    SKIP_WITHOUT_DISPLAY();

    AppHarness app;
    ASSERT_TRUE (app.started());
    ASSERT_TRUE (app.waitForFrontendReady()) << app.output();
    ASSERT_TRUE (app.waitForOutput ("[Quillmoor][lifecycle] start window shown; splash closed")) << app.output();

    // Script runs in the real page, which has installed its push receiver.
    EXPECT_EQ (compactJson (app.evaluate ("typeof window.__quillmoor_push__").value_or ("no answer")), "\"function\"");

    const auto result = [&app] (const juce::String& method, const juce::var& params = {})
    {
        const auto reply = app.call (method, params);
        return reply.has_value() ? compactJson ((*reply)["result"]) : juce::String ("no reply");
    };

    // The picker fills the work area: maximised.
    auto seen = app.pushesOf ("windowChromeState").size();
    EXPECT_EQ (result ("app.requestWindowChromeState"), "true");
    EXPECT_EQ (compactJson (app.waitForPush ("windowChromeState", seen).value_or (juce::var())), R"({"fullscreen":false,"maximized":true})");

    EXPECT_EQ (result ("app.takeStartupNotices"), "[]");
    EXPECT_EQ (result ("app.setMenuModel", juce::JSON::parse (R"({"menus": [1, "x", {"title": 5, "items": "no"}]})")), "true");

    const auto window = waitForProgramWindow (app, "Quillmoor Pro");
    ASSERT_TRUE (window.isNotEmpty()) << "no window titled Quillmoor Pro";
    EXPECT_EQ (result ("app.setDocumentEdited", juce::JSON::parse (R"({"edited": true})")), "true");
    EXPECT_TRUE (windowNameBecomes (window, "*Quillmoor Pro"));
    EXPECT_EQ (result ("app.setDocumentEdited", juce::JSON::parse (R"({"edited": false})")), "true");
    EXPECT_TRUE (windowNameBecomes (window, "Quillmoor Pro"));

    EXPECT_EQ (result ("app.setNativeBackground", juce::JSON::parse (R"({"color": "#202020"})")), "true");
    EXPECT_TRUE (app.waitForOutput ("[Quillmoor][webview] native background fix applied")) << app.output();

    seen = app.pushesOf ("windowChromeState").size();
    EXPECT_EQ (result ("app.toggleFullscreen"), R"({"fullscreen":true})");
    EXPECT_TRUE (static_cast<bool> (app.waitForPush ("windowChromeState", seen).value_or (juce::var())["fullscreen"]));
    EXPECT_EQ (result ("app.toggleFullscreen"), R"({"fullscreen":false})");

    // A size the user gives the window from outside reaches the page through the loop, once.
    ASSERT_TRUE (app.waitForPush ("windowChromeState", seen + 1));
    juce::Thread::sleep (300);
    seen = app.pushesOf ("windowChromeState").size();
    quillmoor::testing::runToEnd ({ "xdotool", "windowsize", window, "900", "700" }, 10000);
    EXPECT_EQ (compactJson (app.waitForPush ("windowChromeState", seen).value_or (juce::var())), R"({"fullscreen":false,"maximized":false})");
    juce::Thread::sleep (500);
    EXPECT_EQ (app.pushesOf ("windowChromeState").size(), seen + 1) << "nothing more while the size stays";

    // "Maximise" fills the work area; from there it returns to 0.82 of it, centred.
    EXPECT_EQ (result ("app.maximizeWindow"), "true");
    EXPECT_TRUE (static_cast<bool> (app.waitForPush ("windowChromeState", seen + 1).value_or (juce::var())["maximized"]));
    EXPECT_EQ (result ("app.maximizeWindow"), "true");
    EXPECT_FALSE (static_cast<bool> (app.waitForPush ("windowChromeState", seen + 2).value_or (juce::var())["maximized"]));
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&app] { return windowsSized (app, 1312, 820).contains ("144,90"); }, quillmoor::testing::hangLimitMs))
        << windowsSized (app, 1312, 820).joinIntoString (" ");

    EXPECT_EQ (app.quit(), 0) << app.output();
    expectTheSevenStagesInOrder (app.output());
}

TEST (AppEndToEnd, APageThatNeverReportsReadyIsRevealedAfterFifteenSecondsOfTheProgramsClock)
{
    SKIP_WITHOUT_DISPLAY();

    // The program's clock at its own pace: on a busy machine one look at the windows can take
    // seconds, and the splash stands only until the wait for the page runs out.
    AppHarness app (silentPageOptions (1.0));

    // While the start waits for the page, the splash sits centred on the 1600 x 1000 screen.
    ASSERT_TRUE (app.waitForOutput ("[Quillmoor][lifecycle] waiting for frontend ready", quillmoor::testing::hangLimitMs)) << app.output();
    // (The X server maps it on its own time.)
    bool splashSeen = false;
    quillmoor::testing::runMessageLoopUntil ([&app, &splashSeen]
                                             {
                                                 splashSeen = windowsSized (app, 560, 360).contains ("520,320");
                                                 return splashSeen || app.output().contains ("start window shown; splash closed");
                                             },
                                             quillmoor::testing::hangLimitMs);
    EXPECT_TRUE (splashSeen) << "the splash was not seen centred before the reveal";

    ASSERT_TRUE (app.waitForOutput ("[Quillmoor][lifecycle] start window shown; splash closed", quillmoor::testing::hangLimitMs)) << app.output();
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&app] { return ! windowsSized (app, 560, 360).contains ("520,320"); }, quillmoor::testing::hangLimitMs))
        << "the splash is gone after the reveal";
    EXPECT_TRUE (waitForProgramWindow (app, "Quillmoor Pro").isNotEmpty()) << "the main window is mapped";

    const auto output = app.output();
    EXPECT_TRUE (output.contains ("[Quillmoor][lifecycle] WARNING: frontend did not report ready within 15s; showing the window anyway")) << output;
    EXPECT_GE (numberAfter (output, "[Quillmoor][lifecycle] frontend wait finished after "), 15000) << output;
    EXPECT_FALSE (output.contains ("frontend reported ready"));

    const auto summary = bootProfileSummary (app);
    const auto text = juce::JSON::toString (summary);
    EXPECT_EQ (summary["outcome"].toString(), "timeout") << text;
    const auto trippedBy = summary["trippedBy"];
    ASSERT_TRUE (trippedBy.isArray()) << text;
    EXPECT_TRUE (trippedBy[trippedBy.size() - 1].toString().endsWith ("outcome timeout (frontend did not report ready within 15s)")) << text;

    EXPECT_EQ (app.quit(), 0) << app.output();
}

TEST (AppEndToEnd, AScanUnderTheSplashIsOfferedToTheBackgroundAndALargeScanWithACacheStartsThere)
{
    SKIP_WITHOUT_DISPLAY();

    {
        // Three plug-ins taking ten minutes of the program's clock: the offer comes after
        // five seconds, long before the scan would end by itself.
        AppHarness::Options options;
        options.clockRate = 10.0;
        options.arguments = { "--fake-plugin-scan", "600000:3" };
        AppHarness app (options);

        ASSERT_TRUE (app.waitForOutput ("[Quillmoor][lifecycle] blocking incremental plugin scan starting", quillmoor::testing::hangLimitMs)) << app.output();
        ASSERT_TRUE (app.waitForOutput ("splash offers to continue the plugin scan in the background", quillmoor::testing::hangLimitMs)) << app.output();

        // Return presses the splash's offer, which has the keyboard focus.
        const auto continued = juce::String ("plugin scan continued in background after ");
        EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&]
        {
            const auto splash = windowIdsSized (app, 560, 360)[0];
            if (splash.isNotEmpty())
            {
                quillmoor::testing::runToEnd ({ "xdotool", "windowfocus", "--sync", splash }, 10000);
                quillmoor::testing::runToEnd ({ "xdotool", "key", "Return" }, 10000);
            }
            return quillmoor::testing::runMessageLoopUntil ([&] { return app.output().contains (continued); }, 1000);
        }, 50000)) << app.output();
        EXPECT_GE (numberAfter (app.output(), continued), 5000) << app.output();
        ASSERT_TRUE (app.waitForFrontendReady()) << app.output();

        const auto summary = bootProfileSummary (app);
        const auto details = phaseDetails (summary, "plug-in scan (splash)");
        EXPECT_EQ (details["pluginsToScan"], juce::var (3)) << juce::JSON::toString (summary);
        EXPECT_EQ (details["firstLaunch"], juce::var (true)) << juce::JSON::toString (summary);
        EXPECT_EQ (details["continuedInBackground"], juce::var (true)) << juce::JSON::toString (summary);
        EXPECT_EQ (summary["context"]["pluginScanContinuedInBackground"], juce::var (true)) << juce::JSON::toString (summary);
        EXPECT_EQ (app.quit(), 0) << app.output();
    }

    {
        // Nine plug-ins with a scan cache wait for the background.
        AppHarness::Options options;
        options.clockRate = 10.0;
        options.arguments = { "--fake-plugin-scan", "3000:9:cache" };
        AppHarness app (options);

        ASSERT_TRUE (app.waitForOutput ("[Quillmoor][lifecycle] large plugin scan running in background", quillmoor::testing::hangLimitMs)) << app.output();
        const auto output = app.output();
        EXPECT_GT (output.indexOf ("large plugin scan running in background"), output.indexOf ("start window shown; splash closed")) << output;
        EXPECT_FALSE (output.contains ("blocking incremental plugin scan starting")) << output;

        const auto summary = bootProfileSummary (app);
        EXPECT_TRUE (phaseDetails (summary, "plug-in scan (splash)").isVoid()) << juce::JSON::toString (summary);
        EXPECT_EQ (summary["context"]["pluginScanDeferredToBackground"], juce::var (true)) << juce::JSON::toString (summary);
        EXPECT_EQ (app.quit(), 0) << app.output();
    }
}

TEST (AppEndToEnd, AQuitThatFindsABusyWorkerEndsTheProcessAfterTheBoundedWait)
{
    SKIP_WITHOUT_DISPLAY();

    AppHarness app (silentPageOptions (10.0));
    ASSERT_TRUE (app.waitForOutput ("[Quillmoor][lifecycle] start window shown; splash closed", quillmoor::testing::hangLimitMs)) << app.output();

    // 60 s of the program's clock: still running when the 10 s bound of the teardown ends.
    ASSERT_TRUE (app.startBusyLaneJob (60000));
    ASSERT_TRUE (app.waitForOutput ("[harness] busy lane job started"));

    // The picker page is not asked; the test page paints nothing, so the test acknowledges.
    app.child().sendSignal (SIGTERM);
    ASSERT_TRUE (app.waitForPush ("appShutdownRequested").has_value()) << app.output();
    app.call ("app.shutdownUiReady", {}, 2000);

    ASSERT_TRUE (app.child().waitForExit (quillmoor::testing::hangLimitMs)) << app.output();
    EXPECT_EQ (app.child().exitCode(), 0);

    const auto output = app.output();
    const auto waiting = output.indexOf ("[Quillmoor][shutdown] waiting ioJobs=1");
    EXPECT_GT (waiting, output.indexOf ("[Quillmoor][shutdown] stage=wait-for-workers")) << output;
    const auto busy = output.indexOf ("[Quillmoor][shutdown] workers still busy after ");
    EXPECT_GT (busy, waiting) << output;
    EXPECT_TRUE (output.fromFirstOccurrenceOf ("workers still busy after ", false, false)
                     .contains ("ms; ending the process ioJobs=1 networkJobs=0 longJobs=0 analysisJobs=0 tempoJobs=0 hydrationReadJobs=0"))
        << output;
    EXPECT_GT (output.indexOf ("[Quillmoor][shutdown] exiting with busy workers"), busy) << output;
    EXPECT_FALSE (output.contains ("busy lane job ended"));

    const auto marker = app.dataFolder().getChildFile ("Diagnostics/current-run.json");
    EXPECT_TRUE (static_cast<bool> (quillmoor::testing::parseJson (marker.loadFileAsString())["cleanShutdown"])) << marker.loadFileAsString();
}

TEST (AppEndToEnd, InASessionTheQuitIsAskedAndCanBeCancelledThenConfirmed)
{
    SKIP_WITHOUT_DISPLAY();

    AppHarness app (silentPageOptions (20.0));
    ASSERT_TRUE (app.waitForOutput ("[Quillmoor][lifecycle] start window shown; splash closed", quillmoor::testing::hangLimitMs)) << app.output();
    ASSERT_TRUE (app.call ("app.enterDaw").has_value());

    app.child().sendSignal (SIGTERM);
    ASSERT_TRUE (app.waitForPush ("appQuitRequested").has_value()) << app.output();
    EXPECT_EQ (compactJson ((*app.call ("app.cancelQuit"))["result"]), "true");
    EXPECT_FALSE (app.child().waitForExit (2000)) << "a cancelled quit keeps the program running";

    app.child().sendSignal (SIGTERM);
    ASSERT_TRUE (app.waitForPush ("appQuitRequested", 1).has_value()) << app.output();
    app.call ("app.confirmQuit", {}, 2000);
    EXPECT_EQ (compactJson (app.waitForPush ("appShutdownRequested").value_or (juce::var())),
               R"({"title":"Closing Quillmoor Pro","message":"Tearing down audio, plugins, and windows..."})");
    app.call ("app.shutdownUiReady", {}, 2000);

    ASSERT_TRUE (app.child().waitForExit (quillmoor::testing::hangLimitMs)) << app.output();
    EXPECT_EQ (app.child().exitCode(), 0);
    const auto output = app.output();
    const auto painted = output.indexOf ("[Quillmoor][shutdown] React feedback painted");
    ASSERT_GE (painted, 0) << output;
    expectTheSevenStagesInOrder (output, painted);
}

TEST (AppEndToEnd, AQuitWhileWaitingForThePageEndsTheStartWithoutShowingTheWindow)
{
    SKIP_WITHOUT_DISPLAY();

    AppHarness app (silentPageOptions (1.0));
    ASSERT_TRUE (app.waitForOutput ("[Quillmoor][lifecycle] waiting for frontend ready", quillmoor::testing::hangLimitMs)) << app.output();
    juce::Thread::sleep (2000);
    app.child().sendSignal (SIGTERM);

    ASSERT_TRUE (app.child().waitForExit (quillmoor::testing::hangLimitMs)) << app.output();
    EXPECT_EQ (app.child().exitCode(), 0);
    const auto output = app.output();
    EXPECT_TRUE (output.contains ("[Quillmoor][lifecycle] quit requested during startup (frontend boot); not opening the window")) << output;
    EXPECT_FALSE (output.contains ("start window shown"));
    expectTheSevenStagesInOrder (output);
}

TEST (AppEndToEnd, NotesFromAMidiKeyboardReachThePageAndControllersDoNot)
{
    SKIP_WITHOUT_DISPLAY();

    auto options = silentPageOptions (20.0);
    options.arguments = { "--midi-note", "60:64:0", "--midi-note", "1:64:0:7", "--midi-note", "62:0:3" };
    AppHarness app (options);
    ASSERT_TRUE (app.waitForOutput ("[Quillmoor][lifecycle] start window shown; splash closed", quillmoor::testing::hangLimitMs)) << app.output();

    // A silent page never reports ready: the harness plays once the page is ready, so ready it.
    app.call ("app.frontendReady");
    // The controller is dropped; the two notes arrive.
    ASSERT_TRUE (app.waitForPush ("midiInput", 1).has_value()) << app.output();

    juce::StringArray echoed;
    for (const auto& data : app.pushesOf ("midiInput"))
        echoed.add (compactJson (data));
    EXPECT_EQ (echoed.joinIntoString ("\n"), R"({"type":"noteOn","pitch":60,"velocity":64,"channel":0})"
                                             "\n"
                                             R"({"type":"noteOff","pitch":62,"velocity":0,"channel":3})");

    EXPECT_EQ (app.quit(), 0) << app.output();
}

namespace
{
int occurrences (const juce::String& text, const juce::String& part)
{
    int count = 0;
    for (auto at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
        ++count;
    return count;
}

/** The "recovery" of every queued report of a renderer death, oldest first. */
juce::StringArray rendererDeathRecoveries (AppHarness& app)
{
    auto files = app.dataFolder().getChildFile ("Diagnostics/report-queue").findChildFiles (juce::File::findFiles, false, "*.json");
    files.sort();
    juce::StringArray recoveries;
    for (const auto& file : files)
    {
        const auto report = quillmoor::testing::parseJson (file.loadFileAsString());
        if (report["incidentType"] == juce::var ("webkit_renderer_terminated"))
        {
            EXPECT_EQ (report["details"]["surface"].toString(), "main_window");
            recoveries.add (report["details"]["recovery"].toString());
        }
    }
    return recoveries;
}
} // namespace

TEST (AppEndToEnd, ThreeRendererDeathsReloadThePageAndTheFourthAsksTheUser)
{
    SKIP_WITHOUT_DISPLAY();

    AppHarness app;
    ASSERT_TRUE (app.waitForFrontendReady()) << app.output();
    ASSERT_TRUE (app.waitForOutput ("[Quillmoor][lifecycle] start window shown; splash closed")) << app.output();
    const auto reloadLine = juce::String ("[Quillmoor][webview] reloading the frontend after renderer death");

    // The main view's process is the oldest until the first reload replaces it; the hidden
    // plug-in window view's process, started just after it, is never the one to kill.
    pid_t lastKilled = 0;
    std::vector<pid_t> otherViews;
    const auto killTheWebProcess = [&]
    {
        pid_t process = 0;

        if (lastKilled == 0)
        {
            std::vector<pid_t> processes;
            quillmoor::testing::runMessageLoopUntil ([&]
            {
                processes = quillmoor::testing::webContentProcessesOf (app.child().pid());
                return processes.size() >= 2;
            }, quillmoor::testing::hangLimitMs);
            if (! processes.empty())
            {
                process = processes.front();
                otherViews.assign (processes.begin() + 1, processes.end());
            }
        }
        else
        {
            quillmoor::testing::runMessageLoopUntil ([&]
            {
                for (auto candidate : quillmoor::testing::webContentProcessesOf (app.child().pid()))
                    if (candidate != lastKilled && std::find (otherViews.begin(), otherViews.end(), candidate) == otherViews.end())
                        process = candidate;
                return process > 0;
            }, quillmoor::testing::hangLimitMs);
        }

        ASSERT_GT (process, 0) << "no new web content process";
        ::kill (process, SIGKILL);
        lastKilled = process;
    };

    for (int death = 1; death <= 3; ++death)
    {
        SCOPED_TRACE ("death " + juce::String (death));
        killTheWebProcess();
        ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return occurrences (app.output(), reloadLine) == death; }, quillmoor::testing::hangLimitMs))
            << app.output();
        EXPECT_TRUE (answerMessageBox (app, "Quillmoor's interface was restarted", "Return")) << app.output();
    }
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&app]
    {
        return rendererDeathRecoveries (app).joinIntoString (",") == "reloaded,reloaded,reloaded";
    }, quillmoor::testing::hangLimitMs)) << rendererDeathRecoveries (app).joinIntoString (",");

    // The fourth asks the user instead (the box's answers are checked on a headless window).
    killTheWebProcess();
    ASSERT_TRUE (app.waitForOutput ("[Quillmoor][webview] renderer died repeatedly; asking the user")) << app.output();
    EXPECT_TRUE (waitForProgramWindow (app, "Quillmoor's interface keeps stopping", quillmoor::testing::hangLimitMs).isNotEmpty()) << app.output();
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&app]
    {
        return rendererDeathRecoveries (app).joinIntoString (",") == "reloaded,reloaded,reloaded,gave_up";
    }, quillmoor::testing::hangLimitMs)) << rendererDeathRecoveries (app).joinIntoString (",");
}
