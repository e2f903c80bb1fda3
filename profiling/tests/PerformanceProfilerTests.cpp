// Profiles of this process, ended into the diagnostics service started on a folder of the
// test's home: application states, profile files, slow-profile reports and the counters.
#include "profiling/PerformanceProfiler.h"

#include "diagnostics/DiagnosticManager.h"
#include "foundation/LogPrefixing.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>

#include <fcntl.h>
#include <iostream>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace qt = quillmoor::testing;

namespace
{
// Sets up the diagnostics service once per process, on first use, and returns the same folder from
// then on. Tests call it before they touch the profiler, since ended profiles are written there.
// Files and queued reports from one test therefore remain visible to the next in the same process.
juce::File startedDiagnosticsFolder()
{
    static const auto folder = [] {
        quillmoor::installLogPrefixing();
        auto f = qt::makeTempFolder ("Diagnostics");
        DiagnosticManager::instance().initialise (f);
        return f;
    }();
    return folder;
}

// Sorted by path, so that getLast gives the file whose name sorts last, which the tests take as
// the newest profile of the type.
juce::Array<juce::File> profileFiles (const juce::String& type)
{
    auto files = startedDiagnosticsFolder().getChildFile ("profiles").findChildFiles (juce::File::findFiles, false, type + "-*.log");
    files.sort();
    return files;
}

/** The summary of a profile file: the JSON between the first line and "# Journal". */
juce::var summaryIn (const juce::File& file)
{
    const auto text = file.loadFileAsString();
    return qt::parseJson (text.fromFirstOccurrenceOf ("\r\n", false, false).upToFirstOccurrenceOf ("\r\n\r\n# Journal", false, false));
}

// Called after ending a profile and before looking at its files, because they are written in the
// background. A failed ASSERT returns from this helper only, so the calling test would carry on.
void finishWrites()
{
    ASSERT_TRUE (DiagnosticManager::instance().waitForReportWrites (10000));
    qt::drainMessageLoop();
}

// Selects by the type stored inside each report, not by file name. The reports come in the order
// the folder lists them, which is not sorted.
juce::Array<juce::var> queuedReports (const juce::String& incidentType)
{
    juce::Array<juce::var> reports;

    for (const auto& file : startedDiagnosticsFolder().getChildFile ("report-queue").findChildFiles (juce::File::findFiles, false, "*.json"))
        if (const auto report = qt::parseJson (file.loadFileAsString()); report["incidentType"] == juce::var (incidentType))
            reports.add (report);

    return reports;
}

// Covers every thread of the process since it started, in milliseconds.
double userCpuMsOfProcess()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return static_cast<double> (usage.ru_utime.tv_sec) * 1000.0 + static_cast<double> (usage.ru_utime.tv_usec) / 1000.0;
}

// Counts the calling thread only, so work on other threads cannot end burn early.
double threadUserCpuMs()
{
    rusage usage {};
    ::getrusage (RUSAGE_THREAD, &usage);
    return static_cast<double> (usage.ru_utime.tv_sec) * 1000.0 + static_cast<double> (usage.ru_utime.tv_usec) / 1000.0;
}

/** Busy until this thread's own user CPU time advanced by `ms`. */
void burn (double ms)
{
    const auto start = threadUserCpuMs();

    while (threadUserCpuMs() - start < ms)
        {
            // The volatile writes keep the compiler from removing a loop that has no other effect.
            [[maybe_unused]] volatile int spin = 0;
            // A million rounds between two clock readings keep most of the time in user code
            // rather than in the system call that reads the clock.
            for (int i = 0; i < 1000000; ++i)
                spin = i;
        }
}
} // namespace

// Follows one profile from begin to its file: the application state while it runs, then the
// journal, the summary and the lack of a slow report.
TEST (PerformanceProfiler, ASessionLoadIsWrittenAsAProfileFileAndLeavesTheAppIdle)
{
    const auto folder = startedDiagnosticsFolder();
    auto& profiler = PerformanceProfiler::instance();
    auto& diagnostics = DiagnosticManager::instance();

    profiler.begin ("session_hydration", juce::JSON::parse (R"({"tracks": 12})"));
    EXPECT_EQ (diagnostics.getAppState(), "hydrating_session");
    // Called before the file is read, so that the check does not depend on when the marker is next
    // written in the background.
    diagnostics.stopRunMarkerWriter (2000, true);
    EXPECT_EQ (qt::parseJson (folder.getChildFile ("current-run.json").loadFileAsString())["appState"], juce::var ("hydrating_session"));

    profiler.phaseBegin ("restore", {});
    std::this_thread::sleep_for (std::chrono::milliseconds (100)); // the phase lasts at least this long
    std::cout << "a console line for the journal" << std::endl;
    profiler.phaseEnd ("restore", juce::JSON::parse (R"({"plugins": 3})"));
    PerformanceProfiler::item ("plug-in instantiate", "Synth", 12.5, "ok");
    profiler.addContext ("firstLaunch", false);
    profiler.end ("completed", {});
    finishWrites();

    EXPECT_EQ (diagnostics.getAppState(), "idle");

    const auto files = profileFiles ("session_hydration");
    ASSERT_EQ (files.size(), 1);
    EXPECT_TRUE (std::regex_match (files[0].getFileName().toStdString(), std::regex (R"(^session_hydration-\d+-\d+\.log$)")));

    const auto text = files[0].loadFileAsString();
    EXPECT_TRUE (text.startsWith ("# Quillmoor Pro performance profile\r\n"));
    // Once each CR LF pair is removed, a newline that is left must have stood alone.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends CR LF";
    EXPECT_TRUE (text.contains ("ms [thread message] ")) << "the journal holds the console lines";
    EXPECT_TRUE (text.contains ("a console line for the journal"));

    const auto summary = summaryIn (files[0]);
    EXPECT_EQ (summary["phases"][0]["name"], juce::var ("restore"));
    // A sleep lasts at least as long as asked, so the lower bound is certain. There is no upper
    // bound because a busy machine may stretch it.
    EXPECT_GE (static_cast<double> (summary["phases"][0]["durationMs"]), 100.0);
    EXPECT_EQ (static_cast<int> (summary["context"]["tracks"]), 12);
    EXPECT_EQ (static_cast<int> (summary["itemCount"]), 1);
    EXPECT_EQ (static_cast<int> (summary["environment"]["logicalCpuCount"]), juce::SystemStats::getNumCpus());
    // No limit was tripped, which agrees with the empty report queue checked next.
    EXPECT_TRUE (summary["trippedBy"].getArray()->isEmpty());
    EXPECT_TRUE (queuedReports ("slow_session_hydration").isEmpty()) << "a quick load is not reported";
}

// Does a known amount of computing and disk writing during a profile, then compares the machine
// figures in the summary with readings taken by the test itself.
TEST (PerformanceProfiler, CountersShowTheWorkDoneDuringTheProfile)
{
    startedDiagnosticsFolder();
    auto& profiler = PerformanceProfiler::instance();
    const auto scratch = qt::makeTempFolder ("writes").getChildFile ("data.bin");

    profiler.begin ("session_hydration", {});
    burn (550);   // CPU time is counted in scheduler ticks: a margin above the 500 ms checked below

    // The two readings enclose only the file write, while the profile covers everything between
    // begin and end. The comparison below therefore allows a difference of 2 MB.
    const auto before = quillmoor::launchprobe::readCheapCounters (false);
    {
        const int fd = ::open (scratch.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE (fd, 0);
        // Written 64 times, this makes 64 MB, far more than the 2 MB tolerance. The fsync pushes
        // it to storage before the second reading.
        const std::vector<char> chunk (1024 * 1024, 'w');

        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (::write (fd, chunk.data(), chunk.size()), static_cast<ssize_t> (chunk.size()));

        ::fsync (fd);
        ::close (fd);
    }
    const auto after = quillmoor::launchprobe::readCheapCounters (false);
    // This total also holds CPU time spent before the profile began, so it serves as an upper
    // bound for the profile's share, with 0.1 ms to spare for rounding.
    const auto processUserMs = userCpuMsOfProcess();

    profiler.end ("completed", {});
    finishWrites();

    const auto summary = summaryIn (profileFiles ("session_hydration").getLast());
    const auto machine = summary["machine"];
    EXPECT_GE (static_cast<double> (machine["processUserCpuMs"]), 500.0);
    EXPECT_LE (static_cast<double> (machine["processUserCpuMs"]), processUserMs + 0.1);

    // The comparison is skipped where the counter is negative or has not moved, for example when
    // the temporary folder lies in memory.
    if (before.diskWriteBytes >= 0 && after.diskWriteBytes > before.diskWriteBytes)
    {
        EXPECT_NEAR (static_cast<double> (machine["processDiskWriteMB"]),
                     static_cast<double> (after.diskWriteBytes - before.diskWriteBytes) / 1048576.0, 2.0);
    }
}

// With the threshold at 0, even a profile that ends at once counts as slow. The spaces around the
// 0 check that the setting is trimmed.
TEST (PerformanceProfiler, SlowProfilesAreReportedFiveTimesPerRunAndTheirFilesKeptThreeDeep)
{
    startedDiagnosticsFolder();
    ::setenv ("QUILLMOOR_PROFILE_UPLOAD_THRESHOLD_MS", " 0 ", 1);
    auto& profiler = PerformanceProfiler::instance();

    // Six rounds are one more than the reporting cap. Waiting for the writes in each round puts
    // every file on disk before the next profile begins.
    for (int i = 0; i < 6; ++i)
    {
        profiler.begin ("session_hydration", {});
        profiler.end ("completed", {});
        finishWrites();
    }

    ::unsetenv ("QUILLMOOR_PROFILE_UPLOAD_THRESHOLD_MS");

    const auto reports = queuedReports ("slow_session_hydration");
    ASSERT_EQ (reports.size(), 5) << "the sixth is over the per-run cap";
    EXPECT_TRUE (reports[0]["details"]["summary"].isObject());
    EXPECT_TRUE (reports[0]["details"]["profileJournal"].isString());
    // The two limits are separate: five reports were queued, but only three files remain of those
    // written.
    EXPECT_EQ (profileFiles ("session_hydration").size(), 3) << "every profile wrote its file; three are kept";
}

// The type becomes part of a file name, so one that contains a path must be refused before
// anything is created from it.
TEST (PerformanceProfiler, ATypeThatIsNoPlainNameStartsNothing)
{
    const auto folder = startedDiagnosticsFolder();
    auto& profiler = PerformanceProfiler::instance();

    profiler.begin ("../x", {});
    EXPECT_FALSE (profiler.isActive());
    // Ending when no profile is running must have no effect.
    profiler.end ("completed", {});
    finishWrites();

    // This is where a path such as profiles/../x-1.log would end up.
    EXPECT_FALSE (folder.getChildFile ("x-1.log").exists());
    EXPECT_FALSE (folder.getChildFile ("profiles").exists() && folder.getChildFile ("profiles").getNumberOfChildFiles (juce::File::findFiles) > 0);
    EXPECT_NE (DiagnosticManager::instance().getAppState(), "../x");
}

// Only one profile runs at a time, so a second begin closes the first and still writes its file.
TEST (PerformanceProfiler, ASecondBeginSupersedesTheRunningProfile)
{
    startedDiagnosticsFolder();
    auto& profiler = PerformanceProfiler::instance();

    profiler.begin ("app_boot", {});
    EXPECT_EQ (DiagnosticManager::instance().getAppState(), "booting");
    // This phase replaces the application state while it lasts, and its end brings back the state
    // of the profile around it.
    profiler.phaseBegin ("plug-in scan (splash)", {});
    EXPECT_EQ (DiagnosticManager::instance().getAppState(), "scanning_plugins");
    profiler.phaseEnd ("plug-in scan (splash)", {});
    EXPECT_EQ (DiagnosticManager::instance().getAppState(), "booting");

    // There is no end call for app_boot here; beginning the next profile has to finish it.
    profiler.begin ("session_hydration", {});
    finishWrites();

    const auto summary = summaryIn (profileFiles ("app_boot").getLast());
    EXPECT_EQ (summary["outcome"], juce::var ("superseded"));
    // The detail names the type that took over, not the one that was closed.
    EXPECT_EQ (summary["outcomeDetail"], juce::var ("a new session_hydration profile began"));
    // The second profile is still running, and the profiler is shared by the whole process, so it
    // is ended here rather than left for a later test.
    profiler.end ("completed", {});
    finishWrites();
}
