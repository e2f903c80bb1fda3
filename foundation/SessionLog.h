#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace quillmoor
{
/** Opens the per-run session log "quillmoor_<YYYY-MM-DD_HH-MM-SS>.log" in the Logs folder
    (a free " (2)", " (3)"... name when that file exists), makes it the framework's current
    logger and registers its closing at exit. Later calls do nothing. */
void installFileLogger();

/** Closes the session log; safe when none is open. */
void uninstallFileLogger();

/** Owner of the open session log (empty before it opens and after it closes). */
std::unique_ptr<juce::FileLogger>& fileLoggerSlot();

/** The session log file; kept after the log closes. */
juce::File& sessionLogFileSlot();

/** Takes the log's file name in `folder` for local time `now`: the first of
    "quillmoor_<stamp>.log", "quillmoor_<stamp> (2).log"... that does not exist yet,
    reserved by creating it empty. */
juce::File chooseSessionLogFile (const juce::File& folder, const juce::Time& now);
} // namespace quillmoor
