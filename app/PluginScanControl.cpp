/*
 * Passes each question and command on to the plug-in scanner unchanged, so the scan state, the
 * stop and its grace time are decided there and nothing is kept here.
 */
#include "app/PluginScanControl.h"

#include "pluginscan/PluginScanner.h"

namespace quillmoor
{
bool PluginScannerControl::hasPluginCache() const          { return scanner.hasPluginCache(); }
bool PluginScannerControl::isScanRunning() const           { return scanner.isScanInProgress(); }
void PluginScannerControl::beginStopScan()                 { scanner.beginStopScan(); }
bool PluginScannerControl::pollStopScan (int graceMs)      { return scanner.pollStopScan (graceMs); }
bool PluginScannerControl::hasAbandonedScanThread() const  { return scanner.hasAbandonedScanThread(); }
} // namespace quillmoor
