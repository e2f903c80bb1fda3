#pragma once

#include "hydration/InsertRestorer.h"

namespace quillmoor
{
class InsertManager;
}

namespace quillmoor::hydration
{
/** Restores the saved inserts of a session load through the insert manager, one per step:
    an insert with a saved external state has it read and checked on the "QM Hydrate Read"
    worker first; an external plug-in is announced to the page and held until the page has
    painted its name (so the user sees what is loading while it blocks the message thread);
    then the insert is created with its saved state, automation list, key input, parameters
    and bypass, and its stored automation lanes drive it. A plug-in that cannot be created
    keeps its slot as a placeholder, or counts as a failure of the load.

    A saved insert whose settings belong to another format's copy of the product than the
    one created (a session saved with an LV2 copy, opened where only the VST3 copy loads) is
    created fresh: its parameter ids mean other parameters there. Message thread. */
class HostedInsertRestorer final : public InsertRestorer
{
public:
    explicit HostedInsertRestorer (InsertManager& inserts) : inserts (inserts) {}

    void fillItemHooks (Restore::Hooks& hooks, std::shared_ptr<SessionHydrationRun> run, InsertRestoreHost& host) override;

    /** {"pluginPath", "pluginUniqueId", "preferInstrument"} of a saved insert, as far as it
        has them; void for a value that is not an object. */
    static juce::var resolveHintsOf (const juce::var& savedInsert);

private:
    bool announce (SessionHydrationRun& run, const std::shared_ptr<SessionHydrationRun>& shared, int index, Restore::Continuation continuation,
                   InsertRestoreHost& host);
    void apply (SessionHydrationRun& run, int index, const PreparedExternalPluginState* prepared, InsertRestoreHost& host);
    void pushProgressAfter (SessionHydrationRun& run, int next, InsertRestoreHost& host);
    int progressCount (int index) const;
    static juce::String labelOf (const juce::var& savedInsert);

    InsertManager& inserts;
};
} // namespace quillmoor::hydration
