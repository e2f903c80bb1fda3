/*
 * Answers both metering methods with the meter manager's levels, applying the pre-fader choice
 * first so that the reply is read after the change.
 */
#include "commands/MeteringCommands.h"

#include "commands/RequestParams.h"
#include "mix/MeterManager.h"

namespace quillmoor::commands
{
std::optional<juce::var> dispatchMeteringCommand (MeterManager& meters, const juce::String& method, const juce::var& params)
{
    if (method == "metering.getLevels")
        return meters.getMeterLevels();

    if (method == "metering.setPreFader")
    {
        meters.setPreFaderMetering (RequestParams (params).flag ("enabled"));
        return meters.getMeterLevels();
    }

    return std::nullopt;
}
} // namespace quillmoor::commands
