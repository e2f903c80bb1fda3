/*
 * Connects the diagnostics manager to the units that do the platform work, and defines what
 * happens when exit() runs without a clean shutdown. The manager calls these hooks at fixed points
 * of start-up and shutdown and knows nothing of the units behind them. The exit path calls back
 * into the manager to record the exit, replace the run marker and finish the report writes,
 * waiting a limited time at each step.
 */
#include "diagnostics/DefaultHooks.h"

#include "diagnostics/CrashRecorder.h"
#include "diagnostics/DiagnosticFiles.h"
#include "diagnostics/NativeTraceLog.h"
#include "diagnostics/PluginEvidence.h"
#include "diagnostics/PreviousRunClassifier.h"
#include "diagnostics/TerminationHandler.h"

namespace quillmoor::diagnostics
{
DiagnosticManager::Hooks defaultHooks()
{
    DiagnosticManager::Hooks hooks;
    // Called for its side effect alone: the first call to instance() creates the log.
    hooks.ensureTraceLog = [] { NativeTraceLog::instance(); };
    hooks.openTraceLog = [] (const juce::File& folder, bool startWriter)
    { NativeTraceLog::instance().open (folder, NativeTraceLog::defaultMaxFileBytes, startWriter); };
    hooks.captureStandardError = [] { NativeTraceLog::instance().captureStandardError(); };
    hooks.readPluginEvidence = [] (DiagnosticManager&, DiagnosticManager::PreviousRunEvidence& evidence, const juce::File& productFolder)
    { previousrun::readPluginEvidence (evidence, productFolder); };
    hooks.classifyPreviousRun = [] (DiagnosticManager& manager, DiagnosticManager::PreviousRunEvidence& evidence, bool ownsRunMarker)
    { previousrun::classify (manager, evidence, ownsRunMarker); };
    hooks.installCrashHandler = [] (DiagnosticManager& manager) { crashrecorder::install (manager.getNativeCrashFile()); };
    hooks.installTerminationHandler = [] (const juce::File& file) { termination::install (file); };
    hooks.uninstallTerminationHandler = [] { termination::uninstall(); };
    hooks.closeTraceLog = [] { NativeTraceLog::instance().close(); };
    hooks.exitWithoutCleanShutdown = &recordExitWithoutCleanShutdown;
    return hooks;
}

void recordExitWithoutCleanShutdown (DiagnosticManager& manager)
{
    // The log's own exit handler closes it afterwards; draining here under its lock keeps
    // every line in the file exactly once.
    NativeTraceLog::instance().drainAll();

    // The exit time and the event must be set before currentRunState() is called below, or the
    // marker would lack them.
    manager.setExitCalledAt (timeText (manager.nowMs()));
    manager.noteEvent ("process exit() without a clean shutdown");

    // A state the writer thread has not taken yet is older than this one: drop it.
    manager.stopRunMarkerWriter (2000, false);
    manager.writeRunMarkerIfNewer (manager.currentRunState(), manager.takeRunMarkerSequence(), 2000);

    // Reports come last, so a slow report write cannot keep the exit out of the marker.
    manager.finishReportWritesAtExit (2000);
}
} // namespace quillmoor::diagnostics
