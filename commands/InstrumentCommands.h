#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor::commands
{
/** The "instruments." family: the sample content's status, its installation and the
    page's marks of instruments that need a connection, against the process's sample
    instrument store. Message thread. Other names of the family get no value (the
    dispatch answers them as unknown). */
std::optional<juce::var> dispatchInstrumentCommand (const juce::String& method, const juce::var& params);
} // namespace quillmoor::commands
