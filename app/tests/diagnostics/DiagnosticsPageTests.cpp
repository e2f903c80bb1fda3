// Diagnostics through the page, tried as a user meets them: the notice about the last run in
// plain words, a report looked at and sent (or not) to a local report service, a start
// judged from the launch, and the program's signal handlers in the order they chain.
#include "app/tests/support/Workflow.h"

#include "services/tests/NetworkTestSupport.h"

#include <algorithm>
#include <csignal>

using namespace quillmoor;
using quillmoor::services::testing::HostileServer;
using quillmoor::testing::AppHarness;
using quillmoor::testing::PageUser;
using quillmoor::testing::Workflow;

namespace
{
juce::File serversScript()
{
    return quillmoor::testing::sourceFolder().getChildFile ("app/tests/diagnostics/report_servers.py");
}

// Tests start the program several times on one set of folders: whatever a run leaves there (a
// marker, a queued report, a profile) is what the next start finds and tells about.
AppHarness::Options startingIn (const juce::File& folders, juce::StringArray arguments = {}, std::vector<std::pair<juce::String, juce::String>> environment = {})
{
    // A start slowed by a loaded machine queues no slow-start report of its own, unless the
    // test asks for one.
    const auto thresholdKey = "QUILLMOOR_PROFILE_UPLOAD_THRESHOLD_MS";
    // A threshold given by the caller wins, because the default of 600000 ms (ten minutes) is
    // added only when the key is absent. A test that passes "0" therefore gets one entry for the
    // key, not two that compete.
    if (std::none_of (environment.begin(), environment.end(), [&] (const auto& e) { return e.first == thresholdKey; }))
        environment.emplace_back (thresholdKey, "600000");

    AppHarness::Options options;
    options.folders = folders;
    options.arguments = std::move (arguments);
    options.environment = std::move (environment);
    return options;
}

// Only builds the path. A test that plants files here before the program has run must create the
// folder itself.
juce::File diagnosticsOf (const juce::File& folders)
{
    return folders.getChildFile ("data/Quillmoor Pro/Diagnostics");
}

/** The report address the page reads at start, as Help > Online Services… keeps it (in the
    documents folder of the test's home, which the program shares). */
void setAddresses (const juce::String& reportUrl, const juce::String& supportUrl = {})
{
    // This file is not under the folders handed to startingIn, so a new temp folder does not reset
    // the addresses.
    const auto file = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Quillmoor Pro/online-services.json");
    file.getParentDirectory().createDirectory();
    // The whole file is replaced on each call, so an address from an earlier call does not
    // survive: giving only the support address overwrites the report address too.
    file.replaceWithText (json::toString (json::object ({ { "clientId", "" }, { "tokenEndpoint", "" }, { "reportUrl", reportUrl },
                                                          { "supportCaseUrl", supportUrl }, { "sampleContentUrl", "" } }),
                                          json::Layout::compact));
}

/** A run that ends with `signal` once its page is up; answers its folders. */
juce::Array<juce::File> filesIn (const juce::File& folder, const juce::String& pattern = "*")
{
    // Looks at files directly in the folder, not in subfolders, and promises no order. A caller
    // that needs the newest file has to sort, as newestBootProfile does.
    return folder.findChildFiles (juce::File::findFiles, false, pattern);
}

// Starts the program, waits for its page, sends the signal and waits for the process to be gone,
// so the files of that run are complete when the caller reads them. The default folder is made
// anew for each call. The checks are EXPECT because ASSERT can't be used in a function that
// returns a value.
juce::File runEndedBy (int signal, juce::File folders = quillmoor::testing::makeTempFolder ("app"), juce::StringArray arguments = {},
                       std::vector<std::pair<juce::String, juce::String>> environment = {})
{
    AppHarness app (startingIn (folders, arguments, environment));
    EXPECT_TRUE (app.waitForFrontendReady()) << app.output();
    // Sent only once the page is up, so the run ends as a running program and not in the middle of
    // its start.
    app.child().sendSignal (signal);
    EXPECT_TRUE (app.child().waitForExit (quillmoor::testing::hangLimitMs)) << app.output();

    // A start the loaded machine made slow was reported too; these tests are about how the
    // run ended, so that report is set aside.
    for (const auto& report : filesIn (diagnosticsOf (folders).getChildFile ("report-queue"), "*.json"))
        if (report.loadFileAsString().contains ("\"slow_app_boot\""))
            report.deleteFile();
    return folders;
}

// Answers an empty text when no card appears in time. A test's contains() check then fails as an
// ordinary expectation, and a test that prints the card shows that it was empty.
juce::String cardText (PageUser& user)
{
    return user.waitFor ("status", "Last time") ? user.text ("status", "Last time") : juce::String();
}

/** Copies a queued report under another id, filed after everything else in the queue. */
void plantCopy (const juce::File& report, const juce::String& id, int order)
{
    // The parsed value refers to a shared object, so the property set through the pointer shows up
    // in `value` when it is written out below.
    auto value = json::parse (report.loadFileAsString()).value;
    value.getDynamicObject()->setProperty ("reportId", id);
    // The name begins with a time in milliseconds padded to 20 digits, so names sort as times do.
    // One hour (3600000 ms) is added to place the copy behind the real report, and `order` keeps
    // copies made in the same millisecond apart. For order 0 at 1766000000000 the name is
    // 00000001766003600000-r400.json. The id at the end is what later patterns such as
    // "*r429.json" look for.
    const auto name = juce::String (juce::Time::currentTimeMillis() + 3600000 + order).paddedLeft ('0', 20) + "-" + id + ".json";
    report.getSiblingFile (name).replaceWithText (json::toString (value, json::Layout::compact));
}

/** Clicks a button of the Reports tab's row of one report. */
bool clickRowButton (AppHarness& app, const juce::String& id, const juce::String& label)
{
    // The button is looked for inside the one row, because other rows have buttons with the same
    // label. A missing row or button gives false instead of a script error. Id and label are
    // pasted into the script as they are, so they must not contain quotes.
    const auto clicked = app.evaluate ("(function () { var row = document.querySelector('tr[data-report-id=\"" + id + "\"]'); if (!row) return false;"
                                       " var b = Array.from(row.querySelectorAll('button')).find(function (x) { return x.textContent === '" + label + "'; });"
                                       " if (!b) return false; b.click(); return true; })()");
    // No value means the script gave no answer, which counts as not clicked.
    return clicked.has_value() && static_cast<bool> (*clicked);
}

juce::String rowText (AppHarness& app, const juce::String& id)
{
    // A missing row reads as an empty text, so callers can poll with isNotEmpty() until the page
    // has drawn the row.
    const auto text = app.evaluate ("(function () { var row = document.querySelector('tr[data-report-id=\"" + id + "\"]'); return row ? row.textContent : ''; })()");
    return text.has_value() ? text->toString() : juce::String();
}

/** True once no `signal` waits for the process: the kernel has handed it to a handler. */
bool signalDelivered (pid_t pid, int signal)
{
    // Linux keeps this file for as long as the process exists. For a process that is gone the text
    // is empty, and the answer below is then false.
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    // ShdPnd is the hexadecimal mask of signals pending for the process as a whole, which is where
    // a signal sent to a process waits. Signals pending for a single thread are listed on a
    // different line.
    const auto pending = status.fromFirstOccurrenceOf ("ShdPnd:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim();
    // Signal n is bit n - 1. SIGTERM is 15, so its bit is 0x4000: a mask of 0000000000004000 means
    // still waiting (false), and a mask of zeros means handed over (true). The answer is also true
    // when the signal was never sent, so ask only after sending it.
    return pending.isNotEmpty() && (pending.getHexValue64() & (juce::int64 { 1 } << (signal - 1))) == 0;
}

juce::File newestBootProfile (const juce::File& folders)
{
    // The newest profile is judged by file name, not by file time, so this relies on the names
    // sorting in order of time. With no profile yet the answer is an empty File, which differs
    // from every real one.
    auto files = filesIn (diagnosticsOf (folders).getChildFile ("profiles"), "app_boot-*.log");
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
    return files.isEmpty() ? juce::File() : files.getLast();
}

/** The rows of a table of the page, each its cells' texts joined by tabs, one per line. */
juce::String tableRows (AppHarness& app, const juce::String& name)
{
    // Only the body rows are read, so column headings never appear in the result. The doubled
    // backslashes leave \t and \n for the script to interpret.
    const auto rows = app.evaluate ("Array.from(document.querySelectorAll('table[aria-label=\"" + name + "\"] tbody tr'))"
                                    ".map(function (row) { return Array.from(row.cells).map(function (c) { return c.textContent; }).join('\\t'); }).join('\\n')");
    return rows.has_value() ? rows->toString() : juce::String();
}

// Looks for a .reason file with the id in its name in the quarantine folder. Until one exists the
// answer is a void value, so callers wait with isObject() and use the file's arrival as the sign
// that the send has been decided.
juce::var reasonOf (const juce::File& diagnostics, const juce::String& id)
{
    for (const auto& file : filesIn (diagnostics.getChildFile ("report-quarantine"), "*" + id + "*.reason"))
        return json::parse (file.loadFileAsString()).value;
    return {};
}
} // namespace

// The first run dies of SIGSEGV, and a second start on the same folders tells about it. The report
// is sent from the card, then copies of it are sent one by one from the Diagnostics window to see
// what each answer does to the queue.
TEST (DiagnosticsPage, ACrashIsToldInPlainWordsAndItsReportSentExactlyAsShown)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    const auto folders = runEndedBy (SIGSEGV);
    const auto diagnostics = diagnosticsOf (folders);
    // Checked before the second start, so the file can only come from the run that crashed.
    EXPECT_TRUE (diagnostics.getChildFile ("native-crash.txt").existsAsFile());

    // The report service answers the shown report, then each planted copy in turn.
    HostileServer server ({ "--mode", "report", "--statuses", "200,400,413,413,429,500" }, serversScript());
    // Six statuses serve five sends: a 413 is followed by one trimmed retry, so r413 uses up two
    // of them. The list is consumed in order and must match the order of the clicks below.
    ASSERT_TRUE (server.started());
    // Must come before the program starts, because the page reads the address at its start.
    setAddresses (server.url ("/reports"));

    AppHarness app (startingIn (folders));
    PageUser user (app);
    ASSERT_TRUE (app.waitForFrontendReady());
    const auto card = cardText (user);
    EXPECT_TRUE (card.contains ("Quillmoor Pro crashed last time")) << card;

    const auto queued = filesIn (diagnostics.getChildFile ("report-queue"), "*.json");
    // One report, since runEndedBy removed any slow-start report and startingIn keeps this start
    // from queuing another. The index below depends on it.
    ASSERT_EQ (queued.size(), 1);
    const auto crashReport = queued[0];
    const auto id = json::parse (crashReport.loadFileAsString()).value["reportId"].toString();
    // "refused" has no status in the server's list: it is sent after the server has been killed.
    const juce::String copies[] = { "r400", "r413", "r429", "r500", "refused" };
    // Planted only after the card has been read, so the card is about the real report alone.
    for (int i = 0; i < 5; ++i)
        plantCopy (crashReport, copies[i], i);

    ASSERT_TRUE (user.click ("button", "Details"));
    ASSERT_TRUE (user.waitFor ("dialog", "Report"));
    EXPECT_TRUE (user.text ("dialog", "Report").contains ("Stack"));
    // Read before Send is clicked, because this is the text the received body is compared with.
    const auto shown = user.text ("textbox", "Exactly what will be sent");
    ASSERT_TRUE (shown.startsWith ("{\"event\":\"quillmoor_native_process_crash\""));

    ASSERT_TRUE (user.click ("button", "Send"));
    ASSERT_TRUE (user.waitUntil ([&] { return user.allText ("status", "*").contains ("Sent"); })) << user.allText ("status", "*");
    // Exactly one request also shows that sending from the card leaves the five copies in the
    // queue alone.
    ASSERT_EQ (server.requests().size(), 1);
    EXPECT_EQ (server.requests()[0]["body"].toString(), shown) << "the body received is the one shown, byte for byte";
    // A delivered report leaves the queue. The log line checked next is the trace that remains of
    // it.
    EXPECT_FALSE (crashReport.existsAsFile());
    EXPECT_TRUE (diagnostics.getChildFile ("diagnostic.log").loadFileAsString().contains ("report " + id + " delivered"));
    ASSERT_TRUE (user.click ("button", "Close"));

    // The queue in the Diagnostics window (Help is in the workspace's menu bar): each answer
    // of the service decides what happens.
    ASSERT_TRUE (user.click ("button", "New session") && user.waitFor ("application", "Timeline"));
    // The ellipsis is not ASCII, and juce::String takes a plain literal as ASCII, so the label has
    // to go through fromUTF8 to match the page.
    ASSERT_TRUE (user.click ("menuitem", "Help") && user.waitFor ("menuitem", juce::String::fromUTF8 ("Diagnostics…")));
    ASSERT_TRUE (user.click ("menuitem", juce::String::fromUTF8 ("Diagnostics…")));
    ASSERT_TRUE (user.waitFor ("grid", "Queued reports"));
    // The grid can be there before its rows are. The wait is for the copy filed last.
    ASSERT_TRUE (user.waitUntil ([&] { return rowText (app, "refused").isNotEmpty(); }));

    const auto queue = diagnostics.getChildFile ("report-queue");
    // A 400 is final: the report goes to quarantine as "rejected", with the status noted beside
    // it.
    ASSERT_TRUE (clickRowButton (app, "r400", "Send"));
    ASSERT_TRUE (user.waitUntil ([&] { return reasonOf (diagnostics, "r400").isObject(); }));
    EXPECT_EQ (reasonOf (diagnostics, "r400")["reason"], juce::var ("rejected"));
    EXPECT_EQ (static_cast<int> (reasonOf (diagnostics, "r400")["httpStatus"]), 400);

    // The first 413 leads to a second try with a trimmed report. That one gets 413 as well, so the
    // report is quarantined as too large, with `trimmed` set.
    ASSERT_TRUE (clickRowButton (app, "r413", "Send"));
    ASSERT_TRUE (user.waitUntil ([&] { return reasonOf (diagnostics, "r413").isObject(); }));
    EXPECT_EQ (reasonOf (diagnostics, "r413")["reason"], juce::var ("too_large"));
    EXPECT_TRUE (static_cast<bool> (reasonOf (diagnostics, "r413")["trimmed"]));
    // One request for the card's report, one for r400 and two for r413 make four.
    EXPECT_EQ (server.requests().size(), 4) << "one trimmed retry";

    // A 429 says nothing against the report: it stays in the queue, and no attempts file appears,
    // so the answer is not counted as a failure.
    ASSERT_TRUE (clickRowButton (app, "r429", "Send"));
    ASSERT_TRUE (user.waitUntil ([&] { return rowText (app, "r429").contains ("HTTP 429"); })) << rowText (app, "r429");
    // The pattern ends in .json, so an attempts file, whose name goes on after it, is not counted
    // here.
    EXPECT_EQ (filesIn (queue, "*r429.json").size(), 1);
    EXPECT_EQ (filesIn (queue, "*r429.json.attempts").size(), 0);

    // A 500 keeps the report in the queue too, but it is counted: the attempts file beside the
    // report holds the number of failures so far.
    ASSERT_TRUE (clickRowButton (app, "r500", "Send"));
    ASSERT_TRUE (user.waitUntil ([&] { return filesIn (queue, "*r500.json.attempts").size() == 1; }));
    EXPECT_EQ (static_cast<int> (json::parse (filesIn (queue, "*r500.json.attempts")[0].loadFileAsString()).value["countedFailures"]), 1);

    // With the server gone the next send can't connect at all, which is a different case from any
    // HTTP status.
    server.process().kill();
    ASSERT_TRUE (clickRowButton (app, "refused", "Send"));
    ASSERT_TRUE (user.waitUntil ([&] { return rowText (app, "refused").contains ("could not be reached"); })) << rowText (app, "refused");
    EXPECT_EQ (filesIn (queue, "*refused.json").size(), 1);
    // An unreachable service is not held against the report, so there is no attempts file, unlike
    // after the 500.
    EXPECT_EQ (filesIn (queue, "*refused.json.attempts").size(), 0);
    EXPECT_EQ (app.quit(), 0);
}

// One set of folders goes through a chain of endings: a kill with high memory use, a plain kill, a
// kill while a session opened, and a clean quit. Each start tells about the ending just before it,
// so the order of the blocks matters.
TEST (DiagnosticsPage, EndingsReadInPlainWordsAndADeclinedReportIsNeverSent)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    HostileServer server ({ "--mode", "report", "--statuses", "200" }, serversScript());
    ASSERT_TRUE (server.started());

    // Killed while running, with the memory of the last samples climbing past 2 GB.
    const auto folders = runEndedBy (SIGKILL);
    const auto diagnostics = diagnosticsOf (folders);
    setAddresses (server.url ("/reports"));
    // A killed run can't clean up, so its marker stays behind and the next start judges the ending
    // from it. Editing the marker between two runs stands in for conditions that are hard to
    // produce for real.
    const auto marker = diagnostics.getChildFile ("current-run.json");
    auto state = json::parse (marker.loadFileAsString()).value;
    ASSERT_TRUE (state.isObject()) << marker.getFullPathName();
    // Both samples take the time of the run's own last heartbeat, so they belong to its last
    // moments.
    const auto at = state["lastHeartbeatAt"].toString();
    // The raw string is broken off twice to put the time between the quotes. Memory climbs from
    // 500 to 3000 MB, and 3000 / 1024 = 2.93, which is the 2.9 GB the card is expected to name.
    state.getDynamicObject()->setProperty ("memorySamples", json::parse (R"([{"at": ")" + at + R"(", "rssMb": 500, "threads": 20}, {"at": ")" + at
                                                                        + R"(", "rssMb": 3000, "threads": 20}])").value);
    marker.replaceWithText (json::toString (state, json::Layout::compact));

    {
        // Each start has a block of its own, so its harness is gone before the next one uses the
        // same folders.
        AppHarness app (startingIn (folders));
        PageUser user (app);
        ASSERT_TRUE (app.waitForFrontendReady());
        EXPECT_TRUE (cardText (user).contains ("probably because the computer ran out of memory (it was using 2.9 GB)")) << cardText (user);

        const auto report = filesIn (diagnostics.getChildFile ("report-queue"), "*.json")[0];
        const auto id = json::parse (report.loadFileAsString()).value["reportId"].toString();
        ASSERT_TRUE (user.click ("button", "Don't send"));
        // Both must be gone: the file from the queue and the card from the page.
        ASSERT_TRUE (user.waitUntil ([&] { return ! report.existsAsFile() && ! user.exists ("status", "Last time"); }));
        EXPECT_TRUE (diagnostics.getChildFile ("diagnostic.log").loadFileAsString().contains ("report " + id + " discarded by the user"));
        // The server was up and its address was set, so zero requests means that declining really
        // sends nothing.
        EXPECT_EQ (server.requests().size(), 0);

        // Leaves the next start an ending with no edited memory samples, which should read as a
        // plain kill.
        app.child().sendSignal (SIGKILL);
        ASSERT_TRUE (app.child().waitForExit (quillmoor::testing::hangLimitMs));
    }

    // A plain kill, then one while a session was opening.
    {
        AppHarness app (startingIn (folders));
        PageUser user (app);
        ASSERT_TRUE (app.waitForFrontendReady());
        EXPECT_TRUE (cardText (user).contains ("Quillmoor Pro ended unexpectedly (force-quit, killed, or the computer lost power).")) << cardText (user);
        app.child().sendSignal (SIGKILL);
        ASSERT_TRUE (app.child().waitForExit (quillmoor::testing::hangLimitMs));
    }
    // Read afresh, because the run just killed has a state of its own in the marker.
    state = json::parse (marker.loadFileAsString()).value;
    // Only the state differs from the plain kill above, so the different sentence on the card
    // comes from this value alone.
    state.getDynamicObject()->setProperty ("appState", "hydrating_session");
    marker.replaceWithText (json::toString (state, json::Layout::compact));
    {
        AppHarness app (startingIn (folders));
        PageUser user (app);
        ASSERT_TRUE (app.waitForFrontendReady());
        EXPECT_TRUE (cardText (user).contains ("Quillmoor Pro ended unexpectedly while opening a session.")) << cardText (user);
        // The first clean quit of the chain: the start below must find no ending to tell.
        EXPECT_EQ (app.quit(), 0);
    }

    // A clean quit leaves no ending to tell, and what was told is not told again. A start that
    // a loaded machine made slow is told as such, and is no ending.
    AppHarness app (startingIn (folders));
    PageUser user (app);
    ASSERT_TRUE (app.waitForFrontendReady());
    ASSERT_TRUE (user.waitFor ("button", "New session"));
    // The end of the start's profile is awaited first, so the search for a card begins only after
    // the start is over.
    ASSERT_TRUE (app.waitForOutput ("[profile] end type=app_boot"));
    // Having no card is the normal result here, so this waits just three seconds. If a card does
    // come, only the slow-start wording is accepted.
    if (user.waitFor ("status", "Last time", 3000))
    {
        EXPECT_TRUE (user.text ("status", "Last time").contains (" s to start last time: ")) << user.text ("status", "Last time");
    }
    EXPECT_EQ (app.quit(), 0);
}

// A profile can only time what happens after it begins. This test holds the start up before that
// point and checks that the lost time is still counted in the verdict.
TEST (DiagnosticsPage, AStartIsJudgedFromTheLaunchOn)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    const auto folders = quillmoor::testing::makeTempFolder ("app");
    const auto profiles = diagnosticsOf (folders).getChildFile ("profiles");
    // A profile file has a heading line, then the summary as JSON, then the journal. This cuts out
    // the middle part and parses it.
    const auto summaryIn = [] (const juce::File& file)
    {
        const auto text = file.loadFileAsString();
        return json::parse (text.fromFirstOccurrenceOf ("\n", false, false).upToFirstOccurrenceOf ("# Journal", false, false)).value;
    };
    const auto newestBoot = [&]
    {
        auto files = filesIn (profiles, "app_boot-*.log");
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });
        return files.isEmpty() ? juce::File() : files.getLast();
    };

    // The start waits before anything can measure it; every threshold is 0.
    {
        // The wait of 4000 ms makes the time before profiling large enough to recognise, and a
        // threshold of 0 makes sure a report is queued.
        AppHarness app (startingIn (folders, { "--wait-before-diagnostics", "4000" }, { { "QUILLMOOR_PROFILE_UPLOAD_THRESHOLD_MS", "0" } }));
        ASSERT_TRUE (app.waitForFrontendReady());
        // The profile is read only after this line has been printed, when the start has already
        // been judged.
        ASSERT_TRUE (app.waitForOutput ("queued for PostHog upload")) << app.output();
        const auto summary = summaryIn (newestBoot());
        const auto before = static_cast<double> (summary["beforeProfileMs"]);
        EXPECT_GE (before, 4000.0);
        // The judged total has to include the wait that the plain total leaves out. With a total
        // of 900 ms, for example, a judged total below 4900 fails.
        EXPECT_GE (static_cast<double> (summary["judgedTotalMs"]), static_cast<double> (summary["totalMs"]) + 4000.0);
        // The value is turned back into JSON text, where quotes inside a string carry a backslash.
        // The literal therefore looks for \"before profiling\" with the backslashes included.
        EXPECT_TRUE (json::toString (summary["trippedBy"], json::Layout::compact).contains ("phase \\\"before profiling\\\" "))
            << json::toString (summary["trippedBy"], json::Layout::compact);
        EXPECT_EQ (app.quit(), 0);
    }
}

// Several parts of the program handle the same fatal signal. The test sends a real one after the
// page has loaded and looks for what each handler leaves behind.
TEST (DiagnosticsPage, TheFatalSignalHandlersChainOnceThePageRuns)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    const auto folders = quillmoor::testing::makeTempFolder ("app");
    AppHarness app (startingIn (folders));
    ASSERT_TRUE (app.waitForFrontendReady());
    // Running a script first matters because a script engine may install signal handlers of its
    // own. The list below then shows the order that holds while the program is in use.
    ASSERT_TRUE (app.evaluate ("1 + 1").has_value()) << "the page's script engine has run";

    const auto owners = app.signalHandlers();
    // Printed even when the test passes, so the order of the handlers can be read in the test log.
    std::cout << "[signal handlers after the page loaded] " << owners << std::endl;
    EXPECT_TRUE (owners.contains ("SIGSEGV=")) << owners;

    app.child().sendSignal (SIGSEGV);
    ASSERT_TRUE (app.child().waitForExit (quillmoor::testing::hangLimitMs));
    // Seen from outside, the process ends by SIGKILL and not by the SIGSEGV that was sent.
    EXPECT_EQ (app.child().terminatingSignal(), SIGKILL);
    // Two records in two places: both must exist, which shows that the signal was passed along the
    // chain and did not stop at the first handler.
    EXPECT_TRUE (diagnosticsOf (folders).getChildFile ("native-crash.txt").existsAsFile());
    EXPECT_TRUE (folders.getChildFile ("data/Quillmoor Pro/plugin-fault-record.txt").existsAsFile());
}

// A small separate program crashes inside a plug-in and leaves its traces in the product folder.
// The real program then starts on that folder and has to tell about it, once.
TEST (DiagnosticsPage, APluginCrashIsToldOnceWithWhatBlockedIt)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    const auto folders = quillmoor::testing::makeTempFolder ("app");
    const auto product = folders.getChildFile ("data/Quillmoor Pro");
    // The program has not run yet, so nothing has made this folder, and the victim is given its
    // path.
    ASSERT_TRUE (product.createDirectory());
    quillmoor::testing::ChildProcess victim ({ quillmoor::testing::testProgram ("qm_pluginfault_victim").getFullPathName(), product.getFullPathName(),
                                               "plugin", quillmoor::testing::testPluginBundle ("Crash").getFullPathName() });
    ASSERT_TRUE (victim.waitForExit (quillmoor::testing::hangLimitMs));
    // If the victim ended in any other way there would be no crash to tell about, so the test
    // stops here.
    ASSERT_EQ (victim.terminatingSignal(), SIGSEGV);

    {
        AppHarness app (startingIn (folders));
        PageUser user (app);
        ASSERT_TRUE (app.waitForFrontendReady());
        const auto card = cardText (user);
        EXPECT_TRUE (card.contains ("Crash (VST3)")) << card;
        // One crash must give one card, however many records of it exist.
        EXPECT_EQ (user.count ("status", "Last time"), 1);
        // The way there opens the plug-in manager on the list that holds the blocked plug-in.
        ASSERT_TRUE (user.click ("button", "Open Crash-Blocked Plugins"));
        ASSERT_TRUE (user.waitFor ("list", "Crash-Blocked Plugins")) << user.names ("heading");
        EXPECT_TRUE (user.waitUntil ([&] { return user.allText ("list", "Crash-Blocked Plugins").contains ("Crash"); }))
            << user.allText ("list", "Crash-Blocked Plugins");
        EXPECT_EQ (app.quit(), 0);
    }

    AppHarness app (startingIn (folders));
    PageUser user (app);
    ASSERT_TRUE (app.waitForFrontendReady());
    ASSERT_TRUE (app.waitForOutput ("[profile] end type=app_boot"));
    // Absence can only be shown by waiting for a while. The start has finished by now, so three
    // seconds are enough for a card that was going to come.
    EXPECT_FALSE (user.waitFor ("status", "Last time", 3000)) << "told once";
    EXPECT_EQ (app.quit(), 0);
}

TEST (DiagnosticsPage, ABadQueueIsListedAsFarAsItCanBeAndPersonalPathsStayHome)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    // The user's home folder has a name that must never leave the computer.
    const auto home = quillmoor::testing::makeTempFolder ("home").getChildFile ("qmcanaryuser");
    const auto folders = home.getChildFile ("app");
    const auto queue = diagnosticsOf (folders).getChildFile ("report-queue");
    ASSERT_TRUE (queue.createDirectory());

    // Writes a report by hand under a low number, so it sorts before reports named by the current
    // time. `order` must be a single digit to keep the numbers equally wide, and `extra` must
    // begin with a comma because it is joined on after the last property.
    const auto put = [&] (const juce::String& id, const juce::String& type, const juce::String& extra, int order)
    {
        queue.getChildFile ("0000000000000000000" + juce::String (order) + "-" + id + ".json")
            .replaceWithText ("{\"schemaVersion\": 3, \"reportId\": \"" + id + "\", \"incidentType\": \"" + type
                              + "\", \"occurredAt\": \"2026-12-17T10:00:00.000Z\", \"details\": {}" + extra + "}");
    };
    // A log tail of 700000 characters: size alone must not keep a report out of the list.
    put ("big", "plugin_scan_abnormality", ", \"sessionLogTail\": \"" + juce::String::repeatedString ("x", 700000) + "\"", 1);
    put ("odd", "abnormal_process_exit", ", \"lastAction\": \"bell\\u0007 \u00e9t\u00e9 \u6f22\"", 2);
    // A kind the program does not know must still get a row, with its raw name in a general
    // sentence.
    put ("future", "kind_from_the_future", "", 3);
    const auto notJson = queue.getChildFile ("00000000000000000004-broken.json");
    notJson.replaceWithText ("this is not JSON");
    // Made to look five minutes old, so that it can't pass for a file that is still being written.
    notJson.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::minutes (5));

    // HOME is changed for the program alone. The test itself keeps its own home and compares
    // against the path in `home`.
    AppHarness app (startingIn (folders, {}, { { "HOME", home.getFullPathName() } }));
    PageUser user (app);
    ASSERT_TRUE (app.waitForFrontendReady());
    // Three of the four files are reports of earlier runs (what this run queues itself waits
    // for the next start).
    EXPECT_TRUE (cardText (user).contains ("and 2 more")) << cardText (user);
    ASSERT_TRUE (user.click ("button", "New session") && user.waitFor ("application", "Timeline"));
    ASSERT_TRUE (user.click ("menuitem", "Help") && user.waitFor ("menuitem", juce::String::fromUTF8 ("Diagnostics…")));
    ASSERT_TRUE (user.click ("menuitem", juce::String::fromUTF8 ("Diagnostics…")));
    ASSERT_TRUE (user.waitFor ("grid", "Queued reports"));
    ASSERT_TRUE (user.waitUntil ([&] { return rowText (app, "future").isNotEmpty(); }));
    EXPECT_TRUE (rowText (app, "future").contains ("Quillmoor Pro recorded a problem (kind_from_the_future)")) << rowText (app, "future");
    EXPECT_TRUE (rowText (app, "big").isNotEmpty());
    EXPECT_TRUE (rowText (app, "odd").isNotEmpty());
    EXPECT_TRUE (user.waitUntil ([&] { return ! notJson.existsAsFile(); })) << "quarantined by the native rules";

    // A breadcrumb with a path under the home folder, then the user's own report.
    const auto song = home.getFullPathName() + "/Music/song.qms";
    // Creates the missing Music folder as well. The file must exist because it is handed over as
    // the project of the support case below.
    juce::File (song).create();
    // The path is given twice, inside free text and as a value of its own, since both have to be
    // cleaned before they are kept.
    ASSERT_TRUE (app.call ("diagnostics.breadcrumb", json::object ({ { "action", "session.open " + song }, { "details", json::object ({ { "path", song } }) } })).has_value());
    ASSERT_EQ (app.callForValue ("diagnostics.enqueueReport", json::object ({ { "incidentType", "user_report" }, { "details", json::object ({ { "description", "it broke at " + song } }) } })),
               juce::var (true));
    // The size limit is 256 MiB (256 x 1048576 bytes), far more than the empty song file needs.
    const auto caseFiles = app.callForValue ("diagnostics.prepareCaseUpload", json::object ({ { "caseId", "abc-123" }, { "sessionId", "s1" }, { "projectPath", song }, { "maxBytes", 268435456 } }));
    ASSERT_EQ (caseFiles["status"], juce::var ("ready")) << json::toString (caseFiles, json::Layout::compact);
    const auto rescanLogs = app.callForValue ("plugins.getRescanDebugLogs").toString();

    juce::File userReport;
    // Other reports share the queue, so the files are searched for the one that names user_report.
    // Until it is found `userReport` is an empty File, and the wait goes on.
    ASSERT_TRUE (user.waitUntil ([&] {
        for (const auto& file : filesIn (queue, "*.json"))
            if (file.loadFileAsString().contains ("user_report"))
                userReport = file;
        return userReport.existsAsFile();
    }));
    const std::pair<const char*, juce::String> texts[] = {
        { "queued report", userReport.loadFileAsString() },
        { "case breadcrumbs", juce::File (caseFiles["breadcrumbsPath"].toString()).loadFileAsString() },
        { "rescan logs", rescanLogs },
    };
    for (const auto& [what, text] : texts)
    {
        EXPECT_FALSE (text.contains (home.getFullPathName())) << what;
        // The name is checked apart from the full path, because a path that was only partly
        // replaced could still show it.
        EXPECT_FALSE (text.contains ("qmcanaryuser")) << what;
        // The home folder has to be replaced, not merely missing: /…/qmcanaryuser/Music/song.qms
        // becomes ~/Music/song.qms. Without this check an empty text would pass the two above.
        EXPECT_TRUE (text.contains ("~/")) << what;
    }
    EXPECT_FALSE (app.output().contains ("script error")) << app.output();
    EXPECT_EQ (app.quit(), 0);
}

TEST (DiagnosticsPage, ASupportCaseIsPackedShownAndUploaded)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    // The support server stores what it receives here, so the uploaded files can be compared with
    // the originals.
    const auto received = quillmoor::testing::makeTempFolder ("received");
    HostileServer support ({ "--mode", "support", "--dir", received.getFullPathName() }, serversScript());
    ASSERT_TRUE (support.started());
    const auto folders = quillmoor::testing::makeTempFolder ("app");
    setAddresses ({}, support.url ("/"));

    AppHarness app (startingIn (folders));
    PageUser user (app);
    ASSERT_TRUE (app.waitForFrontendReady());
    ASSERT_TRUE (user.waitFor ("button", "New session") && user.click ("button", "New session") && user.waitFor ("application", "Timeline"));
    // Opens a menu and picks an item, starting over up to three times if the item does not show
    // within 30 seconds. `item` may end in a wildcard, as in "Save As*".
    const auto menu = [&] (const juce::String& name, const juce::String& item)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (user.waitFor ("menuitem", name) && user.click ("menuitem", name) && user.waitFor ("menuitem", item, 30000))
                return user.click ("menuitem", item);
        return false;
    };
    const auto caseUploads = diagnosticsOf (folders).getChildFile ("case-uploads");

    // An unsaved session is saved first, and a case id with a space goes nowhere.
    ASSERT_TRUE (menu ("Help", juce::String::fromUTF8 ("Support Case…")));
    ASSERT_TRUE (user.waitFor ("textbox", "Case ID"));
    EXPECT_TRUE (user.text ("dialog", "Diagnostics").contains ("Save the session first"));
    ASSERT_TRUE (user.type ("textbox", "Case ID", "a b"));
    EXPECT_TRUE (user.allText ("alert", "*").contains ("A case ID is 1 to 128"));
    // The click is expected to fail: with a bad case ID, Prepare can't be pressed.
    EXPECT_FALSE (user.click ("button", "Prepare"));
    // A folder that does not exist also counts as zero files, so this holds whether or not the
    // program has created it.
    EXPECT_EQ (filesIn (caseUploads).size(), 0);
    ASSERT_TRUE (user.click ("button", "Close"));

    // Sessions are saved in the documents folder, which outlives this test's temp folders. The
    // time in the name keeps an earlier run's session from being found instead.
    const auto name = "Case " + juce::String (juce::Time::currentTimeMillis());
    ASSERT_TRUE (menu ("File", "Save As*") && user.waitFor ("textbox", "Session name") && user.type ("textbox", "Session name", name));
    ASSERT_TRUE (user.click ("button", "Save"));
    // The name field going away is the sign that the save dialog is done. The case needs the saved
    // file.
    ASSERT_TRUE (user.waitUntil ([&] { return ! user.exists ("textbox", "Session name"); }));

    ASSERT_TRUE (menu ("Help", juce::String::fromUTF8 ("Support Case…")));
    ASSERT_TRUE (user.waitFor ("textbox", "Case ID"));
    ASSERT_TRUE (user.waitFor ("status", "Session file"));
    ASSERT_TRUE (user.type ("textbox", "Case ID", "abc-123"));
    ASSERT_TRUE (user.click ("button", "Prepare"));
    ASSERT_TRUE (user.waitFor ("button", "Show what's inside"));
    ASSERT_TRUE (user.click ("button", "Show what's inside"));
    ASSERT_TRUE (user.waitFor ("textbox", "What the case holds"));
    // Kept before the upload, to be compared at the end with the file the server received.
    const auto shownBreadcrumbs = user.text ("textbox", "What the case holds");
    ASSERT_TRUE (user.click ("button", "Upload"));
    ASSERT_TRUE (user.waitUntil ([&] { return user.allText ("status", "*").contains ("Case abc-123 was sent."); })) << user.allText ("alert", "*");

    // Two PUTs: the session, gzipped, and the breadcrumbs as shown.
    int puts = 0;
    // Only PUT requests are counted, so other requests of the upload do not upset the number.
    for (const auto& request : support.requests())
        puts += request["method"] == juce::var ("PUT") ? 1 : 0;
    EXPECT_EQ (puts, 2);
    const auto packed = received.getChildFile ("case-abc-123.qms.gz");
    ASSERT_TRUE (packed.existsAsFile());
    juce::MemoryBlock unpacked;
    {
        // The format must be named, because the default expects a zlib header and not a gzip one.
        // `true` hands the file stream over to the decompressor, which deletes it, and the block
        // closes both before the comparison.
        juce::GZIPDecompressorInputStream gzip (new juce::FileInputStream (packed), true, juce::GZIPDecompressorInputStream::gzipFormat);
        gzip.readIntoMemoryBlock (unpacked);
    }
    juce::File session;
    // The folder bears the unique session name, so the .qms file in it is the one just saved. If
    // there is none, `session` stays empty and the load below fails the test.
    for (const auto& file : juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                                .getChildFile ("Quillmoor Pro/Sessions/" + name).findChildFiles (juce::File::findFiles, false, "*.qms"))
        session = file;
    juce::MemoryBlock original;
    ASSERT_TRUE (session.loadFileAsData (original)) << session.getFullPathName();
    EXPECT_TRUE (unpacked == original) << "the uploaded session is the saved one";
    EXPECT_EQ (received.getChildFile ("case-abc-123.breadcrumbs.json").loadFileAsString(), shownBreadcrumbs);

    // Both bars at their end, and nothing left behind.
    const auto bars = app.evaluate ("Array.from(document.querySelectorAll('[aria-label=\"Files of the case\"] progress'))"
                                    ".map(function (p) { return p.value === p.max; })");
    ASSERT_TRUE (bars.has_value());
    // One true for each of the two files: a bar counts as finished when its value equals its
    // maximum.
    EXPECT_EQ (json::toString (*bars, json::Layout::compact), "[true,true]");
    // The packed copies are removed some time after the upload is reported, hence the wait.
    EXPECT_TRUE (user.waitUntil ([&] { return filesIn (caseUploads).isEmpty(); }));
    EXPECT_EQ (app.quit(), 0);
}

// The first run is hung on purpose and ended by two SIGTERMs from this test. The next start has to
// say both that the program hung and which program ended it.
TEST (DiagnosticsPage, AProgramThatStoppedRespondingIsToldWhoEndedIt)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    const auto folders = quillmoor::testing::makeTempFolder ("app");
    {
        AppHarness app (startingIn (folders));
        PageUser user (app);
        ASSERT_TRUE (app.waitForFrontendReady());
        // Hung well past the test's two quit requests. The second must find the first still
        // waiting, so it is sent once the first has reached the program's handler (two at
        // once would merge into one).
        ASSERT_TRUE (app.blockMessageThread (60000));
        app.child().sendSignal (SIGTERM);
        ASSERT_TRUE (user.waitUntil ([&] { return signalDelivered (app.child().pid(), SIGTERM); }));
        app.child().sendSignal (SIGTERM);
        ASSERT_TRUE (app.child().waitForExit (quillmoor::testing::hangLimitMs)) << app.output();
        EXPECT_TRUE (diagnosticsOf (folders).getChildFile ("termination-signal.txt").existsAsFile())
            << "ended with code " << app.child().exitCode() << ", signal " << app.child().terminatingSignal() << "\n" << app.output();
    }

    AppHarness app (startingIn (folders));
    PageUser user (app);
    ASSERT_TRUE (app.waitForFrontendReady());
    // The signals came from this very process, so the name the card should give is that of the
    // test's own executable.
    const auto ender = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFileName();
    const auto card = cardText (user);
    EXPECT_TRUE (card.contains ("Quillmoor Pro stopped responding, and " + ender + " ended it.")) << card;
    EXPECT_EQ (app.quit(), 0);
}

// The card, the table and the plot are all compared with numbers worked out separately from the
// profile file of the slow start, while a newer, faster start has a profile too.
TEST (DiagnosticsPage, ASlowStartIsExplainedByTheStartItWasAbout)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    const auto folders = quillmoor::testing::makeTempFolder ("app");
    {
        // Every start is slow to a threshold of 0.
        AppHarness app (startingIn (folders, {}, { { "QUILLMOOR_PROFILE_UPLOAD_THRESHOLD_MS", "0" } }));
        ASSERT_TRUE (app.waitForFrontendReady());
        ASSERT_TRUE (app.waitForOutput ("queued for PostHog upload")) << app.output();
        EXPECT_EQ (app.quit(), 0);
    }

    // The phases of that start as its profile file gives them, with the time before profiling
    // first: name and whole milliseconds.
    const auto slowProfile = newestBootProfile (folders);
    ASSERT_TRUE (slowProfile.existsAsFile());
    // Python works out the rows on its own. Phases with a parent are left out, and a negative time
    // before profiling gets no row and adds nothing to the total. With a total of 1500 ms and
    // 700.4 ms before it, the first row says 700 and the last line says "took 2.2".
    const auto expected = quillmoor::testing::runPython ({ "-c", R"(import json, sys
text = open(sys.argv[1], encoding="utf-8").read()
summary = json.loads(text[text.index("\n") + 1:text.index("\n\n# Journal")])
rows = []
if summary["beforeProfileMs"] >= 0:
    rows.append("before profiling\t%d" % round(summary["beforeProfileMs"]))
rows += ["%s\t%d" % (p["name"], round(p["durationMs"])) for p in summary["phases"] if not p.get("parent")]
print("\n".join(rows))
print("took %.1f" % ((summary["totalMs"] + max(0, summary["beforeProfileMs"])) / 1000))
)", slowProfile.getFullPathName() });
    ASSERT_TRUE (expected.succeeded()) << expected.errors;
    auto expectedRows = juce::StringArray::fromLines (expected.output.trim());
    const auto took = expectedRows[expectedRows.size() - 1].fromFirstOccurrenceOf ("took ", false, false);
    // The "took" line is not a phase, so it is removed and the remaining lines are the rows the
    // table should show.
    expectedRows.remove (expectedRows.size() - 1);

    AppHarness app (startingIn (folders));
    PageUser user (app);
    ASSERT_TRUE (app.waitForFrontendReady());
    const auto card = cardText (user);
    EXPECT_TRUE (card.contains ("Quillmoor Pro took " + took + " s to start last time: ")) << card;

    // By now this start has a profile of its own; the answer is still about the slow one.
    ASSERT_TRUE (app.waitForOutput ("[profile] end type=app_boot"));
    // Without a second profile on disk the test could not tell whether the page picks the right
    // one.
    ASSERT_TRUE (user.waitUntil ([&] { return newestBootProfile (folders) != slowProfile; }));
    ASSERT_TRUE (user.click ("button", "Why was it slow?"));
    ASSERT_TRUE (user.waitFor ("tab", "Last start"));
    EXPECT_EQ (user.attribute ("tab", "Last start", "aria-selected"), "true");
    ASSERT_TRUE (user.waitFor ("table", "The slow start: phases"));

    // Name and duration of every row, as the table shows them.
    juce::StringArray shownRows;
    for (const auto& row : juce::StringArray::fromLines (tableRows (app, "The slow start: phases")))
    {
        const auto cells = juce::StringArray::fromTokens (row, "\t", {});
        // The second column is skipped: the expected rows hold only a name and a duration.
        shownRows.add (cells[0] + "\t" + cells[2]);
    }
    // Comparing the joined text checks the order of the rows and their number along with their
    // contents.
    EXPECT_EQ (shownRows.joinIntoString ("\n"), expectedRows.joinIntoString ("\n"));

    // A picture can only be checked through its accessible name, which has to mention every phase
    // the table lists.
    const auto plot = user.names ("img");
    for (const auto& row : expectedRows)
        EXPECT_TRUE (plot.contains (row.upToFirstOccurrenceOf ("\t", false, false))) << plot;
    EXPECT_TRUE (user.exists ("table", "The last start: phases")) << "the start since then is shown below it";
    EXPECT_EQ (app.quit(), 0);
}

TEST (DiagnosticsPage, TheCardAndTheSettingsMenuLeadWhereTheirWordsPoint)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    // Audio broke up in an earlier run: its report, in the shape the dropout watch writes it.
    const auto folders = quillmoor::testing::makeTempFolder ("app");
    const auto queue = diagnosticsOf (folders).getChildFile ("report-queue");
    ASSERT_TRUE (queue.createDirectory());
    // The card's sentence is built from these values: 12 triggers in a window of 60000 ms become
    // "12 dropouts in a minute", and the buffer size of 128 is named as it stands.
    const auto device = R"({"schema": 2, "triggerKind": "device_xrun", "triggerCount": 12, "windowMs": 60000, "sampleRate": 48000,
                            "inputBufferSize": 128, "outputBufferSize": 128, "backend": "JACK"})";
    // The same device data goes in twice, as the context of the summary and as audioDevice. The
    // previousRunId belongs to no run of this test, so the report counts as one from earlier.
    queue.getChildFile ("00000000000000000001-dropouts.json")
        .replaceWithText (R"({"schemaVersion": 3, "reportId": "dropouts", "incidentType": "slow_audio_device", "occurredAt": "2026-12-17T10:00:00.000Z",
                             "previousRunId": "an-earlier-run", "details": {"summary": {"profileType": "audio_device", "outcome": "dropouts", "context": )"
                          + juce::String (device) + R"(}, "audioDevice": )" + device + R"(, "profileJournal": ""}})");

    AppHarness app (startingIn (folders));
    PageUser user (app);
    ASSERT_TRUE (app.waitForFrontendReady());
    const auto card = cardText (user);
    EXPECT_TRUE (card.contains ("Audio broke up last time (12 dropouts in a minute at a 128-sample buffer).")) << card;

    // "Buffer size…" opens the session's audio settings on the buffer size.
    ASSERT_TRUE (user.click ("button", juce::String::fromUTF8 ("Buffer size…")));
    ASSERT_TRUE (user.waitFor ("dialog", "Session Settings"));
    // The focus may arrive after the dialog is shown, so it is polled. The focused element is
    // recognised by its label.
    EXPECT_TRUE (user.waitUntil ([&]
    {
        const auto focused = app.evaluate ("document.activeElement ? document.activeElement.getAttribute('aria-label') : ''");
        return focused.has_value() && focused->toString() == "Buffer size";
    })) << "the buffer size has the focus";
    ASSERT_TRUE (user.click ("button", "Done"));
    ASSERT_TRUE (user.waitUntil ([&] { return ! user.exists ("dialog", "Session Settings"); }));

    // The crash notices send the user to Settings > Plug-ins: it opens on the blocked lists.
    ASSERT_TRUE (user.click ("button", "New session") && user.waitFor ("application", "Timeline"));
    ASSERT_TRUE (user.click ("menuitem", "Settings") && user.waitFor ("menuitem", juce::String::fromUTF8 ("Plug-ins…")));
    // An item without the attribute passes as well: only an explicit "true" means disabled.
    EXPECT_NE (user.attribute ("menuitem", juce::String::fromUTF8 ("Plug-ins…"), "aria-disabled"), "true");
    ASSERT_TRUE (user.click ("menuitem", juce::String::fromUTF8 ("Plug-ins…")));
    ASSERT_TRUE (user.waitFor ("dialog", "Plug-ins"));
    EXPECT_EQ (user.attribute ("tab", "Blocked*", "aria-selected"), "true");
    EXPECT_EQ (app.quit(), 0);
}

// The refusal is prepared through a blocklist file, with no real crash. The test then follows the
// button in the refusal to the list that holds the plug-in.
TEST (DiagnosticsPage, AMeasurementRefusedForACrashBlockedPlugInLeadsToItsList)
{
    SKIP_WORKFLOW_WITHOUT_DISPLAY();
    // QM Test Effect, installed where a user's VST3 plug-ins go, closed the program during an
    // earlier measurement: measurements no longer load it.
    const auto installed = quillmoor::testing::testHome().getChildFile (".vst3/QM Test Effect.vst3");
    // The test home is shared, so the plug-in may be there from before. It is copied only when its
    // folder is missing.
    ASSERT_TRUE (installed.isDirectory() || quillmoor::testing::testPluginBundle ("QM Test Effect").copyDirectoryTo (installed));
    const auto data = quillmoor::testing::makeTempFolder ("data");
    const auto product = data.getChildFile ("Quillmoor Pro");
    ASSERT_TRUE (product.createDirectory());
    // Written before the program starts. The identifier is the path of the installed bundle, so it
    // must be the same place the scan below finds the plug-in in.
    product.getChildFile ("plugin-measurement-blocklist.json")
        .replaceWithText (json::toString (juce::Array<juce::var> { json::object ({ { "identifier", installed.getFullPathName() }, { "name", "QM Test Effect" }, { "format", "VST3" } }) },
                                          json::Layout::compact));

    // The data folder is set directly here, which is why the product folder has no "data" level
    // above it as in diagnosticsOf. The threshold is given by hand because Workflow does not go
    // through startingIn.
    Workflow w ({}, { { "XDG_DATA_HOME", data.getFullPathName() }, { "QUILLMOOR_PROFILE_UPLOAD_THRESHOLD_MS", "600000" } });
    ASSERT_TRUE (w.startNewSession()) << w.app.output();
    const auto tone = w.sine ("tone.wav", 2.0, 440.0);
    ASSERT_TRUE (w.importByDialog ({ tone }, "tone@0-2000"));
    ASSERT_TRUE (quillmoor::testing::addScannedPlugIn (w, "tone", "QM Test Effect", "qm test"));

    // The measurement is refused in words that name the list, and the refusal leads there.
    ASSERT_TRUE (w.menu ("View", "Loudness and Spectrum*")) << w.user.names ("menuitem");
    ASSERT_TRUE (w.user.waitFor ("dialog", "Loudness and Spectrum"));
    ASSERT_TRUE (w.user.click ("checkbox", "tone"));
    ASSERT_TRUE (w.user.click ("button", "Measure"));
    ASSERT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("alert", "*").contains ("can't be measured"); })) << w.user.allText ("alert", "*");
    ASSERT_TRUE (w.user.click ("button", "Open Crash-Blocked Plugins"));
    ASSERT_TRUE (w.user.waitFor ("dialog", "Plug-ins"));
    // The way to the list must also close the measurement dialog, not open the second one on top
    // of it.
    EXPECT_FALSE (w.user.exists ("dialog", "Loudness and Spectrum"));
    EXPECT_EQ (w.user.attribute ("tab", "Blocked*", "aria-selected"), "true");
    EXPECT_TRUE (w.user.waitUntil ([&] { return w.user.allText ("list", "Crash-Blocked Plugins").contains ("QM Test Effect"); }))
        << w.user.allText ("list", "Crash-Blocked Plugins");
}
