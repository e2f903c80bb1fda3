#pragma once

#include "pluginscan/PluginScanner.h"

#include <functional>
#include <optional>

namespace quillmoor::measurementguard
{
class MeasurementPluginGuard;
}

namespace quillmoor::pluginscan
{
/** The search-folder state: {"folders": [{"path", "exists"}], "standardFolders", "formats"}. */
juce::var pluginFoldersState (const PluginScanner& scanner);

/** Removes the first of the user's folders whose absolute path is exactly that of `path`,
    saving and handing the shortened list on; the folder state with "removed". */
juce::var removeFolderForScanner (PluginScanner& scanner, const juce::String& path);

/** Stores the user's folders in the settings ("pluginSearchFolders"; no key when empty). */
void savePluginSearchFolders (const juce::StringArray& folders);
} // namespace quillmoor::pluginscan

namespace quillmoor::commands
{
/** The blocked rows as the page shows them: {"id", "format", "reason", "name"}, the reason's
    text in brackets after the name. */
juce::var blockedPluginRowsToVar (const PluginScanner::BlockedPluginRows& rows);

/** The "plugins." commands, served on the message thread from the scanner, the
    measurement guard and the page's push channel. Scans the page starts push
    "pluginScanProgress" as they go and "pluginScanComplete" with the last scan's result at
    their end, then call `scanCompleted` (false after the scan that follows an unblock: the
    catalogue is not stale). */
class PluginCommands
{
public:
    using Push = std::function<void (const juce::String& event, const juce::var& data)>;
    using ScanCompleted = std::function<void (bool catalogueStale)>;

    PluginCommands (PluginScanner&, measurementguard::MeasurementPluginGuard&, Push push, ScanCompleted scanCompleted = {});

    /** The reply, or nothing for a name this handler does not serve. */
    std::optional<juce::var> handle (const juce::String& method, const juce::var& params);

    /** "app.takeStartupNotices": the measurement guard's notices, then the scanner's. */
    juce::Array<juce::var> takeStartupNotices();

    /** The rows of the blocks that keep plug-ins from being created: product groups, then
        measurement blocks. */
    juce::var instantiationBlockedRows() const;

    /** The support text of "plugins.getRescanDebugLogs". */
    juce::String rescanDebugLogs() const;

    /** Runs when a block on creating a plug-in was lifted, before the page hears of it
        (the inserts waiting for that plug-in are tried again). */
    std::function<void()> onInstantiationUnblocked;

private:
    void startScan (bool forceFullRescan, bool retryKnownFailures, bool catalogueStale);

    PluginScanner& scanner;
    measurementguard::MeasurementPluginGuard& guard;
    Push push;
    ScanCompleted scanCompleted;
};
} // namespace quillmoor::commands
