// The scanner's construction, its files and the snapshots it publishes.

#include "pluginscan/PluginScanner.h"

#include "audioengine/engine/Engine.h"
#include "diagnostics/DiagnosticManager.h"
#include "foundation/BootPhase.h"
#include "foundation/AppSettings.h"
#include "pluginscan/ApplicationDataFolder.h"
#include "pluginscan/EvidenceFiles.h"
#include "pluginscan/XmlFiles.h"

#include <iostream>
#include <unordered_set>

using namespace quillmoor::pluginscan;

namespace
{
/** A cached list of some thousand plug-ins is a few megabytes. */
constexpr size_t maxCacheBytes = 64u << 20;

// Further folders in the setting are ignored without a message; duplicates do not count towards
// the limit.
constexpr int maxCustomSearchFolders = 32;

juce::File dataFile (const char* name)
{
    return applicationDataFolder().getChildFile (name);
}

/** A path as the framework makes it absolute: "~" is the home folder, and a relative path
    is taken from the working folder. */
juce::File absoluteFile (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// Two descriptions are the same plug-in when both identifiers and the path agree, as in
// "0|1234|/plugins/A.vst3". The name, version and format take no part.
juce::String snapshotKey (const juce::PluginDescription& d)
{
    return juce::String (d.deprecatedUid) + "|" + juce::String (d.uniqueId) + "|" + d.fileOrIdentifier;
}
} // namespace

namespace
{
/** The program's options: the diagnostics service answers how the previous run ended and
    stores the manual rescan's report. */
PluginScanner::Options programOptions()
{
    PluginScanner::Options o;

    o.previousRunEndedCleanly = []() -> std::optional<bool>
    {
        const auto& record = DiagnosticManager::instance().previousRunEvidence().breadcrumbs;

        // No record is different from an unclean end: the empty optional says unknown, false says
        // that the last run did not shut down cleanly.
        if (! record.available)
            return std::nullopt;

        return record.cleanShutdown;
    };

    o.reportSink = [] (const juce::String& kind, std::function<juce::var()> buildBody, std::function<void (bool)> done)
    {
        // Before the service is initialised this answers "not stored" at once, and the
        // journal stays on disk for the next start to recover.
        DiagnosticManager::instance().enqueueReportBuiltOnWriter (kind, std::move (buildBody), std::move (done));
    };

    return o;
}
} // namespace

PluginScanner::PluginScanner (audioengine::Engine& e) : PluginScanner (e, programOptions()) {}

// The order of the steps matters: the compatibility cache exists before its replacements are
// published, the folders are read before they go to the engine, and the failure memory exists
// before the blocked snapshot is refreshed. The two shared snapshots start as empty objects, so
// readers do not meet a null pointer.
PluginScanner::PluginScanner (audioengine::Engine& e, Options o)
    : engine (e),
      options (std::move (o)),
      declaredReplacements (std::make_shared<const ReplacementMap>()),
      failureCheckSnapshot (std::make_shared<FailureCheckSnapshot>())
{
    quillmoor::bootphase::mark ("plug-in scanner construction", true);

    // Has the engine examine plug-ins in another process, so one that crashes does not take this
    // program down.
    engine.getPropertyStorage().setProperty (audioengine::SettingID::useSeparateProcessForScanning, true);

    compatibilityCache = std::make_unique<CompatibilityCache> (dataFile (compatibilityFileName));
    publishDeclaredReplacements();
    readCustomSearchFolders();
    handLv2FoldersToEngine();
    loadPluginCache();

    failureMemory = std::make_shared<FailureMemory> (dataFile (failureFileName));
    refreshBlockedSnapshot();

    evaluateStartupEvidence();

    std::cout << "[Quillmoor][startup] PluginScanner ctor complete" << std::endl;

    quillmoor::bootphase::mark ("plug-in scanner construction", false);
}

void PluginScanner::readCustomSearchFolders()
{
    const auto settings = quillmoor::settings::openAppSettings();

    // Without settings the list stays empty and only the standard folders are left.
    if (settings == nullptr)
        return;

    juce::StringArray folders;

    for (auto line : juce::StringArray::fromLines (settings->getValue ("pluginSearchFolders")))
    {
        line = line.trim();

        // Only absolute paths and those under the home folder are taken. Any other text would be
        // resolved against the working folder, which depends on how the program was started.
        if (line.isEmpty() || ! (line.startsWithChar ('/') || line.startsWithChar ('~')))
            continue;

        // Paths compare exactly: two folders that differ only in case are two folders here.
        const auto path = absoluteFile (line).getFullPathName();

        // Compared after expansion, so "~/fx" and the same folder written in full are kept once.
        if (folders.size() < maxCustomSearchFolders && ! folders.contains (path))
            folders.add (path);
    }

    // The settings are read without the lock, which covers only the exchange of the finished list.
    const juce::ScopedLock sl (searchFoldersLock);
    customSearchFolders = folders;
}

// Called at construction and again after each completed scan, so the engine also sees LV2 bundles
// added since the start.
void PluginScanner::handLv2FoldersToEngine()
{
    juce::FileSearchPath folders;

    for (const auto& folder : getCustomSearchFolders())
        folders.add (juce::File (folder));

    engine.getPluginManager().refreshLV2Folders (folders);
}

juce::StringArray PluginScanner::getCustomSearchFolders() const
{
    const juce::ScopedLock sl (searchFoldersLock);
    return customSearchFolders;
}

void PluginScanner::loadPluginCache()
{
    const auto cacheFile = getCacheFile();

    if (! quillmoor::pluginevidence::existsAsFile (cacheFile))
        return;

    const auto xml = readXmlFile (cacheFile, maxCacheBytes);

    if (xml == nullptr)
    {
        // A cache that cannot be read is removed, so the next start does not trip over it again.
        // The list stays empty until a scan fills it.
        cacheFile.deleteFile();
        return;
    }

    // The lock is recursive, so publishPluginSnapshot can take it again at the end of this
    // function.
    const juce::ScopedLock sl (pluginListLock);
    auto& list = engine.getPluginManager().knownPluginList;
    list.recreateFromXml (*xml);

    // The loop runs over a copy of the types, so entries can be removed from the list meanwhile.
    // Only VST entries are checked on disk, because an LV2 entry holds a URI and would look like a
    // missing file.
    for (const auto& type : list.getTypes())
        if ((type.pluginFormatName == "VST3" || type.pluginFormatName == "VST") && type.fileOrIdentifier.isNotEmpty()
            && ! absoluteFile (type.fileOrIdentifier).exists())
            list.removeType (type);

    pruneOlderWaveShellTypes (list);
    pruneStandaloneQuillmoorFxDesigner (list);
    publishPluginSnapshot();
}

//==============================================================================
juce::Array<juce::PluginDescription> PluginScanner::getPluginTypesSnapshot() const
{
    // Only the pointer is copied under the lock; the array is copied afterwards. A publication
    // meanwhile installs a new array and leaves this one unchanged. Before the first publication
    // the result is empty.
    std::shared_ptr<const juce::Array<juce::PluginDescription>> types;

    {
        const juce::ScopedLock sl (snapshotLock);
        types = typesSnapshot;
    }

    return types != nullptr ? *types : juce::Array<juce::PluginDescription>();
}

juce::StringArray PluginScanner::getBlockedFilesSnapshot() const
{
    std::shared_ptr<const juce::StringArray> files;

    {
        const juce::ScopedLock sl (snapshotLock);
        files = blockedFilesSnapshot;
    }

    return files != nullptr ? *files : juce::StringArray();
}

// Builds new arrays and then swaps the pointers, so readers see either the old state or the new
// one. It waits for pluginListLock, and so for a running examination when called from another
// thread.
void PluginScanner::publishPluginSnapshot()
{
    auto types = std::make_shared<juce::Array<juce::PluginDescription>>();
    auto blocked = std::make_shared<juce::StringArray>();

    {
        const juce::ScopedLock sl (pluginListLock);
        const auto& list = engine.getPluginManager().knownPluginList;
        *types = list.getTypes();

        // During a full rescan the list starts empty; adding the carried-over types keeps plug-ins
        // visible that have not had their turn yet.
        if (! carriedOverTypes.isEmpty())
        {
            std::unordered_set<juce::String> keys;
            keys.reserve (static_cast<size_t> (types->size() + carriedOverTypes.size()));

            for (const auto& type : *types)
                keys.insert (snapshotKey (type));

            // A key already present makes insert report false, so a freshly scanned entry wins
            // over its carried-over copy. With A rescanned, and A and B carried over, the snapshot
            // holds the new A and the old B.
            for (const auto& carried : carriedOverTypes)
                if (keys.insert (snapshotKey (carried)).second)
                    types->add (carried);
        }

        *blocked = list.getBlacklistedFiles();

        // Taken inside pluginListLock; code that needs both must keep this order or it can
        // deadlock.
        const juce::ScopedLock pl (pendingUnblocksLock);

        // An unblocked file disappears from the snapshot at once, even if the list itself is
        // changed only later, when its lock is free.
        for (const auto& file : pendingUnblocks)
            blocked->removeString (file);
    }

    // Taken after pluginListLock is released and held only for the swap, so snapshot readers do
    // not wait for an examination.
    const juce::ScopedLock sl (snapshotLock);
    typesSnapshot = std::move (types);
    blockedFilesSnapshot = std::move (blocked);
    ++snapshotPublications;
}

void PluginScanner::publishDeclaredReplacements()
{
    const auto& source = compatibilityCache->getIdsByBundle();
    auto copy = std::make_shared<ReplacementMap>();
    // Load factor and bucket count are taken over first, so the inserts below need no rehash.
    copy->max_load_factor (source.max_load_factor());
    copy->rehash (source.bucket_count());
    copy->insert (source.begin(), source.end());

    const juce::ScopedLock sl (snapshotLock);
    // Readers that still hold the previous map keep it alive through their own pointer.
    declaredReplacements = std::move (copy);
}

std::shared_ptr<const PluginScanner::ReplacementMap> PluginScanner::getDeclaredReplacements() const
{
    const juce::ScopedLock sl (snapshotLock);
    return declaredReplacements;
}

// Does nothing until the failure memory exists. The shared pointers are passed on, so the
// background work does not depend on the scanner's lifetime.
void PluginScanner::refreshBlockedSnapshot() const
{
    const auto snapshot = failureCheckSnapshot;
    const auto memory = failureMemory;

    if (snapshot != nullptr && memory != nullptr)
        FailureCheckSnapshot::refreshInBackground (snapshot, memory);
}

//==============================================================================
juce::File PluginScanner::getCacheFile() const { return dataFile ("plugin-cache.xml"); }
// A marker for a first scan that has not been completed: a finished scan or one with no files
// removes it, a cancelled one leaves it.
juce::File PluginScanner::getFirstScanIncompleteFile() const { return dataFile ("plugin-cache-first-scan-incomplete.txt"); }
juce::File PluginScanner::getInstantiationBlocklistFile() const { return dataFile ("plugin-crash-blocklist.txt"); }
juce::File PluginScanner::getBlockedCopiesFile() const { return dataFile ("plugin-crash-blocklist-copies.txt"); }
juce::File PluginScanner::getPlaybackCrashBlocklistFile() const { return dataFile ("plugin-playback-crash-list.txt"); }
juce::File PluginScanner::getInstantiationPedalFile() const { return dataFile ("plugin-instantiate-pedal.txt"); }
juce::File PluginScanner::getEditorPedalFile() const { return dataFile ("plugin-editor-pedal.txt"); }
// Names the file under examination in case the process dies there. It is deleted when a scan
// finishes or is cancelled by the user, but kept after a stop.
juce::File PluginScanner::getDeadMansPedalFile() const { return dataFile ("plugin-scan-deadmanspedal.txt"); }

juce::File PluginScanner::getManualRescanJournalFile() const
{
    return applicationDataFolder().getChildFile ("Diagnostics").getChildFile ("manual-plugin-rescan-in-progress.log");
}
