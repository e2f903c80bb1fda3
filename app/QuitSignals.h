#pragma once

#include <functional>

/** SIGTERM (the desktop's quit request: session end, `kill`) and SIGINT (Ctrl-C) become an
    orderly quit on the message thread.

    The handler writes a byte into a self-pipe and sets a "quit signal pending" flag; the
    message thread reads the pipe, clears the flag and asks the application to quit. A
    quit signal that arrives while the flag is still set finds a program that is not
    answering: a second SIGTERM is recorded by the termination handler and ends the
    process, a second SIGINT takes its default action. */
namespace quillmoor::quitsignals
{
/** Installs the handlers once per process; `onQuitRequest` runs on the message thread.
    Call before the diagnostics service starts, so that its termination handler leaves
    these signals alone. */
void install (std::function<void()> onQuitRequest);

/** True while a quit signal waits for the message thread. */
bool isQuitSignalPending() noexcept;
} // namespace quillmoor::quitsignals
