/*
 * Answers the plug-in commands: scans, blocks, custom search folders and the debug log. A scan
 * command replies at once, and its progress and completion reach the page later through the push
 * callback. Instantiation blocks are held in two places, the scanner and the measurement guard, so
 * they are listed from both and lifted in both. A removed search folder is taken out of the saved
 * settings as well as the running scanner.
 */
#include "commands/PluginCommands.h"

#include "commands/RequestParams.h"
#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/PersonalText.h"
#include "foundation/AppSettings.h"
#include "foundation/Version.h"
#include "pluginscan/MeasurementMarker.h"
#include "pluginscan/MeasurementPluginGuard.h"

namespace quillmoor::pluginscan
{
namespace
{
// An absolute path comes back as it is and a relative one is resolved against the working
// directory. An empty path would give the working directory itself, so the removal below rules it
// out first.
juce::File absoluteFolder (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

juce::var pluginFoldersState (const PluginScanner& scanner)
{
    juce::Array<juce::var> folders;

    for (const auto& folder : scanner.getCustomSearchFolders())
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty ("path", folder);
        entry->setProperty ("exists", absoluteFolder (folder).isDirectory());
        // The pointer is given up to a var, which keeps the object alive by reference counting.
        folders.add (entry.release());
    }

    juce::Array<juce::var> standard;

    for (const auto& folder : PluginScanner::standardSearchFolders())
        standard.add (folder);

    auto state = std::make_unique<juce::DynamicObject>();
    state->setProperty ("folders", folders);
    state->setProperty ("standardFolders", standard);
    state->setProperty ("formats", juce::Array<juce::var> { "VST3", "LV2" });
    return state.release();
}

juce::var removeFolderForScanner (PluginScanner& scanner, const juce::String& path)
{
    auto folders = scanner.getCustomSearchFolders();
    bool removed = false;

    // Exact comparison: two folders that differ in case are two folders on Linux.
    if (path.isNotEmpty())
    {
        // Both sides are compared as full paths. With the working directory at /home/a, the entry
        // "vst" matches a request for "/home/a/vst".
        const auto target = absoluteFolder (path).getFullPathName();

        for (int i = 0; i < folders.size(); ++i)
        {
            if (absoluteFolder (folders[i]).getFullPathName() == target)
            {
                // The shortened list goes to the settings and to the scanner, so the two agree.
                // The loop ends here because removal shifts the later indices; one request takes
                // out one entry.
                folders.remove (i);
                savePluginSearchFolders (folders);
                scanner.setCustomSearchFolders (folders);
                removed = true;
                break;
            }
        }
    }

    // Built after the removal, so the reply lists the remaining folders. It is also the reply when
    // nothing matched, with "removed" false.
    auto state = pluginFoldersState (scanner);
    state.getDynamicObject()->setProperty ("removed", removed);
    return state;
}

void savePluginSearchFolders (const juce::StringArray& folders)
{
    // The folders are stored as one text with a line break between them. An empty list is written
    // as a void value, not as empty text.
    if (const auto settings = settings::openAppSettings())
        settings::writeValue (*settings, "pluginSearchFolders", folders.isEmpty() ? juce::var() : juce::var (folders.joinIntoString ("\n")));
}
} // namespace quillmoor::pluginscan

namespace quillmoor::commands
{
namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    auto o = std::make_unique<juce::DynamicObject>();

    for (const auto& [name, value] : properties)
        o->setProperty (name, value);

    return o.release();
}
} // namespace

juce::var blockedPluginRowsToVar (const PluginScanner::BlockedPluginRows& rows)
{
    juce::Array<juce::var> array;

    // The reason text is folded into the name: "Foo" with the reason "timed out" reads "Foo (timed
    // out)", and without a reason it stays "Foo".
    for (const auto& row : rows)
        array.add (object ({ { "id", row.id },
                             { "format", measurementguard::formatFromIdentifier (row.id) },
                             { "reason", row.reasonCode },
                             { "name", row.reasonText.isNotEmpty() ? row.name + " (" + row.reasonText + ")" : row.name } }));

    return array;
}

PluginCommands::PluginCommands (PluginScanner& s, measurementguard::MeasurementPluginGuard& g, Push p, ScanCompleted completed)
    : scanner (s), guard (g), push (std::move (p)), scanCompleted (std::move (completed))
{
}

// The first two flags go to the scanner, while the third plays no part in the scan and is only
// handed to the completion callback. The scan callbacks capture this object, so it must still
// exist whenever the scanner calls them.
void PluginCommands::startScan (bool forceFullRescan, bool retryKnownFailures, bool catalogueStale)
{
    // A start while a scan runs is ignored by the scanner, callbacks and all.
    scanner.startIncrementalScanAsync (
        [this] (const juce::String& name, int current, int total)
        {
            if (push)
                push ("pluginScanProgress", scanner.makeUserScanProgressPush (name, current, total));
        },
        [this, catalogueStale]
        {
            // The page is sent the result before the completion callback runs, so whatever that
            // callback pushes arrives after it.
            if (push)
                push ("pluginScanComplete", scanner.getLastScanResult());

            if (scanCompleted)
                scanCompleted (catalogueStale);
        },
        forceFullRescan, retryKnownFailures);
}

std::optional<juce::var> PluginCommands::handle (const juce::String& method, const juce::var& params)
{
    const commands::RequestParams p { params };
    const auto text = [&p] (const char* name) { return p.text (name); };

    if (method == "plugins.scan")
    {
        // An incremental scan that also retries plug-ins known to have failed.
        startScan (false, true, true);
        return object ({ { "started", true } });
    }

    if (method == "plugins.rescanAll")
    {
        // Forces the full rescan, with the separate retry flag left off.
        startScan (true, false, true);
        return object ({ { "started", true } });
    }

    if (method == "plugins.getBlocked")
        return blockedPluginRowsToVar (scanner.getBlockedPluginRows());

    if (method == "plugins.unblock")
    {
        // The id is only a key of the lists; it never names a file here.
        scanner.unblockPlugin (text ("id"));
        // The block is lifted before this scan starts, so the scan can take the plug-in up again.
        // Unlike the two scan commands, it reports the catalogue as not stale.
        startScan (false, false, false);
        return object ({ { "ok", true } });
    }

    if (method == "plugins.getInstantiationBlocked")
        return instantiationBlockedRows();

    if (method == "plugins.unblockInstantiation")
    {
        // The id is only a key of the lists; it never names a file here.
        const auto id = text ("id");
        // The id does not say which list holds the block, so it is lifted in the scanner and in
        // the guard before anyone is told of the change.
        scanner.unblockInstantiationPlugin (id);
        guard.unblock (id);

        if (onInstantiationUnblocked)
            onInstantiationUnblocked();

        if (push)
            push ("pluginCatalogChanged", new juce::DynamicObject());

        return object ({ { "ok", true } });
    }

    if (method == "plugins.getSearchFolders")
        return pluginscan::pluginFoldersState (scanner);

    if (method == "plugins.removeSearchFolder")
        return pluginscan::removeFolderForScanner (scanner, text ("path"));

    if (method == "plugins.getScanStatus")
        return scanner.getScanStatus();

    if (method == "plugins.cancelScan")
        return object ({ { "result", PluginScanner::userCancelResultName (scanner.cancelScanForUser()) } });

    if (method == "plugins.getScanned")
        return scanner.getScannedPlugins();

    if (method == "plugins.getRescanDebugLogs")
        return rescanDebugLogs();

    return std::nullopt;
}

juce::Array<juce::var> PluginCommands::takeStartupNotices()
{
    // The guard's notices come first, followed by the scanner's.
    auto notices = guard.takeStartupNotices();
    notices.addArray (scanner.takeStartupNotices());
    return notices;
}

// Joins two sources into one list: a row for each group of ids the scanner blocks, then a row for
// each plug-in the measurement guard blocks.
juce::var PluginCommands::instantiationBlockedRows() const
{
    const auto types = scanner.getPluginTypesSnapshot();
    const auto playback = scanner.getPlaybackCrashedIds();
    juce::Array<juce::var> rows;

    for (const auto& group : scanner.instantiationBlockedGroups())
    {
        // The first id stands for the whole group: it is the row's id and the key for finding the
        // name.
        const auto id = group[0];
        juce::String name;

        for (const auto& type : types)
            if (type.fileOrIdentifier == id)
            {
                name = type.name;
                break;
            }

        // No scanned type carries this id, so a name is made from the id itself. An "AudioUnit:"
        // id is shown unchanged.
        if (name.isEmpty())
            name = id.startsWithIgnoreCase ("AudioUnit:") ? id : measurementguard::displayName ({ id, {}, {} });

        auto row = object ({ { "id", id }, { "format", measurementguard::formatFromIdentifier (id) }, { "name", name } });

        // One member in the playback list is enough to mark the row, even when it is not the id
        // shown. Without one, the row has no "blockedFor" key.
        for (const auto& member : group)
            if (playback.contains (member))
            {
                row.getDynamicObject()->setProperty ("blockedFor", "playback");
                break;
            }

        rows.add (row);
    }

    // These rows are not merged with the scanner's, so an id blocked in both places gives two
    // rows, and "blockedFor" tells them apart.
    for (const auto& entry : guard.getBlocked())
        rows.add (object ({ { "id", entry.identifier },
                            { "name", entry.name.isNotEmpty() ? entry.name : entry.identifier },
                            { "format", entry.format },
                            { "blockedFor", "measurement" } }));

    return rows;
}

juce::String PluginCommands::rescanDebugLogs() const
{
    juce::StringArray lines { "Quillmoor Pro Plugin Rescan Debug Logs",
                              "generatedAt=" + juce::Time::getCurrentTime().toISO8601 (true),
                              "appVersion=" + juce::String (versionText),
                              "operatingSystem=" + juce::SystemStats::getOperatingSystemName(),
                              "cpuArchitecture=x86_64",
                              "cpuVendor=" + juce::SystemStats::getCpuVendor(),
                              "cpuModel=" + juce::SystemStats::getCpuModel(),
                              "numCpus=" + juce::String (juce::SystemStats::getNumCpus()),
                              "is64Bit=1",
                              "monotonicClockMs=" + juce::String (juce::Time::getMillisecondCounterHiRes()),
                              "--- scanner ---",
                              scanner.getRescanDebugLog(),
                              "--- lifecycle diagnostics ---",
                              DiagnosticManager::instance().getDebugContext() };
    // Scrubbing comes after the join, so the scanner's log and the diagnostic context pass through
    // it along with the system lines.
    return diagnostics::scrubPersonalText (lines.joinIntoString ("\n"));
}
} // namespace quillmoor::commands
