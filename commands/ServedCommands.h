#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::commands
{
/** Whether this build answers `method` with its own command (rather than "unknown …
    method" or "UNSUPPORTED"), for the commands the capability flags stand for. A family
    that adds such a command names it here; the capability test asks every flag's commands
    over the bridge and fails while the two disagree. */
bool servesCommand (const juce::String& method);
} // namespace quillmoor::commands
