#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace quillmoor
{
class EngineManager;
class InsertManager;
class MarkerManager;
class RegionManager;
} // namespace quillmoor

namespace quillmoor::hydration
{
/** What a session load needs of the main window that hosts it. Message thread only. */
class HydrationHost
{
public:
    virtual ~HydrationHost() = default;

    virtual EngineManager& hydrationEngine() = 0;
    virtual RegionManager& hydrationRegions() = 0;
    virtual MarkerManager& hydrationMarkers() = 0;

    /** Sends an event to the page in the main view. */
    virtual void pushToJS (const juce::String& event, const juce::var& data) = 0;

    /** The pushes when changed; the list pushes send nothing while a load is hydrating. */
    virtual void pushTrackListIfChanged() = 0;
    virtual void pushRegionListIfChanged() = 0;
    virtual void pushSendListIfChanged() = 0;
    virtual void pushMarkerListIfChanged() = 0;
    virtual void pushTransportStateIfChanged() = 0;

    /** Forgets the texts last pushed of the track, region, send and marker lists, and the
        region list's incremental baseline, so that each next push is a full list. */
    virtual void forgetPushedListTexts() = 0;

    /** Releases everything tied to the current Edit before it is replaced; false (having
        done nothing) when a render worker still runs. */
    virtual bool prepareForEditReplacement() = 0;

    /** Queues the task behind a call into a plug-in's native editor; false when no such
        call runs. */
    virtual bool deferWhileExternalEditorCallIsActive (std::function<void()> task) = 0;

    /** Set once the quit teardown has begun: deferred work then does nothing. */
    virtual bool isTeardownStarted() const = 0;

    /** The Edit's change marker that the publishing loop compares against from now on. */
    virtual void setEditChangeBaseline (std::int64_t marker) = 0;

    //==============================================================================
    // Inserts (a host without an insert manager restores none)

    /** The insert manager whose inserts a load restores; null when the host keeps none. */
    virtual InsertManager* hydrationInserts() { return nullptr; }

    /** Pushes the insert list when changed (held back while hydrating). */
    virtual void pushInsertListIfChanged() {}

    /** The main window is showing and not minimised. */
    virtual bool isWindowShowing() const { return false; }

    /** Runs a job on the "QM Hydrate Read" worker (inline where there is none). */
    virtual void submitHydrateReadJob (std::function<void()> job) { job(); }

    /** Brings the page's last painted frame to the screen before a held step goes on. */
    virtual void flushHydrationPaintPresentation() {}

    /** How many times the page's view has drawn into the window (none where it cannot tell). */
    virtual std::optional<std::uint64_t> hydrationFramesDrawn() const { return std::nullopt; }
};
} // namespace quillmoor::hydration
