/*
 * Passes methods with the "instruments." prefix to the sample content bridge, together with the
 * shared store, and gives no value for others.
 */
#include "commands/InstrumentCommands.h"

#include "plugins/instruments/SampleContentBridge.h"

namespace quillmoor::commands
{
std::optional<juce::var> dispatchInstrumentCommand (const juce::String& method, const juce::var& params)
{
    if (! method.startsWith ("instruments."))
        return std::nullopt;

    return instruments::dispatchSampleContentBridgeCommand (instruments::SampleInstrumentStore::shared(), method, params);
}
} // namespace quillmoor::commands
