// Automation lanes as the page's arrange view and mixer edit them.
#include "commands/AutomationCommands.h"

#include "commands/CommandHost.h"
#include "commands/RequestParams.h"
#include "engine/EngineManager.h"

namespace quillmoor::commands
{
namespace
{
/** "previewValue" counts only as a number; any other type is no value. */
std::optional<double> previewValueOf (const RequestParams& p)
{
    // NaN is the fallback because no usable preview value equals it. A fallback of 0 could not be
    // told from a page that really sent 0.
    const auto value = p.number ("previewValue", std::numeric_limits<double>::quiet_NaN());
    return std::isnan (value) ? std::nullopt : std::optional<double> (value);
}
} // namespace

std::optional<juce::var> dispatchAutomationCommand (EngineManager& engine, CommandHost& host, const juce::String& method, const juce::var& params)
{
    if (! method.startsWith ("automation."))
        return std::nullopt;

    const RequestParams p { params };

    if (method == "automation.getLanes")
        return engine.getAutomationLanes (p.text ("trackId"));

    // Returns before the shared hand-back step below, which the other changing commands go
    // through.
    if (method == "automation.setLaneDuringWrite")
        return engine.setAutomationLaneDuringWrite (p.value ("lane"), previewValueOf (p));

    // Stays void for automation.setSuspended, whose engine call gives no reply; that command
    // answers true further down.
    juce::var reply;

    if (method == "automation.setLane")
        reply = engine.setAutomationLane (p.value ("lane"));
    else if (method == "automation.deleteLane")
        reply = engine.deleteAutomationLane (p.text ("laneId"));
    else if (method == "automation.setBypass")
        reply = engine.setAutomationLaneBypass (p.text ("laneId"), p.flag ("bypassed"));
    else if (method == "automation.setSuspended")
        engine.setAutomationSuspended (p.flag ("suspended"));
    else
        return juce::var ("error: unknown automation method: " + method);

    // Runs after the engine has taken the change, and whatever the reply says, so a failed change
    // reaches it too. An unknown method has already returned above and does not.
    host.afterAutomationHandback();

    if (method == "automation.setSuspended")
    {
        host.pushTransportStateIfChanged();
        return true;
    }

    return reply;
}
} // namespace quillmoor::commands
