/*
 * Gives the dropout monitor its two callbacks: a gate that always answers true, and a sink that
 * hands each report and its completion callback to the diagnostics sender.
 */
#include "app/AudioDropoutReporting.h"

#include "devices/AudioDropoutMonitor.h"
#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/MachineEnvironment.h"

namespace quillmoor
{
void installAudioDropoutReporting()
{
    auto& monitor = AudioDropoutMonitor::instance();

    monitor.setReportGate ([]
    {
        DiagnosticManager::instance();
        return true;
    });

    monitor.setReportSink ([] (const juce::var& report, std::function<void (bool)> completion)
    {
        sendSlowAudioDeviceReport (report, std::move (completion));
    });
}
} // namespace quillmoor
