/*
 * Retries unavailable inserts in passes driven by SteppedRestore. A request selects its candidates
 * and copies their ids, state references, project file and edit generation into a shared Pass; the
 * hooks then handle one index at a time, and endPass publishes the lists and starts a requested
 * rerun. The check made during a scan feeds the same entry point with the placeholders the scan
 * has reached. Hooks and retries hold a weak reference, since they can be called after this object
 * is gone.
 */
#include "hydration/InsertReactivation.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/TransportControl.h"
#include "diagnostics/ProgramLog.h"
#include "engine/EngineManager.h"
#include "hydration/SteppedRestore.h"
#include "inserts/InsertManager.h"
#include "inserts/UnavailableInsertPlugin.h"
#include "pluginscan/PluginScanner.h"

#include <unordered_set>

namespace quillmoor::hydration
{
/** What the steps of one pass share. */
struct InsertReactivation::Pass
{
    // Parallel to stateRefs: both are indexed by the step number, so they must keep the same
    // length and order.
    juce::StringArray insertIds;
    juce::Array<juce::var> stateRefs;
    juce::File projectFile;
    int editGeneration = 0;
    bool anyActivated = false;
};

InsertReactivation::InsertReactivation (HydrationHost& h, const HydrationState& s, const Clock& c) : host (h), state (s), clock (c), timers (c)
{
}

InsertReactivation::~InsertReactivation()
{
    // Cleared before the members go, so a callback that still holds a weak reference sees null
    // rather than a half-destroyed object.
    masterReference.clear();
}

bool InsertReactivation::isSessionAllowed() const
{
    // The first test keeps -1, meaning no finalized load, from matching anything. A load finalized
    // for generation 4 no longer counts once the engine reports 5.
    return state.finalizedEditGeneration >= 0 && state.finalizedEditGeneration == host.hydrationEngine().getEditGeneration();
}

bool InsertReactivation::isRecording() const
{
    auto* edit = host.hydrationEngine().getEdit();
    return edit != nullptr && edit->getTransport().isRecording();
}

bool InsertReactivation::canRunNow() const
{
    // The run is tested as well as the flag, because a completed load clears `hydrating` while its
    // run may still be restoring inserts.
    return ! state.hydrating && state.currentHydrationRun == nullptr && ! isRecording();
}

juce::StringArray InsertReactivation::placeholderIds (bool includeUnsupported) const
{
    juce::StringArray ids;
    auto* edit = host.hydrationEngine().getEdit();
    if (edit == nullptr)
        return ids;

    for (auto* track : InsertHost::allHosts (*edit))
        for (auto* plugin : track->pluginList)
            if (auto* placeholder = dynamic_cast<UnavailableInsertPlugin*> (plugin))
                if (includeUnsupported || placeholder->getReason() != "unsupported_by_this_version")
                    ids.add (InsertHost::ensureInsertId (*placeholder));

    return ids;
}

void InsertReactivation::activateUnavailableInserts (const juce::StringArray& insertIds)
{
    auto* inserts = host.hydrationInserts();
    if (host.isTeardownStarted() || inserts == nullptr)
        return;

    if (running)
    {
        // The requested ids are not kept. Several requests during one pass set the same flag and
        // so lead to a single rerun.
        rerunRequested = true;
        return;
    }

    // Tested before isSessionAllowed, so a request made during a load waits for it to end, whereas
    // one made in an idle session that was not finalized is dropped. The retry passes an empty
    // list, which widens a request for two ids to all eligible placeholders.
    if (! canRunNow())
    {
        timers.callAfter (retryDelayMs, [self = juce::WeakReference<InsertReactivation> (this)]
        {
            if (self != nullptr)
                self->activateUnavailableInserts ({});
        });
        return;
    }

    if (! isSessionAllowed())
        return;

    auto candidates = placeholderIds (false);
    if (! insertIds.isEmpty())
        for (int i = candidates.size(); --i >= 0;)
            if (! insertIds.contains (candidates[i]))
                candidates.remove (i);

    if (candidates.isEmpty())
        return;

    auto pass = std::make_shared<Pass>();
    pass->insertIds = candidates;
    for (const auto& id : candidates)
    {
        auto* placeholder = dynamic_cast<UnavailableInsertPlugin*> (inserts->findPluginById (id));
        // A placeholder that is not found still adds a void entry, which keeps the state
        // references aligned with the ids.
        pass->stateRefs.add (placeholder != nullptr ? placeholder->getRecord().getProperty ("externalStateRef", {}) : juce::var());
    }
    pass->projectFile = inserts->getProjectFile();
    pass->editGeneration = host.hydrationEngine().getEditGeneration();

    // Set before the first step, so a request that arrives during the pass takes the rerun branch
    // instead of starting a second pass.
    running = true;
    logLine ("[inserts] trying " + juce::String (candidates.size()) + " inactive insert(s) again after a plug-in list change");

    const juce::WeakReference<InsertReactivation> self (this);
    SteppedRestore<PreparedExternalPluginState>::Hooks hooks;
    hooks.count = candidates.size();

    hooks.isStillValid = [self, pass]
    {
        // A pass is tied to the Edit it was built from: its ids and state references mean nothing
        // in another generation. A recording that starts midway also ends its validity.
        return self != nullptr && ! self->host.isTeardownStarted() && ! self->state.hydrating
               && self->host.hydrationEngine().getEditGeneration() == pass->editGeneration && self->isSessionAllowed() && ! self->isRecording();
    };
    hooks.gate = [self] (std::function<void()> continuation)
    {
        // True means that the host has queued the continuation behind the running editor call;
        // false means that nothing was deferred.
        return self != nullptr && self->host.deferWhileExternalEditorCallIsActive (std::move (continuation));
    };
    hooks.needsWorker = [pass] (int index) { return pass->projectFile.getFullPathName().isNotEmpty() && pass->stateRefs[index].isObject(); };
    // Captures only the pass, so the worker reads copied values and does not touch this object or
    // its weak reference.
    hooks.prepare = [pass] (int index) { return InsertManager::prepareExternalPluginState (pass->projectFile, pass->stateRefs[index]); };
    hooks.submitWorkerJob = [self] (std::function<void()> job)
    {
        if (self != nullptr)
            self->host.submitHydrateReadJob (std::move (job));
    };
    hooks.apply = [self, pass] (int index, std::optional<PreparedExternalPluginState> prepared)
    {
        if (self == nullptr)
            return;

        if (auto* manager = self->host.hydrationInserts())
            if (manager->activateUnavailableInsert (pass->insertIds[index], prepared ? &*prepared : nullptr))
                pass->anyActivated = true;
    };
    hooks.complete = [self, pass]
    {
        if (self != nullptr)
            self->endPass (*pass);
    };
    hooks.abandoned = [self, pass]
    {
        if (self == nullptr)
            return;

        // Comes before the retry is scheduled, because it clears `running`; with that still set,
        // the retry would only ask for a rerun that no pass would carry out.
        self->endPass (*pass);

        if (! self->host.isTeardownStarted())
            self->timers.callAfter (retryDelayMs, [self]
            {
                if (self != nullptr)
                    self->activateUnavailableInserts ({});
            });
    };

    SteppedRestore<PreparedExternalPluginState>::start (std::move (hooks));
}

void InsertReactivation::endPass (Pass& pass)
{
    // Cleared before the rerun below, which would otherwise see a running pass and merely set the
    // flag again. The exchange resets that flag first, so requests made during the new pass are
    // recorded afresh.
    running = false;
    host.pushInsertListIfChanged();

    if (pass.anyActivated)
        host.pushTrackListIfChanged();

    if (std::exchange (rerunRequested, false))
        activateUnavailableInserts ({});
}

void InsertReactivation::checkWhileScanning()
{
    auto* inserts = host.hydrationInserts();
    if (inserts == nullptr || ! inserts->getScanner().isScanInProgress())
        return;

    const auto now = static_cast<double> (clock.steadyMillis());
    // A negative time means that no check has been made yet. After a check at 5000 ms, one at 5999
    // returns here and one at 6000 goes on.
    if (lastScanCheckMs >= 0 && now - lastScanCheckMs < scanCheckIntervalMs)
        return;

    lastScanCheckMs = now;

    // Returning here avoids queueing a retry over all placeholders, which
    // activateUnavailableInserts would do when it cannot run. The interval is already used up, so
    // the next look comes a second later.
    if (running || host.isTeardownStarted() || ! canRunNow() || ! isSessionAllowed() || host.hydrationEngine().getEdit() == nullptr)
        return;

    struct Identity
    {
        juce::String insertId, reason, pluginType, pluginPath, pluginUniqueId;
    };

    std::vector<Identity> identities;
    for (auto* track : InsertHost::allHosts (*host.hydrationEngine().getEdit()))
    {
        for (auto* plugin : track->pluginList)
        {
            if (auto* placeholder = dynamic_cast<UnavailableInsertPlugin*> (plugin))
            {
                const auto identity = placeholder->getIdentity();
                identities.push_back ({ InsertHost::ensureInsertId (*placeholder), placeholder->getReason(),
                                        identity.getProperty ("pluginType", {}).toString(), identity.getProperty ("pluginPath", {}).toString(),
                                        identity.getProperty ("pluginUniqueId", {}).toString() });
            }
        }
    }

    if (std::none_of (identities.begin(), identities.end(), [] (const Identity& i) { return i.reason == "not_scanned_yet"; }))
        return;

    auto& scanner = inserts->getScanner();
    // Names gather blocked, failed and listed plug-ins alike, since each of these outcomes means
    // that the scan has reached the file. Ids come only from listed plug-ins that have one.
    std::unordered_set<juce::String> knownNames, knownIds;

    for (const auto& file : scanner.getBlockedPluginsFromSnapshot())
        knownNames.insert (file);
    const auto failedFiles = scanner.getFilesFailedInLastScan();
    for (const auto& file : failedFiles.getAllKeys())
        knownNames.insert (file);
    for (const auto& description : scanner.getPluginTypesSnapshot())
    {
        knownNames.insert (description.fileOrIdentifier);
        if (const auto hex = catalog::uniqueIdHex (description); hex.isNotEmpty())
            knownIds.insert (hex);
    }

    juce::StringArray selected;
    for (const auto& identity : identities)
    {
        if (identity.reason != "not_scanned_yet")
            continue;

        // One match is enough, and empty fields are skipped so that they cannot match by accident.
        // The saved id is lowered before the lookup, so "1A2B" is searched for as "1a2b".
        if ((identity.pluginPath.isNotEmpty() && knownNames.count (identity.pluginPath) > 0)
            || (identity.pluginType.isNotEmpty() && knownNames.count (identity.pluginType) > 0)
            || (identity.pluginUniqueId.isNotEmpty() && knownIds.count (identity.pluginUniqueId.toLowerCase()) > 0))
            selected.add (identity.insertId);
    }

    // The guard is essential: an empty list would ask for every placeholder instead of none.
    if (! selected.isEmpty())
        activateUnavailableInserts (selected);
}
} // namespace quillmoor::hydration
