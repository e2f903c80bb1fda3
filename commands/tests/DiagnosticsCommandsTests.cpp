// The "diagnostics." family over the process's own diagnostics service, started on a
// folder of the test's home.
#include "commands/DiagnosticsCommands.h"

#include "commands/CommandDispatcher.h"
#include "diagnostics/DiagnosticManager.h"
#include "foundation/Folders.h"
#include "profiling/PerformanceProfiler.h"
#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace qt = quillmoor::testing;
using quillmoor::commands::dispatchDiagnosticsCommand;

namespace
{
// Starts the process-wide service on the first call and hands back the same folder on later ones.
// A test must call it before running a command that needs the service. Tests in one process share
// this folder, and with it the report queue and the log.
juce::File startedDiagnosticsFolder()
{
    static const auto folder = [] {
        auto f = qt::makeTempFolder ("Diagnostics");
        DiagnosticManager::instance().initialise (f);
        return f;
    }();
    return folder;
}

// Runs a command on the calling thread. A method the family does not serve gives the bracketed
// text, so it cannot be taken for a command that answered false or void.
juce::var run (const juce::String& method, const juce::String& paramsJson = "{}")
{
    return dispatchDiagnosticsCommand (method, juce::JSON::parse (paramsJson)).value_or (juce::var ("(not a diagnostics command)"));
}

/** Runs a command on a worker thread, as the bridge lanes do. */
juce::var runOnLane (const juce::String& method, const juce::var& params)
{
    juce::var reply;
    // The lambda writes to a local by reference, which works because join waits for the thread to
    // end before reply is read. An unserved method leaves a void var, so comparing it with an
    // expected status fails.
    std::thread ([&] { reply = dispatchDiagnosticsCommand (method, params).value_or (juce::var()); }).join();
    return reply;
}

// Builds the parameters of prepareCaseUpload with a fixed session id. The default limit is above
// the size of every project made here, so a case meant to be too large must pass its own.
juce::var caseParams (const juce::String& caseId, const juce::String& projectPath, std::int64_t maxBytes = 10000000)
{
    auto* params = new juce::DynamicObject();
    params->setProperty ("caseId", caseId);
    params->setProperty ("sessionId", "s1");
    params->setProperty ("projectPath", projectPath);

    if (maxBytes > 0)
        params->setProperty ("maxBytes", static_cast<juce::int64> (maxBytes));

    return juce::var (params);
}

// Writes pseudo-random bytes, which gzip can hardly shrink: the packed copy stays about as large
// as its source, so a small limit is sure to be exceeded. The fixed seed gives the same content on
// each run.
juce::File randomFile (const juce::File& folder, const juce::String& name, int bytes)
{
    juce::MemoryBlock data (static_cast<size_t> (bytes));
    juce::Random random (42);
    random.fillBitsRandomly (data.getData(), data.getSize());
    const auto file = folder.getChildFile (name);
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

juce::String errorMessageOf (const juce::var& reply)
{
    // Indexing a var that lacks the property yields a void var, so a reply without an error object
    // gives an empty string here.
    return reply["error"]["message"].toString();
}
} // namespace

TEST (DiagnosticsCommands, AProjectIsPackedAsAGzipCopyBesideTheBreadcrumbs)
{
    const auto folder = startedDiagnosticsFolder();
    const auto work = qt::makeTempFolder ("case");
    const auto project = randomFile (work, "p.qms", 200000);

    const auto ready = runOnLane ("diagnostics.prepareCaseUpload", caseParams ("abc", project.getFullPathName()));
    ASSERT_EQ (ready["status"], juce::var ("ready")) << quillmoor::json::toString (ready);

    const juce::File packed (ready["qmsPath"].toString());
    EXPECT_EQ (packed, folder.getChildFile ("case-uploads/case-abc.qms.gz"));
    EXPECT_EQ (static_cast<juce::int64> (ready["qmsBytes"]), packed.getSize());
    EXPECT_TRUE (juce::File (ready["breadcrumbsPath"].toString()).existsAsFile());

    juce::ChildProcess gzip;
    ASSERT_TRUE (gzip.start (juce::StringArray { "gzip", "-t", packed.getFullPathName() }));
    gzip.waitForProcessToFinish (10000);
    EXPECT_EQ (gzip.getExitCode(), 0u) << "gzip -t accepts it";

    juce::FileInputStream compressed (packed);
    // The stream borrows a local, so the delete flag is false. The format must be named because
    // the default expects a zlib header, not a gzip one.
    juce::GZIPDecompressorInputStream unpacked (&compressed, false, juce::GZIPDecompressorInputStream::gzipFormat);
    juce::MemoryBlock bytes, original;
    unpacked.readIntoMemoryBlock (bytes);
    project.loadFileAsData (original);
    EXPECT_TRUE (bytes == original);

    // Upper-case extensions are project files too.
    const auto upper = randomFile (work, "Q.QMS", 1000);
    EXPECT_EQ (runOnLane ("diagnostics.prepareCaseUpload", caseParams ("up", upper.getFullPathName()))["status"], juce::var ("ready"));
}

TEST (DiagnosticsCommands, ACaseThatDoesNotFitLeavesNoPackedFile)
{
    const auto folder = startedDiagnosticsFolder();
    const auto project = randomFile (qt::makeTempFolder ("case"), "big.qms", 3000000);

    // 3000000 random bytes cannot be packed into 1000. The answer is a status, and no partial copy
    // may stay under the case's name.
    const auto tooLarge = runOnLane ("diagnostics.prepareCaseUpload", caseParams ("big", project.getFullPathName(), 1000));
    EXPECT_EQ (tooLarge["status"], juce::var ("too_large"));
    EXPECT_FALSE (folder.getChildFile ("case-uploads/case-big.qms.gz").exists());

    // Zero makes caseParams leave maxBytes out, so this covers a missing limit: it is refused and
    // does not mean unlimited. The answer is a status object, unlike the INVALID_ARGUMENT error
    // that bad ids and paths get.
    const auto noLimit = runOnLane ("diagnostics.prepareCaseUpload", caseParams ("big", project.getFullPathName(), 0));
    EXPECT_EQ (quillmoor::json::toString (noLimit, quillmoor::json::Layout::compact), R"({"status":"error","error":"invalid_max_bytes"})");
}

TEST (DiagnosticsCommands, OnlyProjectFilesOutsideTheProgramsDataMayBePacked)
{
    startedDiagnosticsFolder();
    const auto work = qt::makeTempFolder ("case");
    const auto project = randomFile (work, "p.qms", 100);
    const auto fifo = work.getChildFile ("f.qms");
    // Opening a pipe for reading blocks while it has no writer, so a command that tried to read
    // this one would hang the worker and the join behind it. Its name ends in .qms, so the refusal
    // has to rest on the file's type.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto dataFolder = quillmoor::folders::productDataFolder();
    dataFolder.createDirectory();
    dataFolder.getChildFile (".auth.json").replaceWithText ("{\"refreshToken\": \"secret\"}");

    struct Case
    {
        juce::var params;
        const char* message;
    };

    // The first two rows pass a valid project, so only the id can be at fault: one holds a dot,
    // the other has 129 characters, and both get the message for a missing id. The other rows keep
    // a valid id and vary the path.
    const Case cases[] = {
        { caseParams ("a.b", project.getFullPathName()), "caseId and sessionId are required" },
        { caseParams (juce::String::repeatedString ("x", 129), project.getFullPathName()), "caseId and sessionId are required" },
        { caseParams ("ok", randomFile (work, "notes.txt", 10).getFullPathName()), "projectPath must be a project file" },
        { caseParams ("ok", fifo.getFullPathName()), "projectPath must be a project file" },
        { caseParams ("ok", dataFolder.getChildFile (".auth.json").getFullPathName()), "projectPath must be a project file" },
        { caseParams ("ok", "relative/p.qms"), "projectPath must be a project file" },
    };

    for (const auto& c : cases)
    {
        const auto reply = runOnLane ("diagnostics.prepareCaseUpload", c.params);
        EXPECT_EQ (reply["error"]["code"], juce::var ("INVALID_ARGUMENT")) << c.params["projectPath"].toString();
        EXPECT_EQ (errorMessageOf (reply), c.message) << c.params["projectPath"].toString();
    }

    // A link into the data folder is inside it too.
    const auto link = work.getChildFile ("link.json");
    ASSERT_TRUE (dataFolder.getChildFile (".auth.json").createSymbolicLink (link, true));
    EXPECT_EQ (errorMessageOf (runOnLane ("diagnostics.prepareCaseUpload", caseParams ("ok", link.getFullPathName()))),
               "projectPath must be a project file");
}

TEST (DiagnosticsCommands, DiscardDeletesOnlyFilesDirectlyInTheCaseFolder)
{
    const auto folder = startedDiagnosticsFolder();
    const auto project = randomFile (qt::makeTempFolder ("case"), "p.qms", 1000);
    const auto ready = runOnLane ("diagnostics.prepareCaseUpload", caseParams ("d1", project.getFullPathName()));
    const auto packed = ready["qmsPath"].toString();

    const auto nested = folder.getChildFile ("case-uploads/sub/x.qms.gz");
    nested.create();

    auto* params = new juce::DynamicObject();
    // One of the five entries counts. The first deletes the packed file, the second lies a folder
    // too deep, the third is a relative path, the fourth repeats the first, which is gone by then,
    // and the last differs in case and so names another file. The reply is the number deleted, 1.
    params->setProperty ("paths", juce::Array<juce::var> { packed, nested.getFullPathName(), "case-uploads/case-d1.breadcrumbs.json", packed,
                                                           packed.toUpperCase() });
    EXPECT_EQ (runOnLane ("diagnostics.discardCaseUpload", juce::var (params)), juce::var (1));
    EXPECT_TRUE (nested.existsAsFile());
}

TEST (DiagnosticsCommands, ThePageQueuesReadsAndAcknowledgesReports)
{
    const auto folder = startedDiagnosticsFolder();

    EXPECT_EQ (run ("diagnostics.enqueueReport"), juce::var (true));
    ASSERT_TRUE (DiagnosticManager::instance().waitForReportWrites (5000));

    const auto reports = runOnLane ("diagnostics.getQueuedReports", {});
    // The exact count needs a queue that starts empty, and tests in one process share the queue.
    // The acknowledgements below empty it again.
    ASSERT_EQ (reports.size(), 1);
    EXPECT_EQ (reports[0]["incidentType"], juce::var ("frontend_diagnostic"));
    EXPECT_TRUE (reports[0]["details"].isVoid());

    const auto id = reports[0]["reportId"].toString();
    const auto idParams = R"({"reportId": ")" + id + R"("})";
    EXPECT_EQ (runOnLane ("diagnostics.getQueuedReport", juce::JSON::parse (idParams))["reportId"], juce::var (id));
    EXPECT_EQ (runOnLane ("diagnostics.acknowledgeQueuedReport", juce::JSON::parse (idParams)), juce::var (true));
    EXPECT_EQ (runOnLane ("diagnostics.acknowledgeQueuedReport", juce::JSON::parse (idParams)), juce::var (false));

    // The acknowledgement ran on a worker, so the message loop gets to handle anything posted to
    // it before the log is read.
    qt::drainMessageLoop();
    EXPECT_TRUE (folder.getChildFile ("diagnostic.log").loadFileAsString().contains ("report " + id + " delivered"));

    // A report the user chose not to send leaves the queue the same way, and the log says so.
    EXPECT_EQ (run ("diagnostics.enqueueReport"), juce::var (true));
    ASSERT_TRUE (DiagnosticManager::instance().waitForReportWrites (5000));
    const auto declined = runOnLane ("diagnostics.getQueuedReports", {})[0]["reportId"].toString();
    // Sending delivered as false turns the log line into a discard. The calls above left it out
    // and were logged as delivered.
    EXPECT_EQ (runOnLane ("diagnostics.acknowledgeQueuedReport", juce::JSON::parse (R"({"delivered": false, "reportId": ")" + declined + R"("})")),
               juce::var (true));
    EXPECT_EQ (runOnLane ("diagnostics.getQueuedReports", {}).size(), 0);

    qt::drainMessageLoop();
    const auto log = folder.getChildFile ("diagnostic.log").loadFileAsString();
    EXPECT_TRUE (log.contains ("report " + declined + " discarded by the user"));
    EXPECT_FALSE (log.contains ("report " + declined + " delivered"));
}

TEST (DiagnosticsCommands, NamesOutsideTheFamilyFallThroughToTheUnknownMethodAnswer)
{
    // An empty optional, not an error reply, says that a name is not served. The second name shows
    // that the dot belongs to the prefix.
    EXPECT_FALSE (dispatchDiagnosticsCommand ("diagnostics.nope", {}).has_value());
    EXPECT_FALSE (dispatchDiagnosticsCommand ("diagnosticsx", {}).has_value());
}

// Needs a process in which startedDiagnosticsFolder has not run yet. Nothing here stops the
// service once it is up, so the test skips itself when another came first.
TEST (DiagnosticsCommandsBeforeStart, ReportsAreRefusedUntilTheServiceRuns)
{
    if (DiagnosticManager::instance().isInitialised())
        GTEST_SKIP() << "another test of this process started the service";

    EXPECT_EQ (run ("diagnostics.enqueueReport"), juce::var (false));
    EXPECT_EQ (run ("diagnostics.reportUploadFailed", R"({"reportId": "x"})"), juce::var (false));
}

TEST (DiagnosticsCommands, ThePageTimesASessionLoadAsAProfile)
{
    const auto folder = startedDiagnosticsFolder();

    // The calls follow one profile through its life, and the app state goes with it:
    // hydrating_session from the begin, idle again after the end.
    EXPECT_EQ (run ("diagnostics.profileBegin", R"({"profileType": "session_hydration", "context": {"tracks": 2}})"), juce::var (true));
    EXPECT_EQ (DiagnosticManager::instance().getAppState(), "hydrating_session");
    EXPECT_EQ (run ("diagnostics.profilePhase", R"({"phase": "load", "state": "begin"})"), juce::var (true));
    EXPECT_EQ (run ("diagnostics.profilePhase", R"({"phase": "load"})"), juce::var (true)) << "no state ends the phase";
    EXPECT_EQ (run ("diagnostics.profileContext", R"({"key": "clips", "value": 9})"), juce::var (true));
    EXPECT_EQ (run ("diagnostics.profileEnd"), juce::var (true));
    // The profile's file is looked for only after pending writes are done, since profileEnd can
    // answer before it is on disk.
    ASSERT_TRUE (DiagnosticManager::instance().waitForReportWrites (10000));

    EXPECT_EQ (DiagnosticManager::instance().getAppState(), "idle");
    const auto files = folder.getChildFile ("profiles").findChildFiles (juce::File::findFiles, false, "session_hydration-*.log");
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (files[0].loadFileAsString().contains ("\"outcome\": \"completed\""));

    // The profile type becomes part of a file name, as in session_hydration-*.log, so one that
    // holds a path must start nothing. The page still gets true, and only the profiler shows the
    // difference.
    EXPECT_EQ (run ("diagnostics.profileBegin", R"({"profileType": "../x"})"), juce::var (true)) << "answered, but nothing started";
    EXPECT_FALSE (PerformanceProfiler::instance().isActive());
}

TEST (DiagnosticsCommands, TheQueueListingIsASnapshotThePagesJsonParserReads)
{
    const auto folder = startedDiagnosticsFolder();

    // A report whose trace tail holds a BEL byte, as a terminal bell printed by a plug-in leaves.
    folder.getChildFile ("report-queue/00000001800000000000-bel.json")
        .replaceWithText (R"({"schemaVersion": 3, "reportId": "bel", "nativeTraceTail": "ding \u0007 done"})");

    quillmoor::bridge::BridgeSnapshotStore snapshots;
    const auto reports = runOnLane ("diagnostics.getQueuedReports", {});
    ASSERT_EQ (reports.size(), 1);

    const auto text = quillmoor::json::toString (reports, quillmoor::json::Layout::multiLine);
    // runOnLane bypasses the dispatcher, so the reply is stored by hand here, and the dispatcher's
    // rule for this method is checked separately.
    const auto reference = snapshots.store (text);
    EXPECT_TRUE (quillmoor::commands::CommandDispatcher::alwaysSnapshotsReply ("diagnostics.getQueuedReports"));

    const auto stored = snapshots.find (reference["resourcePath"].toString());
    ASSERT_TRUE (stored.has_value());
    const auto file = qt::makeTempFolder ("snapshot").getChildFile ("reports.json");
    file.replaceWithText (*stored);

    juce::ChildProcess python;
    ASSERT_TRUE (python.start (juce::StringArray { "/usr/bin/python3", "-c",
                                                   "import json,sys; r=json.load(open(sys.argv[1])); print(r[0]['reportId'], ord(r[0]['nativeTraceTail'][5]))",
                                                   file.getFullPathName() }));
    // Python's parser rejects raw control characters inside strings, so the BEL must have been
    // stored escaped. The letters of "ding" and the space take indexes 0 to 4, so index 5 is the
    // BEL and ord gives 7.
    EXPECT_EQ (python.readAllProcessOutput().trim(), "bel 7");
}
