// Starts a diagnostics run on the folder named on its command line and keeps its run
// marker fresh until it is killed: the other process of the concurrent-run tests.
//
//   qm_diagnostics_marker_holder <folder> [heartbeat period in ms]
//
// Prints "owner" or "concurrent" once the run has started.
#include "diagnostics/DiagnosticManager.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <folder> [heartbeat-ms]\n", argv[0]);
        return 2;
    }

    const auto periodMs = argc > 2 ? std::atoi (argv[2]) : 1000;
    auto& manager = DiagnosticManager::instance();
    manager.initialise (juce::File (juce::String::fromUTF8 (argv[1])));

    std::printf ("%s\n", manager.isConcurrentRun() ? "concurrent" : "owner");
    std::fflush (stdout);

    for (;;)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (std::max (periodMs, 10)));
        manager.recordMemorySample();
    }
}
