// The plug-in manager as a musician uses it in the real program (scans from the page, the
// lists, blocked plug-ins, folders), and the real start-up scan: under the splash, in the
// background with the top bar's indicator, and a quit or a kill while a worker examines a
// plug-in that hangs. The scans examine the installed plug-ins of the system folders too.
#include "app/tests/AppHarness.h"
#include "app/tests/PageUser.h"

#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

#define SKIP_PLUGIN_PAGE_WITHOUT_DISPLAY()                                             \
    if (! quillmoor::testing::AppHarness::isDisplayAvailable())                       \
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

namespace
{
namespace qt = quillmoor::testing;
using qt::AppHarness;
using qt::PageUser;

// A worker's reply time-out is 30 s of the program's clock: 15 s here, so a hanging test
// plug-in costs little while a slow system plug-in on a loaded machine still answers in time
// (ZamVerb's VST3 took 5.7 s with every core busy twice over).
constexpr double clockRate = 2.0;

juce::File home() { return qt::testHome(); }

/** Copies a VST3 bundle into `folder` as "<newName>.vst3", its binary renamed to match (a
    VST3 host loads the binary named like its bundle); an invalid file when that failed. */
juce::File copyVst3BundleAs (const juce::File& bundle, const juce::File& folder, const juce::String& newName)
{
    const auto copy = folder.getChildFile (newName + ".vst3");
    const auto binaries = copy.getChildFile ("Contents/x86_64-linux");

    if (! folder.createDirectory() || ! bundle.copyDirectoryTo (copy)
        || ! binaries.getChildFile (bundle.getFileNameWithoutExtension() + ".so").moveFileTo (binaries.getChildFile (newName + ".so")))
        return {};

    return copy;
}

void installVst3 (const juce::String& name, const juce::String& as = {})
{
    ASSERT_TRUE (copyVst3BundleAs (qt::testPluginBundle (name), home().getChildFile (".vst3"), as.isNotEmpty() ? as : name).isDirectory());
}

void installTestEffectLv2()
{
    const auto folder = home().getChildFile (".lv2/QM Test Effect.lv2");
    ASSERT_TRUE (qt::testLv2Bundle ("QM Test Effect").copyDirectoryTo (folder));
}

/** A control's name ending in "…" (the source's literals are ASCII to the framework). */
juce::String withEllipsis (const char* words)
{
    return juce::String (words) + juce::String::charToString (0x2026);
}

juce::String asJson (const juce::var& value)
{
    return quillmoor::json::toString (value, quillmoor::json::Layout::compact);
}

std::vector<pid_t> scanWorkersOf (AppHarness& app)
{
    return qt::descendantProcessesNamed (app.child().pid(), "Quillmoor Plugi");
}

/** No such process, or only its exit status is left (an orphan waits for its reaper). */
bool processGone (pid_t pid)
{
    if (::kill (pid, 0) != 0 && errno == ESRCH)
        return true;
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.fromLastOccurrenceOf (") ", false, false).startsWith ("Z");
}

/** The program with the page open on the plug-in manager. */
struct ManagerRig
{
    /** With a data folder, every program started on it keeps its cache and failures. */
    explicit ManagerRig (juce::StringArray arguments = {}, const juce::File& data = {})
        : app ([&]
          {
              AppHarness::Options options;
              options.clockRate = clockRate;
              options.arguments = arguments;
              if (data != juce::File())
                  options.environment = { { "XDG_DATA_HOME", data.getFullPathName() } };
              return options;
          }()),
          user (app),
          dataHome (data)
    {
    }

    bool openManager()
    {
        return app.waitForFrontendReady() && user.waitFor ("button", withEllipsis ("Plug-ins"), 30000) && user.click ("button", withEllipsis ("Plug-ins"))
               && user.waitFor ("dialog", "Plug-ins");
    }

    int completions() const { return app.pushesOf ("pluginScanComplete").size(); }

    /** Presses a control that starts a scan and waits for that scan's completion. */
    bool scanBy (const juce::String& role, const juce::String& name, int timeoutMs = 240000)
    {
        const auto seen = completions();
        return user.click (role, name) && app.waitForPush ("pluginScanComplete", seen, timeoutMs).has_value();
    }

    int rowCount() { return user.attribute ("grid", "Installed plug-ins", "aria-rowcount").getIntValue(); }

    juce::File dataFolder() const { return dataHome != juce::File() ? dataHome.getChildFile ("Quillmoor Pro") : app.dataFolder(); }

    juce::String failureMemory() const { return dataFolder().getChildFile ("plugin-scan-failures.xml").loadFileAsString(); }

    /** The user's plug-in folders as the settings file holds them. */
    juce::StringArray settingsFolders() const
    {
        const auto xml = juce::parseXML (app.settingsFolder().getChildFile ("Quillmoor Pro.settings"));
        if (xml != nullptr)
            for (auto* value : xml->getChildIterator())
                if (value->getStringAttribute ("name") == "pluginSearchFolders")
                    return juce::StringArray::fromLines (value->getStringAttribute ("val"));
        return {};
    }

    AppHarness app;
    PageUser user;
    const juce::File dataHome;
};
} // namespace

TEST (PluginManagerEndToEnd, AScanFromThePageListsFiltersBlocksAndUnblocks)
{
    SKIP_PLUGIN_PAGE_WITHOUT_DISPLAY();
    for (const auto* name : { "QM Test Effect", "Crash", "Hang" })
        installVst3 (name);
    installTestEffectLv2();
    const auto data = qt::makeTempFolder ("data");

    {
        ManagerRig rig ({}, data);
        auto& user = rig.user;
        ASSERT_TRUE (rig.openManager()) << rig.app.output();

        // The bar runs to its end; "Cancel scan" can be pressed while it does.
        bool cancelOffered = false;
        ASSERT_TRUE (user.click ("button", "Scan for new plug-ins"));
        ASSERT_TRUE (user.waitUntil ([&]
        {
            cancelOffered = cancelOffered || (rig.completions() == 0 && user.attribute ("button", "Cancel scan", "disabled").isEmpty() && user.exists ("button", "Cancel scan"));
            return rig.completions() == 1;
        }, 240000)) << rig.app.output();
        EXPECT_TRUE (cancelOffered);
        EXPECT_TRUE (user.waitUntil ([&] { return user.text ("status", "Plug-in scan status").startsWith ("Scan finished: "); }));
        EXPECT_EQ (user.attribute ("progressbar", "Plug-in scan progress", "aria-valuenow"), user.attribute ("progressbar", "Plug-in scan progress", "aria-valuemax"));

        const auto progress = rig.app.pushesOf ("pluginScanProgress");
        ASSERT_FALSE (progress.isEmpty());
        for (const auto& push : progress)
        {
            ASSERT_NE (push.getDynamicObject(), nullptr);
            EXPECT_EQ (push.getDynamicObject()->getProperties().size(), 4) << asJson (push);
            EXPECT_LE ((int) push["current"], (int) push["total"]) << asJson (push);
        }
        const auto complete = rig.app.pushesOf ("pluginScanComplete")[0];
        const int total = complete["filesTotal"];
        EXPECT_GT (total, 3);
        EXPECT_EQ (asJson (complete), asJson (quillmoor::json::object ({ { "cancelled", false }, { "filesDone", total }, { "filesTotal", total } })));

        // The grid holds every scanned plug-in; the filter finds the test effect in both formats.
        const auto scanned = rig.app.callForValue ("plugins.getScanned");
        ASSERT_TRUE (scanned.isArray());
        EXPECT_TRUE (user.waitUntil ([&] { return rig.rowCount() == scanned.size(); })) << rig.rowCount() << " of " << scanned.size();
        EXPECT_TRUE (user.waitFor ("tab", "Installed (" + juce::String (scanned.size()) + ")")) << user.names ("tab");
        ASSERT_TRUE (user.type ("searchbox", "Filter plug-ins", "QM Test"));
        EXPECT_TRUE (user.waitUntil ([&] { return rig.rowCount() == 2; })) << rig.rowCount();
        EXPECT_EQ (user.count ("row", "*"), 3) << "the header and two rows";
        EXPECT_EQ (rig.app.quit(), 0) << rig.app.output();
    }

    // A failure in a second run of the program blocks Crash and Hang.
    ManagerRig rig ({}, data);
    auto& user = rig.user;
    ASSERT_TRUE (rig.openManager()) << rig.app.output();
    ASSERT_TRUE (rig.scanBy ("button", "Scan for new plug-ins")) << rig.app.output();
    ASSERT_TRUE (user.click ("tab", "Blocked*"));
    ASSERT_TRUE (user.waitFor ("button", "Unblock Crash")) << user.names ("button");
    EXPECT_TRUE (user.exists ("button", "Unblock Hang")) << user.names ("button");
    EXPECT_TRUE (user.allText ("list", "Failed to scan").contains ("crashed the scan")) << user.allText ("list", "Failed to scan");
    EXPECT_TRUE (user.exists ("tab", "Blocked (2)")) << user.names ("tab");

    // Unblocking Crash starts a scan that examines it again; it fails once, so it is not blocked.
    const auto progressBefore = rig.app.pushesOf ("pluginScanProgress").size();
    ASSERT_TRUE (rig.scanBy ("button", "Unblock Crash")) << rig.app.output();
    bool crashExamined = false;
    const auto progressAfter = rig.app.pushesOf ("pluginScanProgress");
    for (int i = progressBefore; i < progressAfter.size(); ++i)
        crashExamined = crashExamined || progressAfter[i]["pluginName"].toString() == "Crash";
    EXPECT_TRUE (crashExamined);
    EXPECT_TRUE (user.waitUntil ([&] { return ! user.exists ("button", "Unblock Crash"); })) << user.names ("button");
    EXPECT_TRUE (user.exists ("button", "Unblock Hang"));

    EXPECT_EQ (rig.app.quit(), 0) << rig.app.output();
}

TEST (PluginManagerEndToEnd, CancellingWhileAPlugInHangsEndsTheWorkerAndRemembersNothing)
{
    SKIP_PLUGIN_PAGE_WITHOUT_DISPLAY();
    installVst3 ("Hang");

    ManagerRig rig;
    auto& user = rig.user;
    ASSERT_TRUE (rig.openManager()) << rig.app.output();
    ASSERT_TRUE (user.click ("button", "Scan for new plug-ins"));
    ASSERT_TRUE (user.waitUntil ([&] { return user.attribute ("progressbar", "Plug-in scan progress", "aria-valuetext").endsWith (": Hang"); }, 120000))
        << rig.app.output();

    const auto workers = scanWorkersOf (rig.app);
    ASSERT_EQ (workers.size(), 1u);
    ASSERT_TRUE (user.click ("button", "Cancel scan"));
    ASSERT_TRUE (user.waitUntil ([&] { return user.text ("status", "Plug-in scan status").startsWith ("Scan cancelled after "); }, 5000))
        << user.text ("status", "Plug-in scan status") << "\n" << rig.app.output();
    EXPECT_TRUE (user.waitUntil ([&] { return processGone (workers[0]); }, 2000));

    const auto complete = rig.app.pushesOf ("pluginScanComplete");
    ASSERT_EQ (complete.size(), 1);
    EXPECT_TRUE ((bool) complete[0]["cancelled"]);
    EXPECT_FALSE (rig.failureMemory().contains ("Hang.vst3")) << rig.failureMemory();
    EXPECT_EQ (rig.app.quit(), 0) << rig.app.output();
}

TEST (PluginManagerEndToEnd, FoldersAreAddedAndRemovedFromTheDialogAndEveryControlIsReachable)
{
    SKIP_PLUGIN_PAGE_WITHOUT_DISPLAY();
    const auto extra = home().getChildFile ("More Plug-ins");
    ASSERT_TRUE (copyVst3BundleAs (qt::testPluginBundle ("QM Test Effect"), extra, "Renamed Effect").isDirectory());
    const auto upper = home().getChildFile ("a/Plug"), lower = home().getChildFile ("a/plug");
    ASSERT_TRUE (upper.createDirectory() && lower.createDirectory());
    const auto file = home().getChildFile ("a/notes.txt");
    ASSERT_TRUE (file.replaceWithText ("not a folder"));

    ManagerRig rig ({ "--scripted-dialogs" });
    auto& user = rig.user;
    ASSERT_TRUE (rig.openManager()) << rig.app.output();

    // Every control of the dialog is in the Tab order.
    const auto untabbable = rig.app.evaluate (
        "Array.from(document.querySelectorAll('[role=dialog] button, [role=dialog] input, [role=dialog] select, [role=dialog] [role=tab]'))"
        ".filter(function (e) { return e.tabIndex < 0; }).length;");
    EXPECT_EQ (asJson (untabbable.value_or ("no answer")), "0");

    ASSERT_TRUE (user.click ("tab", "Folders"));
    ASSERT_TRUE (user.waitFor ("button", withEllipsis ("Add folder")));

    struct Case
    {
        const char* what;
        juce::Array<juce::File> chosen;
        juce::String message;
        juce::StringArray foldersAfter;
    };

    const auto path = [] (const juce::File& f) { return f.getFullPathName(); };
    for (const auto& c : { Case { "a folder with a renamed test plug-in", { extra }, "Added " + path (extra) + ". Scan now", { path (extra) } },
                           Case { "the same folder", { extra }, "That folder is already listed.", { path (extra) } },
                           Case { "a folder", { upper }, "Added " + path (upper) + ". Scan now", { path (extra), path (upper) } },
                           Case { "the same name in other case", { lower }, "Added " + path (lower) + ". Scan now", { path (extra), path (upper), path (lower) } },
                           Case { "a file", { file }, "Choose a folder.", { path (extra), path (upper), path (lower) } },
                           Case { "nothing: cancelled", {}, "", { path (extra), path (upper), path (lower) } } })
    {
        SCOPED_TRACE (c.what);
        const auto dialogsOpened = [&]
        {
            const auto text = rig.app.output();
            int n = 0;
            for (int at = text.indexOf ("dialog-opened openFolder"); at >= 0; at = text.indexOf (at + 1, "dialog-opened openFolder"))
                ++n;
            return n;
        };
        const auto opened = dialogsOpened();
        ASSERT_TRUE (rig.app.answerFileDialog (c.chosen));
        ASSERT_TRUE (user.click ("button", withEllipsis ("Add folder")));
        ASSERT_TRUE (user.waitUntil ([&] { return dialogsOpened() > opened; })) << rig.app.output();
        EXPECT_TRUE (user.waitUntil ([&] { return user.text ("status", "Folder result") == c.message; }, 10000)) << user.text ("status", "Folder result");
        EXPECT_TRUE (user.waitUntil ([&] { return rig.settingsFolders() == c.foldersAfter; }, 5000)) << rig.settingsFolders().joinIntoString ("|");

        if (c.message.startsWith ("Added " + path (extra)))
        {
            ASSERT_TRUE (rig.scanBy ("button", "Scan now")) << rig.app.output();
            ASSERT_TRUE (user.click ("tab", "Installed*"));
            ASSERT_TRUE (user.type ("searchbox", "Filter plug-ins", "Renamed Effect"));
            EXPECT_TRUE (user.waitUntil ([&] { return rig.rowCount() == 1; })) << rig.rowCount();
            ASSERT_TRUE (user.click ("tab", "Folders"));
        }
    }

    ASSERT_TRUE (user.click ("button", "Remove folder " + path (upper)));
    EXPECT_TRUE (user.waitUntil ([&] { return rig.settingsFolders() == juce::StringArray { path (extra), path (lower) }; }, 5000))
        << rig.settingsFolders().joinIntoString ("|");
    // The page lists the folders again once the program's answer has come.
    EXPECT_TRUE (user.waitUntil ([&] { return ! user.exists ("button", "Remove folder " + path (upper)); }, 5000));

    // Two scans asked for at once: both start, one completes.
    const auto seen = rig.completions();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ (asJson (rig.app.callForValue ("plugins.scan")), R"({"started":true})");
    ASSERT_TRUE (rig.app.waitForPush ("pluginScanComplete", seen, 240000)) << rig.app.output();
    juce::Thread::sleep (1000);
    EXPECT_EQ (rig.completions(), seen + 1);

    // Escape closes the dialog and the focus goes back to the button that opened it.
    ASSERT_TRUE (user.key ("Escape", {}, "tab", "Folders"));
    EXPECT_TRUE (user.waitUntil ([&] { return ! user.exists ("dialog", "Plug-ins"); }));
    EXPECT_TRUE (user.waitUntil ([&] { return asJson (rig.app.evaluate ("document.activeElement.textContent").value_or ("")) == "\"" + withEllipsis ("Plug-ins") + "\""; }));

    EXPECT_EQ (rig.app.quit(), 0) << rig.app.output();
}

namespace
{
/** The summary of the `boot`-th start (from 1) whose data folder is `data`. */
juce::var bootSummary (AppHarness& app, const juce::File& data, int boot)
{
    const auto profiles = data.getChildFile ("Quillmoor Pro/Diagnostics/profiles");
    juce::String text;
    const bool written = qt::runMessageLoopUntil ([&]
    {
        auto files = profiles.findChildFiles (juce::File::findFiles, false, "app_boot-*.log");
        files.sort();   // named by the time they began
        text = files.size() < boot ? juce::String() : files[boot - 1].loadFileAsString();
        return text.contains ("# Journal");
    }, 60000);
    EXPECT_TRUE (written) << app.output();
    return written ? juce::JSON::parse (text.fromFirstOccurrenceOf ("\n", false, false).upToFirstOccurrenceOf ("\n\n# Journal", false, false)) : juce::var();
}

juce::var phase (const juce::var& summary, const juce::String& name)
{
    if (auto* phases = summary["phases"].getArray())
        for (const auto& p : *phases)
            if (p["name"].toString() == name)
                return p["details"];
    return {};
}

/** The program as the desktop starts it, scanning at start-up, in the home of the test. */
std::unique_ptr<AppHarness> startScanning (const juce::File& data)
{
    AppHarness::Options options;
    options.clockRate = clockRate;
    options.arguments = { "--plugin-scan" };
    // Each start keeps the data folder of the first: the cache and the failures carry over.
    options.environment = { { "XDG_DATA_HOME", data.getFullPathName() } };
    return std::make_unique<AppHarness> (options);
}
} // namespace

TEST (PluginManagerEndToEnd, StartUpScansUnderTheSplashFirstThenOnlyWhatIsNewAndLargeScansInTheBackground)
{
    SKIP_PLUGIN_PAGE_WITHOUT_DISPLAY();
    installVst3 ("QM Test Effect");
    const auto data = qt::makeTempFolder ("data");

    {
        SCOPED_TRACE ("first start: everything is scanned under the splash");
        auto app = startScanning (data);
        ASSERT_TRUE (app->waitForFrontendReady (240000)) << app->output();
        // The page loads beside the start-up and may report ready while the folders are
        // still being walked, before the scan begins.
        EXPECT_TRUE (app->waitForOutput ("[Quillmoor][lifecycle] blocking incremental plugin scan starting", 240000)) << app->output();
        const auto summary = bootSummary (*app, data, 1);
        EXPECT_EQ (phase (summary, "plug-in scan (splash)")["firstLaunch"], juce::var (true)) << juce::JSON::toString (summary);
        EXPECT_EQ (app->quit(), 0) << app->output();
    }
    {
        SCOPED_TRACE ("second start: nothing to scan");
        auto app = startScanning (data);
        ASSERT_TRUE (app->waitForFrontendReady (120000)) << app->output();
        const auto summary = bootSummary (*app, data, 2);
        EXPECT_EQ (phase (summary, "plug-in rescan check")["pluginsToScan"], juce::var (0)) << juce::JSON::toString (summary);
        EXPECT_FALSE (app->output().contains ("blocking incremental plugin scan starting")) << app->output();
        EXPECT_EQ (app->quit(), 0) << app->output();
    }
    {
        SCOPED_TRACE ("eight new plug-ins are still scanned under the splash");
        for (int i = 1; i <= 8; ++i)
            installVst3 ("QM Test Effect", "Copy " + juce::String (i));
        auto app = startScanning (data);
        ASSERT_TRUE (app->waitForFrontendReady (120000)) << app->output();
        const auto summary = bootSummary (*app, data, 3);
        EXPECT_EQ (phase (summary, "plug-in rescan check")["pluginsToScan"], juce::var (8)) << juce::JSON::toString (summary);
        EXPECT_EQ (phase (summary, "plug-in scan (splash)")["pluginsScanned"], juce::var (8)) << juce::JSON::toString (summary);
        EXPECT_EQ (app->quit(), 0) << app->output();
    }
    {
        SCOPED_TRACE ("more than eight new plug-ins wait for the window; the top bar shows the scan");
        for (int i = 9; i <= 16; ++i)
            installVst3 ("QM Test Effect", "Copy " + juce::String (i));
        installVst3 ("Hang", "Copy 17");   // holds the scan for its reply time-out (15 s here), while the page comes up
        auto app = startScanning (data);
        PageUser user (*app);
        ASSERT_TRUE (app->waitForOutput ("[Quillmoor][lifecycle] large plugin scan running in background", 120000)) << app->output();
        ASSERT_TRUE (app->waitForFrontendReady()) << app->output();

        // A page that became ready while the scan ran shows it (a loaded machine may take
        // longer to show the page than the scan takes).
        if (app->pushesOf ("pluginScanComplete").isEmpty())
        {
            EXPECT_TRUE (user.waitFor ("status", "Plug-in scan", 20000) || ! app->pushesOf ("pluginScanComplete").isEmpty()) << user.names ("status");
            if (user.exists ("status", "Plug-in scan"))
            {
                EXPECT_TRUE (user.text ("status", "Plug-in scan").startsWith ("Scanning plug-ins ")) << user.text ("status", "Plug-in scan");
            }
        }
        ASSERT_TRUE (app->waitForOutput ("[Quillmoor][lifecycle] background plugin scan complete", 120000)) << app->output();
        EXPECT_TRUE (user.waitUntil ([&] { return ! user.exists ("status", "Plug-in scan"); }));

        const auto output = app->output();
        EXPECT_GT (output.indexOf ("large plugin scan running in background"), output.indexOf ("start window shown")) << output;

        // Each of the nine files is reported as it starts and when it is done, with three keys.
        const auto progress = app->pushesOf ("pluginScanProgress");
        ASSERT_GE (progress.size(), 18);
        for (const auto& push : progress)
            EXPECT_EQ (push.getDynamicObject() != nullptr ? push.getDynamicObject()->getProperties().size() : -1, 3) << asJson (push);
        EXPECT_EQ (asJson (progress.getLast()["current"]), "9");
        EXPECT_EQ (asJson (progress.getLast()["total"]), "9");
        EXPECT_EQ (app->pushesOf ("pluginScanComplete").size(), 1);
        EXPECT_EQ (app->quit(), 0) << app->output();
    }
    data.deleteRecursively();
}

TEST (PluginManagerEndToEnd, AQuitOrAKillWhileAWorkerExaminesAHangingPlugInLeavesNoProcess)
{
    SKIP_PLUGIN_PAGE_WITHOUT_DISPLAY();
    installVst3 ("Hang");

    for (const bool kill : { false, true })
    {
        SCOPED_TRACE (kill ? "SIGKILL" : "SIGTERM");
        ManagerRig rig;
        ASSERT_TRUE (rig.openManager()) << rig.app.output();
        ASSERT_TRUE (rig.user.click ("button", "Scan for new plug-ins"));
        ASSERT_TRUE (rig.user.waitUntil ([&] { return rig.user.attribute ("progressbar", "Plug-in scan progress", "aria-valuetext").endsWith (": Hang"); }, 120000))
            << rig.app.output();
        const auto workers = scanWorkersOf (rig.app);
        ASSERT_EQ (workers.size(), 1u);

        if (kill)
        {
            rig.app.child().sendSignal (SIGKILL);
            ASSERT_TRUE (rig.app.child().waitForExit (10000));
            EXPECT_TRUE (rig.user.waitUntil ([&] { return processGone (workers[0]); }, 2000)) << "the worker outlived the program";
        }
        else
        {
            EXPECT_EQ (rig.app.quit (60000), 0) << rig.app.output();
            EXPECT_TRUE (rig.app.output().contains ("[Quillmoor][shutdown] teardown started")) << rig.app.output();
            EXPECT_TRUE (processGone (workers[0]));
        }
        if (! processGone (workers[0]))
            ::kill (workers[0], SIGKILL);
    }
}
