#pragma once

#include <functional>

class PerformanceProfiler;

namespace quillmoor
{
/** The splash's wait for a plug-in scan that has to finish before the main window opens.
    After 5000 ms it offers to let the scan continue in the background. Message thread. */
class SplashScanWait
{
public:
    struct Hooks
    {
        std::function<double()> now;              // milliseconds
        std::function<bool()> scanRunning;        // the scan has not finished yet
        std::function<bool()> quitRequested;      // the user confirmed a quit
        std::function<bool()> continueRequested;  // the continue button was pressed
        std::function<void()> offerContinue;      // shows the continue button
        std::function<void()> pump;               // runs the message loop for a while
    };

    enum Outcome
    {
        scanFinished = 0,
        continueInBackground = 1,
        quit = 2
    };

    static constexpr double offerAfterMs = 5000.0;

    /** Waits until the scan ends, the user asks to quit, or the user asks to continue in
        the background once that was offered. `elapsedMs` is updated on every pass. A quit
        wins over a continue request seen in the same pass; a continue request counts at
        the earliest in the pass after the one that offered it. */
    static int run (const Hooks& hooks, double& elapsedMs);

    /** Records on the profile that the scan was left to finish in the background, and ends
        the "plug-in scan (splash)" phase. */
    static void recordContinuedInBackground (PerformanceProfiler& profiler, double elapsedMs, int pluginsToScan, bool firstLaunch);
};
} // namespace quillmoor
