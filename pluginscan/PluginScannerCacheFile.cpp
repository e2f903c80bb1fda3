// The plug-in cache file and the saves a scan makes of it.

#include "pluginscan/PluginScanner.h"

#include "audioengine/engine/Engine.h"
#include "pluginscan/EvidenceFiles.h"
#include "pluginscan/XmlFiles.h"

using namespace quillmoor::pluginscan;

namespace
{
// Turns the known plug-in list into XML and writes it to the cache file, on request or part-way
// through a scan. prepareProgressSaving sets the flags and start time that saveScanProgressIfDue
// reads, so it has to run before a scan saves progress. Unforced progress saves are at least this
// interval, 10 seconds, apart.
constexpr double progressSaveIntervalMs = 10000.0;
}

bool PluginScanner::hasPluginCache() const
{
    // A cache saved part-way through a first scan does not count: the marker file turns the answer
    // to false.
    return quillmoor::pluginevidence::existsAsFile (getCacheFile())
           && ! quillmoor::pluginevidence::existsAsFile (getFirstScanIncompleteFile());
}

void PluginScanner::prepareProgressSaving (bool forcedFullRescan, bool firstScan)
{
    progressSaveSuppressed = forcedFullRescan;
    firstScanInProgress = firstScan;
    lastProgressSaveMs = static_cast<double> (options.clock->steadyMillis());
}

bool PluginScanner::saveCache()
{
    return writeCacheFile().has_value();
}

std::optional<int> PluginScanner::writeCacheFile()
{
    std::unique_ptr<juce::XmlElement> xml;
    int types = 0;

    {
        // One lock covers both reads, so the count matches the XML; the disk write waits until the
        // lock is released.
        const juce::ScopedLock sl (pluginListLock);
        const auto& list = engine.getPluginManager().knownPluginList;
        xml = list.createXml();
        types = list.getNumTypes();
    }

    if (xml == nullptr || ! writeXmlAtomically (*xml, getCacheFile()))
        return std::nullopt;

    return types;
}

void PluginScanner::saveScanProgressIfDue (bool force)
{
    // A forced full rescan never saves part-way: the list being rebuilt lacks the
    // carried-over plug-ins not reached yet.
    if (progressSaveSuppressed.load())
        return;

    const auto now = static_cast<double> (options.clock->steadyMillis());

    if (! force && now - lastProgressSaveMs.load() < progressSaveIntervalMs)
        return;

    // Stamped before the write, so a failed save also waits out the interval.
    lastProgressSaveMs = now;
    const auto marker = getFirstScanIncompleteFile();

    // The marker goes first: if the program dies before the cache is written, hasPluginCache still
    // answers false.
    if (firstScanInProgress.load() && ! quillmoor::pluginevidence::existsAsFile (marker))
        marker.replaceWithText ("A first plug-in scan was saved part-way; it is not finished.\r\n", false, false, nullptr);

    if (const auto types = writeCacheFile())
        appendScanDebugLine ("progressSaved types=" + juce::String (*types));
}
