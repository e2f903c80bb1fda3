// Putting a new insert into a slot: the checks, the built-in path, and the external path
// that tries the installed copies of a product in order under the instantiation pedal.
#include "inserts/InsertManager.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/PluginCache.h"
#include "audioengine/model/Track.h"
#include "audioengine/plugins/ExternalPlugin.h"
#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/ProgramLog.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "foundation/UntrustedValueTree.h"
#include "inserts/ExternalCopyAttempts.h"
#include "inserts/KeyInput.h"
#include "inserts/PluginStateSidecars.h"
#include "inserts/UnavailableInsertPlugin.h"
#include "pluginscan/PluginFaultHandler.h"
#include "pluginscan/PluginScanner.h"

namespace quillmoor
{
namespace
{
// Builds the error reply that createInsert hands back instead of an insert. The message is text to
// show, while failureKind is the fixed word a caller can branch on: "missing", "internal" or, in
// the fuller reply createInsert builds itself, "plugin".
juce::var creationError (const juce::String& message, const juce::String& failureKind)
{
    return json::object ({ { "creationError", message }, { "failureKind", failureKind } });
}

/** The engine state of a new external plug-in of a scanned copy. */
juce::ValueTree freshExternalPluginState (const juce::PluginDescription& d)
{

    juce::ValueTree state ("PLUGIN");
    // The type is "vst" whatever format the copy has; the ids and the filename below are what
    // identify the copy. The null undo manager keeps these writes out of undo history.
    state.setProperty ("type", "vst", nullptr);
    state.setProperty ("uniqueId", catalog::stateHexId (d.uniqueId), nullptr);
    state.setProperty ("uid", catalog::stateHexId (d.deprecatedUid), nullptr);
    state.setProperty ("filename", d.fileOrIdentifier, nullptr);
    state.setProperty ("name", d.name, nullptr);
    state.setProperty ("manufacturer", d.manufacturerName, nullptr);
    return state;
}

// Turns stored bytes into a state tree through the parser for untrusted data, so a caller must
// handle an empty result. Both sources in savedStateFor pass through here.
std::optional<juce::ValueTree> valueTreeOf (const juce::MemoryBlock& bytes)
{
    return untrusted::parseValueTree (bytes.getData(), bytes.getSize());
}
} // namespace

//==============================================================================
/** One external creation: the attempt list walked copy by copy until one yields a plug-in. */
class ExternalCreation
{
public:
    // Keeps references to the manager, track and request, so the object must not outlive them;
    // createInsert uses it as a temporary within one statement. The description is copied.
    ExternalCreation (InsertManager& m, audioengine::Track& h, int s, const InsertCreateRequest& r, const juce::PluginDescription& f)
        : manager (m), host (h), slot (s), request (r), found (f)
    {
    }

    /** What the attempts ended in. */
    struct Outcome
    {
        // Null unless an attempt succeeded, and createInsert tests this to tell success from
        // failure. The chosen description is meaningful only when this is set.
        audioengine::Plugin::Ptr plugin;
        juce::PluginDescription chosen;
        // One "format: reason" line for each copy that was refused or failed, in the order tried.
        // They become the text and the attempts array of the error reply.
        juce::StringArray attempts;
        // Each keeps the first non-empty reason met and is not overwritten by later copies:
        // firstError comes from a copy that was really tried, blockDetail from one refused
        // beforehand.
        juce::String firstError, blockDetail;
        // Set when a refused copy is in the manager's list of failed ids, so createInsert can
        // explain a refusal that has neither an error nor a block detail.
        bool failedEarlier = false;
    };

    // Walks the copies in order and stops at the first that yields a plug-in. On success the pedal
    // is deliberately left written, and createInsert hands its clearing to clearPedalWhenSettled;
    // when no copy works it is cleared here.
    Outcome run()
    {
        auto& scanner = manager.scanner;
        const auto ordered = catalog::withCopiesInPreferredOrder (scanner.getPluginTypesSnapshot(),
                                                                  catalog::inFolders (PluginScanner::standardSearchFolders()));
        // True only if the request spells out the found copy's own identifier and that copy is not
        // refused. A request that reached this copy by hints, or names a refused one, gives false,
        // which copyAttemptList takes into account when building the list.
        const bool requestNamesFound = found.matchesIdentifierString (request.pluginType.trim()) && ! isRefused (found);

        Outcome outcome;

        for (const auto& copy : hydration::copyAttemptList (found, requestNamesFound, ordered))
        {
            if (attempt (copy, outcome))
                return outcome;
        }

        manager.clearInstantiationPedal();
        return outcome;
    }

private:
    static juce::String labelOf (const juce::PluginDescription& d)
    {
        return d.pluginFormatName.isNotEmpty() ? d.pluginFormatName : juce::String ("Unknown format");
    }

    // Decides whether a copy may be tried at all, before any of its code is loaded. The scanner's
    // block is checked for the found copy as well as for this one, so a block on the found copy
    // refuses every copy in the list.
    bool isRefused (const juce::PluginDescription& d) const
    {
        auto& scanner = manager.scanner;
        return PluginScanner::isStandaloneQuillmoorFxDesigner (d) || PluginScanner::isRefusedByHost (d.pluginFormatName, d.fileOrIdentifier)
               || manager.shouldBlockWaveShellAtCreation (d) || manager.failedExternalPluginIds.contains (d.createIdentifierString())
               || scanner.isInstantiationBlocked (found) || scanner.isInstantiationBlocked (d);
    }

    /** True when the copy was created (and placed). */
    bool attempt (const juce::PluginDescription& copy, Outcome& outcome)
    {
        auto& scanner = manager.scanner;
        const auto label = labelOf (copy);
        const auto id = copy.createIdentifierString();

        if (isRefused (copy))
        {
            // The first refusal with a detail wins. A copy refused only because it failed before
            // matches none of these branches, so the detail stays empty and a later copy can still
            // fill it.
            if (outcome.blockDetail.isEmpty())
            {
                if (scanner.isInstantiationBlocked (found))
                    outcome.blockDetail = scanner.instantiationBlockDetail (found);
                else if (scanner.isInstantiationBlocked (copy))
                    outcome.blockDetail = scanner.instantiationBlockDetail (copy);
                else if (PluginScanner::isStandaloneQuillmoorFxDesigner (copy) || PluginScanner::isRefusedByHost (copy.pluginFormatName, copy.fileOrIdentifier))
                    outcome.blockDetail = "not supported by Quillmoor Pro";
                else if (manager.shouldBlockWaveShellAtCreation (copy))
                    outcome.blockDetail = "a newer version is installed";
            }

            if (manager.failedExternalPluginIds.contains (id))
                outcome.failedEarlier = true;

            // A refused copy returns before the pedal is written, so there is nothing to clear on
            // this path.
            outcome.attempts.add (label + ": unavailable or blocked");
            return false;
        }

        DiagnosticManager::instance().notePluginAction ("native.inserts.create.instantiate",
                                                        DiagnosticManager::pluginBreadcrumbDetails (copy.name, copy.pluginFormatName, id, {}));
        // The pedal has to be down before any plug-in code runs, because it names the file being
        // loaded should the process die during creation.
        manager.writeInstantiationPedal (copy.fileOrIdentifier);

        juce::String failure;
        audioengine::Plugin::Ptr plugin;

        // Reading the saved state is inside the try too, so an exception from it counts as a
        // failure of this copy and the walk moves on to the next.
        try
        {
            auto state = freshExternalPluginState (copy);
            // Saved settings replace the fresh state entirely when they fit this copy; otherwise
            // the plug-in starts from the fresh one.
            if (auto saved = savedState (copy))
                state = *saved;

            plugin = host.edit.getPluginCache().createNewPlugin (state);
            if (plugin == nullptr)
                failure = "wrapper creation failed";
            else if (auto* hosted = dynamic_cast<audioengine::ExternalPlugin*> (plugin.get());
                     hosted != nullptr && hosted->getAudioPluginInstance() == nullptr && ! hosted->isInitialisingAsync())
                failure = hosted->getLoadError().isNotEmpty() ? hosted->getLoadError() : juce::String ("the plug-in could not be created");
        }
        catch (const std::exception& e)
        {
            failure = e.what();
        }
        catch (...)
        {
            failure = "unknown instantiation error";
        }

        if (failure.isNotEmpty())
        {
            outcome.attempts.add (label + ": " + failure);
            if (outcome.firstError.isEmpty())
                outcome.firstError = failure;

            // Remembering the id makes isRefused turn this copy down in later creations, where it
            // shows up as failedEarlier instead of being loaded again.
            manager.failedExternalPluginIds.addIfNotAlreadyThere (id);
            // The failure was reported normally, so the pedal must not go on naming this copy
            // while the next one is considered.
            manager.clearInstantiationPedal();
            return false;
        }

        outcome.plugin = plugin;
        outcome.chosen = copy;
        return true;
    }

    /** The saved state for this copy, re-targeted to it; nothing when the copy's format
        differs from the format the settings were saved for. */
    std::optional<juce::ValueTree> savedState (const juce::PluginDescription& copy)
    {
        const auto savedFormat = request.keepWhenUnavailable.getProperty ("format", {}).toString();
        // Settings saved for one format are not given to another: with a saved format of "VST3",
        // an "AudioUnit" copy gets nothing here and starts fresh. An empty saved format rules out
        // no copy.
        if (savedFormat.isNotEmpty() && savedFormat != copy.pluginFormatName)
            return std::nullopt;

        // The state is fetched at most once per creation and only when a copy of a fitting format
        // needs it. The separate flag is needed because an empty savedTree is also a valid answer
        // that should not trigger another read.
        if (! loaded)
        {
            loaded = true;
            savedTree = hydration::savedStateForAttempt (request.prepared, request.externalStateRef, manager.projectFile,
                                                         [this] { return manager.savedStateFor (request); });
        }

        // The cached tree is re-targeted for each copy, so the same saved settings can serve
        // several copies of one format.
        return savedTree ? hydration::retargetedState (*savedTree, copy) : std::nullopt;
    }

    InsertManager& manager;
    audioengine::Track& host;
    const int slot;
    const InsertCreateRequest& request;
    const juce::PluginDescription found;

    bool loaded = false;
    std::optional<juce::ValueTree> savedTree;
};

//==============================================================================
std::optional<juce::ValueTree> InsertManager::savedStateFor (const InsertCreateRequest& request) const
{
    if (request.externalStateRef.isObject())
    {
        // Sidecars are found relative to the project's folder, so a session with no project file
        // has nowhere to look.
        if (projectFile.getFullPathName().isEmpty())
            return std::nullopt;

        if (const auto bytes = plugin_state::readVerifiedSidecar (projectFile.getParentDirectory(), request.externalStateRef))
            return valueTreeOf (*bytes);

        return std::nullopt;
    }

    // Without a reference, settings can come from the legacy map, which is keyed by the insert's
    // saved id; a new insert with no id has none.
    if (request.insertId.isNotEmpty())
        if (const auto legacy = legacyExternalStateByInsertId.find (request.insertId); legacy != legacyExternalStateByInsertId.end())
            return valueTreeOf (legacy->second);

    return std::nullopt;
}

// Shared by the external and built-in paths. The slot number and the position in the plug-in list
// are different things: the list is dense while slots may have gaps, so the position is computed
// from the slot and the slot itself is stored on the plug-in's state.
void InsertManager::placeNewInsert (audioengine::Track& host, audioengine::Plugin& plugin, int slot, const juce::String& insertId) const
{
    host.pluginList.insertPlugin (&plugin, InsertHost::densePositionForSlot (host, slot, nullptr), nullptr);
    plugin.state.setProperty (insertprops::slotIndex, slot, nullptr);
    // A given id is kept so that saved references to the insert still match; otherwise the
    // engine's own item id serves as the insert id.
    plugin.state.setProperty (insertprops::appInsertId, insertId.isNotEmpty() ? insertId : plugin.itemID.toString(), nullptr);
}

// Runs the checks that need no plug-in first, so a bad request fails before anything is created.
// It then takes the external path if the type matches a scanned plug-in, the placeholder path if
// the insert was saved as external but isn't in the list, and the built-in path otherwise.
juce::var InsertManager::createInsert (const InsertCreateRequest& request)
{
    // The placeholder's own type name can't be requested directly; placeholders are made only
    // through createUnavailableInsert.
    if (request.pluginType == UnavailableInsertPlugin::xmlTypeName)
        return creationError ("\"" + request.pluginType + "\" is not a plug-in.", "missing");

    // Decides what a failure leaves behind: an insert saved as external becomes a placeholder in
    // its slot, while any other request gets an error reply and no insert.
    const bool savedAsExternal = static_cast<bool> (request.keepWhenUnavailable.getProperty ("isExternal", false));

    auto* host = engine.findInsertHostById (request.trackId);
    if (host == nullptr)
        return creationError ("Quillmoor couldn't find the track to add this insert to (track " + request.trackId + ").", "internal");

    if (countTrackInserts (*host) >= InsertHost::maxInserts)
        return creationError ("Track '" + host->getName() + "' already has the maximum of " + juce::String (InsertHost::maxInserts) + " inserts.",
                              "internal");

    // Ids are unique in the whole session: every lookup by id finds exactly one insert.
    if (request.insertId.isNotEmpty())
    {
        if (auto* existing = findPluginById (request.insertId))
        {
            const bool onThisTrack = findHostOf (*existing) == host;
            return creationError (onThisTrack ? "An insert with this ID already exists on the track." : "An insert with this ID already exists in the session.",
                                  "internal");
        }
    }

    // A negative index means "choose a slot". The new insert goes after the highest one in use, so
    // with slots 0 and 2 taken it gets 3, not the gap at 1. On a track with no inserts, highest
    // stays -1 and the slot is 0.
    int slot = request.slotIndex;
    if (slot < 0)
    {
        int highest = -1;
        for (auto* plugin : host->pluginList)
            if (InsertHost::isInsertPlugin (*plugin))
                highest = juce::jmax (highest, InsertHost::slotOf (*plugin));

        slot = -1;
        if (highest < InsertHost::highestSlot)
            slot = highest + 1;
        else
            for (int candidate = 0; candidate <= InsertHost::highestSlot && slot < 0; ++candidate)
                if (! isInsertSlotOccupied (*host, candidate))
                    slot = candidate;
    }

    if (slot < 0 || slot > InsertHost::highestSlot)
        return creationError ("Insert slot must be between 0 and 19.", "internal");

    const auto found = findExternalPluginDesc (request.pluginType, request.resolveHints);

    if (! found)
    {
        if (savedAsExternal)
        {
            const auto [reason, detail] = reasonForPluginNotInList (request.pluginType, request.resolveHints, request.keepWhenUnavailable);
            return createUnavailableInsert (*host, slot, request.insertId, request.keepWhenUnavailable, request.externalStateRef, reason, detail);
        }

        // A type that matches no scanned plug-in and wasn't saved as external is tried as a
        // built-in, so an unknown external name ends with the "missing" error there.
        return createBuiltIn (*host, slot, request);
    }

    const auto outcome = ExternalCreation (*this, *host, slot, request, *found).run();

    if (outcome.plugin == nullptr)
    {
        if (savedAsExternal)
        {
            // A real load error outranks a block: if one copy was blocked and another threw, the
            // placeholder says "failed_to_load" with the thrown text. Only when no copy was
            // actually tried and failed does the block detail count, and an earlier failure comes
            // last.
            if (outcome.firstError.isNotEmpty())
                return createUnavailableInsert (*host, slot, request.insertId, request.keepWhenUnavailable, request.externalStateRef,
                                                "failed_to_load", outcome.firstError);

            if (outcome.blockDetail.isNotEmpty())
                return createUnavailableInsert (*host, slot, request.insertId, request.keepWhenUnavailable, request.externalStateRef, "blocked",
                                                outcome.blockDetail);

            return createUnavailableInsert (*host, slot, request.insertId, request.keepWhenUnavailable, request.externalStateRef,
                                            "failed_to_load", outcome.failedEarlier ? "failed to load earlier in this session" : "");
        }

        // The attempts are joined into one sentence, for example "VST3: unavailable or blocked;
        // AudioUnit: wrapper creation failed", and also returned one by one in the array below.
        const auto tried = outcome.attempts.isEmpty() ? juce::String ("No compatible scanned format is available.") : outcome.attempts.joinIntoString ("; ");
        juce::Array<juce::var> attempts;
        for (const auto& a : outcome.attempts)
            attempts.add (a);

        return json::object ({ { "creationError", "Could not load " + found->name + ". Tried " + tried },
                               { "pluginName", found->name },
                               { "requestedPluginId", request.pluginType },
                               { "attempts", attempts },
                               { "failureKind", "plugin" } });
    }

    const auto& chosen = outcome.chosen;
    auto& plugin = *outcome.plugin;

    pluginfault::noteExternalPluginLoaded (chosen);
    keyinput::restoreKeyInput (engine, plugin, {});
    placeNewInsert (*host, plugin, slot, request.insertId);
    engine.prepareInsertWhileGraphHeld (plugin);
    // The check is tied to the latest pedal write, the one made for this copy, so it must be taken
    // here, before another creation can write its own.
    clearPedalWhenSettled (pedalWriteClock.clearCheckForLatestWrite(), chosen, InsertHost::ensureInsertId (plugin), false);

    const auto savedFormat = request.keepWhenUnavailable.getProperty ("format", {}).toString();
    // The user gets a working plug-in but not its old settings when only a copy of another format
    // could be created. savedState skipped them for the same mismatch, and this records it in the
    // log.
    if (savedFormat.isNotEmpty() && savedFormat != chosen.pluginFormatName)
        logLine ("[InsertManager] " + chosen.name + ": settings saved for its " + savedFormat + " copy were not applied to the "
                 + chosen.pluginFormatName + " copy");

    auto reply = json::object ({});
    auto* object = reply.getDynamicObject();
    // The reply describes the copy that was actually created, whose identifier can differ from the
    // requested pluginType when another copy was chosen.
    const auto id = chosen.createIdentifierString();
    object->setProperty ("id", InsertHost::ensureInsertId (plugin));
    object->setProperty ("trackId", static_cast<juce::int64> (hostIdOf (*host).getLargeIntValue()));
    object->setProperty ("pluginType", id);
    object->setProperty ("bypassed", ! plugin.isEnabled());
    object->setProperty ("slotIndex", slot);
    object->setProperty ("isExternal", true);
    object->setProperty ("pluginName", chosen.name);
    object->setProperty ("manufacturer", chosen.manufacturerName);
    object->setProperty ("format", chosen.pluginFormatName);
    object->setProperty ("pluginId", id);
    object->setProperty ("pluginPath", chosen.fileOrIdentifier);
    object->setProperty ("pluginUniqueId", externalPluginUniqueIdHex (chosen));
    keyinput::describeKeyInput (engine, plugin, *object);
    object->setProperty ("parameters", json::object ({}));
    return reply;
}

// Creates an insert by its type name with an empty description, places it and returns its
// serialized form. No pedal is written, since no external code is loaded.
juce::var InsertManager::createBuiltIn (audioengine::Track& host, int slot, const InsertCreateRequest& request)
{
    auto plugin = host.edit.getPluginCache().createNewPlugin (request.pluginType, {});

    if (plugin == nullptr)
    {
        // A saved built-in that this version doesn't know can be kept as a placeholder, so its
        // saved data is not dropped; otherwise the request fails as missing.
        if (unavailable::keepsBuiltinWhenUnknown (request.keepWhenUnavailable))
            return createUnavailableInsert (host, slot, request.insertId, request.keepWhenUnavailable, request.externalStateRef,
                                            "unsupported_by_this_version", {});

        return creationError ("\"" + request.pluginType + "\" isn't installed, or wasn't found by the last plug-in scan.", "missing");
    }

    placeNewInsert (host, *plugin, slot, request.insertId);

    // placeNewInsert reports nothing back, so looking for the plug-in in the list afterwards is
    // how a refused insertion is noticed.
    if (! host.pluginList.contains (plugin.get()))
        return creationError ("Quillmoor couldn't add " + plugin->getName() + " to track '" + host.getName() + "': it holds too many plug-ins.",
                              "internal");

    return serializeInsert (*plugin, host);
}

// Schedules one delayed look at the new insert and schedules itself again for as long as the
// insert is still initialising. The pedal is cleared only once that has ended and the check
// agrees.
void InsertManager::clearPedalWhenSettled (std::function<bool()> check, const juce::PluginDescription& chosen, const juce::String& insertId,
                                           bool loadNoted)
{
    // The pedal stays while the plug-in may still crash on its way in: until 500 ms after a
    // creation, and for as long as its instance is still being made after that. A creation
    // in between has written its own pedal, which this one then leaves alone.
    ++pendingPedalClears;
    timers.callAfter (pedalClearDelayMs, [this, check = std::move (check), chosen, insertId, loadNoted]
    {
        // Lowered before a possible re-arm raises it again, so a creation that is still waiting
        // counts once however many rounds it takes.
        --pendingPedalClears;

        // The load is noted again after the first delay only; the re-armed call passes true so
        // that later rounds don't repeat it.
        if (! loadNoted)
            pluginfault::noteExternalPluginLoaded (chosen);

        if (isStillInitialising (insertId))
        {
            clearPedalWhenSettled (check, chosen, insertId, true);
            return;
        }

        if (check())
            clearInstantiationPedal();
    });
}
} // namespace quillmoor
