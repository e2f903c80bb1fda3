#pragma once

#include "bridge/InFlightRegistry.h"
#include "foundation/Clock.h"
#include "foundation/NamedThreadPool.h"

#include <juce_core/juce_core.h>

namespace quillmoor
{
class BounceManager;
class DeviceManager;
class LatencyCalibrator;
class InsertManager;
class BoundedPlayback;
class LoudnessRenderer;
class EngineManager;
class RegionManager;
}

namespace quillmoor::services
{
class FileDialogProvider;
}

class PluginScanner;

namespace quillmoor::jobs
{
/** The open engine bulk edit as the router sees it: commands that may run inside it keep
    it open, every other command closes it first. Message thread. */
class BulkEditState
{
public:
    virtual ~BulkEditState() = default;

    virtual bool isOpen() const = 0;

    /** Keeps it open; its last activity becomes `wallMillis`. */
    virtual void keep (std::int64_t wallMillis) = 0;

    /** Closes it (its deferred graph rebuild then runs). */
    virtual void close() = 0;
};

/** What the asynchronous router needs of the main window, so that it runs without one in
    tests. Message thread, except isTeardownStarted (any thread). */
class RouterHost
{
public:
    virtual ~RouterHost() = default;

    /** The one-thread pool of a lane name: "localIo", "network", "longJobs", "analysis",
        "tempo". The host drains the pools before it goes. */
    virtual NamedThreadPool& poolForLane (const juce::String& laneName) = 0;

    /** Set once the shutdown teardown has begun; any thread. */
    virtual bool isTeardownStarted() const = 0;

    /** The registry key of the main-view request being dispatched; empty otherwise. */
    virtual juce::String currentInFlightRequestId() const = 0;

    virtual bridge::InFlightRegistry& getInFlightRegistry() = 0;

    /** Sends an event to the page in the main view. */
    virtual void pushToJS (const juce::String& event, const juce::var& data) = 0;

    /** Stores a result's JSON text as a bridge snapshot; returns its reference. */
    virtual juce::var storeBridgeSnapshotJson (const juce::String& json) = 0;

    /** The open bulk edit, or null when there is no bulk edit to keep or close. */
    virtual BulkEditState* bulkEdit() = 0;

    /** The wall clock of the bulk edit's last activity. */
    virtual const Clock& wallClock() const = 0;

    //==============================================================================
    // What stored requests are dispatched through.

    virtual juce::var dispatchCommand (const juce::String& method, const juce::var& params, const juce::String& source) = 0;
    virtual juce::var prepareBridgeResult (const juce::String& method, const juce::var& result) = 0;

    /** Track ids of the MIDI editor window's current context (empty without one). */
    virtual juce::StringArray midiEditorTrackIds() const = 0;

    virtual bool isAllowedBridgeRequestResourceFile (const juce::File& file) const = 0;
    virtual bool isAllowedHydrationResourceFile (const juce::File& file) const = 0;

    //==============================================================================
    // The file choosers.

    /** Where native file dialogs open; null where there is none. */
    virtual services::FileDialogProvider* fileDialogs() = 0;

    //==============================================================================
    /** The engine whose device action queue runs session audio changes; null where there
        is none. */
    virtual EngineManager* deviceEngine() = 0;

    /** The device service of the page's device changes; null where there is none (those
        rows are then not taken). */
    virtual DeviceManager* deviceService() { return nullptr; }

    /** The latency measurement of "latency.calibrate"; null where there is none (the row is
        then not taken). */
    virtual LatencyCalibrator* latencyCalibrator() { return nullptr; }

    /** Pushes the transport state when it changed since the last push. */
    virtual void pushTransportStateIfChanged() {}

    /** The audition "transport.auditionRange" starts; null where there is none (the row is
        then not taken). */
    virtual BoundedPlayback* audition() { return nullptr; }

    /** A MIDI pick replaces the files the resource provider serves as selected MIDI. */
    virtual void replaceSelectedMidiFiles (const juce::StringArray& paths) = 0;

    //==============================================================================
    // The peak jobs.

    /** The region model whose clip files the peak jobs read and which records the peaks
        files they wrote; null where there is none. */
    virtual RegionManager* regionManager() { return nullptr; }

    /** Pushes the region list when it changed since the last push. */
    virtual void pushRegionListIfChanged() {}

    /** Whether a job may write `file`, a path the page named: it lies in the folders the
        page may write (links resolved). Nothing is allowed where there is no rule. */
    virtual bool isAllowedPageOutput (const juce::File&) const { return false; }

    //==============================================================================
    /** The plug-in scanner of the blocked list and the search folders; null where there is
        none (the rows are then not taken). */
    virtual ::PluginScanner* getPluginScanner() { return nullptr; }

    //==============================================================================
    // Saved external plug-in state and the session's project path.

    /** The inserts whose state a save captures; null where there are none (the rows are
        then not taken). */
    virtual InsertManager* routerInserts() { return nullptr; }

    /** True while a session load restores its inserts. */
    virtual bool hasHydrationRun() const { return false; }

    /** A save flushed plug-in states into the Edit: its change marker as it is now is the
        saved state the publishing loop compares against. */
    virtual void takeEditChangeBaseline() {}

    /** Lets the session's project folder (and the folder of an older document it reads
        saved states from) be read and written, when the page may name it: an existing
        session file, or a path inside a folder the program may already write to. False,
        changing nothing, otherwise. */
    virtual bool adoptProjectFolders (const juce::File& projectFile, const juce::File& legacySource)
    {
        juce::ignoreUnused (projectFile, legacySource);
        return false;
    }

    /** The session's project file is now `projectFile`: new takes are written beside it. */
    virtual void projectFileChanged (const juce::File& projectFile) { juce::ignoreUnused (projectFile); }

    //==============================================================================
    // The bounces.

    /** The bounce manager of the bounce rows; null where there is none (the rows are then
        not taken). */
    virtual BounceManager* bounceManager() { return nullptr; }

    /** A session replacement is under way: the committed session is no longer the live
        one, so nothing keyed to it may act on the Edit. */
    virtual void forgetCommittedSession() {}

    //==============================================================================
    // The measurements.

    /** The renderer of track measurements; null where there is none (the rows are then not
        taken). */
    virtual LoudnessRenderer* loudnessRenderer() { return nullptr; }

    /** The engine of the live session, whose ticks and Edit the measurements read. */
    virtual EngineManager* sessionEngine() { return nullptr; }
};
} // namespace quillmoor::jobs
