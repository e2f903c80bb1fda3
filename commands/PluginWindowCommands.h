#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor::commands
{
class CommandHost;

/** The open plug-in editor windows as the commands reach them, one per insert id. The
    window's page calls with its insert id as the bridge source. Message thread. */
class PluginWindowTarget
{
public:
    virtual ~PluginWindowTarget() = default;

    /** Opens the insert's editor window, or brings an open one forward; false for a
        missing or placeholder insert and where no window can be made. */
    virtual bool openInsertEditor (const juce::String& insertId) = 0;

    virtual bool hasWindow (const juce::String& insertId) const = 0;

    /** Closes the window on a later turn of the message loop (never inside the page's call). */
    virtual void closeLater (const juce::String& insertId) = 0;

    /** The window manager moves the window with the pointer's current drag. */
    virtual void beginDrag (const juce::String& insertId) = 0;

    /** The page has loaded; a size of 1 x 1 or more is its content's. */
    virtual void pageReady (const juce::String& insertId, int contentWidth, int contentHeight) = 0;

    /** The page has painted its final state (plug-ins with their own editor). */
    virtual void presentReady (const juce::String& insertId) = 0;

    /** The user chose to open an editor that crashed the program before. */
    virtual void openAnyway (const juce::String& insertId) = 0;
};

/** "inserts.openEditor" {insertId} → {"opened": bool}; false where there are no windows. */
juce::var openInsertEditor (PluginWindowTarget*, const juce::String& insertId);

/** The "pluginWindow." commands of a plug-in window's page. "forwardKey" pushes the key to
    the main page as "pluginWindowKey" when `insertId` is the calling window's own; the
    others need a window for the source (and an `insertId` that is empty or the same),
    else, like a method not in the family, "NOT_FOUND" "Plugin window not found". Nothing
    for a method outside the family. */
std::optional<juce::var> dispatchPluginWindowCommand (PluginWindowTarget*, CommandHost&, const juce::String& method, const juce::var& params,
                                                      const juce::String& source);
} // namespace quillmoor::commands
