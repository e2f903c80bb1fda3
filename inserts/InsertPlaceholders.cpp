// Placeholders: keeping a saved insert's slot when its plug-in cannot be loaded, and why.
#include "inserts/InsertManager.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "diagnostics/ProgramLog.h"
#include "foundation/Json.h"
#include "inserts/UnavailableInsertPlugin.h"
#include "pluginscan/PluginScanner.h"

namespace quillmoor
{
// Answers either an object with "creationError" and "failureKind", in which case nothing was
// placed, or the placeholder's insert JSON, in the form serializeInsert gives other inserts.
juce::var InsertManager::createUnavailableInsert (audioengine::Track& track, int slotIndex, const juce::String& appId, const juce::var& savedInsert,
                                                  const juce::var& externalStateRef, const juce::String& reason, const juce::String& detail)
{
    if (edit() == nullptr)
        return json::object ({ { "creationError", "No session is open." }, { "failureKind", "internal" } });

    auto placeholder = unavailable::makeUnavailableInsertPlugin (track.edit, savedInsert, externalStateRef, reason, detail);
    if (placeholder == nullptr)
        return json::object ({ { "creationError", "Quillmoor couldn't keep this insert in its slot." }, { "failureKind", "internal" } });

    placeNewInsert (track, *placeholder, slotIndex, appId);

    logLine ("[InsertManager] Kept unavailable plug-in " + placeholder->getName() + " inactive (" + reason
             + (detail.isNotEmpty() ? ": " + detail : juce::String()) + ") appId=" + InsertHost::ensureInsertId (*placeholder)
             + " slot=" + juce::String (slotIndex));

    return serializeInsert (*placeholder, track);
}

// Answers a reason code and a detail text. Blocking is checked for every candidate before any scan
// failure is looked at, so a blocked path decides even when an earlier candidate failed in the
// last scan.
std::pair<juce::String, juce::String> InsertManager::reasonForPluginNotInList (const juce::String& path, const juce::var& first,
                                                                                const juce::var& second) const
{
    juce::StringArray candidates;
    // The order matters, as the first match in each search wins: the path of `second`, then that
    // of `first`, then `path`. Equal texts are kept once.
    for (const auto& candidate : { second.getProperty ("pluginPath", {}).toString(), first.getProperty ("pluginPath", {}).toString(), path })
        candidates.addIfNotAlreadyThere (candidate);

    // Counting down keeps the indexes still to be visited valid after a removal.
    for (int i = candidates.size(); --i >= 0;)
        if (candidates[i].trim().isEmpty())
            candidates.remove (i);

    const auto blocked = scanner.getBlockedPluginsFromSnapshot();
    for (const auto& candidate : candidates)
    {
        if (blocked.contains (candidate))
        {
            // The detail is never empty for a blocked plug-in, since a general text stands in.
            const auto detail = scanner.knownScanFailureDetail (candidate);
            return { "blocked", detail.isNotEmpty() ? detail : juce::String ("blocked by a scan") };
        }
    }

    // File paths compare exactly, whatever the table's own key rule.
    const auto failedInLastScan = scanner.getFilesFailedInLastScan();
    const auto& files = failedInLastScan.getAllKeys();
    // Keys and values run in parallel, so the index of the path also picks its failure text.
    for (const auto& candidate : candidates)
        if (const auto index = files.indexOf (candidate); index >= 0)
            return { "failed_to_load", failedInLastScan.getAllValues()[index] };

    // No candidate is known to the scanner as blocked or failed. While a scan runs the plug-in may
    // still turn up, so it is not yet called missing.
    return { scanner.isScanInProgress() ? "not_scanned_yet" : "not_installed", {} };
}
} // namespace quillmoor
