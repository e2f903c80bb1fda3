#pragma once

#include "diagnostics/DiagnosticManager.h"

#include <juce_core/juce_core.h>

/** How the previous run ended, told at start-up from what it left behind.

    Runs inside DiagnosticManager::initialise, before the new run exists: reads the previous
    run marker, keeps its breadcrumbs, reports an unfinished manual plug-in rescan, and
    writes at most one report about the previous run's end (a termination signal, a native
    crash, the end of the OS session, or an abnormal exit). */
namespace quillmoor::previousrun
{
/** Where the operating system keeps crash reports of this program; Debian keeps none by
    default, so the program's source has no folder. */
class CrashReportSource
{
public:
    virtual ~CrashReportSource() = default;

    /** The folder to look in; none when it returns an empty path. */
    virtual juce::File folder() const = 0;

    /** The program's source: no folder. */
    static const CrashReportSource& none();
};

/** Reads and classifies the previous run; queues its reports through the manager. */
void classify (DiagnosticManager& manager, DiagnosticManager::PreviousRunEvidence& evidence, bool ownsRunMarker,
               const CrashReportSource& crashReports = CrashReportSource::none());

//==============================================================================
/** "died_during_shutdown", "died_during_boot", "died_during_session_load" or
    "died_while_running" for the application state a run died in. */
juce::String lifecycleClassification (const juce::String& appState);

/** "likely_oom_kill" (memory climbed past 2 GiB and stayed near the peak), "high_flat_memory"
    (every sample within 10 % of a peak above 2 GiB) or empty; `peakOut` gets the peak
    resident size in MB (-1 without samples). */
juce::String classifyMemoryTrend (const juce::var& samples, double& peakOut);

/** "yes" when the machine booted since the marker's run (boot times more than 60 s apart),
    "no", or "unknown" when either boot time is missing. */
juce::String osRestartedSince (const juce::var& marker, std::int64_t thisBootUnixMs);

/** "quit_then_os_restart", "idle_then_os_restart" or empty: whether a run that ended
    without a clean shutdown ended with a log-out or restart of the machine. */
juce::String osSessionEvidence (const juce::var& marker, std::int64_t thisBootUnixMs);

/** Seconds from one time text to another (0 when negative); -1 when either does not parse. */
double secondsBetween (const juce::String& from, const juce::String& to);

/** "file: <name>\n" and the first 32768 bytes of the newest "Quillmoor Pro*.ips" or
    "Quillmoor Pro*.crash" report in `folder` that is no older than one minute before the
    run started; empty when there is none. */
juce::String osCrashReportText (const juce::File& folder, std::int64_t runStartedAtUnixMs);
} // namespace quillmoor::previousrun
