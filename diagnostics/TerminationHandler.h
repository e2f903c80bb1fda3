#pragma once

#include <juce_core/juce_core.h>

#include <csignal>
#include <cstdint>

/** The recorder for SIGABRT, SIGTERM and SIGHUP.

    It writes the termination-signal file (which signal, who sent it, when, and the
    handling thread's stack), flushes the unwritten trace, hands the signal to whatever
    handled it before and lets the process die by the signal's default action. The next
    start reads the file with readRecord and reports it. */
namespace quillmoor::termination
{
/** Installs the handler for SIGABRT always, and for SIGTERM and SIGHUP only while their
    disposition is the default one (a signal the process ignores or already handles is
    left alone). Once per process; prepares everything the handler needs. */
void install (const juce::File& terminationFile);

/** Puts back the actions it replaced. */
void uninstall();

bool isInstalled() noexcept;

/** Records the signal, flushes the trace, takes the signal's default action and raises it
    again: for a quit signal that arrives while an earlier one is still unanswered. Only
    records in the process that installed the handler. */
void terminateBySignal (int signalNumber, siginfo_t* info) noexcept;

/** "process_aborted", "process_terminated" or "process_hung_up" for "SIGABRT", "SIGTERM"
    and "SIGHUP"; empty for anything else. */
juce::String incidentTypeFor (const juce::String& signalName);

/** What a termination-signal file says. */
struct Record
{
    bool valid = false;
    juce::String signal;
    int signalNumber = 0;
    int senderPid = -1;
    juce::String senderName;
    std::int64_t capturedAtUnixMs = 0;
    juce::String backtrace;
};

/** Reads a termination-signal file's text; a record whose signal has no incident type is
    not valid. */
Record readRecord (const juce::String& fileText);
} // namespace quillmoor::termination
