#pragma once

namespace quillmoor
{
/** What the shell asks of the plug-in scanner while it starts and while it quits: the
    teardown starts a stop and polls it, and must know when a scan thread was left
    running. Message thread. */
class PluginScanControl
{
public:
    virtual ~PluginScanControl() = default;

    /** A cache file exists and no first scan was left unfinished. */
    virtual bool hasPluginCache() const = 0;

    /** A scan (or its preparation) is running. */
    virtual bool isScanRunning() const = 0;

    /** Starts a stop without waiting. */
    virtual void beginStopScan() = 0;

    /** True once the scan thread has gone, or once `graceMs` have passed since the stop
        began, in which case the still-running thread is abandoned, never killed. */
    virtual bool pollStopScan (int graceMs) = 0;

    /** A poll gave up on a scan thread that was still running. */
    virtual bool hasAbandonedScanThread() const = 0;
};
} // namespace quillmoor
