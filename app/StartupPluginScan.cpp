/*
 * Runs the start-up's plug-in scan step: it counts the plug-ins to scan, then skips the scan,
 * defers it or runs it under the splash. A scan under the splash goes through scanUnderSplash(),
 * which starts it and waits, and run() then turns the outcome into log lines, profile entries and
 * a result. The splash is looked up afresh at each use, because it may be missing.
 */
#include "app/StartupPluginScan.h"

#include "app/SplashScanWait.h"
#include "app/SplashWindow.h"

#include "foundation/Json.h"
#include "profiling/PerformanceProfiler.h"

#include <cassert>

namespace quillmoor
{
// The scan and the profiler are held by reference and must outlive this step.
StartupPluginScanStep::StartupPluginScanStep (StartupPluginScan& s, PerformanceProfiler& p, Environment e)
    : scan (s), profiler (p), env (std::move (e))
{
    assert (env.now && env.quitRequested && env.pump && env.splash && env.adoptSplashScan && env.out != nullptr);
}

// "Reverb." as item 3 of 12 gives "Scanning plugins (3/12): Reverb".
juce::String StartupPluginScanStep::progressText (const juce::String& name, int current, int total)
{
    return withoutTrailingFullStops ("Scanning plugins (" + juce::String (current) + "/" + juce::String (total) + "): " + name);
}

void StartupPluginScanStep::line (const juce::String& text) const
{
    *env.out << "[Quillmoor][lifecycle] " << text << std::endl;
}

StartupPluginScan::ItemReporter StartupPluginScanStep::itemReporter() const
{
    // The file path is not recorded: the profile names items by what the user knows.
    return [] (const juce::String& name, const juce::String&, double ms, const juce::String& status)
    {
        PerformanceProfiler::item ("plug-in scan", name, ms, status);
    };
}

StartupPluginScanStep::Result StartupPluginScanStep::run()
{
    profiler.phaseBegin ("plug-in rescan check", {});

    const bool hasCache = scan.hasPluginCache();
    const int pluginsToScan = scan.prepareIncrementalScan ([this] { env.pump (5); });

    line (juce::String (pluginsToScan) + " plugin(s) need scanning" + (hasCache ? "" : " (first launch: scanning on splash)"));

    profiler.addContext ("pluginsToScan", pluginsToScan);
    profiler.addContext ("firstPluginScan", ! hasCache);
    scan.reportFilesSkippedAsKnownFailures (itemReporter());
    profiler.phaseEnd ("plug-in rescan check", json::object ({ { "pluginsToScan", pluginsToScan }, { "firstPluginScan", ! hasCache } }));

    Result result;
    // Without a cache the scan is never deferred, however many plug-ins there are; with one, a
    // count equal to the limit still runs under the splash.
    result.deferScan = pluginsToScan > largestScanUnderSplash && hasCache;

    if (pluginsToScan > 0 && ! result.deferScan)
    {
        double elapsedMs = 0.0;
        auto outcome = scanUnderSplash (elapsedMs);

        if (outcome == SplashScanWait::quit)
        {
            // The result goes back at once, without the opening status or the deferral entry.
            result.quit = true;
            return result;
        }

        if (outcome == SplashScanWait::continueInBackground)
        {
            // Adopting can fail although the user chose to continue, so the choice is recorded
            // only after it succeeds.
            if (env.adoptSplashScan())
            {
                line ("plugin scan continued in background after " + juce::String (juce::roundToInt (elapsedMs)) + "ms on the splash");
                SplashScanWait::recordContinuedInBackground (profiler, elapsedMs, pluginsToScan, ! hasCache);
            }
            else
            {
                // The scan ended while the user chose: it finished on the splash.
                outcome = SplashScanWait::scanFinished;
            }
        }

        // Tested afresh, not as an else, because the branch above may have changed the outcome to
        // scanFinished. Either way the splash phase is ended once.
        if (outcome == SplashScanWait::scanFinished)
        {
            line ("plugin scan complete");
            profiler.phaseEnd ("plug-in scan (splash)", json::object ({ { "pluginsScanned", pluginsToScan }, { "firstLaunch", ! hasCache } }));
        }

        // Shows at once only because scanUnderSplash() has already ended the scan status; before
        // that the text would be held back.
        if (auto* splash = env.splash())
            splash->getContent().setStatus ("Opening Quillmoor Pro...");
    }

    profiler.addContext ("pluginScanDeferredToBackground", result.deferScan);
    return result;
}

int StartupPluginScanStep::scanUnderSplash (double& elapsedMs)
{
    // Ended by run(), since how it is recorded depends on the outcome.
    profiler.phaseBegin ("plug-in scan (splash)", {});

    // Comes before the scan starts, so start-up texts set during it cannot overwrite its progress.
    if (auto* splash = env.splash())
        splash->beginScanStatus ("Scanning plugins...");

    line ("blocking incremental plugin scan starting");

    // The callback holds its own copy and not this step, so it stays usable when the scan goes on
    // in the background after the step is gone.
    const auto splashOf = env.splash;
    scan.runPreparedScan (
        [splashOf] (const juce::String& name, int current, int total)
        {
            if (auto* splash = splashOf())
                splash->getContent().showScanProgress (progressText (name, current, total));
        },
        {}, itemReporter());

    // Shared with the splash's button, which may outlive this call.
    auto continueRequested = std::make_shared<bool> (false);

    if (auto* splash = env.splash())
        splash->continueCallback = [continueRequested] { *continueRequested = true; };

    SplashScanWait::Hooks hooks;
    hooks.now = env.now;
    // These hooks may hold this step, as they are used only until the wait below returns.
    hooks.scanRunning = [this] { return scan.isScanRunning(); };
    hooks.quitRequested = env.quitRequested;
    hooks.continueRequested = [continueRequested] { return *continueRequested; };
    hooks.offerContinue = [this]
    {
        line ("splash offers to continue the plugin scan in the background");

        if (auto* splash = env.splash(); splash != nullptr && ! splash->getContent().getContinueButton().isVisible())
            splash->getContent().offerContinue();
    };
    hooks.pump = [this] { env.pump (30); };

    const auto outcome = SplashScanWait::run (hooks, elapsedMs);

    // Looked up again, because the splash may have gone while the wait pumped messages.
    if (auto* splash = env.splash())
    {
        // A late click then does nothing.
        splash->continueCallback = nullptr;
        splash->getContent().endScanStatus();
    }

    return outcome;
}
} // namespace quillmoor
