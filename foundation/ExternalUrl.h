#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Handing addresses and folders to the desktop: the one checker of external addresses and
    the one launcher, "xdg-open", started without a shell. */
namespace quillmoor::desktop
{
/** True for an absolute http or https address with a host, at most 8192 characters long,
    without white space or control characters: the only addresses the page may hand to
    the user's browser (from a link or a command). "https://user@/" and "https://:80/"
    have no host and are refused. */
bool isOpenableExternalUrl (const juce::String& url);

/** The argument vector that opens an address or a folder: the desktop's opener and the
    target as one argument of its own. */
juce::StringArray openerCommand (const juce::String& target);

/** Starts "xdg-open" with `target` as its one argument: no shell, no wait, standard output
    to /dev/null; the child is reaped in the background. False when it cannot start.
    Callers check the target first (isOpenableExternalUrl for addresses). */
bool launchDesktopOpener (const juce::String& target);

using ExternalUrlOpener = std::function<bool (const juce::String& url)>;

/** The process-wide function that shows a checked address; by default launchDesktopOpener.
    Tests put their own function here. Message thread. */
ExternalUrlOpener& externalUrlOpenerSlot();

/** Shows an address in the user's browser: refused (false) unless isOpenableExternalUrl,
    otherwise handed to the opener in externalUrlOpenerSlot(). */
bool openExternalUrl (const juce::String& url);
} // namespace quillmoor::desktop
