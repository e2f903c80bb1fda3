/*
 * Remembers plug-in files whose scan failed and tells whether they have changed since.
 * FailureMemory loads its list from an XML file, changes it through remember and forget, and
 * writes it back in saveIfChanged only when something is dirty. Each entry carries a fingerprint
 * taken at the failure, which unchangedSinceFailure compares with a fresh one. Because that
 * comparison may go to the disk, FailureCheckSnapshot stores the results for entries with at least
 * two failed runs, refreshed directly or on a background thread, and unchangedAsLastChecked
 * answers from them under a lock.
 */
#include "pluginscan/PluginScanFailures.h"

#include "foundation/Version.h"
#include "pluginscan/Lv2BundleIndex.h"
#include "pluginscan/XmlFiles.h"

#include <system_error>
#include <thread>

namespace quillmoor::pluginscan
{
namespace
{
/** A failure file of many thousand entries stays well below this. */
constexpr size_t maxFailureFileBytes = 64 << 20;

// The names have to match what failureReasonName writes in createXml, since entryFromXml drops an
// entry whose reason is unknown.
std::optional<FailureReason> reasonFromName (const juce::String& name)
{
    if (name == "timeout")  return FailureReason::timeout;
    if (name == "crashed")  return FailureReason::crashed;
    if (name == "no_types") return FailureReason::noTypes;
    return std::nullopt;
}

/** Rules 1 to 3 of the unchanged test, with `fresh` as the file's state now. */
bool fingerprintsMatch (const juce::PluginDescription& stored, const juce::PluginDescription& fresh)
{
    if (fresh.pluginFormatName != stored.pluginFormatName || fresh.fileOrIdentifier != stored.fileOrIdentifier)
        return false;

    // Audio Units get no file time from fingerprintFor, so they are compared by version instead.
    if (stored.pluginFormatName != "AudioUnit")
        return fresh.lastFileModTime == stored.lastFileModTime;

    // Two empty versions prove nothing, so they count as a change and not as a match.
    return stored.version.isNotEmpty() && stored.version == fresh.version;
}

// Gives nothing for an entry that cannot be used. `dirty` is only ever set here, not cleared, so
// one call cannot undo what an earlier one reported.
std::optional<FailedFile> entryFromXml (const juce::XmlElement& element, bool& dirty)
{
    FailedFile entry;
    entry.format = element.getStringAttribute ("format");
    entry.file = element.getStringAttribute ("file");
    entry.failedAt = element.getStringAttribute ("failedAt");
    entry.lastFailedRunId = element.getStringAttribute ("lastFailedRunId");
    entry.reasonCode = element.getStringAttribute ("reasonCode");
    entry.name = element.getStringAttribute ("name");
    // A missing, zero or negative count becomes 1, because an entry stands for at least one failed
    // run.
    entry.failedRuns = std::max (1, element.getIntAttribute ("failedRuns", 1));

    const auto reason = reasonFromName (element.getStringAttribute ("reason"));
    const juce::XmlElement* plugin = nullptr;

    for (auto* child : element.getChildIterator())
    {
        if (child->getTagName().equalsIgnoreCase ("PLUGIN"))
        {
            plugin = child;
            break;
        }
    }

    // The order matters: loadFromXml comes last because it needs the plug-in element that the
    // earlier test has found.
    if (! reason.has_value() || plugin == nullptr || entry.file.isEmpty() || ! entry.fingerprint.loadFromXml (*plugin))
        return std::nullopt;

    // Such an entry is dropped and also marks the list dirty, so the next save removes it from the
    // file. Entries refused above do not cause a save by themselves.
    if (entry.format == "AudioUnit" && ! entry.file.startsWith ("AudioUnit:"))
    {
        dirty = true;
        return std::nullopt;
    }

    entry.reason = *reason;

    if (entry.reasonCode.isEmpty())
        entry.reasonCode = blockedReasonCode (entry.format, entry.file, entry.reason);

    return entry;
}
} // namespace

// An identifier that is neither LV2 nor an absolute path keeps the default time, both when stored
// and when checked, so outside Audio Units it compares as unchanged.
juce::PluginDescription fingerprintFor (const juce::String& format, const juce::String& file)
{
    juce::PluginDescription fingerprint;
    fingerprint.pluginFormatName = format;
    fingerprint.fileOrIdentifier = file;

    // The framework's rescan test compares this value with the file's modification time as
    // it reports it, in whole milliseconds (whole seconds on this platform): storing finer
    // time would make every remembered failure look changed. An LV2 plug-in has no file:
    // its time is the newest of the bundles that name its URI.
    if (format == "LV2")
        fingerprint.lastFileModTime = juce::Time (currentLv2BundleIndex()->newestBundleMs (file));
    else if (format != "AudioUnit" && file.startsWithChar ('/'))
        fingerprint.lastFileModTime = juce::Time (juce::File (file).getLastModificationTime().toMilliseconds());

    return fingerprint;
}

bool unchangedSinceFailure (const FailedFile& entry)
{
    // An entry with a stamp counts as changed without a look at the file.
    return entry.stamp.isEmpty() && fingerprintsMatch (entry.fingerprint, fingerprintFor (entry.format, entry.file));
}

juce::String currentHostIdentity()
{
    // load compares this with the host stored in the file, so a new version text discards the
    // remembered failures and gives each plug-in another try.
    return juce::String (versionText) + "|x64";
}

juce::String currentRunId()
{
    // Created on first use and then fixed for the life of the process, which lets remember count
    // several failures in one run as a single failed run.
    static const juce::String id = juce::Uuid().toString();
    return id;
}

//==============================================================================
FailureMemory::FailureMemory (juce::File f) : file (std::move (f))
{
    load();
}

void FailureMemory::load()
{
    if (! file.existsAsFile())
        return;

    const auto root = readXmlFile (file, maxFailureFileBytes);

    // An unreadable file ends the load before the members are touched, so it does not by itself
    // cause the file to be rewritten.
    if (root == nullptr)
        return;

    bool loadedDirty = false;
    juce::Array<FailedFile> loaded;

    if (root->getStringAttribute ("host") != currentHostIdentity())
    {
        // Nothing is taken over from another host. The list is dirty only if the file held
        // entries, so that the next save clears them out.
        loadedDirty = root->getNumChildElements() > 0;
    }
    else
    {
        for (auto* element : root->getChildIterator())
            if (element->getTagName().equalsIgnoreCase ("FAILED"))
                if (auto entry = entryFromXml (*element, loadedDirty))
                    loaded.add (std::move (*entry));
    }

    // Parsing is done on local data; list, index and flag then change together under the lock, so
    // no other thread sees an index that does not fit the list.
    const juce::ScopedLock sl (lock);
    entryList = std::move (loaded);
    rebuildIndex();
    dirty = loadedDirty;
}

// The index maps a file to its position in the list, so it must be rebuilt whenever positions
// shift. Of several entries for one file the first is kept, the same one remember updates. The
// caller holds the lock.
void FailureMemory::rebuildIndex()
{
    indexByFile.clear();
    indexByFile.max_load_factor (1.0f);

    for (int i = 0; i < entryList.size(); ++i)
        indexByFile.try_emplace (entryList.getReference (i).file, i);
}

void FailureMemory::remember (const juce::String& format, const juce::String& failedFile, FailureReason reason, const juce::String& name,
                              int atLeastRuns)
{
    // The candidate is completed before the lock is taken, because its fingerprint may need the
    // disk and other threads should not wait for that.
    FailedFile candidate;
    candidate.format = format;
    candidate.file = failedFile;
    candidate.reason = reason;
    candidate.name = name;
    candidate.reasonCode = blockedReasonCode (format, failedFile, reason);
    candidate.fingerprint = fingerprintFor (format, failedFile);
    candidate.failedAt = juce::Time::getCurrentTime().toISO8601 (true);
    candidate.lastFailedRunId = currentRunId();

    const juce::ScopedLock sl (lock);

    for (auto& existing : entryList)
    {
        if (existing.file != candidate.file)
            continue;

        // The count grows only when the file is unchanged and the last failure came from another
        // run. Failing twice in one run leaves 1 at 1, and failing again in the next run makes it
        // 2. A changed file starts over from the default count.
        if (existing.stamp.isEmpty() && fingerprintsMatch (existing.fingerprint, candidate.fingerprint))
            candidate.failedRuns = existing.lastFailedRunId != candidate.lastFailedRunId ? existing.failedRuns + 1 : existing.failedRuns;

        // A failure reported without a name does not erase the one already known.
        if (candidate.name.isEmpty())
            candidate.name = existing.name;

        // Raises the count but does not lower it: with a minimum of 2, a count of 1 becomes 2 and
        // a count of 3 stays.
        candidate.failedRuns = std::max (candidate.failedRuns, atLeastRuns);
        // Replaced in place, so the position stored in the index remains right.
        existing = candidate;
        dirty = true;
        return;
    }

    candidate.failedRuns = std::max (candidate.failedRuns, atLeastRuns);
    entryList.add (candidate);
    indexByFile.try_emplace (candidate.file, entryList.size() - 1);
    dirty = true;
}

bool FailureMemory::forget (const juce::String& failedFile)
{
    const juce::ScopedLock sl (lock);

    for (int i = entryList.size(); --i >= 0;)
    {
        if (entryList.getReference (i).file == failedFile)
        {
            entryList.remove (i);
            rebuildIndex();
            dirty = true;
            return true;
        }
    }

    return false;
}

juce::Array<FailedFile> FailureMemory::entries() const
{
    const juce::ScopedLock sl (lock);
    return entryList;
}

void FailureMemory::forEachEntry (const std::function<void (const FailedFile&)>& visit) const
{
    // The lock is held during every call of `visit`, so the callback should be short. The lock is
    // re-entrant, so a callback that changed this memory would not be stopped from altering the
    // list under the loop.
    const juce::ScopedLock sl (lock);

    for (const auto& entry : entryList)
        visit (entry);
}

std::optional<FailedFile> FailureMemory::entryFor (const juce::String& failedFile) const
{
    const juce::ScopedLock sl (lock);
    const auto found = indexByFile.find (failedFile);

    if (found == indexByFile.end())
        return std::nullopt;

    return entryList[found->second];
}

// Takes no lock itself; the caller must hold it while the list is read, as saveIfChanged does.
std::unique_ptr<juce::XmlElement> FailureMemory::createXml() const
{
    auto root = std::make_unique<juce::XmlElement> ("PLUGIN_SCAN_FAILURES");
    root->setAttribute ("version", "1");
    root->setAttribute ("host", currentHostIdentity());

    for (const auto& entry : entryList)
    {
        auto* element = root->createNewChildElement ("FAILED");
        element->setAttribute ("format", entry.format);
        element->setAttribute ("file", entry.file);
        element->setAttribute ("reason", failureReasonName (entry.reason));
        element->setAttribute ("reasonCode", entry.reasonCode);

        if (entry.name.isNotEmpty())
            element->setAttribute ("name", entry.name);

        element->setAttribute ("failedAt", entry.failedAt);
        element->setAttribute ("failedRuns", entry.failedRuns);
        element->setAttribute ("lastFailedRunId", entry.lastFailedRunId);

        if (entry.stamp.isNotEmpty())
            element->setAttribute ("stamp", entry.stamp);

        // release hands the fingerprint's XML to the parent element, which deletes it.
        element->addChildElement (entry.fingerprint.createXml().release());
    }

    return root;
}

void FailureMemory::saveIfChanged()
{
    // Held for the whole save and taken before `lock`, so two saves cannot overlap and leave the
    // older content in the file.
    const juce::ScopedLock saving (saveLock);
    std::unique_ptr<juce::XmlElement> xml;

    {
        const juce::ScopedLock sl (lock);

        if (! dirty)
            return;

        // Cleared before the write, not after: a change made while the file is being written sets
        // it again and is picked up by the next save.
        dirty = false;
        xml = createXml();
    }

    if (! writeXmlAtomically (*xml, file))
    {
        // A failed write restores the flag, so a later call tries again.
        const juce::ScopedLock sl (lock);
        dirty = true;
    }
}

//==============================================================================
FailureCheckSnapshot::FailureCheckSnapshot()
{
    checked.max_load_factor (1.0f);
}

bool FailureCheckSnapshot::Checked::isFor (const FailedFile& entry) const
{
    // A stored check is good only for the exact state it was made for; once remember has updated
    // the entry, at least one of these normally differs.
    return failedRuns == entry.failedRuns && failedAt == entry.failedAt && lastFailedRunId == entry.lastFailedRunId;
}

juce::String FailureCheckSnapshot::versionOf (const FailedFile& entry)
{
    return entry.failedAt + "|" + juce::String (entry.failedRuns) + "|" + entry.lastFailedRunId;
}

juce::Array<FailedFile> FailureCheckSnapshot::refreshNow (const FailureMemory& memory)
{
    std::uint64_t pass = 0;

    {
        const juce::ScopedLock sl (lock);
        // The number is drawn before the checks begin, so it tells which pass started later and
        // not which one finished later.
        pass = ++generation;
    }

    juce::Array<FailedFile> unchanged;
    std::vector<std::pair<juce::String, Checked>> records;

    // Works on a copy of the list, so the possibly slow file checks run with neither lock held.
    for (const auto& entry : memory.entries())
    {
        if (entry.failedRuns < 2)
            continue;

        const bool isUnchanged = unchangedSinceFailure (entry);
        records.push_back ({ entry.file, { versionOf (entry), isUnchanged, pass, entry.failedAt, entry.lastFailedRunId, entry.failedRuns } });

        if (isUnchanged)
            unchanged.add (entry);
    }

    const juce::ScopedLock sl (lock);
    std::unordered_map<juce::String, bool> seen;

    for (auto& [file, record] : records)
    {
        // For repeated files only the first record counts, in line with the index of
        // FailureMemory.
        if (! seen.try_emplace (file, true).second)
            continue;

        auto& stored = checked[file];

        // Keeps a slow pass from overwriting fresher results: if pass 2 has already stored its
        // record when pass 1 finishes, 2 <= 1 is false and the record stays.
        if (stored.generation <= pass)
            stored = std::move (record);
    }

    return unchanged;
}

void FailureCheckSnapshot::refreshInBackground (std::shared_ptr<FailureCheckSnapshot> snapshot, std::shared_ptr<const FailureMemory> memory)
{
    if (snapshot == nullptr || memory == nullptr)
        return;

    {
        const juce::ScopedLock sl (snapshot->lock);

        if (snapshot->refreshRunning)
        {
            // Requests during a running refresh only set this flag, so however many arrive, they
            // are merged into one further pass.
            snapshot->refreshAgain = true;
            return;
        }

        snapshot->refreshRunning = true;
        snapshot->refreshAgain = false;
    }

    // A plain detached thread: the framework's self-deleting launch thread destroys its own
    // start lock while the launching thread may still hold it when the job is short.
    try
    {
        // The lambda holds its own shared pointers, so both objects outlive the detached thread's
        // work even if the caller lets go of them.
        std::thread ([snapshot, memory] { runBackgroundPasses (snapshot, memory); }).detach();
    }
    catch (const std::system_error&)
    {
        const juce::ScopedLock sl (snapshot->lock);
        // Without this reset, later requests would wait for a thread that was never started.
        snapshot->refreshRunning = false;
    }
}

void FailureCheckSnapshot::runBackgroundPasses (std::shared_ptr<FailureCheckSnapshot> snapshot, std::shared_ptr<const FailureMemory> memory)
{
    for (;;)
    {
        if (snapshot->beforeBackgroundPass)
            snapshot->beforeBackgroundPass();

        snapshot->refreshNow (*memory);

        // The test of `refreshAgain` and the end of `refreshRunning` share one lock. A new request
        // therefore either is seen here and gets another pass, or finds no refresh running and
        // starts its own thread; none is lost in between.
        const juce::ScopedLock sl (snapshot->lock);

        if (! snapshot->refreshAgain)
        {
            snapshot->refreshRunning = false;
            return;
        }

        snapshot->refreshAgain = false;
    }
}

bool FailureCheckSnapshot::unchangedAsLastChecked (const FailedFile& entry) const
{
    const juce::ScopedLock sl (lock);
    const auto found = checked.find (entry.file);

    // With no check for exactly this state of the entry, the failure is taken as still standing
    // until a refresh has looked. That includes entries with a single failed run, which refreshNow
    // passes over.
    if (found == checked.end() || ! found->second.isFor (entry))
        return true;

    return found->second.unchanged;
}

bool FailureCheckSnapshot::isRefreshRunning() const
{
    const juce::ScopedLock sl (lock);
    return refreshRunning;
}
} // namespace quillmoor::pluginscan
