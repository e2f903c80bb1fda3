#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::commands
{
/** True for an absolute http or https address with a host and without white space or
    control characters: the only addresses the page may hand to the desktop's browser. */
bool isOpenableExternalUrl (const juce::String& url);

/** The argument vector that opens an address: the desktop's opener and the address as
    one argument of its own. */
juce::StringArray externalUrlOpenerCommand (const juce::String& url);

/** Starts the opener without a shell and without waiting for it (the child is reaped in
    the background). False when the address is refused or the opener cannot start. */
bool openInDefaultBrowser (const juce::String& url);
} // namespace quillmoor::commands
