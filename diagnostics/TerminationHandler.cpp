/*
 * Catches SIGABRT, SIGTERM and SIGHUP, writes a text header and a stack trace to a file, and then
 * lets the signal end the process. install() fills the static buffers and saves the replaced
 * actions, so that handler() can go through record() and passOnAndRaise() using only prepared
 * state. terminateBySignal() shares the recording step but skips the earlier handler. readRecord()
 * parses the same text back, so the header keys and the blank line after them are a format that
 * both sides must keep.
 */
#include "diagnostics/TerminationHandler.h"

#include "diagnostics/NativeTraceLog.h"
#include "diagnostics/ProcessFacts.h"
#include "foundation/SignalSafeText.h"

#include <atomic>
#include <cerrno>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace quillmoor::termination
{
namespace
{
// The position in this list is the slot that indexes ownsSignal and previousActions, so a new
// signal needs all three arrays and the loops up to 3 changed together.
constexpr int handledSignals[] = { SIGABRT, SIGTERM, SIGHUP };
constexpr int maxFrames = 128;

// Prepared by install(); the handler allocates nothing.
char markerPath[4096];
// A forked child inherits the signal actions; comparing against this pid keeps it from overwriting
// the parent's file.
pid_t installedPid = -1;
void* frames[maxFrames];
bool ownsSignal[3] {};
struct sigaction previousActions[3] {};
std::atomic<bool> installed { false };
// Set by the first recorded signal and not cleared again, so later signals skip the recording and
// are only passed on.
volatile sig_atomic_t handling = 0;
char senderName[256];
char header[512];

// Callers must test for -1 before using the result as an index.
int slotOf (int signalNumber) noexcept
{
    for (int slot = 0; slot < 3; ++slot)
        if (handledSignals[slot] == signalNumber)
            return slot;

    return -1;
}

const char* signalName (int signalNumber) noexcept
{
    switch (signalNumber)
    {
        case SIGHUP:  return "SIGHUP";
        case SIGABRT: return "SIGABRT";
        case SIGTERM: return "SIGTERM";
        default:      return "UNKNOWN";
    }
}

// Truncates an earlier record. If the file cannot be opened nothing is recorded, but the caller
// still goes on to end the process.
void writeMarkerFile (int signalNumber, const siginfo_t* info) noexcept
{
    const int fd = ::open (markerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (fd < 0)
        return;

    const auto capturedAt = signalsafe::wallClockMillis();
    // On Linux a si_code of zero or less marks a signal sent by a process, and only then is si_pid
    // a sender. A kill() from process 1234 has code 0 and gives 1234; a signal raised by the
    // kernel has a positive code and gives -1 with an empty name.
    const int senderPid = info != nullptr && info->si_code <= 0 ? static_cast<int> (info->si_pid) : -1;
    senderName[0] = 0;

    if (senderPid > 0)
        processfacts::readProcessName (senderPid, senderName, sizeof (senderName));

    signalsafe::FixedText text (header, sizeof (header));
    text.add ("signal=").add (signalName (signalNumber)).addChar ('\n');
    text.add ("signalNumber=").addDecimal (signalNumber).addChar ('\n');
    text.add ("senderPid=").addDecimal (senderPid).addChar ('\n');
    text.add ("senderName=").add (senderName).addChar ('\n');
    text.add ("capturedAtUnixMs=").addDecimal (capturedAt).addChar ('\n');
    // This empty line ends the header for readRecord(). An empty sender name cannot end it early,
    // because its line still holds the key.
    text.addChar ('\n');
    // The header goes out before the stack is captured, so it is already in the file if the
    // unwinding fails.
    signalsafe::writeAll (fd, text.data(), text.size());

    const auto count = ::backtrace (frames, maxFrames);
    ::backtrace_symbols_fd (frames, count, fd);
    ::close (fd);
}

/** Steps 3 and 4: the earlier action, then the default action, raised again. */
void passOnAndRaise (int signalNumber, siginfo_t* info, void* context) noexcept
{
    // previousActions holds a usable entry only for a slot whose signal was taken over.
    if (const auto slot = slotOf (signalNumber); slot >= 0 && ownsSignal[slot])
    {
        const auto& previous = previousActions[slot];

        // SA_SIGINFO decides which of the two function pointers is in use. SIG_DFL and SIG_IGN are
        // markers rather than functions and must not be called.
        if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr)
            previous.sa_sigaction (signalNumber, info, context);
        else if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
            previous.sa_handler (signalNumber);
    }

    // The default action has to be in place before the raise, otherwise the raised signal would
    // enter handler() again.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    ::sigaction (signalNumber, &defaultAction, nullptr);
    ::raise (signalNumber);
}

void record (int signalNumber, siginfo_t* info) noexcept
{
    if (handling != 0)
        return;

    // Set before any writing, because a different handled signal may interrupt this one and would
    // otherwise reuse the same static buffers.
    handling = 1;

    if (::getpid() != installedPid)
        return;

    // The small marker file comes first, so it exists even if flushing the trace does not finish.
    writeMarkerFile (signalNumber, info);
    NativeTraceLog::writePendingForSignal();
}

void handler (int signalNumber, siginfo_t* info, void* context)
{
    const auto savedErrno = errno;
    record (signalNumber, info);
    passOnAndRaise (signalNumber, info, context);
    errno = savedErrno;
}

// A failed query counts as not default, which makes install() leave that signal alone.
bool hasDefaultDisposition (int signalNumber)
{
    struct sigaction current {};

    if (::sigaction (signalNumber, nullptr, &current) != 0)
        return false;

    return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL;
}
} // namespace

void install (const juce::File& terminationFile)
{
    if (installed.exchange (true))
        return;

    // The path and pid must be stored before the first sigaction below, since a signal can arrive
    // as soon as a handler is set.
    signalsafe::copyText (terminationFile.getFullPathName().toRawUTF8(), markerPath, sizeof (markerPath));
    installedPid = ::getpid();

    // The first capture loads the unwinder; it must not happen inside the handler.
    ::backtrace (frames, 1);

    for (int slot = 0; slot < 3; ++slot)
    {
        const auto signalNumber = handledSignals[slot];

        // The desktop's quit request (SIGTERM) and a closed terminal (SIGHUP) stay with a
        // handler the program already has, and an ignored signal stays ignored.
        if (signalNumber != SIGABRT && ! hasDefaultDisposition (signalNumber))
        {
            ownsSignal[slot] = false;
            continue;
        }

        // For SIGABRT an existing handler is replaced too, but it is kept in previousActions and
        // called by passOnAndRaise().
        struct sigaction action {};
        action.sa_sigaction = handler;
        action.sa_flags = SA_SIGINFO;
        sigemptyset (&action.sa_mask);
        ownsSignal[slot] = ::sigaction (signalNumber, &action, &previousActions[slot]) == 0;
    }
}

void uninstall()
{
    if (! installed.exchange (false))
        return;

    // Only slots that were really taken are restored; clearing the flag in the same step keeps
    // passOnAndRaise() from using the old entry afterwards.
    for (int slot = 0; slot < 3; ++slot)
        if (std::exchange (ownsSignal[slot], false))
            ::sigaction (handledSignals[slot], &previousActions[slot], nullptr);
}

bool isInstalled() noexcept
{
    return installed.load();
}

// Without an installed handler, or for a signal outside the list, the recording is skipped but the
// process is still ended.
void terminateBySignal (int signalNumber, siginfo_t* info) noexcept
{
    const auto slot = slotOf (signalNumber);

    if (installed.load() && slot >= 0)
        record (signalNumber, info);

    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    ::sigaction (signalNumber, &defaultAction, nullptr);

    // The signal is blocked while its handler runs; the raised one lands when it returns.
    ::raise (signalNumber);
}

//==============================================================================
juce::String incidentTypeFor (const juce::String& signalName)
{
    // These names must match what signalName() writes; its "UNKNOWN" falls through to the empty
    // result.
    if (signalName == "SIGABRT")
        return "process_aborted";

    if (signalName == "SIGTERM")
        return "process_terminated";

    if (signalName == "SIGHUP")
        return "process_hung_up";

    return {};
}

Record readRecord (const juce::String& fileText)
{
    Record result;
    // For "signal=SIGTERM\n\nframes" the divider is at 14: the header is the first 14 characters
    // and the backtrace starts at 16. Without a divider the whole text is header and the backtrace
    // stays empty.
    const auto divider = fileText.indexOf ("\n\n");
    const auto headerText = divider < 0 ? fileText : fileText.substring (0, divider);

    for (const auto& line : juce::StringArray::fromLines (headerText))
    {
        // Splits at the first equals sign, so a sender name may contain further ones.
        const auto equals = line.indexOfChar ('=');

        if (equals < 0)
            continue;

        const auto key = line.substring (0, equals).trim();
        const auto value = line.substring (equals + 1).trim();

        // Text that is not a number reads as 0.
        auto number = [&value] { return value.containsOnly ("-0123456789") && value.isNotEmpty() ? value.getLargeIntValue() : 0; };

        // Unknown keys are ignored, missing ones keep the defaults of Record, and a repeated key
        // takes its last value.
        if (key == "signal")
            result.signal = value;
        else if (key == "senderName")
            result.senderName = value;
        else if (key == "signalNumber")
            result.signalNumber = static_cast<int> (number());
        else if (key == "senderPid")
            result.senderPid = static_cast<int> (number());
        else if (key == "capturedAtUnixMs")
            result.capturedAtUnixMs = number();
    }

    if (divider >= 0)
        result.backtrace = fileText.substring (divider + 2);

    // Validity rests on the signal name alone; the other fields may be missing or zero.
    result.valid = incidentTypeFor (result.signal).isNotEmpty();
    return result;
}
} // namespace quillmoor::termination
