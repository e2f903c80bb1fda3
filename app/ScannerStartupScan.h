#pragma once

#include "app/StartupPluginScan.h"

class PluginScanner;

namespace quillmoor
{
/** The start-up's plug-in scan over the program's plug-in scanner: the preparation off the
    message thread, the prepared scan under the splash or in the background, the hand-over
    to the main window, and the teardown's stop. Message thread.

    With `scanAtStartup` false (the test harness, unless asked) the start-up finds nothing
    to scan, while scans the page starts and the teardown's stop work as in the program. */
class ScannerStartupScan final : public StartupPluginScan
{
public:
    ScannerStartupScan (::PluginScanner& scanner, bool scanAtStartup);

    bool hasPluginCache() const override;
    bool isScanRunning() const override;
    void beginStopScan() override;
    bool pollStopScan (int graceMs) override;
    bool hasAbandonedScanThread() const override;

    int prepareIncrementalScan (const std::function<void()>& pump) override;
    void reportFilesSkippedAsKnownFailures (const ItemReporter& reporter) override;
    void runPreparedScan (Progress progress, std::function<void()> completion, ItemReporter reporter) override;
    bool adoptRunningScan (Progress progress, std::function<void()> completion) override;

private:
    ::PluginScanner& scanner;
    const bool scanAtStartup;
};
} // namespace quillmoor
