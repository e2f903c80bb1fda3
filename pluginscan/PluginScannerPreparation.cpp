// Scan preparation: which files each format examines, and why the others are skipped.

#include "pluginscan/PluginScanner.h"

#include "audioengine/engine/Engine.h"
#include "inserts/PluginCatalogKeys.h"
#include "pluginscan/Lv2BundleIndex.h"
#include "pluginscan/PluginBinaryArchitecture.h"

#include <iostream>
#include <unordered_map>
#include <unordered_set>

using namespace quillmoor::pluginscan;

namespace
{
/** The scan's LV2 format names a plug-in by the name its Turtle data gives (the framework
    answers the URI), so that progress reads "ZamComp", not "urn:zamaudio:ZamComp". Reading
    the Turtle runs no plug-in code. */
class ScanLv2Format final : public juce::LV2PluginFormat
{
public:
    juce::String getNameOfPluginFromIdentifier (const juce::String& uri) override
    {
        juce::OwnedArray<juce::PluginDescription> found;
        findAllTypesForFile (found, uri);
        // Falls back to the URI when no description is found, so progress still has something to
        // show.
        return found.isEmpty() ? uri : found.getFirst()->name;
    }

    /** Every plug-in of `folders`. The framework's format has read its standard folders as
        it was built (each scan builds a fresh one), so only the others are read here:
        reading a folder twice costs as much again, and warns of every plug-in in it. */
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& folders, bool recursive, bool allowAsync) override
    {
        const auto standard = getDefaultLocationsToSearch();
        juce::FileSearchPath others;

        for (int i = 0; i < folders.getNumPaths(); ++i)
            if (! isStandard (standard, folders[i]))
                others.add (folders[i]);

        return juce::LV2PluginFormat::searchPathsForPlugins (others, recursive, allowAsync);
    }

private:
    // Compares whole folders, not containment: with /usr/lib/lv2 as the standard folder, a custom
    // /usr/lib/lv2/extra is not standard and is still passed on to be read.
    static bool isStandard (const juce::FileSearchPath& standard, const juce::File& folder)
    {
        for (int i = 0; i < standard.getNumPaths(); ++i)
            if (standard[i] == folder)
                return true;
        return false;
    }
};

bool isOutOfProcessFile (const juce::String& line)
{
    return PluginScanner::isScannedOutOfProcess (line);
}

// The folder itself counts as inside, because a bundle is a folder and may itself be the path that
// was searched or removed.
bool isInside (const juce::File& file, const juce::File& folder)
{
    return file == folder || file.isAChildOf (folder);
}

/** The architectures of rule 6: the bundle's executable and the binaries for other
    platforms in its Contents, or the file's own. Nothing for anything that is not an
    absolute path (an LV2 URI). */
juce::StringArray architecturesOf (const juce::String& candidate)
{
    if (! juce::File::isAbsolutePath (candidate))
        return {};

    const juce::File file (candidate);
    juce::StringArray found;

    if (file.isDirectory())
    {
        found.addArray (binaryArchitectures (vst3BundleExecutable (file)));

        for (const auto& sub : file.getChildFile ("Contents").findChildFiles (juce::File::findDirectories, false))
        {
            if (sub.getFileName().equalsIgnoreCase ("MacOS") || sub.getFileName().equalsIgnoreCase ("Resources"))
                continue;

            // Looks only at files directly in each platform folder: Contents/x86_64-win/Name.vst3
            // is read, a library one folder deeper is not. The endings match in any letter case.
            for (const auto& binary : sub.findChildFiles (juce::File::findFiles, false))
                for (const auto* ending : { ".vst3", ".dll", ".so" })
                    if (binary.getFileName().endsWithIgnoreCase (ending))
                        found.addArray (binaryArchitectures (binary));
        }
    }
    else if (file.existsAsFile())
    {
        found = binaryArchitectures (file);
    }

    // Several binaries of one bundle may report the same architecture; each is kept once.
    found.removeDuplicates (false);
    return found;
}

/** The reason of rule 7: an executable of Mach-O code for another processor only. */
juce::String architectureReason (const juce::String& candidate)
{
    if (! juce::File::isAbsolutePath (candidate))
        return {};

    const juce::File file (candidate);
    const auto architectures = machOArchitectures (file.isDirectory() ? vst3BundleExecutable (file) : file);

    // No reason is given for a file without Mach-O code, for one that holds the host's own code,
    // or for purely 32-bit code, which skipCandidate has already dealt with under its own reason.
    if (architectures.isEmpty() || holdsOnly32BitCode (architectures) || architectures.contains (hostArchitecture)
        || architectures.contains ("arm64ec"))
        return {};

    // Only arm64 has a reason of its own. A file holding just "arm64" on another host gives
    // "apple_silicon_only"; any other foreign architecture gives an empty string, and the
    // candidate is scanned.
    return architectures.contains ("arm64") ? "apple_silicon_only" : juce::String();
}
} // namespace

/** What the skip rules of one preparation read. */
struct PluginScanner::Candidates
{
    bool forceFullRescan = false, retryKnownFailures = false;
    // Copied once before the formats are searched, so blacklist changes made later in the
    // preparation do not alter which files are skipped.
    std::unordered_set<juce::String> blockedAtStart;
    // Types by identifier, and also by bundle root where a type names a binary inside a VST3
    // bundle. One key may hold several types, since one file can contain several plug-ins.
    std::unordered_map<juce::String, juce::Array<juce::PluginDescription>> known;
    std::shared_ptr<const Lv2BundleIndex> lv2;
};

// Used when options.formatFactory is not set. The order here is the order in which doPrepare
// searches the formats and queues their scanners.
std::vector<std::unique_ptr<juce::AudioPluginFormat>> PluginScanner::makeScanFormats()
{
    std::vector<std::unique_ptr<juce::AudioPluginFormat>> formats;
    formats.push_back (std::make_unique<juce::VST3PluginFormat>());
    formats.push_back (std::make_unique<ScanLv2Format>());
    return formats;
}

// Builds one PreparedScanner per format and returns the number of files to examine over all of
// them. The steps depend on each other: the pedal is read before it is deleted, the known list is
// cleaned before the skip rules copy it, and the formats exist before a crashed file is matched to
// one. pluginListLock is taken only around the list edits, not during the folder searches.
int PluginScanner::doPrepare (bool forceFullRescan, bool retryKnownFailures)
{
    auto& manager = engine.getPluginManager();
    auto& list = manager.knownPluginList;

    // 1. The log of this scan.
    startNewScanLog();
    const auto worker = engine.getEngineBehaviour().getPluginScanWorkerExecutable();
    const juce::StringArray header { "schemaVersion=2",
                                     "scanId=" + juce::Uuid().toString(),
                                     juce::String ("reason=") + (forceFullRescan ? "forceFullRescan" : "incrementalScan"),
                                     "startedAt=" + nowText(),
                                     // What this build hosts: VST3 and LV2, no VST2 and no Audio Units.
                                     "jucePluginhostVst=0",
                                     "jucePluginhostVst3=1",
                                     "jucePluginhostAu=0",
                                     "jucePluginhostLv2=1",
                                     juce::String ("separateProcess=") + (manager.usesSeparateProcessForScanning() ? "1" : "0"),
                                     "scanWorkerPath=" + worker.getFullPathName(),
                                     juce::String ("scanWorkerExists=") + (worker.existsAsFile() ? "1" : "0"),
                                     "scanWorkerSizeBytes=" + juce::String (worker.existsAsFile() ? worker.getSize() : 0) };

    // Header lines bypass appendScanDebugLine, so they are never marked as failures or echoed; the
    // line below prints just the id, reason and start time.
    for (const auto& line : header)
        addScanLogHeaderLine (line);

    std::cout << "[PluginScanner] scanLog " << header[1] << " " << header[2] << " " << header[3] << std::endl;

    // 2, 3. Fresh skip records; the user's folders and the ones removed since the last scan.
    clearSkipRecords();
    {
        const juce::ScopedLock sl (scanStateLock);
        failureTextById.clear();
    }

    juce::StringArray customFolders, removedFolders;
    {
        const juce::ScopedLock sl (searchFoldersLock);
        customFolders = customSearchFolders;
        // Taking the removed folders empties the shared list in the same locked step, so each
        // removal is handled by one preparation and one added later waits for the next.
        removedFolders = std::exchange (removedSearchFolders, {});
    }

    // 4, 5. Saving, the reply time-out, and a clean slate for the status.
    prepareProgressSaving (forceFullRescan, ! hasPluginCache());
    // 30,000 ms, so a worker gets 30 seconds to reply.
    manager.setOutOfProcessScanReplyTimeoutMs (30000.0);

    // The scanners go before the formats, because each directory scanner holds a reference to its
    // format.
    preparedScanners.clear();
    scanFormats.clear();
    currentScannerIndex = 0;
    filesDone = 0;
    filesTotal = 0;
    clearCurrentPlugin();
    {
        const juce::ScopedLock sl (scanStateLock);
        lastReportedPluginName.clear();
        currentFileIndex = 0;
    }
    setScanPhase ("preparing");

    // 6. A pedal left by a scan the program did not live through.
    juce::StringArray examinedInProcess;

    for (const auto& line : readDeadMansPedalLines())
    {
        if (isOutOfProcessFile (line))
        {
            appendScanDebugLine ("appExitedDuringOutOfProcessScan=" + line);
        }
        else
        {
            appendScanDebugLine ("appExitedDuringInProcessScan=" + line);
            // Set aside for now: the formats that can say which of them the file belongs to are
            // built further down. Files examined out of process are only logged.
            examinedInProcess.add (line);
        }
    }

    // The pedal has to be gone before the scanners are built below, because the framework's
    // directory scanner blacklists the entries it finds there when it is given its file list.
    getDeadMansPedalFile().deleteFile();

    // 7. The known list.
    Candidates candidates;
    candidates.forceFullRescan = forceFullRescan;
    candidates.retryKnownFailures = retryKnownFailures;

    {
        const juce::ScopedLock sl (pluginListLock);

        for (const auto& file : list.getBlacklistedFiles())
        {
            if (isOutOfProcessFile (file))
            {
                list.removeFromBlacklist (file);
                appendScanDebugLine ("droppedAppExitScanBlock=" + file);
            }
        }

        // A forced full rescan opens a new carry-over; any other scan first finishes one left open
        // by an earlier rescan. Either way this comes before the types are copied into the skip
        // rules' map.
        if (forceFullRescan)
            startRescanCarryover();
        else if (! carriedOverTypes.isEmpty() || ! awaitingRescanFiles.isEmpty())
            finishRescanCarryover (false);

        // Pruned before the map below is filled, so that a pruned type cannot make its file look
        // up to date.
        pruneOlderWaveShellTypes (list);
        pruneStandaloneQuillmoorFxDesigner (list);

        // Read after the out-of-process entries were dropped above, so those files get examined
        // again.
        for (const auto& file : list.getBlacklistedFiles())
            candidates.blockedAtStart.insert (file);

        candidates.known.max_load_factor (1.0f);

        for (const auto& type : list.getTypes())
        {
            candidates.known[type.fileOrIdentifier].add (type);

            // The folder search can return the bundle while the type names the binary inside it.
            // Filing the type under Name.vst3 as well lets skipCandidate find it from either path.
            if (const auto bundle = vst3BundleRootForBinary (type.fileOrIdentifier); bundle.isNotEmpty())
                candidates.known[bundle].add (type);
        }
    }

    // Which LV2 bundles name which URIs: LV2 plug-ins have no file of their own.
    auto lv2Folders = standardLv2Folders();
    // The user's folders are indexed too; otherwise their LV2 plug-ins would have no bundle naming
    // them and would be rescanned every time.
    lv2Folders.addArray (customFolders);
    candidates.lv2 = Lv2BundleIndex::build (lv2Folders);
    setCurrentLv2BundleIndex (candidates.lv2);

    // 8, 9. The formats; a file that took the program down while examined here is a known
    // failure at once: it would take the program down again.
    scanFormats = options.formatFactory ? options.formatFactory() : makeScanFormats();

    for (const auto& line : examinedInProcess)
    {
        // A starting guess from the prefix, kept only if none of the formats below recognises the
        // identifier.
        auto formatName = juce::String (line.startsWith ("AudioUnit:") ? "AudioUnit" : "VST3");

        for (const auto& format : scanFormats)
        {
            if (format->fileMightContainThisPluginType (line))
            {
                formatName = format->getName();
                break;
            }
        }

        // The 2 is the number of failed runs, which meets the limit of 2 in skipCandidate: a
        // single crash is enough to skip the file in this scan, unless the scan is a forced full
        // rescan or retries known failures.
        failureMemory->remember (formatName, line, FailureReason::crashed, "", 2);
    }

    // 10. Each format's candidates and scan list.
    for (const auto& format : scanFormats)
    {
        const auto name = format->getName();
        auto searchPath = format->getDefaultLocationsToSearch();

        if (name != "AudioUnit")
        {
            for (const auto& folder : customFolders)
            {
                const juce::File dir (folder);
                bool present = false;

                for (int i = 0; i < searchPath.getNumPaths(); ++i)
                    present = present || searchPath[i] == dir;   // exact: case matters here

                if (folder.isNotEmpty() && ! present)
                    searchPath.add (dir);
            }
        }

        // LV2 is left out because its types are named by URI, not by a path that could lie in a
        // folder; the missing-type check after the search covers them.
        if (! removedFolders.isEmpty() && name != "AudioUnit" && name != "LV2")
        {
            const juce::ScopedLock sl (pluginListLock);

            for (const auto& type : list.getTypes())
            {
                // The path test also keeps identifiers that are not absolute paths from being
                // turned into a File below.
                if (type.pluginFormatName != name || ! juce::File::isAbsolutePath (type.fileOrIdentifier))
                    continue;

                const juce::File file (type.fileOrIdentifier);
                bool inRemoved = false, inSearched = false;

                for (const auto& removed : removedFolders)
                    inRemoved = inRemoved || isInside (file, juce::File (removed));

                for (int i = 0; i < searchPath.getNumPaths(); ++i)
                    inSearched = inSearched || isInside (file, searchPath[i]);

                // A folder still searched wins over a removed one: with /a/b removed but /a
                // searched, /a/b/x.vst3 keeps its type, since the search would find it again.
                if (inRemoved && ! inSearched)
                {
                    list.removeType (type);
                    candidates.known.erase (type.fileOrIdentifier);
                    appendScanDebugLine ("droppedRemovedFolder=" + name + " " + type.fileOrIdentifier);
                }
            }
        }

        setScanPhase ("enumeratingPluginFiles");
        {
            const juce::ScopedLock sl (scanStateLock);
            currentPluginFormat = name;
        }

        appendScanDebugLine ("format=" + name);
        appendScanDebugLine ("formatPaths=" + name + " paths=" + searchPath.toString());
        appendScanDebugLine ("phaseStarted phase=enumeratingPluginFiles format=" + name + " at=" + nowText());
        writeManualRescanJournal ("enumeratingPluginFiles", name, "", "", "");

        // Runs before the LV2 check below because the format learns of plug-ins in the user's
        // folders through this search; checked earlier, their types would look missing and be
        // dropped.
        const auto found = format->searchPathsForPlugins (searchPath, true, true);

        if (name == "LV2")
        {
            // An LV2 type the fresh format no longer finds has gone with its bundle.
            const juce::ScopedLock sl (pluginListLock);

            for (const auto& type : list.getTypes())
            {
                if (type.pluginFormatName == name && ! format->doesPluginStillExist (type))
                {
                    list.removeType (type);
                    candidates.known.erase (type.fileOrIdentifier);
                    appendScanDebugLine ("droppedMissing=" + name + " " + type.fileOrIdentifier);
                }
            }
        }

        setScanPhase ("filteringPluginFiles");
        appendScanDebugLine ("formatFound=" + name + " count=" + juce::String (found.size()));

        for (const auto& candidate : found)
            appendScanDebugLine ("candidate=" + name + " " + candidate);

        juce::StringArray scanList;

        // skipCandidate logs each skip and its reason, so what reaches scanList is exactly what
        // this format still has to examine.
        for (const auto& candidate : found)
            if (! skipCandidate (*format, candidate, candidates))
                scanList.add (candidate);

        if (name == "VST3")
        {
            // Comes after the filtering because it needs both lists: everything found and the part
            // about to be scanned.
            const auto read = compatibilityCache->refresh (found, scanList);
            publishDeclaredReplacements();
            appendScanDebugLine ("moduleInfoCompatibilityRead=" + juce::String (read));
        }

        appendScanDebugLine ("formatNeedScan=" + name + " count=" + juce::String (scanList.size()));
        // Adds up over the formats; the sum is the method's return value and the total that
        // progress is measured against.
        filesTotal += scanList.size();

        auto prepared = std::make_unique<PreparedScanner>();
        prepared->directoryScanner = std::make_unique<juce::PluginDirectoryScanner> (list, *format, searchPath, true, getDeadMansPedalFile(), true);
        // The constructor fills the scanner with its own search of the folders. This replaces that
        // list with the filtered one; without it the skipped files would be examined after all.
        prepared->directoryScanner->setFilesOrIdentifiersToScan (scanList);
        prepared->files = scanList;
        prepared->remaining = scanList.size();
        preparedScanners.push_back (std::move (prepared));
    }

    // 11.
    publishPluginSnapshot();
    appendScanDebugLine ("totalToScan=" + juce::String (filesTotal.load()));
    // Done once after the loop, when the skips and list changes of all formats are in place.
    refreshBlockedSnapshot();
    return filesTotal.load();
}

// Applies the rules in order and stops at the first that matches, returning true to skip. Each
// match writes one log line that starts with its own key. The checks that read the plug-in's
// binaries come last, so files settled by an earlier rule do not cost that reading.
bool PluginScanner::skipCandidate (juce::AudioPluginFormat& format, const juce::String& candidate, const Candidates& c)
{
    const auto name = format.getName();
    // Returns true so that a rule can log and leave in one statement. The line reads key, format,
    // space, candidate, as in "skipUpToDate=VST3 /path/Name.vst3".
    const auto skip = [&] (const char* key, const juce::String& extra = {})
    {
        appendScanDebugLine (key + name + " " + candidate + extra);
        return true;
    };

    if (isStandaloneQuillmoorFxDesignerFile (name, candidate))
        return skip ("skipBundledEquivalent=");

    if (isRefusedByHost (name, candidate))
        return skip ("skipRefusedByHost=");

    // Neither forceFullRescan nor retryKnownFailures lifts this test; a blacklisted file stays
    // skipped while it is in the set.
    if (c.blockedAtStart.count (candidate) > 0)
        return skip ("skipBlacklisted=");

    if (const auto known = c.known.find (candidate); known != c.known.end())
    {
        bool upToDate = true;

        // All types of the file have to be current: if a file holds three plug-ins and one is
        // stale, the whole file is scanned again.
        for (const auto& type : known->second)
        {
            // For LV2, a bundle time of 10,000 ms becomes 11,000 after the added second: a type
            // last updated at 10,400 is rescanned, one updated at 11,000 is current. A URI that no
            // indexed bundle names is never current.
            if (name == "LV2")
            {
                // The format says every LV2 type needs rescanning: the bundles decide. A bundle
                // time is a whole second, so one of the scan's own second counts as newer.
                upToDate = upToDate && c.lv2->names (candidate)
                           && c.lv2->newestBundleMs (candidate) + 1000 <= type.lastInfoUpdateTime.toMilliseconds();
            }
            else
            {
                upToDate = upToDate && ! format.pluginNeedsRescanning (type);
            }
        }

        if (upToDate)
            return skip ("skipUpToDate=");
    }

    if (! c.forceFullRescan && ! c.retryKnownFailures)
    {
        // Skips only a failure of this same format with at least two failed runs whose plug-in has
        // not changed since. One failure gets another try, and an updated plug-in is examined
        // again. LV2 has no file to compare, so unchangedSinceFailure decides there.
        if (const auto entry = failureMemory->entryFor (candidate);
            entry && entry->format == name && entry->failedRuns >= 2
            && (name == "LV2" ? unchangedSinceFailure (*entry) : ! format.pluginNeedsRescanning (entry->fingerprint)))
        {
            skip ("skipKnownFailed=");
            const auto again = failureMemory->entryFor (candidate);
            // Prefers the remembered name and asks the format only when there is none.
            addKnownFailureSkip (candidate, again && again->name.isNotEmpty() ? again->name : format.getNameOfPluginFromIdentifier (candidate));
            return true;
        }
    }

    if (name != "AudioUnit" && candidate.isNotEmpty() && ! candidate.startsWithIgnoreCase ("AudioUnit:"))
    {
        if (holdsOnly32BitCode (architecturesOf (candidate)))
        {
            skip ("skip32Bit=");
            // Both architecture rules record their skips through this call; the last argument
            // tells them apart.
            addThirtyTwoBitSkip (candidate, readablePluginName (format.getNameOfPluginFromIdentifier (candidate), candidate), "32_bit");
            return true;
        }

        // Only paths that begin with a slash or a tilde are checked for Mach-O code; a Windows
        // drive path or an LV2 URI passes straight on.
        if (candidate.startsWithChar ('/') || candidate.startsWithChar ('~'))
        {
            if (const auto reason = architectureReason (candidate); reason.isNotEmpty())
            {
                skip ("skipArchitecture=", " " + reason);
                addThirtyTwoBitSkip (candidate, readablePluginName (format.getNameOfPluginFromIdentifier (candidate), candidate), reason);
                return true;
            }
        }
    }

    // No rule matched, so doPrepare puts the candidate on the scan list.
    return false;
}
