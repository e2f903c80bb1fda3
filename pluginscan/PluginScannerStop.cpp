// Stopping and cancelling a scan, and the carry-over of a forced full rescan.
//
// A scan thread holds `pluginListLock` while the engine examines a file, so it is never
// killed: a thread that does not end in time is abandoned, and nothing it may still touch
// is destroyed under it.

#include "pluginscan/PluginScanner.h"

#include "audioengine/engine/Engine.h"
#include "inserts/PluginCatalogKeys.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <unordered_map>

using namespace quillmoor::pluginscan;

namespace
{
// Uses the same three fields as snapshotKey. If the two differed, the published list and the
// restored one would disagree on which entries are duplicates.
juce::String carryoverKey (const juce::PluginDescription& d)
{
    return juce::String (d.deprecatedUid) + "|" + juce::String (d.uniqueId) + "|" + d.fileOrIdentifier;
}

juce::String leakLine (int timeoutMs)
{
    // Whole seconds, rounded down: 2500 ms prints as 2s, and a negative timeout as 0s.
    return "[PluginScanner] scan thread failed to exit after " + juce::String (static_cast<unsigned> (std::max (0, timeoutMs)) / 1000u)
           + "s; leaking it (never kill a thread holding pluginListLock)";
}
} // namespace

PluginScanner::ScanThread::ScanThread (PluginScanner& s, bool prepare, bool force, bool retry)
    : juce::Thread ("PluginScan"), scanner (s), prepareFirst (prepare), forceFullRescan (force), retryKnownFailures (retry)
{
}

PluginScanner::ScanThread::~ScanThread()
{
    // Only ever destroyed once it has ended.
    jassert (! isThreadRunning());
}

void PluginScanner::ScanThread::run()
{
    scanner.runScanThread (*this);
}

//==============================================================================
PluginScanner::~PluginScanner()
{
    // Comes first, so that progress and completion messages already in the queue find the token
    // cleared and do nothing.
    aliveToken->store (false);
    beginStopScan();

    // Wait for every thread that may still touch the members: the scan thread, one an
    // earlier poll abandoned, and the preparation.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + options.destructorWaitMs;
    // The preparation is asked about separately because its thread belongs to
    // prepareIncrementalScanOffMessageThread and not to scanThread.
    const auto stillRunning = [this]
    {
        const auto* abandoned = abandonedScanThread.load();
        return isScanThreadRunning() || (abandoned != nullptr && abandoned->isThreadRunning()) || preparationRunning.load();
    };

    while (stillRunning() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::sleep (5);

    if (stillRunning())
    {
        // Freeing the members now would pull them from under the thread; end the process
        // as the busy-workers exit does instead.
        std::cerr << leakLine (options.destructorWaitMs) << std::endl;
        // _Exit runs no destructors and need not flush open streams, so buffered output is written
        // out by hand first.
        std::fflush (stdout);
        std::_Exit (0);
    }

    // Everything has ended: what a poll abandoned can go now, too.
    delete abandonedScanThread.exchange (nullptr);
    // The directory scanners go before the formats they refer to; the same order is kept wherever
    // both are released.
    abandonedPreparedScanners.clear();
    abandonedScanFormats.clear();

    scanThread.reset();
    scanPassActive = false;
    preparedScanners.clear();
    scanFormats.clear();
    scanInProgress = false;
    stopRequestedAtMs = 0;
}

void PluginScanner::setCallbacks (ProgressCallback progress, std::function<void()> completion, AttemptFinishedCallback attemptFinished)
{
    // The old callbacks are moved out here and destroyed after the lock is released, because
    // destroying what they captured may run code that needs the same lock.
    ProgressCallback oldProgress;
    std::function<void()> oldCompletion;
    AttemptFinishedCallback oldAttempt;

    {
        const juce::ScopedLock sl (callbacksLock);
        oldProgress = std::exchange (progressCallback, std::move (progress));
        oldCompletion = std::exchange (completionCallback, std::move (completion));
        oldAttempt = std::exchange (attemptFinishedCallback, std::move (attemptFinished));
    }
}

bool PluginScanner::isScanThreadRunning() const
{
    return scanThread != nullptr && scanThread->isThreadRunning();
}

void PluginScanner::abortExamination()
{
    // The exchange lets one caller through per pass: a stop after a user's cancel does not abort a
    // second time. Outside a pass nothing is called.
    if (scanPassActive.exchange (false))
        if (const auto& abort = engine.getPluginManager().abortCurrentScan)
            abort();
}

// Asks the scan to stop and returns at once; pollStopScan then follows it to its end. The
// callbacks are cleared first, so the owner hears nothing more from this scan.
void PluginScanner::beginStopScan()
{
    setCallbacks ({}, {}, {});

    // Only the first request sets the time, so repeated calls do not extend the timeout. Zero
    // means that no stop is pending.
    if (stopRequestedAtMs <= 0)
        stopRequestedAtMs = static_cast<double> (options.clock->steadyMillis());

    if (isScanThreadRunning())
    {
        // Tells finishScanThread to leave the files as its forced progress save wrote them, which
        // a user's cancel does not do.
        stopRequested = true;
        // Signalled before the abort: when the broken-off examination returns, the loop already
        // sees the signal and starts no further file.
        scanThread->signalThreadShouldExit();
        abortExamination();
    }
}

// Meant to be called repeatedly. False means that the thread is still ending and time is left;
// true means that the stop is over, either because the thread ended or because it was abandoned.
bool PluginScanner::pollStopScan (int timeoutMs)
{
    if (stopRequestedAtMs <= 0)
        beginStopScan();

    if (isScanThreadRunning() || preparationRunning.load())
    {
        const auto elapsed = static_cast<double> (options.clock->steadyMillis()) - stopRequestedAtMs;

        // With a timeout of 5000 ms, 3000 ms elapsed returns false, while at exactly 5000 ms the
        // thread is given up.
        if (static_cast<double> (timeoutMs) > elapsed)
            return false;

        std::cerr << leakLine (timeoutMs) << std::endl;

        if (isScanThreadRunning())
            abandonScanThread();
        else
            preparationAbandoned = true;

        releaseScanFormats();
        // scanInProgress is left set here, so no new scan starts beside the abandoned thread. It
        // is cleared when that thread's completion arrives or the preparation returns.
        stopRequestedAtMs = 0;
        return true;
    }

    if (scanThread != nullptr)
        scanThread->waitForThreadToExit (-1);

    scanThread.reset();
    // The ended thread may already have posted its completion. The new number makes completeScan
    // ignore it, since the state is reset right here.
    ++scanGeneration;
    scanPassActive = false;
    preparedScanners.clear();

    while (! scanFormats.empty())
        scanFormats.pop_back();

    scanInProgress = false;
    stopRequestedAtMs = 0;
    return true;
}

void PluginScanner::abandonScanThread()
{
    // Gives up ownership without destroying the object, because the thread still runs in it. The
    // destructor waits for it and deletes it.
    abandonedScanThread = scanThread.release();
}

void PluginScanner::releaseScanFormats()
{
    // A preparation still running owns them (the destructor waits for it). An abandoned
    // scan thread may still use them: set aside, and destroyed only by the destructor once
    // every thread has ended.
    if (preparationRunning.load())
        return;

    // Moved rather than destroyed: the objects stay alive at their addresses, and only their owner
    // changes.
    for (auto& prepared : preparedScanners)
        abandonedPreparedScanners.push_back (std::move (prepared));

    for (auto& format : scanFormats)
        abandonedScanFormats.push_back (std::move (format));

    preparedScanners.clear();
    scanFormats.clear();
}

// Only asks for the end and does not wait. Unlike beginStopScan it keeps the callbacks, so the
// completion still arrives and getLastScanResult then reports the scan as cancelled.
PluginScanner::UserCancelResult PluginScanner::cancelScanForUser()
{
    // A scan whose last file is done but whose completion has not been delivered yet counts as no
    // scan, since nothing is left to cancel.
    if (! scanInProgress.load() || scanCompleted.load())
        return UserCancelResult::noScan;

    if (! scanUserCancellable.load())
        return UserCancelResult::notCancellable;

    appendScanDebugLine ("cancelRequestedByUser at=" + nowText());

    if (scanThread != nullptr)
    {
        scanThread->signalThreadShouldExit();
        abortExamination();
    }

    return UserCancelResult::cancelling;
}

juce::String PluginScanner::userCancelResultName (UserCancelResult result)
{
    switch (result)
    {
        case UserCancelResult::cancelling:     return "cancelling";
        case UserCancelResult::notCancellable: return "not_cancellable";
        case UserCancelResult::noScan:
        default:                               return "no_scan";
    }
}

juce::var PluginScanner::getLastScanResult() const
{
    const int done = filesDone.load(), total = filesTotal.load();

    // A prepared format without a file still counts one attempt, so the count can pass the
    // total; the page shows it capped, as the progress does.
    auto result = std::make_unique<juce::DynamicObject>();
    result->setProperty ("cancelled", lastScanCancelled.load());
    result->setProperty ("filesDone", std::min (done, total));
    result->setProperty ("filesTotal", total);
    return result.release();
}

void PluginScanner::reportFilesSkippedAsKnownFailures (const AttemptFinishedCallback& reporter) const
{
    if (! reporter)
        return;

    // Copied under the lock and reported outside it, so the reporter may call back into the
    // scanner.
    juce::StringArray files, names;

    {
        const juce::ScopedLock sl (scanStateLock);
        files = filesSkippedAsKnownFailures;
        names = readableNamesOfKnownFailures;
    }

    // Both arrays run in parallel. A missing or empty name falls back to the path, and the time is
    // 0 because the file was not examined.
    for (int j = 0; j < files.size(); ++j)
        reporter (names[j].isNotEmpty() ? names[j] : files[j], files[j], 0.0, "skipped_known_bad");
}

//==============================================================================
void PluginScanner::startRescanCarryover()
{
    // Puts back what an unfinished earlier rescan still carries, before the list is copied and
    // cleared; otherwise those entries would mix with the new ones.
    finishRescanCarryover (false);

    {
        const juce::ScopedLock sl (pluginListLock);
        auto& list = engine.getPluginManager().knownPluginList;

        for (const auto& type : list.getTypes())
            if (! isStandaloneQuillmoorFxDesigner (type))
                carriedOverTypes.add (type);

        // Taken before the list is cleared, so a rescan that is broken off can give back the
        // blocks as well as the types.
        awaitingRescanFiles = list.getBlacklistedFiles();
        // The scan passes over files that are already listed, so only an empty list makes it
        // examine each of them again.
        list.clear();
        list.clearBlacklistedFiles();
    }

    // Shows the carried-over types straight away, so the page does not see an empty list between
    // the clearing and the first file.
    publishPluginSnapshot();
}

// Removes a file that has had its turn from the carry-over, so a later cancel does not bring its
// old entry back. attemptOneFile calls it with the recursive pluginListLock already held.
void PluginScanner::dropAwaitingRescan (const juce::String& file)
{
    const juce::ScopedLock sl (pluginListLock);

    // Runs backwards because removing an entry shifts those behind it.
    for (int i = carriedOverTypes.size(); --i >= 0;)
    {
        const auto& id = carriedOverTypes.getReference (i).fileOrIdentifier;

        // A carried entry may name the binary inside a VST3 bundle while the scan names the
        // bundle: "/p/A.vst3" also matches "/p/A.vst3/Contents/x86_64-linux/A.so". The cheap
        // length and prefix tests come first, so the bundle root is worked out only for likely
        // matches.
        if (id == file
            || (file.isNotEmpty() && file.length() < id.length() && id.startsWith (file) && vst3BundleRootForBinary (id) == file))
            carriedOverTypes.remove (i);
    }

    awaitingRescanFiles.removeString (file);
}

// The caller must hold pluginListLock. Merges what is left of the carry-over into the current list
// and adds to the count only entries the list did not have.
void PluginScanner::restoreCarryoverLocked (int& restoredCount)
{
    if (carriedOverTypes.isEmpty() && awaitingRescanFiles.isEmpty())
        return;

    auto& list = engine.getPluginManager().knownPluginList;
    auto current = list.getTypes();
    std::unordered_map<juce::String, int> currentIndex, restoredIndex;

    // try_emplace keeps the first position when a key occurs twice.
    for (int i = 0; i < current.size(); ++i)
        currentIndex.try_emplace (carryoverKey (current.getReference (i)), i);

    juce::Array<juce::PluginDescription> restored;

    for (const auto& carried : carriedOverTypes)
    {
        const auto key = carryoverKey (carried);

        if (const auto found = currentIndex.find (key); found != currentIndex.end())
        {
            // An entry still carried was not examined to an end, so its old description replaces
            // the listed one in place and is not counted as restored.
            current.getReference (found->second) = carried;
        }
        else if (const auto again = restoredIndex.find (key); again != restoredIndex.end())
        {
            // Of two carried entries with the same key the later one stays, and it is counted
            // once.
            restored.getReference (again->second) = carried;
        }
        else
        {
            restoredIndex.emplace (key, restored.size());
            restored.add (carried);
            ++restoredCount;
        }
    }

    // Joins the blocks found since the rescan began with the older ones still waiting, each file
    // once.
    juce::StringArray refused;

    for (const auto& file : list.getBlacklistedFiles())
        refused.addIfNotAlreadyThere (file);

    for (const auto& file : awaitingRescanFiles)
        refused.addIfNotAlreadyThere (file);

    // The list puts each description it reads in front, so the listed ones go in from the
    // last: the rebuilt list keeps their order, followed by the restored ones.
    juce::XmlElement xml ("KNOWNPLUGINS");

    for (int i = current.size(); --i >= 0;)
        xml.addChildElement (current.getReference (i).createXml().release());

    for (const auto& type : restored)
        xml.addChildElement (type.createXml().release());

    for (const auto& file : refused)
        xml.createNewChildElement ("BLACKLISTED")->setAttribute ("id", file);

    // Replaces types and blocks in one go, which is why both were gathered into the XML before.
    list.recreateFromXml (xml);
    carriedOverTypes.clearQuick();
    carriedOverTypes.minimiseStorageOverheads();
    awaitingRescanFiles.clear();
    awaitingRescanFiles.minimiseStorageOverheads();
}

// Ends a full rescan. When completed, whatever is still carried was not found again and is
// dropped; otherwise it is restored. If A and B were examined and C was not, a cancel brings back
// only C.
void PluginScanner::finishRescanCarryover (bool completed)
{
    int restored = 0;

    {
        const juce::ScopedLock sl (pluginListLock);

        if (! completed)
            restoreCarryoverLocked (restored);

        carriedOverTypes.clear();
        carriedOverTypes.minimiseStorageOverheads();
        awaitingRescanFiles.clear();
    }

    // Logged after the lock is released, and only when an entry was really added back.
    if (restored > 0)
        appendScanDebugLine ("restoredUnscannedAfterCancel=" + juce::String (restored));

    // Published after the carry-over is empty, so the snapshot now shows the list alone.
    publishPluginSnapshot();
    refreshBlockedCopyKeys();
}
