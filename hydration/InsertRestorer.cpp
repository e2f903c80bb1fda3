/*
 * Supplies the gate and apply steps for a load that keeps no inserts: each identifiable saved
 * insert is recorded as failed in the run, the profile and the log, and progress still advances.
 * The hooks share ownership of the run but refer to the host directly, so the host must outlive
 * them.
 */
#include "hydration/InsertRestorer.h"

namespace quillmoor::hydration
{
void UnhostedInsertRestorer::fillItemHooks (Restore::Hooks& hooks, std::shared_ptr<SessionHydrationRun> run, InsertRestoreHost& host)
{
    hooks.gate = [&host] (Restore::Continuation continuation)
    {
        return host.deferWhileExternalEditorCallIsActive (std::move (continuation));
    };

    hooks.apply = [run, &host] (int index, std::optional<PreparedExternalPluginState>)
    {
        const auto startMs = host.hydrationNowMs();
        const auto saved = run->inserts[index];
        const auto trackId = saved.getProperty ("trackId", {}).toString();
        const auto pluginType = saved.getProperty ("pluginType", {}).toString();
        const auto id = saved.getProperty ("id", {}).toString();

        // An entry without a track id or plug-in type is not reported as a failure, but it still
        // counts: index 2 of 5 pushes progress 3 of 5 either way.
        if (trackId.isNotEmpty() && pluginType.isNotEmpty())
        {
            run->fail ("insert " + id + " (" + pluginType + "): not restored, this load keeps no inserts");
            host.hydrationDiagnostics().item ("plug-in instantiate", pluginType + " savedId=" + id, host.hydrationNowMs() - startMs, "failed");
            host.hydrationDiagnostics().log ("[session.hydrate] insert " + id + " (" + pluginType
                                             + ") not restored: this load keeps no inserts");
        }

        // No insert is created, so none is still initialising: the next item's count is its index.
        host.pushHydrationProgress ("Restoring plug-ins", index + 1, run->inserts.size(), {}, 0, false);
    };
}
} // namespace quillmoor::hydration
