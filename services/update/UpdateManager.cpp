/*
 * Drives an update from the check to the opened package as a state machine whose state is pushed
 * to the page. A check or download starts on the message thread, sets busy and runs as a job on
 * the worker; the job posts its result back, and finishCheck or finishDownload clears busy and
 * moves the status on. The members behind the state are therefore changed on the message thread
 * only. What both threads touch while a request runs is the stopping flag and currentRequest, the
 * latter under requestLock. A version kept in the settings carries the user's choice over to the
 * next launch.
 */
#include "services/update/UpdateManager.h"

#include "foundation/ExternalUrl.h"
#include "foundation/FileReplacement.h"
#include "foundation/Json.h"
#include "foundation/UntrustedFile.h"
#include "foundation/Version.h"
#include "services/FileWriting.h"
#include "services/net/HttpRequest.h"

#include <sys/utsname.h>

namespace quillmoor
{
namespace
{
constexpr const char* installVersionKey = "installUpdateVersion";
constexpr const char* olderInstallKey = "installUpdateOnLaunch";
constexpr const char* feedUrlKey = "updateFeedUrl";
constexpr const char* feedKeyKey = "updateFeedPublicKey";
// Download and cancellation must use the same id, or the destructor would not stop a running
// package download.
constexpr const char* packageProgressId = "update-package";

juce::String operatingSystemText()
{
    utsname name {};
    return juce::SystemStats::getOperatingSystemName() + (::uname (&name) == 0 ? " " + juce::String (name.release) : juce::String());
}

/** A name the package may keep in the download folder: the address's last part when it is
    plain, else one made from the version. */
juce::String packageFileName (const updatefeed::Offer& offer)
{
    const auto name = juce::URL (offer.packageUrl).getFileName();
    // The name comes from the feed, so it must not lead out of the download folder or hide there:
    // slashes are not in the list and a leading dot is refused. Otherwise version 1.4.0 gives
    // "quillmoor-pro_1.4.0_amd64.deb"; readOffer lets only digits and dots into the version, so
    // that name is plain too.
    if (name.isNotEmpty() && name.length() <= 128 && ! name.startsWithChar ('.')
        && name.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+-~"))
        return name;
    return "quillmoor-pro_" + offer.version + "_amd64.deb";
}
} // namespace

UpdateManager::UpdateManager (Options o, StateCallback callback) : options (std::move (o)), onStateChanged (std::move (callback))
{
    openPackage = [] (const juce::File& package) { return desktop::launchDesktopOpener (package.getFullPathName()); };
}

// The order matters. Posted steps are cut off first, then the flag is set before the lock is
// taken: a fetch that has registered its request is cancelled here, and one that has not yet done
// so sees the flag and returns. The join comes last because the jobs use this object.
UpdateManager::~UpdateManager()
{
    self.reset(); // results that arrive later find no manager
    stopTimer();
    stopping.store (true);
    {
        const std::lock_guard guard (requestLock);
        if (currentRequest != nullptr)
            currentRequest->cancel();
    }
    if (options.cancelDownload != nullptr)
        options.cancelDownload (packageProgressId);
    if (worker.joinable())
        worker.join();
}

//==============================================================================
juce::var UpdateManager::getState() const
{
    // The first test keeps two empty texts from counting as a match. This and feedSource() below
    // both ask for the settings, so every push reads them again.
    const bool installNext = availableVersion.isNotEmpty() && availableVersion == getInstallOnLaunchVersion();
    return json::object ({ { "status", status }, { "currentVersion", versionText }, { "availableVersion", availableVersion },
                           { "releaseNotes", releaseNotes }, { "error", error }, { "progress", progress },
                           { "installOnNextLaunch", installNext },
                           { "packagePath", status == "ready" ? readyPackage.getFullPathName() : juce::String() },
                           { "feedConfigured", feedSource().isConfigured() } });
}

void UpdateManager::push()
{
    if (onStateChanged != nullptr)
        onStateChanged (getState());
}

updatefeed::Source UpdateManager::feedSource() const
{
    // Address and key are replaced independently, so settings that name only an address are used
    // with the built-in key. Empty values leave the built-in ones in place.
    auto source = options.builtInFeed;
    if (options.openSettings != nullptr)
        if (auto settings = options.openSettings())
        {
            if (const auto url = settings->getValue (feedUrlKey); url.isNotEmpty())
                source.url = url;
            if (const auto key = settings->getValue (feedKeyKey); key.isNotEmpty())
                source.publicKeyBase64 = key;
        }
    return source;
}

juce::String UpdateManager::installId() const
{
    // Once per process; a damaged file is replaced, and a failed write only means a new id
    // at the next start.
    static std::mutex lock;
    // Shared by all managers in the process: the first call decides the id, whatever installIdFile
    // a later manager has.
    static juce::String id;
    const std::lock_guard guard (lock);
    if (id.isNotEmpty())
        return id;

    if (const auto read = untrusted::readFile (options.installIdFile, 4096); read.ok())
    {
        // The file is written with a line end, which has to go before the 36-character check.
        const auto text = juce::String::fromUTF8 (read.bytes.data(), static_cast<int> (read.bytes.size())).trimCharactersAtEnd (" \r\n");
        if (updatefeed::isValidInstallId (text))
            return id = text;
    }

    id = updatefeed::newInstallId();
    options.installIdFile.getParentDirectory().createDirectory();
    files::replaceFileContent (options.installIdFile, (id + "\r\n").toStdString(), true);
    return id;
}

//==============================================================================
juce::String UpdateManager::getInstallOnLaunchVersion() const
{
    if (options.openSettings == nullptr)
        return {};

    auto settings = options.openSettings();
    if (settings == nullptr)
        return {};

    const auto version = settings->getValue (installVersionKey);
    // Reading also clears the older key from the settings, although the method is const. Its value
    // is not used.
    if (settings->containsKey (olderInstallKey))
    {
        settings->removeValue (olderInstallKey);
        settings->saveIfNeeded();
    }
    return version;
}

// An empty version forgets the choice. The state is pushed even when there are no settings to
// write to.
void UpdateManager::persistInstallOnLaunch (const juce::String& version)
{
    if (options.openSettings != nullptr)
        if (auto settings = options.openSettings())
        {
            settings->removeValue (olderInstallKey);
            if (version.isNotEmpty())
                settings->setValue (installVersionKey, version);
            else
                settings->removeValue (installVersionKey);
            settings->saveIfNeeded();
        }
    push();
}

// Leaves availableVersion and currentOffer alone, so after a dismissal the page still knows the
// version and updateNow can still download it.
void UpdateManager::setIdle()
{
    status = "idle";
    progress = -1.0;
    error.clear();
    push();
}

void UpdateManager::setDownloading (double percent)
{
    status = "downloading";
    progress = percent;
    push();
}

void UpdateManager::setError (const juce::String& message, const juce::String& backendDetail)
{
    // The report is put together when the error happens, so getDebugText keeps describing that
    // moment until the next error replaces it.
    juce::StringArray lines { "Quillmoor Pro update debug data",
                              "generatedAt=" + juce::Time::getCurrentTime().toISO8601 (true),
                              "appVersion=" + juce::String (versionText),
                              "operatingSystem=" + operatingSystemText(),
                              "cpuVendor=" + juce::SystemStats::getCpuVendor(),
                              "numCpus=" + juce::String (juce::SystemStats::getNumCpus()),
                              "is64Bit=1",
                              "error=" + message };
    if (backendDetail.isNotEmpty())
        lines.addArray ({ "--- backend ---", backendDetail.trimEnd() });

    debugText = lines.joinIntoString ("\n");
    status = "error";
    error = message;
    push();
}

//==============================================================================
void UpdateManager::check()
{
    status = "checking";
    error.clear();
    progress = -1.0;
    push();

    if (! feedSource().isConfigured())
    {
        setError (notSetUpMessage, "backend=feed\nphase=check\nfeedConfigured=0");
        return;
    }
    startCheck (true);
}

void UpdateManager::startBackgroundChecks (int firstDelayMs)
{
    nextBackgroundCheckMs = options.clock->steadyMillis() + firstDelayMs;
    // A short repeating tick, not one long timer, lets the given clock decide when a check is due.
    startTimer (250);
}

void UpdateManager::timerCallback()
{
    if (nextBackgroundCheckMs < 0 || options.clock->steadyMillis() < nextBackgroundCheckMs)
        return;

    // The next time is set before the conditions are tested, so a round that finds no feed or a
    // busy worker is skipped and not retried on every 250 ms tick.
    nextBackgroundCheckMs = options.clock->steadyMillis() + backgroundCheckIntervalMs;
    if (feedSource().isConfigured() && ! busy)
        startCheck (false);
}

void UpdateManager::startCheck (bool userInitiated)
{
    if (busy)
        return;

    busy = true;
    // The feed source and install id are read here, on the calling thread, and captured by value,
    // so the job does not open the settings.
    runOnWorker ([this, userInitiated, source = feedSource(), id = installId()]
    {
        const auto result = fetchFeed (source, id);
        post ([userInitiated, result] (UpdateManager& manager) { manager.finishCheck (userInitiated, result); });
    });
}

void UpdateManager::finishCheck (bool userInitiated, const CheckResult& result)
{
    // Has to come before offer() below, which may call updateNow at once; that returns without
    // downloading while busy is set.
    busy = false;

    if (! result.offer.has_value())
    {
        // A background check that fails stays quiet unless the user asked.
        if (userInitiated)
            setError (result.error, result.detail);
        return;
    }

    if (updatefeed::compareVersions (result.offer->version, versionText) <= 0)
    {
        // The status test covers a check the user asked for while a background check was running:
        // startCheck turned it away, so this result has to end the "checking" the page shows.
        if (userInitiated || status == "checking")
            setIdle();
        return;
    }

    offer (*result.offer);
}

void UpdateManager::offer (const updatefeed::Offer& found)
{
    currentOffer = found;
    // A package from an earlier offer must not be opened for this one.
    readyPackage = juce::File();
    status = "available";
    availableVersion = found.version;
    releaseNotes = found.notes;
    error.clear();
    push();

    // The version the user chose to install at this launch is downloaded at once.
    if (const auto kept = getInstallOnLaunchVersion(); kept.isNotEmpty())
    {
        // Forgotten before the download starts and also when the versions differ, so the choice
        // counts once and a failed download is not repeated at each launch.
        persistInstallOnLaunch ({});
        if (kept == found.version)
            updateNow();
    }
}

void UpdateManager::updateNow()
{
    // The file is looked for again because it may have been removed since the download; in that
    // case the offer is downloaded anew.
    if (status == "ready" && readyPackage.existsAsFile())
    {
        openPackage (readyPackage);
        return;
    }

    if (! currentOffer.has_value() || busy)
        return;

    busy = true;
    // -1 means no known progress yet; the first percentage reported by the download replaces it.
    setDownloading (-1.0);
    const auto package = packageFileFor (*currentOffer);

    runOnWorker ([this, found = *currentOffer, package]
    {
        // Held by a shared pointer because the callback is a std::function: its copies then share
        // one last value.
        auto lastPercent = std::make_shared<int> (-1);
        services::DownloadOptions download;
        download.byteLimit = found.packageSize;
        download.progressId = packageProgressId;
        download.progress = [this, lastPercent, size = found.packageSize] (juce::int64 moved, juce::int64)
        {
            // Whole percents keep the message queue short, since a step is posted only when the
            // number changes. With a size of 50000000, 499999 bytes give 0 and 500000 give 1. The
            // product fits 64 bits, as a package has at most 1 GiB.
            const auto percent = static_cast<int> (moved * 100 / juce::jmax<juce::int64> (1, size));
            if (percent != *lastPercent)
            {
                *lastPercent = percent;
                post ([percent] (UpdateManager& manager) { manager.setDownloading (percent); });
            }
        };

        package.getParentDirectory().createDirectory();
        auto result = options.download (found.packageUrl, package.getFullPathName(), download);

        // Checked before anything else sees it: size and digest, or it goes.
        if (static_cast<bool> (result.getProperty ("success", false))
            && (package.getSize() != found.packageSize || services::filewriting::sha256OfFile (package) != found.packageSha256))
        {
            package.deleteFile();
            // This replaces the download's own result, so its success cannot reach finishDownload
            // for a deleted file.
            result = json::object ({ { "success", false }, { "verify", true } });
        }

        post ([result, package] (UpdateManager& manager) { manager.finishDownload (result, package); });
    });
}

void UpdateManager::finishDownload (const juce::var& result, const juce::File& package)
{
    busy = false;

    // Tested before "success", which is false here as well; the other way round a mismatch would
    // be reported as a failed download.
    if (static_cast<bool> (result.getProperty ("verify", false)))
    {
        setError ("The downloaded update did not match the size and SHA-256 the feed gives, so it was deleted.",
                  "backend=feed\nphase=verify\npackage=" + package.getFileName());
        return;
    }

    if (! static_cast<bool> (result.getProperty ("success", false)))
    {
        setError ("The update could not be downloaded.", "backend=feed\nphase=download\nerror=" + result.getProperty ("error", "").toString()
                                                          + "\ndetail=" + result.getProperty ("detail", "").toString());
        return;
    }

    readyPackage = package;
    status = "ready";
    progress = 100.0;
    push();
    openPackage (readyPackage);
}

void UpdateManager::updateOnNextLaunch()
{
    if (availableVersion.isEmpty())
        return;

    // Saved before going idle. setIdle keeps availableVersion, so the state pushed there still has
    // "installOnNextLaunch" set.
    persistInstallOnLaunch (availableVersion);
    setIdle();
}

void UpdateManager::dismiss()
{
    setIdle();
}

//==============================================================================
juce::File UpdateManager::packageFileFor (const updatefeed::Offer& found) const
{
    return options.downloadsFolder.getChildFile (packageFileName (found));
}

void UpdateManager::runOnWorker (std::function<void()> job)
{
    // Assigning to a std::thread that is still joinable ends the program, so the finished one is
    // joined first. Callers hold busy, which keeps this wait short.
    if (worker.joinable())
        worker.join(); // the previous job has posted its result already
    worker = std::thread ([job = std::move (job)]
    {
        juce::Thread::setCurrentThreadName ("QM Update");
        job();
    });
}

// Hands a step to the message thread. It holds only a weak pointer to self, which the destructor
// resets on that same thread, so a step either runs on a live manager or not at all.
void UpdateManager::post (std::function<void (UpdateManager&)> step)
{
    juce::MessageManager::callAsync ([weak = std::weak_ptr<UpdateManager*> (self), step = std::move (step)]
    {
        if (const auto alive = weak.lock())
            step (**alive);
    });
}

std::optional<std::string> UpdateManager::fetch (const juce::String& url, juce::String& detail)
{
    net::HttpRequest::Options requestOptions;
    requestOptions.url = url;
    requestOptions.connectTimeoutMs = 30000;
    requestOptions.lowSpeedBytesPerSecond = 1;
    requestOptions.lowSpeedSeconds = 60;

    net::HttpRequest request (requestOptions);
    std::string body;
    bool tooLarge = false;
    request.onBody = [&] (const char* data, size_t size)
    {
        // Checked before appending, so the body does not grow past 1048576 bytes; returning false
        // tells the request to stop.
        tooLarge = body.size() + size > updatefeed::maxFeedBytes;
        if (! tooLarge)
            body.append (data, size);
        return ! tooLarge;
    };

    {
        // Checking the flag and registering the request under one lock leaves no gap in which the
        // destructor could miss it. This also stops the signature request when the program quits
        // after the feed has arrived.
        const std::lock_guard guard (requestLock);
        if (stopping.load())
            return std::nullopt;
        currentRequest = &request;
    }
    const auto outcome = request.perform();
    {
        // Cleared under the lock before request goes out of scope, so the destructor cannot cancel
        // an object that is gone.
        const std::lock_guard guard (requestLock);
        currentRequest = nullptr;
    }

    // Size comes first so that a transfer stopped by the body callback is reported with its real
    // cause.
    if (tooLarge)
        detail = "url=" + url + "\nerror=larger than 1 MiB";
    else if (! outcome.completed)
        detail = "url=" + url + "\nerror=" + outcome.detail;
    else if (outcome.head.status < 200 || outcome.head.status > 299)
        detail = "url=" + url + "\nstatus=" + juce::String (outcome.head.status);
    else
        return body;

    return std::nullopt;
}

UpdateManager::CheckResult UpdateManager::fetchFeed (const updatefeed::Source& source, const juce::String& id)
{
    const auto feedUrl = updatefeed::feedRequestUrl (source.url, versionText, id);
    juce::String detail;

    const auto feed = fetch (feedUrl, detail);
    // Built from the complete feed address, so both requests carry the same version and id. It is
    // skipped when the feed failed, which leaves detail describing that first failure.
    const auto signature = feed.has_value() ? fetch (updatefeed::signatureUrl (feedUrl), detail) : std::nullopt;
    if (! feed.has_value() || ! signature.has_value())
        return { std::nullopt, "Quillmoor Pro could not reach the update feed.", "backend=feed\nphase=check\n" + detail };

    // Parsing waits for this check, and it gets the bytes exactly as received: any trimming or
    // conversion would break the signature.
    if (! updatefeed::verifySignature (*feed, *signature, source.publicKeyBase64))
        return { std::nullopt, "The update feed's signature is not valid, so no update is offered.", "backend=feed\nphase=signature" };

    juce::String problem;
    if (auto found = updatefeed::readOffer (*feed, problem))
        return { std::move (found), {}, {} };

    return { std::nullopt, problem, "backend=feed\nphase=check" };
}
} // namespace quillmoor
