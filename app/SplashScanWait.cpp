/*
 * Polls a running scan through the caller's hooks until it finishes, the user quits or the user
 * sends it to the background. Each pass reads the clock, tests the endings, makes the offer once
 * it is due and then pumps, which is where new clicks and quits can arrive.
 */
#include "app/SplashScanWait.h"

#include "foundation/Json.h"
#include "profiling/PerformanceProfiler.h"

#include <cassert>

namespace quillmoor
{
int SplashScanWait::run (const Hooks& hooks, double& elapsedMs)
{
    assert (hooks.now && hooks.scanRunning && hooks.quitRequested && hooks.continueRequested
            && hooks.offerContinue && hooks.pump);

    const auto start = hooks.now();
    bool offered = false;

    for (;;)
    {
        elapsedMs = hooks.now() - start;

        // The scan's end is tested first, so it wins over a quit or continue request seen in the
        // same pass.
        if (! hooks.scanRunning())
            return scanFinished;

        if (hooks.quitRequested())
            return quit;

        if (offered)
        {
            if (hooks.continueRequested())
                return continueInBackground;
        }
        else if (elapsedMs >= offerAfterMs)
        {
            // With passes at 4990 and 5020 ms, the offer comes at 5020.
            hooks.offerContinue();
            offered = true;
        }

        hooks.pump();
    }
}

void SplashScanWait::recordContinuedInBackground (PerformanceProfiler& profiler, double elapsedMs, int pluginsToScan, bool firstLaunch)
{
    profiler.addContext ("pluginScanContinuedInBackground", true);
    profiler.addContext ("splashPluginScanMsBeforeContinue", elapsedMs);

    // Needs the phase to have been begun before the wait.
    profiler.phaseEnd ("plug-in scan (splash)", json::object ({ { "pluginsToScan", pluginsToScan },
                                                                { "firstLaunch", firstLaunch },
                                                                { "continuedInBackground", true } }));
}
} // namespace quillmoor
