// A process that starts a diagnostics run and then dies, or ends, the way its mode says:
// the other process of the tests of the crash, termination and exit handlers, the trace
// log and the previous-run classification.
//
//   qm_diagnostics_crash_child <mode> [--folder <dir>] [--quit-signals] [--boot-time <unix ms>]
//
// It starts a run in the default Diagnostics folder (under XDG_DATA_HOME) or in --folder,
// sets the state "idle", prints "tick <n>" from a message-thread timer every 100 ms, and
// after the first tick does what the mode says:
//
//   idle       nothing (the test kills it)
//   segv       writes through a null pointer in crashChildSegfault
//   abort      calls abort()
//   throw      lets a std::runtime_error ("boom") escape a thread
//   hang       spins on the message thread (the ticks stop)
//   exit       exit (0) without a clean shutdown
//   clean      clean shutdown, then exit (0)
//   stderr     writes "hello\n" to descriptor 2 and prints one console line, then idles
//   reports    queues three reports, then exit (0) without a clean shutdown
//   busy       queues a report whose details take 3 s to build and one more, then exit (0)
//   allocations  pushes 1000 trace lines through the sink and prints "allocations <n>"
//              counted by this program's operator new meanwhile, then quits in order
//   flood      prints 300 KiB of console lines, closes the trace log, prints
//              "printed <n>" on standard error and exits cleanly
//
// With --quit-signals, SIGTERM and SIGINT go through the program's quit-signal handlers;
// a quit request ends the loop with a clean shutdown.
#include "app/QuitSignals.h"
#include "diagnostics/DefaultHooks.h"
#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/NativeTraceLog.h"
#include "foundation/LogPrefixing.h"

#include <atomic>
#include <cstdio>
#include <new>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace
{
std::atomic<long> allocationsSeen { 0 };
}

// Counts every allocation of the program, for the check that pushing a trace line makes none.
void* operator new (std::size_t size)
{
    ++allocationsSeen;

    if (void* memory = std::malloc (size == 0 ? 1 : size))
        return memory;

    throw std::bad_alloc();
}

void operator delete (void* memory) noexcept
{
    std::free (memory);
}

void operator delete (void* memory, std::size_t) noexcept
{
    std::free (memory);
}

extern "C" __attribute__ ((noinline, visibility ("default"))) void crashChildSegfault()
{
    // The pointer itself is volatile, so the compiler cannot prove the write away.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
    std::puts ("unreachable");
}

namespace
{
struct Options
{
    juce::String mode = "idle";
    juce::File folder;
    bool quitSignals = false;
    std::int64_t bootTimeUnixMs = -1;
};

Options parse (int argc, char** argv)
{
    Options options;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);

        if (argument == "--folder" && i + 1 < argc)
            options.folder = juce::File (juce::String (argv[++i]));
        else if (argument == "--quit-signals")
            options.quitSignals = true;
        else if (argument == "--boot-time" && i + 1 < argc)
            options.bootTimeUnixMs = juce::String (argv[++i]).getLargeIntValue();
        else
            options.mode = argument;
    }

    return options;
}

/** The machine's facts, with the boot time the test chose. */
class BootTimeFacts final : public quillmoor::ProcessFacts
{
public:
    explicit BootTimeFacts (std::int64_t bootMs) : bootTime (bootMs) {}

    std::int64_t bootTimeUnixMs() const override { return bootTime; }
    std::int64_t processStartedAtUnixMs (int pid) const override { return real().processStartedAtUnixMs (pid); }
    int currentProcessId() const override { return real().currentProcessId(); }
    std::int64_t residentBytes() const override { return real().residentBytes(); }
    int threadCount() const override { return real().threadCount(); }
    juce::String cpuBrand() const override { return real().cpuBrand(); }
    juce::String processName (int pid) const override { return real().processName (pid); }
    juce::String operatingSystem() const override { return real().operatingSystem(); }

private:
    static quillmoor::ProcessFacts& real() { return quillmoor::ProcessFacts::system(); }
    std::int64_t bootTime;
};

DiagnosticManager& startRun (const Options& options)
{
    if (options.bootTimeUnixMs < 0)
    {
        auto& manager = DiagnosticManager::instance();
        manager.initialise (options.folder);
        return manager;
    }

    static BootTimeFacts facts (options.bootTimeUnixMs);
    static DiagnosticManager manager (quillmoor::Clock::system(), facts);
    manager.setHooks (quillmoor::diagnostics::defaultHooks());
    manager.initialise (options.folder);
    return manager;
}

void quitInOrder (DiagnosticManager& manager)
{
    manager.markCleanShutdown();
    juce::MessageManager::getInstance()->stopDispatchLoop();
}

void act (const Options& options, DiagnosticManager& manager)
{
    const auto& mode = options.mode;

    if (mode == "segv")
        crashChildSegfault();
    else if (mode == "abort")
        std::abort();
    else if (mode == "throw")
        std::thread ([] { throw std::runtime_error ("boom"); }).join();
    else if (mode == "hang")
        for (volatile bool spinning = true; spinning;) {}
    else if (mode == "exit")
        std::exit (0);
    else if (mode == "clean")
        quitInOrder (manager);
    else if (mode == "reports")
    {
        for (int i = 0; i < 3; ++i)
            manager.enqueueReport ("frontend_diagnostic", juce::var (i));

        std::exit (0);
    }
    else if (mode == "busy")
    {
        static juce::WaitableEvent writerBusy;

        manager.enqueueReportBuiltOnWriter ("frontend_diagnostic", []
        {
            writerBusy.signal();
            std::this_thread::sleep_for (std::chrono::seconds (3));
            return juce::var ("slow");
        });
        manager.enqueueReport ("frontend_diagnostic", juce::var ("never written"));

        // Exit only once the writer thread is inside the slow job.
        writerBusy.wait (10000);
        std::exit (0);
    }
    else if (mode == "allocations")
    {
        const std::string prefix = "[thread message] 00:00.000 - ";
        const std::string line (100, 'x');
        const auto before = allocationsSeen.load();

        for (int i = 0; i < 1000; ++i)
            NativeTraceLog::traceSinkTrampoline (prefix.data(), prefix.size(), line.data(), line.size());

        const auto counted = allocationsSeen.load() - before;
        std::cout << "allocations " << counted << std::endl;
        quitInOrder (manager);
    }
    else if (mode == "stderr")
    {
        [[maybe_unused]] auto written = ::write (2, "hello\n", 6);
        std::cout << "console line from the crash child" << std::endl;
    }
    else if (mode == "flood")
    {
        const std::string filler (200, 'x');
        int printed = 0;

        for (std::size_t bytes = 0; bytes < 300 * 1024; bytes += filler.size())
        {
            std::cout << "flood " << printed << " " << filler << "\n";
            ++printed;
        }

        std::cout.flush();
        NativeTraceLog::instance().close();
        std::cerr << "printed " << printed << std::endl;
        quitInOrder (manager);
    }
}

class Ticker final : public juce::Timer
{
public:
    Ticker (Options o, DiagnosticManager& m) : options (std::move (o)), manager (m) { startTimer (100); }

    void timerCallback() override
    {
        std::cout << "tick " << ++ticks << std::endl;

        if (ticks == 1)
            act (options, manager);
    }

private:
    Options options;
    DiagnosticManager& manager;
    int ticks = 0;
};
} // namespace

int main (int argc, char** argv)
{
    const auto options = parse (argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    quillmoor::installLogPrefixing();

    if (options.quitSignals)
        quillmoor::quitsignals::install ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });

    auto& manager = startRun (options);
    manager.setAppState ("idle", true);

    {
        Ticker ticker (options, manager);
        juce::MessageManager::getInstance()->runDispatchLoop();
    }

    if (manager.isInitialised() && ! manager.hasCleanShutdown())
        manager.markCleanShutdown();

    return 0;
}
