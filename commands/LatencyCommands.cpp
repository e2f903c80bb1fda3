/*
 * Maps latency method names onto calls to the calibrator. The setters answer with information read
 * after the change, so the caller sees the state that resulted. An unmatched name gives no value.
 */
#include "commands/LatencyCommands.h"

#include "commands/RequestParams.h"
#include "devices/LatencyCalibrator.h"
#include "foundation/Json.h"

namespace quillmoor::commands
{
std::optional<juce::var> dispatchLatencyCommand (LatencyCalibrator& calibrator, const juce::String& method, const juce::var& params)
{
    const RequestParams p { params };

    if (method == "latency.getInfo")
        return calibrator.getLatencyInfo();

    if (method == "latency.setManualAdjust")
    {
        calibrator.setManualAdjust (p.number ("ms", 0.0));
        return calibrator.getLatencyInfo();
    }

    if (method == "latency.setLegacyCompensation")
    {
        // Without a true "hasOverride" the calibrator gets no value, whatever "ms" holds. With it
        // and no "ms", the override is 0.0, which is distinct from having none.
        calibrator.setLegacyCompensation (p.flag ("hasOverride", false) ? std::optional<double> (p.number ("ms", 0.0)) : std::nullopt);
        return calibrator.getLatencyInfo();
    }

    if (method == "latency.setManualRegionShiftEnabled")
    {
        calibrator.setManualRegionShiftEnabled (p.flag ("enabled", false));
        return calibrator.getLatencyInfo();
    }

    if (method == "latency.cancel")
    {
        calibrator.cancel();
        return json::object ({ { "cancelled", true } });
    }

    return std::nullopt;
}
} // namespace quillmoor::commands
