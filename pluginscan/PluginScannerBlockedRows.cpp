// Blocked plug-in files for the settings page, unblocking, and the plug-in search folders.

#include "pluginscan/PluginScanner.h"

#include "audioengine/engine/Engine.h"
#include "pluginscan/Lv2BundleIndex.h"
#include "pluginscan/PluginBinaryArchitecture.h"

#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

using namespace quillmoor::pluginscan;
using BlockedPluginRows = PluginScanner::BlockedPluginRows;

namespace
{
/** The rows of files the list refuses and of known failures that are unchanged now. */
BlockedPluginRows blockedRowsFrom (const juce::StringArray& blockedFiles, const juce::Array<FailedFile>& unchangedFailures,
                                   const FailureMemory& memory)
{
    // Refused files come first and keep their order; the set starts with the same names so that a
    // failure for one of them adds no second row.
    juce::StringArray ids (blockedFiles);
    std::unordered_set<juce::String> seen (blockedFiles.begin(), blockedFiles.end());
    std::unordered_map<juce::String, juce::String> reasonOf;

    // If a file appears in several failures, the first reason wins, because try_emplace leaves an
    // existing entry alone.
    for (const auto& failure : unchangedFailures)
        reasonOf.try_emplace (failure.file, failure.reasonCode);

    // With refused files A and B and failures for B and C, the ids become A, B, C. B keeps its
    // place from the refused list but still gets its failure reason below.
    for (const auto& failure : unchangedFailures)
        if (seen.insert (failure.file).second)
            ids.add (failure.file);

    BlockedPluginRows rows;
    rows.reserve (static_cast<size_t> (ids.size()));

    for (const auto& id : ids)
    {
        PluginScanner::BlockedPluginRow row { id, {}, {}, {} };

        // A refused file with no unchanged failure keeps an empty reason code and text.
        if (const auto reason = reasonOf.find (id); reason != reasonOf.end())
        {
            row.reasonCode = reason->second;
            row.reasonText = describeReasonCodeForUser (reason->second);
        }

        const auto entry = memory.entryFor (id);
        // A remembered name that merely repeats the id is no use to a reader, so a name is then
        // worked out from the path instead.
        row.name = entry && entry->name.isNotEmpty() && entry->name != id ? entry->name : PluginScanner::readablePluginName ({}, id);
        rows.push_back (std::move (row));
    }

    return rows;
}

// Rows already present win: an id that is in both lists keeps its earlier row and reason. The set
// also grows while adding, so repeats within `extra` are dropped too.
void appendThirtyTwoBitRows (BlockedPluginRows& rows, const BlockedPluginRows& extra)
{
    std::unordered_set<juce::String> seen;

    for (const auto& row : rows)
        seen.insert (row.id);

    for (const auto& row : extra)
        if (seen.insert (row.id).second)
            rows.push_back (row);
}

/** Runs `job` on a detached thread of its own; false when no thread could be started. A
    plain thread: the framework's self-deleting launch thread destroys its own start lock
    while the launching thread may still hold it when the job is short. */
bool launchDetached (std::function<void()> job)
{
    // std::thread reports a failed start by throwing, which becomes the false result here. The job
    // has been moved in by then, so a caller that still needs it must keep its own hold on it.
    try
    {
        std::thread (std::move (job)).detach();
        return true;
    }
    catch (const std::system_error&)
    {
        return false;
    }
}

// A null snapshot counts as an empty list, so callers need no check of their own.
juce::StringArray copyOf (const std::shared_ptr<const juce::StringArray>& list)
{
    return list != nullptr ? *list : juce::StringArray();
}

} // namespace

// Turns a path into a short name and leaves plain names alone. For example, "C:\Plugs\Foo.vst3\"
// becomes "C:/Plugs/Foo.vst3/", loses the trailing slash, is cut to "Foo.vst3" and ends as "Foo".
// A given name that itself holds a slash is treated the same way.
juce::String PluginScanner::readablePluginName (const juce::String& name, const juce::String& fileOrIdentifier)
{
    const auto trimmed = name.trim();
    const auto source = trimmed.isNotEmpty() ? trimmed : fileOrIdentifier;

    // Audio Unit identifiers can contain slashes without being paths, so they are returned whole
    // before any cutting.
    if (source.startsWithIgnoreCase ("AudioUnit:") || ! (source.containsChar ('/') || source.containsChar ('\\')))
        return source;

    auto path = source.replaceCharacter ('\\', '/');

    // A bundle folder may be written with a trailing slash; left in place, it would make the last
    // path part empty.
    while (path.endsWithChar ('/'))
        path = path.dropLastCharacters (1);

    auto last = path.fromLastOccurrenceOf ("/", false, false);

    // Only the last extension goes, so "Foo.1.2.vst3" gives "Foo.1.2".
    if (last.containsChar ('.'))
        last = last.upToLastOccurrenceOf (".", false, false);

    // A source such as "/x/.vst3" has nothing left at this point, so the full text is shown rather
    // than a blank name.
    return last.isNotEmpty() ? last : source;
}

// The lock covers only the copying of the pointer. The list behind it can be read without the lock
// because unblockPlugin swaps in a new list instead of editing the published one.
std::shared_ptr<const juce::StringArray> PluginScanner::blockedFilesPointer() const
{
    const juce::ScopedLock sl (snapshotLock);
    return blockedFilesSnapshot;
}

// The three arrays are read by one shared index, so the lock must cover the whole loop; a scan
// adding or clearing entries midway would mix up files, names and reasons.
BlockedPluginRows PluginScanner::thirtyTwoBitRows() const
{
    const juce::ScopedLock sl (scanStateLock);
    BlockedPluginRows rows;

    for (int i = 0; i < thirtyTwoBitFiles.size(); ++i)
        rows.push_back ({ thirtyTwoBitFiles[i], describeReasonCodeForUser (thirtyTwoBitReasonCodes[i]), thirtyTwoBitReasonCodes[i],
                          thirtyTwoBitNames[i] });

    return rows;
}

// Refreshes the failure check on the calling thread before it answers. requestBlockedPluginRows
// does the same work away from the caller.
BlockedPluginRows PluginScanner::getBlockedPluginRows() const
{
    auto rows = blockedRowsFrom (copyOf (blockedFilesPointer()), failureCheckSnapshot->refreshNow (*failureMemory), *failureMemory);
    appendThirtyTwoBitRows (rows, thirtyTwoBitRows());
    return rows;
}

// The two lists are captured on the calling thread and the rest runs in a job that does not
// capture `this`, so it can go on after the scanner has been destroyed.
void PluginScanner::requestBlockedPluginRows (std::function<void (BlockedPluginRows)> onRows) const
{
    auto job = [blocked = blockedFilesPointer(), extra = thirtyTwoBitRows(), memory = failureMemory, snapshot = failureCheckSnapshot,
                alive = aliveToken, onRows = std::move (onRows)]() mutable
    {
        auto rows = blockedRowsFrom (copyOf (blocked), snapshot->refreshNow (*memory), *memory);
        appendThirtyTwoBitRows (rows, extra);

        // The rows are handed over on the message thread. The alive flag is read there, just
        // before the callback, so rows that arrive after it was cleared are dropped.
        juce::MessageManager::callAsync ([rows = std::move (rows), onRows = std::move (onRows), alive = std::move (alive)]() mutable
        {
            if (alive->load() && onRows)
                onRows (std::move (rows));
        });
    };

    // A job the thread could not take is still here to run.
    auto shared = std::make_shared<decltype (job)> (std::move (job));

    // The thread gets only a copy of the shared pointer, so a failed start does not lose the job.
    // It then runs on the calling thread, yet the callback still comes later through the message
    // queue.
    if (! launchDetached ([shared] { (*shared)(); }))
        (*shared)();
}

// Uses the result of the last failure check instead of refreshing it as getBlockedPluginRows does.
// 32-bit files are not included.
juce::StringArray PluginScanner::getBlockedPluginsFromSnapshot() const
{
    auto ids = copyOf (blockedFilesPointer());

    // The memory holds each file once, so only the refused files need a set; hashing the
    // paths is most of the cost of this call, which the main window's timer makes.
    const std::unordered_set<juce::String> refused (ids.begin(), ids.end());

    failureMemory->forEachEntry ([&] (const FailedFile& entry)
    {
        // One failed run is not enough to list a file; it takes two. The cheap tests come first,
        // and an empty refused set avoids hashing the path at all.
        if (entry.failedRuns >= 2 && (refused.empty() || ! refused.contains (entry.file))
            && failureCheckSnapshot->unchangedAsLastChecked (entry))
            ids.add (entry.file);
    });

    return ids;
}

// Applies the same rule as getBlockedPluginsFromSnapshot: at least two failed runs and a file
// unchanged at the last check. Otherwise the text is empty.
juce::String PluginScanner::knownScanFailureDetail (const juce::String& file) const
{
    const auto entry = failureMemory->entryFor (file);
    if (! entry || entry->failedRuns < 2 || ! failureCheckSnapshot->unchangedAsLastChecked (*entry))
        return {};

    return quillmoor::pluginscan::describeReasonCodeForUser (entry->reasonCode);
}

juce::StringPairArray PluginScanner::getFilesFailedInLastScan() const
{
    const juce::ScopedLock sl (scanStateLock);
    return failureTextById;
}

//==============================================================================
void PluginScanner::unblockPlugin (const juce::String& id)
{
    // Saving happens on another thread so the caller does not wait for it, and the job captures
    // the memory rather than the scanner.
    if (failureMemory->forget (id))
        launchDetached ([memory = failureMemory] { memory->saveIfChanged(); });

    {
        // The id is queued because the plug-in list may be locked by a scan; asking twice for the
        // same id leaves one entry.
        const juce::ScopedLock sl (pendingUnblocksLock);
        pendingUnblocks.addIfNotAlreadyThere (id);
    }

    {
        const juce::ScopedLock sl (snapshotLock);

        if (blockedFilesSnapshot != nullptr && blockedFilesSnapshot->contains (id))
        {
            // Copy, edit, then swap: a reader may still hold the old list outside the lock. The id
            // leaves the snapshot at once, even if the plug-in list itself has to wait.
            auto reduced = std::make_shared<juce::StringArray> (*blockedFilesSnapshot);
            reduced->removeString (id);
            blockedFilesSnapshot = std::move (reduced);
        }
    }

    applyPendingUnblocksOrRetry();
}

// Tries once and, if the list is busy, leaves the ids queued and tries again later. Publishing
// follows only after the ids have been applied.
void PluginScanner::applyPendingUnblocksOrRetry()
{
    // A scan holds the list lock for a whole examination: never wait for it here.
    const juce::ScopedTryLock tl (pluginListLock);

    if (! tl.isLocked())
    {
        scheduleUnblockRetry();
        return;
    }

    applyPendingUnblocksLocked();
    publishPluginSnapshot();
}

// The caller must hold pluginListLock. Swapping the queue out keeps its own lock short; ids queued
// during the loop wait for the next call.
void PluginScanner::applyPendingUnblocksLocked()
{
    juce::StringArray taken;

    {
        const juce::ScopedLock sl (pendingUnblocksLock);
        std::swap (taken, pendingUnblocks);
    }

    for (const auto& id : taken)
        engine.getPluginManager().knownPluginList.removeFromBlacklist (id);
}

void PluginScanner::scheduleUnblockRetry()
{
    // Only one timer is pending at a time, since it will apply whatever ids have been queued by
    // the time it fires.
    if (unblockRetryScheduled.exchange (true))
        return;

    juce::Timer::callAfterDelay (100, [this, alive = aliveToken]
    {
        // This must come before any use of `this`, because the scanner may be gone when the timer
        // fires.
        if (! alive->load())
            return;

        // The flag is cleared before the attempt. If it were still set, a busy list would make
        // scheduleUnblockRetry return early and the retries would stop.
        unblockRetryScheduled.store (false);
        applyPendingUnblocksOrRetry();
    });
}

//==============================================================================
void PluginScanner::setCustomSearchFolders (const juce::StringArray& folders)
{
    const juce::ScopedLock sl (searchFoldersLock);

    // This compares with the old list, so it must run before the assignment below. Going from A, B
    // to B, C records A as removed.
    for (const auto& folder : customSearchFolders)
        if (! folders.contains (folder))
            removedSearchFolders.addIfNotAlreadyThere (folder);

    // A folder that is chosen again no longer counts as removed.
    for (const auto& folder : folders)
        removedSearchFolders.removeString (folder);

    customSearchFolders = folders;
}

juce::StringArray PluginScanner::getRemovedSearchFolders() const
{
    const juce::ScopedLock sl (searchFoldersLock);
    return removedSearchFolders;
}

juce::StringArray PluginScanner::standardSearchFolders()
{
    // Built once, on the first call; later calls return a copy of the same list.
    static const juce::StringArray folders = []
    {
        juce::StringArray list;
        // The search path's own text keeps "~" and trailing slashes; its entries as files would not.
        for (const auto& folder : juce::StringArray::fromTokens (juce::VST3PluginFormat().getDefaultLocationsToSearch().toString(), ";", ""))
            list.addIfNotAlreadyThere (folder);

        for (const auto& folder : standardLv2Folders())
            list.addIfNotAlreadyThere (folder);

        list.removeEmptyStrings (true);
        return list;
    }();

    return folders;
}

//==============================================================================
void PluginScanner::clearSkipRecords()
{
    // The lists that share an index are cleared under one lock, so no reader sees files without
    // their names or reasons.
    const juce::ScopedLock sl (scanStateLock);
    filesSkippedAsKnownFailures.clear();
    readableNamesOfKnownFailures.clear();
    thirtyTwoBitFiles.clear();
    thirtyTwoBitNames.clear();
    thirtyTwoBitReasonCodes.clear();
}

void PluginScanner::addKnownFailureSkip (const juce::String& file, const juce::String& readableName)
{
    const juce::ScopedLock sl (scanStateLock);
    filesSkippedAsKnownFailures.add (file);
    readableNamesOfKnownFailures.add (readableName);
}

void PluginScanner::addThirtyTwoBitSkip (const juce::String& file, const juce::String& readableName, const juce::String& reasonCode)
{
    // All three arrays grow together, which keeps them the same length as thirtyTwoBitRows
    // requires.
    const juce::ScopedLock sl (scanStateLock);
    thirtyTwoBitFiles.add (file);
    thirtyTwoBitNames.add (readableName);
    thirtyTwoBitReasonCodes.add (reasonCode);
}
