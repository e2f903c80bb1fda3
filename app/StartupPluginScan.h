#pragma once

#include "app/PluginScanControl.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <iostream>

class PerformanceProfiler;

namespace quillmoor
{
class SplashWindow;

/** The plug-in scanner as the start-up drives it: how many files need scanning, the scan
    under the splash, and its hand-over to the main window. The teardown's calls (stop,
    poll, abandonment) come from the base. Message thread. */
class StartupPluginScan : public PluginScanControl
{
public:
    /** Plug-in name, files done, files in all. Called on the message thread. */
    using Progress = std::function<void (const juce::String& name, int current, int total)>;

    /** One examined (or skipped) file: readable name, file path, milliseconds, status. */
    using ItemReporter = std::function<void (const juce::String& name, const juce::String& file, double ms, const juce::String& status)>;

    /** Prepares the incremental scan off the message thread, calling `pump` until the
        preparation has ended; the number of plug-in files that need scanning. 0 at once
        when a scan or preparation already runs. */
    virtual int prepareIncrementalScan (const std::function<void()>& pump) = 0;

    /** Hands each file the last preparation skipped as a known failure to `reporter`
        (status "skipped_known_bad", 0 ms). */
    virtual void reportFilesSkippedAsKnownFailures (const ItemReporter& reporter) = 0;

    /** Starts the prepared scan on the scanner's thread. `completion` may be empty. */
    virtual void runPreparedScan (Progress progress, std::function<void()> completion, ItemReporter reporter) = 0;

    /** Gives a running scan new progress and completion functions (the item reporter
        stays) and notes the hand-over in the scan's log; false, changing nothing, when the
        scan has already ended. */
    virtual bool adoptRunningScan (Progress progress, std::function<void()> completion) = 0;

    /** The prepared scan started after the window opened, without an item reporter. */
    void runBackgroundScan (Progress progress, std::function<void()> completion)
    {
        runPreparedScan (std::move (progress), std::move (completion), {});
    }
};

//==============================================================================
/** The start-up's plug-in scan step: asks how many files need scanning, records it on the
    "app_boot" profile, and either scans under the splash (with the offer to continue in
    the background after 5000 ms) or leaves a large scan with an existing cache to run
    once the window is shown. Message thread. */
class StartupPluginScanStep
{
public:
    struct Environment
    {
        /** Milliseconds of the scan wait's clock. */
        std::function<double()> now;

        /** A stop message was sent to the loop or the main window confirmed a quit. */
        std::function<bool()> quitRequested;

        /** Runs the message loop for the given milliseconds. */
        std::function<void (int milliseconds)> pump;

        /** The splash while it exists; null once it is gone. */
        std::function<SplashWindow*()> splash;

        /** The main window's hand-over of a running scan (`MainWindow::adoptSplashPluginScan`). */
        std::function<bool()> adoptSplashScan;

        std::ostream* out = &std::cout;
    };

    struct Result
    {
        /** The scan waits until the window is shown (`MainWindow::runBackgroundPluginScan`). */
        bool deferScan = false;

        /** A quit was requested while the scan ran under the splash: the start-up gives up
            at "plug-in scan (splash)". */
        bool quit = false;
    };

    /** More files than this, with a cache, wait until the window is shown. */
    static constexpr int largestScanUnderSplash = 8;

    StartupPluginScanStep (StartupPluginScan& scan, PerformanceProfiler& profiler, Environment environment);

    Result run();

    /** "Scanning plugins (<current>/<total>): <name>" without trailing full stops. */
    static juce::String progressText (const juce::String& name, int current, int total);

private:
    void line (const juce::String& text) const;
    StartupPluginScan::ItemReporter itemReporter() const;
    int scanUnderSplash (double& elapsedMs);

    StartupPluginScan& scan;
    PerformanceProfiler& profiler;
    Environment env;
};
} // namespace quillmoor
