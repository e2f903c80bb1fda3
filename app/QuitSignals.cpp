/*
 * Carries a quit signal to the message thread through a self-pipe: for a first signal the handler
 * sets the flag and writes one byte, and the event loop's callback does the rest. `install` goes
 * from pipe to request to callback to handlers, so the first signal caught finds the whole chain
 * in place.
 */
#include "app/QuitSignals.h"

#include "diagnostics/TerminationHandler.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quillmoor::quitsignals
{
namespace
{
int quitSignalPipe[2] = { -1, -1 };
std::atomic<bool> quitSignalPending { false };
std::function<void()>* quitRequest = nullptr; // message thread only

// The signal is blocked while its own handler runs, so the raised one is delivered on return, with
// the default action already in force.
void takeDefaultActionAndRaise (int signalNumber) noexcept
{
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    ::sigaction (signalNumber, &defaultAction, nullptr);
    ::raise (signalNumber);
}

void onQuitSignal (int signalNumber, siginfo_t* info, void*)
{
    const auto savedErrno = errno;

    // Both signals share the flag: SIGINT followed by SIGTERM already counts as a second one.
    if (quitSignalPending.exchange (true))
    {
        // The message thread has not answered the last one.
        if (signalNumber == SIGTERM)
            termination::terminateBySignal (signalNumber, info);
        else
            takeDefaultActionAndRaise (signalNumber);
    }
    else
    {
        const char byte = 1;
        [[maybe_unused]] auto written = ::write (quitSignalPipe[1], &byte, 1);
    }

    errno = savedErrno;
}
} // namespace

void install (std::function<void()> onQuitRequest)
{
    if (quitSignalPipe[0] >= 0 || ::pipe2 (quitSignalPipe, O_CLOEXEC) != 0)
        return;

    quitRequest = new std::function<void()> (std::move (onQuitRequest));

    juce::LinuxEventLoop::registerFdCallback (quitSignalPipe[0], [] (int fd)
    {
        char byte = 0;
        [[maybe_unused]] auto readBytes = ::read (fd, &byte, 1);
        // Cleared before the request runs, so a signal during a slow quit counts as a first one
        // again.
        quitSignalPending = false;

        if (*quitRequest)
            (*quitRequest)();
    });

    struct sigaction action {};
    action.sa_sigaction = onQuitSignal;
    action.sa_flags = SA_SIGINFO;
    sigemptyset (&action.sa_mask);
    ::sigaction (SIGTERM, &action, nullptr);
    ::sigaction (SIGINT, &action, nullptr);
}

bool isQuitSignalPending() noexcept
{
    return quitSignalPending.load();
}
} // namespace quillmoor::quitsignals
