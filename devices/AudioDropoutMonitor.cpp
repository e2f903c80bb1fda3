#include "devices/AudioDropoutMonitor.h"

namespace quillmoor
{
AudioDropoutMonitor& AudioDropoutMonitor::instance()
{
    static AudioDropoutMonitor* monitor = new AudioDropoutMonitor(); // kept until the process exits
    return *monitor;
}

void AudioDropoutMonitor::setRepeatedDropoutsCallback (RepeatedDropoutsCallback callback)
{
    std::lock_guard guard (lock);
    repeatedDropoutsCallback = std::move (callback);
}

bool AudioDropoutMonitor::hasRepeatedDropoutsCallback() const
{
    std::lock_guard guard (lock);
    return repeatedDropoutsCallback != nullptr;
}

void AudioDropoutMonitor::notifyRepeatedDropouts (Transport transport)
{
    RepeatedDropoutsCallback callback;
    {
        std::lock_guard guard (lock);
        callback = repeatedDropoutsCallback;
    }

    if (callback)
        callback (transport);
}

void AudioDropoutMonitor::setLowLatencyMonitoring (bool on)
{
    std::lock_guard guard (lock);
    lowLatencyMonitoring = on;
}

bool AudioDropoutMonitor::isLowLatencyMonitoring() const
{
    std::lock_guard guard (lock);
    return lowLatencyMonitoring;
}

void AudioDropoutMonitor::noteSessionBoundary()
{
    std::lock_guard guard (lock);
    sessionBoundaryPending = true;
}

bool AudioDropoutMonitor::isSessionBoundaryPending() const
{
    std::lock_guard guard (lock);
    return sessionBoundaryPending;
}

bool AudioDropoutMonitor::takeSessionBoundary()
{
    std::lock_guard guard (lock);
    return std::exchange (sessionBoundaryPending, false);
}

void AudioDropoutMonitor::noteWake (const juce::String& source, double nowMs)
{
    std::lock_guard guard (lock);

    if (source != "notification" && wakeRecorded && wakeSource == "notification" && nowMs - lastWakeMs < 15000)
        return;

    wakeRecorded = true;
    lastWakeMs = nowMs;
    wakeSource = source;
}

bool AudioDropoutMonitor::hasWake() const
{
    std::lock_guard guard (lock);
    return wakeRecorded;
}

double AudioDropoutMonitor::getLastWakeMs() const
{
    std::lock_guard guard (lock);
    return lastWakeMs;
}

juce::String AudioDropoutMonitor::getWakeSource() const
{
    std::lock_guard guard (lock);
    return wakeSource;
}

void AudioDropoutMonitor::setReportGate (ReportGate gate)
{
    std::lock_guard guard (lock);
    reportGate = std::move (gate);
}

void AudioDropoutMonitor::setReportSink (ReportSink sink)
{
    std::lock_guard guard (lock);
    reportSink = std::move (sink);
}

bool AudioDropoutMonitor::hasReportSink() const
{
    std::lock_guard guard (lock);
    return reportSink != nullptr;
}
} // namespace quillmoor
