#pragma once

#include "foundation/Clock.h"
#include "services/NetworkTransferOperations.h"
#include "services/update/UpdateFeed.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quillmoor::net
{
class HttpRequest;
}

namespace quillmoor
{
/** The update state the page shows, and the checks and downloads behind it.

    A Debian package cannot replace itself, so the program checks a signed feed and
    hands a downloaded, checked package to the desktop's software installer. Its feed
    driver fetches the feed (with "v", "os", "arch" and the install id "iid") and its
    signature, checks the Ed25519 signature over the exact feed bytes with the feed's
    public key, and offers a newer version. "update.updateNow" downloads the package into
    the download folder, checks its size and SHA-256 (a mismatch deletes it) and opens it
    with the desktop's opener. The program never runs a package manager, never asks for
    root and never executes what it downloaded.

    The feed address and key are built in (empty in this repository's builds) unless the
    settings "updateFeedUrl" and "updateFeedPublicKey" name them; without both there are
    no checks, and "update.check" says so.

    State object, pushed after every change: {"status" ("idle", "checking", "available",
    "downloading", "ready", "error"), "currentVersion", "availableVersion",
    "releaseNotes", "error", "progress" (-1 or 0 to 100), "installOnNextLaunch",
    "packagePath" (the checked package while "ready", else empty), "feedConfigured"}.

    Message thread; checks and downloads run on a thread of their own, one at a time, and
    report back through the message loop. Background checks are timed on the clock given. */
class UpdateManager final : private juce::Timer
{
public:
    struct Options
    {
        const Clock* clock = &Clock::system();
        /** The package download: FileSystemManager::downloadFile. */
        std::function<juce::var (const juce::String& url, const juce::String& destination, const services::DownloadOptions&)> download;
        /** Stops the download registered under a progress id. */
        std::function<void (const juce::String& progressId)> cancelDownload;
        /** Where packages are saved. */
        juce::File downloadsFolder;
        /** The settings file (the feed's address and key, the version kept for the next
            launch). */
        std::function<std::unique_ptr<juce::PropertiesFile>()> openSettings;
        /** The feed built into this program (empty in this repository's builds). */
        updatefeed::Source builtInFeed;
        /** ".install-id" in the application-data product folder. */
        juce::File installIdFile;
    };

    using StateCallback = std::function<void (const juce::var& state)>;

    UpdateManager (Options options, StateCallback onStateChanged);
    ~UpdateManager() override;

    //==============================================================================
    juce::var getState() const;

    /** "update.check": a check now (status "checking"), or the error saying that this build
        has no feed. */
    void check();

    /** "update.updateNow": downloads and checks the offered package; while "ready" opens
        the package again. */
    void updateNow();

    /** "update.updateOnNextLaunch": keeps the offered version for the next launch, whose
        check then downloads it at once. */
    void updateOnNextLaunch();

    /** "update.dismiss". */
    void dismiss();

    /** The report of the last error ("update.copyDebugData"). */
    const juce::String& getDebugText() const noexcept { return debugText; }

    /** The first background check `firstDelayMs` from now (on the clock), then one every
        24 hours while the program runs (nothing without a feed). */
    void startBackgroundChecks (int firstDelayMs);

    /** No more background checks (the quit). */
    void stopBackgroundChecks() { stopTimer(); nextBackgroundCheckMs = -1; }

    //==============================================================================
    juce::String getInstallOnLaunchVersion() const;
    void persistInstallOnLaunch (const juce::String& version);
    void setIdle();
    void setDownloading (double percent);
    void setError (const juce::String& message, const juce::String& backendDetail);

    /** The feed in use: the settings' when they name one, else the built-in one. */
    updatefeed::Source feedSource() const;

    /** The install id of this installation (made once and kept in ".install-id"). */
    juce::String installId() const;

    /** The package handed to the installer (empty until one is ready). */
    const juce::File& getReadyPackage() const noexcept { return readyPackage; }

    /** Where downloaded packages are opened; by default the desktop's opener. Tests and
        the harness put their own here. */
    std::function<bool (const juce::File& package)> openPackage;

    static constexpr int backgroundCheckIntervalMs = 24 * 60 * 60 * 1000;
    static constexpr const char* notSetUpMessage = "Update checks are not set up in this build; updates come with the package you installed.";

private:
    struct CheckResult
    {
        std::optional<updatefeed::Offer> offer;
        juce::String error, detail;
    };

    void timerCallback() override;
    void push();
    void startCheck (bool userInitiated);
    void finishCheck (bool userInitiated, const CheckResult& result);
    void offer (const updatefeed::Offer& found);
    void finishDownload (const juce::var& result, const juce::File& package);
    void runOnWorker (std::function<void()> job);
    void post (std::function<void (UpdateManager&)> step);
    CheckResult fetchFeed (const updatefeed::Source& source, const juce::String& id);
    std::optional<std::string> fetch (const juce::String& url, juce::String& detail);
    juce::File packageFileFor (const updatefeed::Offer& found) const;

    Options options;
    StateCallback onStateChanged;

    juce::String status { "idle" }, availableVersion, releaseNotes, error, debugText;
    double progress = -1.0;
    std::optional<updatefeed::Offer> currentOffer;
    juce::File readyPackage;
    bool busy = false;
    std::int64_t nextBackgroundCheckMs = -1;

    std::shared_ptr<UpdateManager*> self = std::make_shared<UpdateManager*> (this);
    std::atomic<bool> stopping { false };
    std::mutex requestLock;
    net::HttpRequest* currentRequest = nullptr; // guarded by requestLock
    std::thread worker;

    JUCE_DECLARE_NON_COPYABLE (UpdateManager)
};
} // namespace quillmoor
