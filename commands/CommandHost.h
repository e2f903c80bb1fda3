#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

namespace quillmoor
{
class InsertManager;
class InsertTelemetryHub;
class AuthManager;
class OnlineServices;
class UpdateManager;
class RegionManager;
class RegionJobRegistry;
class MarkerManager;
class SendManager;
class MeterManager;
class BoundedPlayback;
class DeviceManager;
class LatencyCalibrator;
class RecordingManager;
}

namespace quillmoor::midieditorwindow
{
class MidiEditorWindowRouter;
}

namespace quillmoor::automationwindow
{
class AutomationWindowRouter;
}

namespace quillmoor::services
{
class FileDialogProvider;
class FileSystemManager;
} // namespace quillmoor::services

namespace quillmoor::commands
{
class InsertCreations;
class PluginWindowTarget;
class SessionControl;

/** What the application, window and clipboard commands act on: the main window and the
    services around it. Message thread only, like the commands that call it. */
class CommandHost
{
public:
    virtual ~CommandHost() = default;

    /** Stage of the audio wake recovery (0 when none runs; 3 to 5 block most commands). */
    virtual int audioRecoveryStage() const = 0;

    /** The page has shown the recovery notice; only called in stage 3. */
    virtual void markRecoveryUiReady() = 0;

    /** Flips full screen; returns the state after the flip. */
    virtual bool toggleFullscreen() = 0;
    virtual void beginWindowDrag() = 0;
    virtual void beginWindowResize() = 0;
    virtual void minimiseWindow() = 0;
    virtual void toggleMaximize() = 0;

    /** The close button's action: starts the quit request. */
    virtual void closeWindow() = 0;

    virtual void confirmQuit() = 0;
    virtual void cancelQuit() = 0;
    virtual void acknowledgeShutdownUiReady() = 0;

    /** The page entered its workspace, or went back to the session picker. */
    virtual void enterDaw() = 0;
    virtual void enterPicker() = 0;

    virtual void frontendReady() = 0;
    virtual void setSplashStatus (const juce::String& message) = 0;

    /** A non-zero ARGB colour for the area behind the web view. */
    virtual void setNativeBackground (juce::uint32 argb) = 0;
    virtual void setDocumentEdited (bool edited) = 0;

    /** Replaces the menu bar's model menus ("app.setMenuModel"); a host without menus
        ignores it. */
    virtual void setMenuModel (const juce::var& menus) { juce::ignoreUnused (menus); }

    virtual juce::String resourceProviderRoot() const = 0;

    /** The project the program was started with; marks it as handed to the page. */
    virtual juce::String takeStartupProjectPath() = 0;

    /** Applies a local-storage update; false when it was refused as a whole. */
    virtual bool mirrorLocalStorage (const juce::var& params) = 0;

    virtual juce::String clipboardText() = 0;
    virtual void copyTextToClipboard (const juce::String& text) = 0;

    /** Opens an http(s) address that has already been checked. */
    virtual void openExternalUrl (const juce::String& url) = 0;

    /** The notices gathered at start-up that the page has not taken yet, oldest first;
        taking them empties the list. */
    virtual juce::Array<juce::var> takeStartupNotices() = 0;
    //==============================================================================
    // Files and dialogs.

    /** The file service of the "fs." and request-resource commands, or null where there
        is none (those families then answer as unknown methods). Any thread. */
    virtual services::FileSystemManager* fileSystem() = 0;

    /** Where native file dialogs open, or null where there is none. */
    virtual services::FileDialogProvider* fileDialogs() = 0;

    /** Sends an event to the page in the main view. */
    virtual void pushToJS (const juce::String& event, const juce::var& data) = 0;

    /** The session's markers, or null where there are none (the "markers." family then
        answers as unknown). */
    virtual MarkerManager* markerManager() { return nullptr; }

    /** Pushes "markerList" when the marker list's text changed since the last push. */
    virtual void pushMarkerListIfChanged() {}

    /** The session's aux sends, or null where there are none (the "sends." family then
        answers as unknown, and track edits leave sends alone). */
    virtual SendManager* sendManager() { return nullptr; }

    /** Pushes "sendList" when the send list's text changed since the last push. */
    virtual void pushSendListIfChanged() {}

    /** The level meters of the "metering." commands, or null where there are none (those
        names then answer as unknown methods). */
    virtual MeterManager* meters() { return nullptr; }

    /** The audition that transport commands end or cancel, or null where there is none. */
    virtual BoundedPlayback* audition() { return nullptr; }

    /** A file or folder the user picked becomes readable through the resource provider. */
    virtual void allowChosenLocalPath (const juce::File& chosen) = 0;

    /** Queues a job on the worker lane of `laneMethod`, registered with the request being
        dispatched. */
    virtual void queueLaneJob (const juce::String& laneMethod, std::function<void()> job) = 0;

    /** Shows a file or folder in the desktop's file manager. */
    virtual void revealInFileManager (const juce::File& file) = 0;

    /** Set once the shutdown teardown has begun; any thread. */
    virtual bool isTeardownStarted() const = 0;

    /** Pushes "trackList" when the track list's text changed since it was last pushed. */
    virtual void pushTrackListIfChanged() {}

    /** The region model the "regions." and "clips." commands act on, or null where there
        is none (those families then answer as unknown methods). */
    virtual RegionManager* regionManager() { return nullptr; }

    /** Pushes "regionListV2" when the region list changed since it was last pushed. */
    virtual void pushRegionListIfChanged() {}

    //==============================================================================
    // Timeline recording

    /** The recorder of the "recording." commands; null where there is none (the family then
        answers as unknown methods). */
    virtual RecordingManager* recorder() { return nullptr; }

    /** Stops the take and turns it into regions, then pushes "recordingComplete"; does
        nothing while an earlier stop is still being finalised. */
    virtual void finalizeRecordingStop() {}

    /** Before a start or a discard: no stop counts as being finalised any more, and the
        live takes' peaks are sent from the beginning again. */
    virtual void resetRecordingProgress() {}

    /** The region-list push that shows the takes being recorded as live regions. */
    virtual void pushRegionListWithLiveTakes() { pushRegionListIfChanged(); }

    /** The reply of a region edit: void stays void; otherwise a snapshot reference to the
        edited region's current JSON (the edit's own value where there is none). */
    virtual juce::var regionEditReply (const juce::String& regionId, const juce::var& result)
    {
        juce::ignoreUnused (regionId);
        return result;
    }

    /** The transport state the page sees: the engine's state with the recorder's own
        recording flag. Void where there is no engine. */
    virtual juce::var getAuthoritativeTransportState() const { return {}; }

    /** Pushes "transportState" when its text differs from the one pushed last. */
    virtual void pushTransportStateIfChanged() {}

    /** After an automation change: the controls the automation handed back reach the
        sends and inserts that follow them, and the changed lists are pushed. */
    virtual void afterAutomationHandback() {}

    /** Pushes "windowChromeState" when it changed, or always when forced. */
    virtual void pushWindowChromeStateIfChanged (bool force) { juce::ignoreUnused (force); }

    /** The rectangles the page draws over its content ("viewport", "rects", "modal"). */
    virtual void setInAppOverlays (const juce::var& params) { juce::ignoreUnused (params); }

    /** The next meter frame goes out in full, even when silent and unchanged. */
    virtual void resetMeterFramePublisher() {}

    /** The reply to a "plugins." command, or nothing when no plug-in scanner serves it (the
        family's unknown-method answer follows). */
    virtual std::optional<juce::var> dispatchPluginCommand (const juce::String& method, const juce::var& params)
    {
        juce::ignoreUnused (method, params);
        return std::nullopt;
    }

    /** The region jobs the page can cancel ("regions.cancelJob"); null where no region
        job can run. Message thread. */
    virtual RegionJobRegistry* regionJobs() { return nullptr; }

    /** The session load the "session." commands drive; null where sessions are not
        loaded (those names then answer as unknown methods). */
    virtual SessionControl* sessionControl() { return nullptr; }

    /** True while a session load holds back the list pushes. */
    virtual bool isHydrating() const { return false; }

    //==============================================================================
    // Inserts

    /** The inserts of the live Edit; null where there are none (the "inserts." family then
        answers as unknown). */
    virtual InsertManager* insertManager() { return nullptr; }

    /** The audio and MIDI device service of the "devices." queries, or null where there is
        none (only "devices.getReadiness" is then answered). */
    virtual DeviceManager* deviceService() { return nullptr; }

    /** The round-trip latency measurement and compensation values of the "latency." queries
        and setters, or null where there is none (that family then answers as unknown). */
    virtual LatencyCalibrator* latencyCalibrator() { return nullptr; }

    /** The queued insert creations of "inserts.create"; null where there are none. */
    virtual InsertCreations* insertCreations() { return nullptr; }

    /** Pushes "insertList" when the insert list's text changed since the last push. */
    virtual void pushInsertListIfChanged() {}

    /** The plug-in editor windows of "inserts.openEditor" and the "pluginWindow." family;
        null where no window can be shown (editors then never open). */
    virtual PluginWindowTarget* pluginWindows() { return nullptr; }

    /** The routers of the detached MIDI editor and of the automation window; null where no
        window can be shown (their commands then answer "not available"). */
    virtual midieditorwindow::MidiEditorWindowRouter* midiEditorRouter() { return nullptr; }
    virtual automationwindow::AutomationWindowRouter* automationRouter() { return nullptr; }

    /** The live readings of built-in inserts ("inserts.subscribeTelemetry"); null where
        there are none. */
    virtual InsertTelemetryHub* telemetryHub() { return nullptr; }

    /** Brings the plug-in catalog resource up to date: {"revision", "resourcePath",
        "total"}. */
    virtual juce::var pluginCatalogPage() { return {}; }

    /** Keeps a parameter schema page for the page to read once; false when the store of
        unread pages is full. Any thread. */
    virtual bool storeParameterSchema (const juce::String& path, const juce::String& json)
    {
        juce::ignoreUnused (path, json);
        return false;
    }

    //==============================================================================
    // Online services

    /** The previews and live streams of the "preview." and "liveStream." commands; null
        where there are none (those families then answer as unknown). Message thread. */
    virtual OnlineServices* onlineServices() { return nullptr; }

    /** The stored and browser sign-in of the "auth." commands; null where there is none
        (the family then answers as unknown). Any thread (the record commands run on a
        lane). */
    virtual AuthManager* signIn() { return nullptr; }

    /** The update checks and downloads of the "update." commands; null where there are
        none (those names then answer as unknown methods). Message thread. */
    virtual UpdateManager* updates() { return nullptr; }

    /** Expires when the host goes: completions that arrive later through the message
        loop test it before they touch the host. */
    virtual std::weak_ptr<const bool> lifetime() const
    {
        static const auto forever = std::make_shared<const bool> (true);
        return forever;
    }
};
} // namespace quillmoor::commands
