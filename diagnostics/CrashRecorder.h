#pragma once

#include <juce_core/juce_core.h>

/** The program's crash callback: on SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGABRT or SIGSYS the
    framework's crash handler calls it on the crashing thread, then kills the process.

    It flushes the unwritten trace and replaces the native crash file with "Captured at: ",
    the time, an empty line and one line per frame of the crashing thread (at most 128,
    innermost first), every line ending CR LF. Each frame line names the image and the
    offset inside it, and the nearest exported symbol with its offset.

    Everything it needs is prepared at installation: the callback allocates nothing and
    takes no lock of the program, so it still works after the heap was corrupted. */
namespace quillmoor::crashrecorder
{
/** Prepares the paths and the stack walker and hands the callback to the framework. */
void install (const juce::File& nativeCrashFile);

/** The callback itself (the framework passes the signal number as a pointer). */
void nativeCrashCallback (void* signalNumber);

/** Writes the crash file now, as the callback does; for tests of the file format. */
void writeCrashFile() noexcept;
} // namespace quillmoor::crashrecorder
