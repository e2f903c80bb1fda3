/*
 * Forwards the start-up's scan calls to the program's plug-in scanner, with `scanAtStartup` gating
 * just the two answers that decide whether a start-up scan is needed. Stopping, running and
 * handing over a scan reach the scanner regardless of that flag.
 */
#include "app/ScannerStartupScan.h"

#include "pluginscan/PluginScanner.h"

namespace quillmoor
{
ScannerStartupScan::ScannerStartupScan (::PluginScanner& s, bool scan) : scanner (s), scanAtStartup (scan) {}

bool ScannerStartupScan::hasPluginCache() const
{
    // With start-up scanning off this reports a cache without asking the scanner, so a missing
    // cache is not seen as a reason to scan.
    return ! scanAtStartup || scanner.hasPluginCache();
}

bool ScannerStartupScan::isScanRunning() const          { return scanner.isScanInProgress(); }
void ScannerStartupScan::beginStopScan()                { scanner.beginStopScan(); }
bool ScannerStartupScan::pollStopScan (int graceMs)     { return scanner.pollStopScan (graceMs); }
bool ScannerStartupScan::hasAbandonedScanThread() const { return scanner.hasAbandonedScanThread(); }

int ScannerStartupScan::prepareIncrementalScan (const std::function<void()>& pump)
{
    // Zero means nothing to scan; in that case `pump` is never called and the scanner is left
    // untouched.
    return scanAtStartup ? scanner.prepareIncrementalScanOffMessageThread (false, pump) : 0;
}

void ScannerStartupScan::reportFilesSkippedAsKnownFailures (const ItemReporter& reporter)
{
    scanner.reportFilesSkippedAsKnownFailures (reporter);
}

void ScannerStartupScan::runPreparedScan (Progress progress, std::function<void()> completion, ItemReporter reporter)
{
    scanner.runPreparedScan (std::move (progress), std::move (completion), std::move (reporter));
}

bool ScannerStartupScan::adoptRunningScan (Progress progress, std::function<void()> completion)
{
    return scanner.handOverScan (std::move (progress), std::move (completion));
}
} // namespace quillmoor
