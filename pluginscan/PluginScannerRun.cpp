// Running a prepared scan: the scan thread, its progress and completion, the starts of
// scans at start-up and from the page, and what the page reads about them.

#include "pluginscan/PluginScanner.h"

#include "audioengine/engine/Engine.h"

#include <iostream>

using namespace quillmoor::pluginscan;

namespace
{
/** The outcome of a failed examination, from the engine's code. */
juce::String outcomeForCode (int code)
{
    // Code 3, the 0 set before each attempt and unlisted codes all end as "worker_unavailable", an
    // outcome that says nothing about the plug-in itself.
    switch (code)
    {
        case 1:  return "timeout";
        case 2:  return "crashed";
        case 4:  return "cancelled";
        case 5:  return "interrupted";
        case 3:
        default: return "worker_unavailable";
    }
}

// Turns an outcome into something the failure memory may keep. "crashed" gives a reason, but
// "cancelled", "interrupted", "worker_unavailable" and "exception" give none, so attemptOneFile
// leaves the memory's entry for such a file as it was.
std::optional<FailureReason> reasonForOutcome (const juce::String& outcome)
{
    if (outcome == "timeout")  return FailureReason::timeout;
    if (outcome == "crashed")  return FailureReason::crashed;
    if (outcome == "no_types") return FailureReason::noTypes;
    return std::nullopt;
}

bool canPost()
{
    // Asks for the message manager without creating one, because a scan thread that ends during
    // shutdown must not bring a new one to life.
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && ! mm->hasStopMessageBeenSent();
}
} // namespace

//==============================================================================
/** The start-up's preparation thread: lives on its caller's stack for one call. */
class PluginScanner::PrepareThread final : public juce::Thread
{
public:
    // The thread keeps a reference to the scanner and lives on the caller's stack, so the caller
    // has to see it ended before returning.
    PrepareThread (PluginScanner& s, bool force) : juce::Thread ("PluginScanPrep"), scanner (s), forceFullRescan (force) {}

    void run() override
    {
        result = scanner.doPrepare (forceFullRescan, false);
        // Set after the result is stored: a caller that reads true here can also read the result
        // written by the other thread.
        done = true;
    }

    PluginScanner& scanner;
    const bool forceFullRescan;
    int result = 0;
    std::atomic<bool> done { false };
};

// Runs doPrepare on a helper thread while the caller keeps calling the pump, and returns
// doPrepare's result. The pump has to return each time, since the loop looks at the finished flag
// only between calls.
int PluginScanner::prepareIncrementalScanOffMessageThread (bool forceFullRescan, const std::function<void()>& pump)
{
    if (scanInProgress.load())
        return 0;

    // Both flags go up before the thread starts. The first turns away other scan starts; the
    // second makes the destructor and pollStopScan wait for a preparation that has no scan thread.
    scanInProgress = true;
    preparationRunning = true;
    PrepareThread thread (*this, forceFullRescan);

    if (! thread.startThread())
    {
        // Without a helper thread the preparation runs on the caller's own thread. The pump is not
        // called then, and the call blocks until doPrepare returns.
        preparationRunning = false;
        scanInProgress = false;
        return doPrepare (forceFullRescan, false);
    }

    while (! thread.done.load())
    {
        if (pump)
            pump();
        else
            juce::Thread::sleep (2);
    }

    // The finished flag is set inside run(), so the thread can still be on its way out. Its object
    // is destroyed when this function returns, hence the wait for the real end.
    while (thread.isThreadRunning())
        juce::Thread::sleep (2);

    preparationRunning = false;
    scanInProgress = false;
    return thread.result;
}

// Starts a new scan thread. Callers set scanInProgress and the callbacks first, because the thread
// may reach its first file before this returns.
void PluginScanner::startScanThread (bool prepareFirst, bool forceFullRescan, bool retryKnownFailures)
{
    // The thread object of the last scan has posted its completion; it is about to end.
    if (scanThread != nullptr)
        scanThread->waitForThreadToExit (-1);

    // A new number for each start. finishScanThread sends the current number with its completion
    // message, and completeScan ignores a message whose number is no longer current.
    ++scanGeneration;
    scanThread = std::make_unique<ScanThread> (*this, prepareFirst, forceFullRescan, retryKnownFailures);
    scanThread->startThread();
}

// Scans what an earlier preparation left in preparedScanners, without preparing again. With
// nothing to examine it starts no thread and calls the completion before it returns. When a scan
// is already running, the callbacks passed in are dropped.
void PluginScanner::runPreparedScan (ProgressCallback progress, std::function<void()> completion, AttemptFinishedCallback attemptFinished)
{
    if (scanInProgress.load())
        return;

    setCallbacks (std::move (progress), std::move (completion), std::move (attemptFinished));
    // Makes cancelScanForUser answer notCancellable for this scan, and the page's cancellable
    // field false.
    scanUserCancellable = false;
    lastScanCancelled = false;
    scanCompleted = false;

    if (filesTotal.load() != 0)
    {
        scanInProgress = true;
        stopRequested = false;
        startScanThread (false, false, false);
        return;
    }

    // No file to examine counts as a finished first scan, so the marker goes, as it does at the
    // end of a completed scan.
    getFirstScanIncompleteFile().deleteFile();

    // The save runs on its own thread. The lambda holds a shared pointer, so the memory stays
    // alive even if the scanner is destroyed first.
    if (auto memory = failureMemory)
        juce::Thread::launch ([memory] { memory->saveIfChanged(); });

    preparedScanners.clear();
    scanFormats.clear();

    // The callback is copied under the lock and called outside it, so it may itself replace the
    // callbacks or start a scan.
    std::function<void()> callback;
    {
        const juce::ScopedLock sl (callbacksLock);
        callback = completionCallback;
    }

    if (callback)
        callback();
}

// Prepares and scans on the scan thread, so the caller does not wait for the preparation. Such a
// scan can be cancelled by the user.
void PluginScanner::startIncrementalScanAsync (ProgressCallback progress, std::function<void()> completion, bool forceFullRescan,
                                               bool retryKnownFailures)
{
    if (scanInProgress.load())
        return;

    scanUserCancellable = true;
    lastScanCancelled = false;
    scanCompleted = false;
    scanInProgress = true;

    if (forceFullRescan)
        beginManualRescanJournal();

    // The empty third callback replaces one left by runPreparedScan, which would otherwise be told
    // about the files of this scan too.
    setCallbacks (std::move (progress), std::move (completion), {});
    stopRequested = false;
    startScanThread (true, forceFullRescan, retryKnownFailures);
}

// Gives a running scan new listeners without disturbing it; the attempt callback stays. Progress
// and completion look their callback up when they are delivered, so even messages already posted
// reach the new ones. Returns false, and uses neither callback, when no scan is in progress.
bool PluginScanner::handOverScan (ProgressCallback progress, std::function<void()> completion)
{
    if (! scanInProgress.load())
        return false;

    {
        const juce::ScopedLock sl (callbacksLock);
        progressCallback = std::move (progress);
        completionCallback = std::move (completion);
    }

    appendScanDebugLine ("handedOverToBackground at=" + nowText() + " filesDone=" + juce::String (filesDone.load())
                         + " filesTotal=" + juce::String (filesTotal.load()));
    return true;
}

//==============================================================================
void PluginScanner::runScanThread (ScanThread& thread)
{
    if (thread.prepareFirst)
        doPrepare (thread.forceFullRescan, thread.retryKnownFailures);

    failureMemory->saveIfChanged();
    // Arms abortExamination for this pass. It is set after the preparation, so a stop during
    // doPrepare only signals the thread, and the loop below then ends before its first file.
    scanPassActive = true;

    // The exit signal is read only between files. An examination already under way has to be ended
    // through abortExamination.
    while (! thread.threadShouldExit() && currentScannerIndex.load() < static_cast<int> (preparedScanners.size()))
        attemptOneFile();

    finishScanThread (thread.threadShouldExit());
}

// Examines the next file of the current format and advances the counters. The caller has checked
// that currentScannerIndex is below the number of prepared scanners.
void PluginScanner::attemptOneFile()
{
    auto& manager = engine.getPluginManager();
    auto& list = manager.knownPluginList;
    const auto scannerIndex = static_cast<size_t> (currentScannerIndex.load());
    auto& prepared = *preparedScanners[scannerIndex];
    auto& directory = *prepared.directoryScanner;
    auto* format = scannerIndex < scanFormats.size() ? scanFormats[scannerIndex].get() : nullptr;
    const auto formatName = format != nullptr ? format->getName() : juce::String ("unknown");
    // Files are taken from the end: with 3 remaining this is files[2]. With 0 remaining, a format
    // without files, the identifier stays empty and the steps tied to a file are skipped below.
    const auto identifier = prepared.remaining >= 1 ? prepared.files[prepared.remaining - 1] : juce::String();

    // The directory scanner takes files from the end of the same list.
    const auto scannerNext = directory.getNextPluginFileThatWillBeScanned();
    const auto expectedNext = format != nullptr && identifier.isNotEmpty() ? format->getNameOfPluginFromIdentifier (identifier) : juce::String();

    // A difference between the two lists is only logged; the attempt goes on under the identifier
    // taken from the prepared list.
    if (scannerNext != expectedNext)
        appendScanDebugLine ("scanQueueOutOfStep id=" + identifier + " scannerNext=" + scannerNext);

    const auto startMs = options.clock->wallMillis();
    const auto startText = juce::Time (startMs).toISO8601 (true);
    const auto readableName = identifier.isNotEmpty() ? readablePluginName (expectedNext, identifier) : readablePluginName (scannerNext, {});
    // Capped at the total, since a format without files also counts as an attempt: with 5 of 5
    // done, the next attempt still shows 5 rather than 6.
    const auto position = std::min (filesDone.load() + 1, filesTotal.load());

    {
        // Name, index and phase change under one lock, so getScanStatus cannot pair the name of
        // one file with the index of another.
        const juce::ScopedLock sl (scanStateLock);
        lastReportedPluginName = readableName;
        currentFileIndex = position;
        currentPluginIdentifier = identifier;
        currentPluginFormat = formatName;
        currentPluginStartedAt = startText;
        currentPluginStartedMs = startMs;
        currentScanPhase = "scanningPlugin";
        currentScanPhaseStartedAt = startText;
        currentScanPhaseStartedMs = startMs;
    }

    appendScanDebugLine ("pluginAttemptStarted index=" + juce::String (filesDone.load() + 1) + " format=" + formatName + " at=" + startText
                         + " id=" + identifier);

    // Written before the examination, so that a journal left by a process that dies in the plug-in
    // names the file it was in.
    if (identifier.isNotEmpty())
        writeManualRescanJournal ("scanningPlugin", formatName, identifier, startText, "");

    postProgress (readableName, position, filesTotal.load());

    // The scanner only adds to its failed files, so a longer list after the attempt means that
    // this file failed.
    const auto failedBefore = directory.getFailedFiles().size();
    // Cleared so that the code of the previous file cannot be taken for the outcome of this one.
    manager.lastScanOutcome = 0;

    bool refused = false, threw = false, hasMore = false, taken = false;
    int typesBefore = 0, typesAfter = 0;
    juce::String reportedName;

    {
        // Held for the whole examination, which can take long. Other threads therefore read the
        // published snapshots, or use tryEnter, instead of waiting here.
        const juce::ScopedLock sl (pluginListLock);
        applyPendingUnblocksLocked();
        typesBefore = list.getNumTypes();
        // Remembers what was blocked already, so that only the entries added by this examination
        // are removed again below.
        const auto refusedBefore = list.getBlacklistedFiles();

        try
        {
            const bool inWorker = formatName.containsIgnoreCase ("VST") || formatName.containsIgnoreCase ("LADSPA");

            // These formats are examined only in a worker process. Without its executable the file
            // is skipped and reported as "worker_unavailable", which leaves no failure in the
            // memory, so the plug-in is not blamed.
            if (inWorker && ! engine.getEngineBehaviour().getPluginScanWorkerExecutable().existsAsFile())
            {
                --prepared.remaining;
                taken = true;
                hasMore = directory.skipNextFile();
                manager.lastScanOutcome = 3;
                appendScanDebugLine ("noScanWorker format=" + formatName + " id=" + identifier);
                refused = true;
                typesAfter = typesBefore;
            }
            else
            {
                // Counted down together with each step of the directory scanner; otherwise the
                // identifiers would no longer match the files it takes.
                --prepared.remaining;
                taken = true;
                hasMore = directory.scanNextFile (true, reportedName);
                typesAfter = list.getNumTypes();

                // A cancelled file has not been judged, so its carried-over entry stays and can be
                // restored. After any other outcome the result of this examination replaces the
                // old entry.
                if (manager.lastScanOutcome.load() != 4)
                    dropAwaitingRescan (identifier);

                // The failure memory is the only record of a failed examination.
                for (const auto& entry : list.getBlacklistedFiles())
                {
                    if (refusedBefore.contains (entry))
                        continue;

                    // The examination may block other entries as well; only one equal to this
                    // identifier makes the attempt itself count as refused.
                    refused = refused || entry == identifier;
                    list.removeFromBlacklist (entry);
                    appendScanDebugLine ("clearedScanBlock=" + entry);
                }
            }
        }
        catch (...)
        {
            threw = true;
            typesBefore = list.getNumTypes();

            // An exception before the file was taken would leave the scanner on the same file, and
            // the loop would try it again. Skipping it here moves both lists on.
            if (! taken)
            {
                --prepared.remaining;
                hasMore = directory.skipNextFile();
            }
            else
            {
                // The scanner's own answer was lost with the exception, so the count decides
                // whether files are left.
                hasMore = prepared.remaining > 0;

                // The count is already lowered, so it now indexes the file just tried: 3 became 2,
                // and files[2] was under examination. The exception bypassed the scanner's own
                // removal of the file from the pedal, so that is done here.
                if (const auto file = prepared.files[prepared.remaining]; file.isNotEmpty())
                {
                    auto lines = readDeadMansPedalLines();

                    if (lines.contains (file))
                    {
                        lines.removeString (file);
                        writeDeadMansPedalLines (lines);
                    }
                }
            }

            typesAfter = list.getNumTypes();
            dropAwaitingRescan (identifier);
        }
    }

    const bool scanFailed = directory.getFailedFiles().size() > failedBefore;
    // The first match wins: an exception, then a refusal with the engine's code, then a file
    // without types, then "ok". A refused file with code 1 is thus "timeout" even if it is also in
    // the failed list.
    const auto outcome = threw ? juce::String ("exception")
                               : refused ? outcomeForCode (manager.lastScanOutcome.load()) : juce::String (scanFailed ? "no_types" : "ok");
    const auto elapsedMs = static_cast<double> (options.clock->wallMillis() - startMs);

    if (identifier.isNotEmpty())
    {
        if (outcome == "ok")
        {
            // A success clears an older failure of the same file.
            failureMemory->forget (identifier);
        }
        else if (const auto reason = reasonForOutcome (outcome))
        {
            failureMemory->remember (formatName, identifier, *reason, reportedName);
            // The stored entry is read back before scanStateLock is taken, so the two locks are
            // not nested. Without an entry the text becomes empty.
            const auto entry = failureMemory->entryFor (identifier);
            const juce::ScopedLock sl (scanStateLock);
            failureTextById.set (identifier, entry ? describeReasonCodeForUser (entry->reasonCode) : juce::String());
        }

        // Saved after each file rather than at the end, so a process that dies in a later plug-in
        // does not lose this result.
        failureMemory->saveIfChanged();

        AttemptFinishedCallback callback;
        {
            const juce::ScopedLock sl (callbacksLock);
            callback = attemptFinishedCallback;
        }

        // Runs on the scan thread, outside the lock, and the next file waits until it returns.
        if (callback)
            callback (reportedName.isNotEmpty() ? reportedName : identifier, identifier, elapsedMs, outcome);
    }

    appendScanDebugLine ("pluginAttemptFinished index=" + juce::String (filesDone.load() + 1) + " format=" + formatName
                         + " elapsedMs=" + juce::String (static_cast<juce::int64> (elapsedMs)) + " exception=" + (threw ? "1" : "0")
                         + " scanFailed=" + (scanFailed ? "1" : "0") + " discoveredTypes=" + juce::String (typesAfter - typesBefore)
                         + " hasMore=" + (hasMore ? "1" : "0") + " reportedName=" + reportedName + " outcome=" + outcome + " id=" + identifier);

    const auto elapsedText = juce::String (static_cast<juce::int64> (elapsedMs));

    if (threw)
    {
        markManualRescanAbnormal ("scannerException elapsedMs=" + elapsedText + " id=" + identifier);

        if (scanFailed)
            markManualRescanAbnormal ("pluginScanFailed elapsedMs=" + elapsedText + " id=" + identifier);
    }
    else if (scanFailed)
    {
        markManualRescanAbnormal ("pluginScanFailed elapsedMs=" + elapsedText + " id=" + identifier);
    }
    else if (manualRescanActive->load())
    {
        // After a clean file the journal is needed only if an earlier one went wrong. Otherwise it
        // is deleted, and the next attempt writes it anew, so a death between two files leaves no
        // journal naming an innocent plug-in.
        if (manualRescanAbnormal.load())
            writeManualRescanJournal ("betweenPlugins", "", "", "", "");
        else
            getManualRescanJournalFile().deleteFile();
    }

    // Raised only after both log lines, which add 1 themselves and so show the same index for
    // start and finish.
    ++filesDone;

    if (! hasMore)
        ++currentScannerIndex;

    // Set as soon as the last file is done, before the completion is posted, so a cancel arriving
    // in between is answered with noScan. A cancelled last file does not complete the scan.
    if (outcome != "cancelled" && currentScannerIndex.load() >= static_cast<int> (preparedScanners.size()))
        scanCompleted = true;

    const auto displayName = readableName.isNotEmpty() ? readableName : juce::String ("Scanning plugins...");
    {
        const auto nowMs = options.clock->wallMillis();
        const juce::ScopedLock sl (scanStateLock);
        lastReportedPluginName = displayName;
        // Zero means that no file is under examination; getScanStatus then shows the number of
        // files done instead.
        currentFileIndex = 0;
        currentPluginIdentifier = currentPluginFormat = currentPluginStartedAt = {};
        currentPluginStartedMs = 0;
        currentScanPhase = "betweenPlugins";
        currentScanPhaseStartedMs = nowMs;
        currentScanPhaseStartedAt = juce::Time (nowMs).toISO8601 (true);
    }

    publishPluginSnapshot();
    saveScanProgressIfDue (false);
    postProgress (displayName, std::min (filesDone.load(), filesTotal.load()), filesTotal.load());
}

// Last work on the scan thread: settles the carry-over, writes the files and posts the completion
// to the message thread.
void PluginScanner::finishScanThread (bool toldToExit)
{
    // Also covers a preparation that yielded no scanners: 0 is not below 0, so the loop never ran
    // and the scan is complete.
    if (! toldToExit && currentScannerIndex.load() >= static_cast<int> (preparedScanners.size()))
        scanCompleted = true;

    if (! scanCompleted.load())
        markManualRescanAbnormal ("scanCancelledBeforeCompletion");

    if (toldToExit)
        saveScanProgressIfDue (true);

    // After a stop the files stay as the forced progress save left them.
    if (scanCompleted.load() || ! stopRequested.load())
    {
        finishRescanCarryover (scanCompleted.load());
        refreshBlockedSnapshot();

        if (pluginListLock.tryEnter())
        {
            applyPendingUnblocksLocked();
            publishPluginSnapshot();
            pluginListLock.exit();
        }

        getDeadMansPedalFile().deleteFile();
        getCacheFile().getParentDirectory().createDirectory();
        saveCache();

        if (scanCompleted.load())
            getFirstScanIncompleteFile().deleteFile();
    }

    // No worker outlives its scan.
    engine.getPluginManager().finishOutOfProcessScan();

    if (! canPost())
        return;

    // The token outlives the scanner. A message delivered after the destructor has cleared it
    // returns without touching any member.
    juce::MessageManager::callAsync ([token = aliveToken, this, cancelled = ! scanCompleted.load(), generation = scanGeneration.load()]
    {
        if (token->load())
            completeScan (cancelled, generation);
    });
}

void PluginScanner::completeScan (bool cancelled, int generation)
{
    if (generation != scanGeneration.load())
        return;   // the scan was stopped, and its state reset, meanwhile

    if (pluginListLock.tryEnter())
    {
        applyPendingUnblocksLocked();
        publishPluginSnapshot();
        pluginListLock.exit();
    }

    publishPluginSnapshot();
    appendScanDebugLine ("completedAt=" + nowText());
    appendScanDebugLine ("knownPluginCountAfterScan=" + juce::String (getPluginTypesSnapshot().size()));

    // The scan's state is settled before the completion is called, so that callback can start the
    // next scan at once.
    lastScanCancelled = cancelled;
    scanUserCancellable = false;
    scanInProgress = false;
    setScanPhase ("completed");
    finishManualRescanJournal();

    scanPassActive = false;
    preparedScanners.clear();
    scanFormats.clear();

    // A bundle the scan found, in the user's folders or a standard one, can now be created.
    handLv2FoldersToEngine();

    juce::StringArray lv2Uris;

    for (const auto& type : getPluginTypesSnapshot())
        if (type.pluginFormatName == "LV2")
            lv2Uris.add (type.fileOrIdentifier);

    // Comes after the folders are handed over, and uses the identifiers of LV2 entries, which are
    // URIs rather than paths.
    engine.getPluginManager().loadMissingLV2Plugins (lv2Uris);

    std::function<void()> callback;
    {
        const juce::ScopedLock sl (callbacksLock);
        callback = completionCallback;
    }

    if (callback)
        callback();
}

void PluginScanner::postProgress (const juce::String& name, int index, int total)
{
    {
        const juce::ScopedLock sl (callbacksLock);

        if (! progressCallback)
            return;
    }

    if (! canPost())
        return;

    // The callback is looked up again on delivery, so a message posted before a stop or a handover
    // does not reach a listener that has been replaced.
    juce::MessageManager::callAsync ([token = aliveToken, this, name, index, total]
    {
        if (! token->load())
            return;

        ProgressCallback callback;
        {
            const juce::ScopedLock sl (callbacksLock);
            callback = progressCallback;
        }

        if (callback)
            callback (name, index, total);
    });
}

//==============================================================================
juce::var PluginScanner::makeUserScanProgressPush (const juce::String& name, int current, int total) const
{
    auto payload = std::make_unique<juce::DynamicObject>();
    payload->setProperty ("pluginName", name);
    payload->setProperty ("current", current);
    payload->setProperty ("total", total);
    payload->setProperty ("cancellable", scanInProgress.load() && scanUserCancellable.load() && ! scanCompleted.load());
    return payload.release();
}

juce::var PluginScanner::getScanStatus() const
{
    // Read once, so that the scanning field and the presence of the progress object agree even if
    // the scan ends during this call.
    const bool scanning = scanInProgress.load();
    auto status = std::make_unique<juce::DynamicObject>();
    status->setProperty ("scanning", scanning);
    status->setProperty ("cancellable", scanning && scanUserCancellable.load() && ! scanCompleted.load());

    if (scanning)
    {
        const auto done = filesDone.load();
        const auto total = filesTotal.load();
        juce::String name;
        int index = 0;

        {
            const juce::ScopedLock sl (scanStateLock);
            name = lastReportedPluginName;
            index = currentFileIndex;
        }

        // A prepared format without a file still counts an attempt: never past the total.
        auto progress = std::make_unique<juce::DynamicObject>();
        progress->setProperty ("pluginName", name);
        // Between files the index is 0 and the count stands in: 7 done of 6 shows 6, while index 3
        // shows 3.
        progress->setProperty ("current", std::min (index > 0 ? index : done, total));
        progress->setProperty ("total", total);
        status->setProperty ("progress", progress.release());
    }

    return status.release();
}

juce::var PluginScanner::getScannedPlugins() const
{
    juce::Array<juce::var> plugins;

    // Works on a copy of the published snapshot, so the page gets its list even while a plug-in is
    // under examination.
    for (const auto& d : getPluginTypesSnapshot())
    {
        auto entry = std::make_unique<juce::DynamicObject>();
        entry->setProperty ("pluginId", d.createIdentifierString());
        entry->setProperty ("filePath", d.fileOrIdentifier);
        entry->setProperty ("name", d.name);
        entry->setProperty ("manufacturer", d.manufacturerName);
        entry->setProperty ("format", d.pluginFormatName);
        entry->setProperty ("category", d.category);
        entry->setProperty ("isInstrument", d.isInstrument);
        entry->setProperty ("numInputChannels", d.numInputChannels);
        entry->setProperty ("numOutputChannels", d.numOutputChannels);
        entry->setProperty ("uniqueId", d.uniqueId);
        // The cast to unsigned gives negative identifiers their plain bit pattern: -1 becomes
        // "ffffffff". An identifier of 0 becomes an empty string.
        entry->setProperty ("pluginUniqueId", d.uniqueId != 0 ? juce::String::toHexString (static_cast<juce::uint32> (d.uniqueId)) : juce::String());
        entry->setProperty ("isExternal", true);
        plugins.add (entry.release());
    }

    return plugins;
}
