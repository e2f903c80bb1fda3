#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <mutex>

namespace quillmoor
{
/** The process-wide keeper of dropout state: the repeated-dropouts handler, the low-latency
    monitoring state that reports carry, the session boundary that re-baselines the count,
    the last wake of the machine, and the report gate and sink the application installs.
    Created on first use, kept until the process exits. Any thread; state is guarded by
    one mutex, and the repeated-dropouts handler is called outside it. */
class AudioDropoutMonitor
{
public:
    /** The transport state in which most recent dropouts happened. */
    enum class Transport : std::int32_t
    {
        Stopped = 0,
        Playing = 1,
        Recording = 2
    };

    static AudioDropoutMonitor& instance();

    using RepeatedDropoutsCallback = std::function<void (Transport)>;
    using ReportGate = std::function<bool()>;
    using ReportSink = std::function<void (const juce::var& report, std::function<void (bool accepted)> completion)>;

    /** Replaces the handler (an empty function removes it). */
    void setRepeatedDropoutsCallback (RepeatedDropoutsCallback);
    bool hasRepeatedDropoutsCallback() const;

    /** Calls the handler with the dominant transport state, when one is installed. Called
        by the dropout poller on the message thread. */
    void notifyRepeatedDropouts (Transport);

    void setLowLatencyMonitoring (bool on);
    bool isLowLatencyMonitoring() const;

    /** The session's devices closed or a session hydration began: the next poll counts
        only dropouts from then on. */
    void noteSessionBoundary();
    bool isSessionBoundaryPending() const;
    /** The poller takes the boundary at its next tick. */
    bool takeSessionBoundary();

    /** Records a wake of the machine. A wake the system announced ("notification") wins
        over the poller's gap test for 15000 ms. */
    void noteWake (const juce::String& source, double nowMs);
    bool hasWake() const;
    double getLastWakeMs() const;
    juce::String getWakeSource() const;

    void setReportGate (ReportGate);
    void setReportSink (ReportSink);
    bool hasReportSink() const;

private:
    AudioDropoutMonitor() = default;

    mutable std::mutex lock;
    RepeatedDropoutsCallback repeatedDropoutsCallback;
    ReportGate reportGate;
    ReportSink reportSink;
    bool lowLatencyMonitoring = false;
    bool sessionBoundaryPending = false;
    bool wakeRecorded = false;
    double lastWakeMs = 0;
    juce::String wakeSource;
};
} // namespace quillmoor
