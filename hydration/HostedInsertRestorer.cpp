/*
 * Recreates a session's saved inserts one index at a time, through hooks that a restore sequence
 * calls. fillItemHooks binds those hooks to one shared run: the worker hook reads saved external
 * state, announce may hold the step until a paint wait is released, and apply creates the insert
 * and puts its saved settings on it. The run's dialogLabel links the steps: announce and the paint
 * wait's callback write it, and both the next announce and the progress push that ends apply
 * compare names with it. The host's single paint answer record is filled by announce and cleared
 * by the apply of the same index.
 */
#include "hydration/HostedInsertRestorer.h"

#include "engine/EngineManager.h"
#include "foundation/Json.h"
#include "inserts/InsertManager.h"
#include "inserts/KeyInput.h"

namespace quillmoor::hydration
{
namespace
{
// Used for log text only: 12.34 becomes "12.3".
juce::String oneDecimal (double value)
{
    return juce::String (value, 1);
}

// A missing key gives a void value, whose text is empty, so callers treat absent and empty fields
// alike.
juce::String textOf (const juce::var& saved, const char* key)
{
    return saved.getProperty (key, {}).toString();
}
} // namespace

juce::var HostedInsertRestorer::resolveHintsOf (const juce::var& savedInsert)
{
    if (! savedInsert.isObject())
        return {};

    // Starts as a new object and takes only the keys that are present, so an absent hint stays
    // absent instead of turning into a void property. Function values are skipped.
    auto hints = json::object ({});
    for (const auto* key : { "pluginPath", "pluginUniqueId", "preferInstrument" })
        if (savedInsert.hasProperty (key) && ! savedInsert[key].isMethod())
            hints.getDynamicObject()->setProperty (key, savedInsert[key]);

    return hints;
}

// The name shown to the user, falling back to the type. Values compared with dialogLabel must come
// from here, or the same plug-in would not be recognised.
juce::String HostedInsertRestorer::labelOf (const juce::var& savedInsert)
{
    const auto name = textOf (savedInsert, "pluginName");
    return name.isNotEmpty() ? name : textOf (savedInsert, "pluginType");
}

// With 2 plug-ins still initialising, index 5 gives 3; index 1 gives 0, because the count is kept
// from going negative.
int HostedInsertRestorer::progressCount (int index) const
{
    // External plug-ins still being made in the background are not done yet.
    return juce::jmax (0, index - inserts.getInitialisingExternalPluginCount());
}

//==============================================================================
void HostedInsertRestorer::fillItemHooks (Restore::Hooks& hooks, std::shared_ptr<SessionHydrationRun> run, InsertRestoreHost& host)
{
    // The hooks hold `this` and the host by reference, so both must outlive them; the run is
    // shared and kept alive by the hooks that capture it.
    hooks.gate = [&host] (Restore::Continuation continuation) { return host.deferWhileExternalEditorCallIsActive (std::move (continuation)); };

    // Both parts are needed: the reference is read relative to the project file. externalStateRefs
    // is indexed like the run's inserts.
    hooks.needsWorker = [run] (int index)
    {
        return run->projectFile.getFullPathName().isNotEmpty() && run->externalStateRefs[index].isObject();
    };

    // Worker thread: only the run's copies of the project file and the references.
    hooks.prepare = [run] (int index) { return InsertManager::prepareExternalPluginState (run->projectFile, run->externalStateRefs[index]); };

    hooks.submitWorkerJob = [&host] (Restore::WorkerJob job) { host.submitHydrateReadJob (std::move (job)); };

    hooks.announce = [this, run, &host] (int index, Restore::Continuation continuation)
    {
        return announce (*run, run, index, std::move (continuation), host);
    };

    // The pointer refers to this lambda's own parameter, so it is valid only until apply returns.
    // It is null when nothing was prepared.
    hooks.apply = [this, run, &host] (int index, std::optional<PreparedExternalPluginState> prepared)
    {
        apply (*run, index, prepared ? &*prepared : nullptr, host);
    };
}

// Returns true when the step is held, in which case the paint wait's callback runs the
// continuation. On false the continuation is not called here and the caller goes on by itself.
// `run` and `shared` are the same run; the shared pointer is needed to make the weak one.
bool HostedInsertRestorer::announce (SessionHydrationRun& run, const std::shared_ptr<SessionHydrationRun>& shared, int index,
                                     Restore::Continuation continuation, InsertRestoreHost& host)
{
    const auto saved = run.inserts[index];
    const auto pluginType = textOf (saved, "pluginType");
    if (textOf (saved, "trackId").isEmpty() || pluginType.isEmpty())
        return false;

    const auto label = labelOf (saved);
    const auto current = progressCount (index);
    const auto total = run.inserts.size();

    // Clearing the label means a later plug-in is held again even if its name was shown before:
    // for A, a built-in insert, then A, both A's are announced with a wait.
    if (! inserts.isExternalPluginType (pluginType, resolveHintsOf (saved)) || ! host.isWindowShowing())
    {
        run.dialogLabel.clear();
        host.pushHydrationProgress ("Restoring plug-ins", current, total, label, 0, false);
        return false;
    }

    // Two neighbouring inserts with one name need a single wait; the second goes out with token 0.
    if (run.dialogLabel.isNotEmpty() && run.dialogLabel == label)
    {
        host.hydrationDiagnostics().log ("[session.hydrate] " + label + " (insert " + juce::String (index + 1) + ") not held: the dialog already names it");
        host.pushHydrationProgress ("Restoring plug-ins", current, total, label, 0, true);
        return false;
    }

    // Held until the page has painted the announcement (or the wait ends otherwise).
    const auto announcedAtMs = host.hydrationNowMs();
    // Copied by value, so the callback can tell whether the run has moved to another generation
    // since the wait was armed.
    const auto generation = run.generation;
    std::weak_ptr<SessionHydrationRun> weakRun = shared;

    // Armed before the push because the push has to carry the token this returns.
    const auto token = host.paintWait().arm ([&host, continuation, generation, announcedAtMs, label, weakRun] (HydrationPaintWait::Release reason)
    {
        const auto now = host.hydrationNowMs();
        const auto& answer = host.paintAnswer();
        const bool answered = answer.answeredAtMs > 0;

        // Announced at 1000 ms, answered at 1040 and released at 1100 reads "answered after 40.0
        // ms, settled 60.0 ms", within a total of 100.0 ms.
        juce::String detail;
        if (answered)
            detail = ", answered after " + oneDecimal (answer.answeredAtMs - announcedAtMs) + " ms, settled " + oneDecimal (now - answer.answeredAtMs)
                     + " ms, page showed '" + answer.paintedText + "'";

        juce::String reasonText;
        switch (reason)
        {
            case HydrationPaintWait::Release::painted:      reasonText = "painted"; break;
            case HydrationPaintWait::Release::boundExpired: reasonText = answered ? "timed out while settling after the page's answer" : "timed out without an answer from the page"; break;
            case HydrationPaintWait::Release::windowHidden: reasonText = "window hidden or minimised during the wait"; break;
            case HydrationPaintWait::Release::superseded:   reasonText = "superseded"; break;
        }

        host.hydrationDiagnostics().log ("[session.hydrate] paint wait for " + label + " ended (" + reasonText + ") after " + oneDecimal (now - announcedAtMs)
                                         + " ms" + detail + ", generation " + juce::String (generation));

        // A late release must not touch a newer run, so pointer and generation must both match.
        // The label is kept if the name was painted or the page at least answered; otherwise it is
        // emptied and the next insert of that name is held again.
        if (const auto current = host.currentRun(); current != nullptr && current == weakRun.lock() && current->generation == generation)
            current->dialogLabel = reason != HydrationPaintWait::Release::painted && ! answered ? juce::String() : label;

        // Runs for each release reason, and after the label is updated, since the progress push at
        // the end of apply reads it.
        continuation();
    });

    // Reset before the push, so an answer to this token cannot meet the previous insert's record.
    // An answeredAtMs of 0 means no answer yet.
    auto& answer = host.paintAnswer();
    answer.insertIndex = index;
    answer.token = token;
    answer.answeredAtMs = 0;
    answer.paintedText.clear();

    host.pushHydrationProgress ("Restoring plug-ins", current, total, label, token, false);
    return true;
}

void HostedInsertRestorer::apply (SessionHydrationRun& run, int index, const PreparedExternalPluginState* prepared, InsertRestoreHost& host)
{
    const auto saved = run.inserts[index];
    const auto startMs = host.hydrationNowMs();
    const auto trackId = textOf (saved, "trackId");
    const auto pluginType = textOf (saved, "pluginType");
    const auto id = textOf (saved, "id");

    // An incomplete row is not a failure, but progress still moves past it.
    if (trackId.isEmpty() || pluginType.isEmpty())
    {
        pushProgressAfter (run, index + 1, host);
        return;
    }

    auto& answer = host.paintAnswer();
    // Only the insert that was announced with a wait matches. Clearing the record keeps its times
    // out of later log lines.
    if (answer.insertIndex == index && answer.token > 0)
    {
        host.hydrationDiagnostics().log ("[session.hydrate] instantiation of " + pluginType + " (paint token " + juce::String (answer.token) + ") starts "
                                         + (answer.answeredAtMs > 0 ? oneDecimal (host.hydrationNowMs() - answer.answeredAtMs) + " ms after the page's paint answer ('"
                                                                          + answer.paintedText + "')"
                                                                    : juce::String ("without a paint answer")));
        answer = {};
    }

    // Stays void unless the saved insert has a "keepWhenUnavailable" object. The properties go
    // into a new object, so adding the parameters and the automation list leaves the saved one
    // unchanged.
    juce::var keep;
    if (auto* kept = saved.getProperty ("keepWhenUnavailable", {}).getDynamicObject())
    {
        keep = json::object ({});
        for (const auto& property : kept->getProperties())
            keep.getDynamicObject()->setProperty (property.name, property.value);

        keep.getDynamicObject()->setProperty ("parameters", saved.getProperty ("parameters", {}));
        if (const auto enabled = saved.getProperty ("automationEnabledParams", {}); enabled.isArray())
            keep.getDynamicObject()->setProperty ("automationEnabledParams", enabled);
    }

    InsertCreateRequest request;
    request.trackId = trackId;
    request.pluginType = pluginType;
    // -1 stands for no saved slot, which keeps it apart from slot 0.
    request.slotIndex = saved.hasProperty ("slotIndex") ? static_cast<int> (saved["slotIndex"]) : -1;
    request.insertId = id;
    request.externalStateRef = saved.getProperty ("externalStateRef", {});
    request.resolveHints = resolveHintsOf (saved);
    request.prepared = prepared;
    request.keepWhenUnavailable = keep;

    const auto result = inserts.createInsert (request);
    const auto createdId = result.getProperty ("id", {}).toString();
    const auto itemName = pluginType + " savedId=" + id;
    const auto bypassed = static_cast<bool> (saved.getProperty ("bypassed", false));

    // An empty id is the sign of failure; "creationError" only adds the reason to the message.
    if (createdId.isEmpty())
    {
        const auto reason = result.getProperty ("creationError", {}).toString();
        run.fail ("insert " + id + " (" + pluginType + ")" + (reason.isNotEmpty() ? ": " + reason : juce::String()));
        host.hydrationDiagnostics().item ("plug-in instantiate", itemName, host.hydrationNowMs() - startMs, "failed");
        pushProgressAfter (run, index + 1, host);
        return;
    }

    // A placeholder takes only the bypass here. Its parameters and automation list went in with
    // the request, if there was an object to keep them in.
    if (result.getProperty ("unavailable", {}).isObject())
    {
        if (bypassed)
            inserts.setInsertBypass (createdId, true);

        host.hydrationDiagnostics().item ("plug-in instantiate", itemName, host.hydrationNowMs() - startMs, "inactive");
        pushProgressAfter (run, index + 1, host);
        return;
    }

    if (const auto enabled = saved.getProperty ("automationEnabledParams", {}); enabled.isArray())
        inserts.setAutomationEnabledParams (createdId, enabled);

    if (auto* plugin = inserts.findPluginById (createdId))
        keyinput::restoreKeyInput (inserts.getEngineManager(), *plugin, saved.getProperty ("keyInput", {}));

    // Parameter ids belong to one format's copy: settings saved for another copy stay out.
    const auto savedFormat = textOf (saved, "format");
    // Saved "LV2" and created "VST3" differ, so the parameters are skipped. If either side names
    // no format, the copies count as the same.
    const bool sameCopyKind = savedFormat.isEmpty() || result.getProperty ("format", savedFormat).toString() == savedFormat;

    if (auto* parameters = saved.getProperty ("parameters", {}).getDynamicObject(); parameters != nullptr && sameCopyKind)
        for (const auto& property : parameters->getProperties())
            inserts.setInsertParameter (createdId, property.name.toString(), property.value);

    if (bypassed)
        inserts.setInsertBypass (createdId, true);

    // Lanes stored before the insert existed drive it from now on.
    inserts.getEngineManager().reapplyInsertAutomationLanes (createdId);

    host.hydrationDiagnostics().item ("plug-in instantiate", itemName, host.hydrationNowMs() - startMs, "created");
    pushProgressAfter (run, index + 1, host);
}

// `next` is the index after the insert just handled, which is also the number handled so far.
// After the last one it equals the total, so there is no following insert to look at and the push
// always goes out.
void HostedInsertRestorer::pushProgressAfter (SessionHydrationRun& run, int next, InsertRestoreHost& host)
{
    if (next < run.inserts.size())
    {
        const auto saved = run.inserts[next];
        const auto pluginType = textOf (saved, "pluginType");

        // The dialog already names the next plug-in, whose own announcement follows.
        if (pluginType.isNotEmpty() && run.dialogLabel.isNotEmpty() && labelOf (saved) == run.dialogLabel
            && inserts.isExternalPluginType (pluginType, resolveHintsOf (saved)))
            return;
    }

    host.pushHydrationProgress ("Restoring plug-ins", progressCount (next), run.inserts.size(), {}, 0, false);
}
} // namespace quillmoor::hydration
