// Automation lanes as the page's arrange view and mixer edit them.
#include "commands/AutomationCommands.h"

#include "commands/CommandHost.h"
#include "engine/EngineManager.h"

namespace quillmoor::commands
{
namespace
{
juce::String textParam (const juce::var& params, const char* name)
{
    const auto value = params.getProperty (name, {});
    return value.isVoid() ? juce::String() : value.toString();
}

/** "previewValue" counts only as a number; any other type is no value. */
std::optional<double> previewValueOf (const juce::var& params)
{
    const auto value = params.getProperty ("previewValue", {});
    if (value.isInt() || value.isInt64() || value.isDouble())
        return static_cast<double> (value);
    return std::nullopt;
}

bool flagParam (const juce::var& params, const char* name)
{
    return static_cast<bool> (params.getProperty (name, false));
}
} // namespace

std::optional<juce::var> dispatchAutomationCommand (EngineManager& engine, CommandHost& host, const juce::String& method, const juce::var& params)
{
    if (! method.startsWith ("automation."))
        return std::nullopt;

    if (method == "automation.getLanes")
        return engine.getAutomationLanes (textParam (params, "trackId"));

    if (method == "automation.setLaneDuringWrite")
        return engine.setAutomationLaneDuringWrite (params.getProperty ("lane", {}), previewValueOf (params));

    juce::var reply;

    if (method == "automation.setLane")
        reply = engine.setAutomationLane (params.getProperty ("lane", {}));
    else if (method == "automation.deleteLane")
        reply = engine.deleteAutomationLane (textParam (params, "laneId"));
    else if (method == "automation.setBypass")
        reply = engine.setAutomationLaneBypass (textParam (params, "laneId"), flagParam (params, "bypassed"));
    else if (method == "automation.setSuspended")
        engine.setAutomationSuspended (flagParam (params, "suspended"));
    else
        return juce::var ("error: unknown automation method: " + method);

    host.afterAutomationHandback();

    if (method == "automation.setSuspended")
    {
        host.pushTransportStateIfChanged();
        return true;
    }

    return reply;
}
} // namespace quillmoor::commands
