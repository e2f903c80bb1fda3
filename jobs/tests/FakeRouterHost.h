/*
 * Stands in for the window that a router works for in tests. The lane pools and the request
 * registry are real, while time, the file dialogs, the bulk edit and the teardown flag are moved
 * by hand. What is pushed to the page or stored as a snapshot is kept in plain lists, which a test
 * reads back after its request was answered. The region manager and the writable folder start out
 * unset, so a test that needs them sets them before it sends a request.
 */
#pragma once

#include "jobs/AsyncRouter.h"
#include "foundation/Json.h"
#include "services/tests/ScriptedFileDialogProvider.h"

#include <map>

namespace quillmoor::jobs::fakes
{
// Keeps a count of the calls to close, so that a test can tell one close from two, which open
// alone would not show.
struct FakeBulkEdit final : BulkEditState
{
    bool isOpen() const override { return open; }
    void keep (std::int64_t wallMillis) override { lastActivity = wallMillis; }
    void close() override
    {
        open = false;
        ++closes;
    }

    bool open = false;
    std::int64_t lastActivity = 0;
    int closes = 0;
};

/** A window stand-in with real pools, a real registry and a manual clock. */
struct FakeRouterHost final : RouterHost
{
    FakeRouterHost()
    {
        // Each pool sits under the name it was built with. A lane that is not in this list makes
        // poolForLane throw std::out_of_range.
        for (const auto* lane : { "localIo", "network", "longJobs", "analysis", "tempo" })
            pools.emplace (lane, std::make_unique<NamedThreadPool> (lane));
    }

    ~FakeRouterHost() override
    {
        // The body of the destructor runs before any member is destroyed, so the registry, the
        // clock and the lists still exist while the pools are shut down.
        for (auto& [lane, pool] : pools)
            pool->shutdown (10000);
    }

    NamedThreadPool& poolForLane (const juce::String& lane) override { return *pools.at (lane); }
    bool isTeardownStarted() const override { return teardown.load(); }
    juce::String currentInFlightRequestId() const override { return currentId; }
    bridge::InFlightRegistry& getInFlightRegistry() override { return registry; }
    void pushToJS (const juce::String& event, const juce::var& data) override { pushes.emplace_back (event, data); }
    juce::var storeBridgeSnapshotJson (const juce::String& json) override
    {
        snapshots.add (json);
        // The size is read after the add, so the first snapshot is answered as snapshot-1 and
        // found at snapshots[0].
        return json::object ({ { "resourcePath", "snapshot-" + juce::String (snapshots.size()) } });
    }
    EngineManager* deviceEngine() override { return nullptr; }
    BulkEditState* bulkEdit() override { return &bulk; }
    const Clock& wallClock() const override { return clock; }
    juce::var dispatchCommand (const juce::String& method, const juce::var&, const juce::String&) override { return "sync " + method; }
    juce::var prepareBridgeResult (const juce::String&, const juce::var& result) override { return result; }
    juce::StringArray midiEditorTrackIds() const override { return {}; }
    bool isAllowedBridgeRequestResourceFile (const juce::File&) const override { return false; }
    bool isAllowedHydrationResourceFile (const juce::File&) const override { return false; }
    services::FileDialogProvider* fileDialogs() override { return &dialogs; }
    void replaceSelectedMidiFiles (const juce::StringArray& paths) override { selectedMidi = paths; }
    ::PluginScanner* getPluginScanner() override { return pluginScanner; }
    RegionManager* regionManager() override { return regions; }
    void pushRegionListIfChanged() override { pushes.emplace_back ("regionList", juce::var()); }
    bool isAllowedPageOutput (const juce::File& file) const override
    {
        // Without a writable folder every path is refused. With one, only files below it pass, not
        // the folder itself.
        return writableFolder != juce::File() && file.isAChildOf (writableFolder);
    }

    ManualClock clock;
    // The lambda reads clock, which has to stay declared above the registry so that it is
    // constructed first and destroyed last.
    bridge::InFlightRegistry registry { "/home/u", bridge::Platform::other, [this] { return static_cast<double> (clock.steadyMillis()); } };
    std::map<juce::String, std::unique_ptr<NamedThreadPool>> pools;
    // Atomic, so that a test can set it while jobs run on the pools' threads.
    std::atomic<bool> teardown { false };
    juce::String currentId;
    std::vector<std::pair<juce::String, juce::var>> pushes;
    FakeBulkEdit bulk;
    services::testing::ScriptedFileDialogProvider dialogs;
    juce::StringArray selectedMidi;
    juce::StringArray snapshots;
    ::PluginScanner* pluginScanner = nullptr;
    RegionManager* regions = nullptr;  ///< the region jobs are taken only with one
    juce::File writableFolder;         ///< where the page may have jobs write
};
/** A value as compact JSON text, for comparing whole replies. */
inline juce::String compact (const juce::var& value)
{
    return json::toString (value, json::Layout::compact);
}
} // namespace quillmoor::jobs::fakes
