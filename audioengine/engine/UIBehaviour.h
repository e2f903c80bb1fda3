#pragma once

#include <juce_core/juce_core.h>

namespace audioengine
{
/** How the engine talks to the user. Every warning the engine raises goes through
    showWarningMessage, which may be called from any thread. */
class UIBehaviour
{
public:
    virtual ~UIBehaviour() = default;

    /** Default: writes the message to the log. */
    virtual void showWarningMessage (const juce::String& message);
};
} // namespace audioengine
