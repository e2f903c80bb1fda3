#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace quillmoor::webview
{
using ExternalUrlOpener = std::function<void (const juce::String& url)>;

/** The process-wide function that shows an http or https address in the user's browser.
    By default it runs launchInUserBrowser(); tests put their own function here. */
ExternalUrlOpener& externalUrlOpenerSlot();

/** Hands an address to the opener, but only an http or https address with a host. */
void openInUserBrowser (const juce::String& url);

/** Starts "xdg-open" with the address as its one argument (no shell), detached. Returns
    false when it could not be started. */
bool launchInUserBrowser (const juce::String& url);
} // namespace quillmoor::webview
