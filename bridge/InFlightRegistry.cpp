/*
 * Records bridge requests from arrival to reply and turns the records into progress reports for
 * the page. track() opens an entry and wraps the reply, laneJob() ties the entry to a job on a
 * worker lane, and complete() removes it and learns which protected folders can be reached.
 * nextReport() decides on a tick whether a report is due, and pendingPushes() sorts the entries
 * into running, queued and held. The entries have no lock, so the methods that use them belong on
 * one thread; a lane job touches only its shared JobState.
 */
#include "bridge/InFlightRegistry.h"

#include "foundation/Json.h"

#include <algorithm>
#include <cmath>

namespace quillmoor::bridge
{
namespace
{
constexpr double slowRequestMs = 2000.0;
constexpr double staleFolderMs = 600000.0;
constexpr double reportIntervalMs = 5000.0;
constexpr int payloadEstimateLimit = 12000;

juce::var placeOnly (const char* place)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("place", place);
    return juce::var (o);
}

// The added slash keeps "/Users/a/Documents2" from counting as part of "/Users/a/Documents".
bool liesIn (const juce::String& path, const juce::String& folder)
{
    return path == folder || path.startsWith (folder + "/");
}

// Identifies a folder for comparison: "documents/" for a home folder, "volume/Backup" for a drive,
// so that access to one volume says nothing about another.
juce::String folderKey (const juce::var& descriptor)
{
    return descriptor.getProperty ("place", {}).toString() + "/" + descriptor.getProperty ("volume", {}).toString();
}

juce::var arrayOf (juce::Array<juce::var> items)
{
    return juce::var (std::move (items));
}
} // namespace

juce::var protectedFolderOf (const juce::String& path, const juce::String& homePath)
{
    // Trailing slashes would double the one that starts each relative path. A home of "/" becomes
    // empty, which skips the home folders but still leaves the volume check.
    auto home = homePath;
    while (home.endsWithChar ('/'))
        home = home.dropLastCharacters (1);

    if (home.isNotEmpty())
    {
        const std::pair<const char*, const char*> folders[] = {
            { "documents", "/Documents" },
            { "desktop", "/Desktop" },
            { "downloads", "/Downloads" },
            { "icloud", "/Library/Mobile Documents" },
        };

        for (const auto& [place, relative] : folders)
            if (liesIn (path, home + relative))
                return placeOnly (place);
    }

    if (path.startsWith ("/Volumes/"))
    {
        // "/Volumes/" is 9 characters long, so "/Volumes/Backup/a.wav" gives "Backup". The bare
        // "/Volumes/" gives an empty name and counts as unprotected.
        const auto volume = path.substring (9).upToFirstOccurrenceOf ("/", false, false);
        if (volume.isNotEmpty())
        {
            auto descriptor = placeOnly ("volume");
            descriptor.getDynamicObject()->setProperty ("volume", volume);
            return descriptor;
        }
    }

    return {};
}

// Reads just the top level of the params: the listed members first, then the strings in "paths".
// Params that are not an object give an empty list.
juce::StringArray pathsOf (const juce::var& params)
{
    juce::StringArray paths;
    auto* object = params.getDynamicObject();
    if (object == nullptr)
        return paths;

    for (const auto* member : { "path", "sourcePath", "destPath", "localPath", "filePath", "outputPath", "outputFilePath",
                                "outputDirectory", "projectPath", "sourceRoot", "destinationRoot", "legacySourcePath" })
    {
        const auto& value = object->getProperty (member);
        if (value.isString() && value.toString().isNotEmpty())
            paths.add (value.toString());
    }

    if (auto* list = object->getProperty ("paths").getArray())
        for (const auto& element : *list)
            if (element.isString() && element.toString().isNotEmpty())
                paths.add (element.toString());

    return paths;
}

// Without a time source, JUCE's millisecond counter is used. Times passed to track() and
// nextReport() must come from the same source, because they are compared with job start times
// taken from `clock`.
InFlightRegistry::InFlightRegistry (juce::String homePath, Platform p, TimeSource timeSource)
    : home (std::move (homePath)),
      platform (p),
      clock (timeSource != nullptr ? std::move (timeSource) : TimeSource ([] { return juce::Time::getMillisecondCounterHiRes(); }))
{
}

InFlightRegistry::Reply InFlightRegistry::track (const juce::String& id, const juce::String& method, const juce::var& params,
                                                 double startedAt, Reply reply, Post post)
{
    // Without an id there is no key for an entry, so the reply goes back unwrapped and the request
    // never shows up in a report.
    if (id.isEmpty())
        return reply;

    // The first request after an idle time restarts the report interval. Started at 10000, it
    // leads to a regular report from 15000 on, or sooner if a wait is detected.
    if (entries.empty())
        lastReportAt = startedAt;

    Entry entry;
    entry.method = method;
    entry.startedAt = startedAt;
    entry.sequence = nextSequence++;
    entry.generation = generation;

    for (const auto& path : pathsOf (params))
    {
        const auto descriptor = protectedFolderOf (path, home);
        if (descriptor.isVoid())
            continue;

        const auto key = folderKey (descriptor);
        // One request may name several paths in the same folder, such as a copy within Documents;
        // the folder is kept once.
        const bool known = std::any_of (entry.folders.begin(), entry.folders.end(), [&] (const Folder& f) { return f.key == key; });
        if (! known)
            entry.folders.push_back ({ descriptor, key });
    }

    entries[id] = std::move (entry);

    // The wrapper captures no pointer to the registry and reaches it only through `post`, which
    // supplies it as an argument. The generation is fixed here, at the time of tracking, so that
    // complete() can tell which page the reply belongs to.
    return [id, entryGeneration = generation, reply = std::move (reply), post = std::move (post)] (const juce::var& value)
    {
        if (post != nullptr)
            post ([id, entryGeneration, value] (InFlightRegistry& registry) { registry.complete (id, entryGeneration, value); });

        if (reply != nullptr)
            reply (value);
    };
}

void InFlightRegistry::complete (const juce::String& id, juce::int64 entryGeneration, const juce::var& reply)
{
    auto it = entries.find (id);
    // A reply from the previous page may arrive after a reset and carry an id the new page has
    // used again. The generation tells the two apart and protects the new entry.
    if (it == entries.end() || it->second.generation != entryGeneration)
        return;

    const auto& folders = it->second.folders;
    // replySucceeded() may have to parse the whole reply, so it is skipped when the request has no
    // folders or their keys are already granted.
    const bool grantsSomething = std::any_of (folders.begin(), folders.end(), [this] (const Folder& f) { return granted.count (f.key) == 0; });

    if (grantsSomething && replySucceeded (reply))
        for (const auto& folder : folders)
            granted.insert (folder.key);

    entries.erase (it);
}

// Accepts a bare result as well as a full reply text, whose "result" is unwrapped first.
// {"id":"7","result":{"success":false}} gives false. A text that is not JSON and does not begin
// with "error" counts as success.
bool InFlightRegistry::replySucceeded (const juce::var& reply)
{
    const auto beginsWithError = [] (const juce::String& text) { return text.startsWithIgnoreCase ("error"); };

    auto value = reply;
    if (value.isString())
    {
        if (beginsWithError (value.toString()))
            return false;

        value = juce::JSON::parse (value.toString());
    }

    if (auto* object = value.getDynamicObject(); object != nullptr && object->hasProperty ("result") && object->hasProperty ("id"))
    {
        const auto result = object->getProperty ("result"); // copied before `value` lets go of the object
        value = result;
    }

    if (value.isString())
        return ! beginsWithError (value.toString());

    if (auto* object = value.getDynamicObject())
    {
        // The mere presence of "error" means failure, whatever its value and even beside a true
        // "success".
        if (object->hasProperty ("error"))
            return false;

        if (object->hasProperty ("success"))
            return static_cast<bool> (object->getProperty ("success"));
    }

    return true;
}

std::function<void()> InFlightRegistry::laneJob (const juce::String& id, const juce::String& lane, std::function<void()> job)
{
    if (id.isEmpty())
        return job;

    auto it = entries.find (id);
    if (it == entries.end() || it->second.generation != generation)
        return job;

    // The state is shared between the entry and the job, so a reset can drop the entry while the
    // job runs. The job also carries its own copy of the time source and therefore needs nothing
    // from the registry.
    auto state = std::make_shared<JobState>();
    it->second.lane = lane;
    it->second.job = state;

    return [state, timeSource = clock, job = std::move (job)]
    {
        state->startedAt.store (timeSource());
        job();
        state->finished.store (true);
    };
}

void InFlightRegistry::resetForNewPage()
{
    // Replies and jobs of the old page keep the old number and no longer match. The granted
    // folders stay, since access does not depend on the page.
    ++generation;
    entries.clear();
    lastWaitingText = {};
    reportedSinceIdle = false;
}

const InFlightRegistry::Entry* InFlightRegistry::find (const juce::String& id) const
{
    auto it = entries.find (id);
    return it != entries.end() ? &it->second : nullptr;
}

// The map sorts ids as text, with "10" before "9"; the sequence restores arrival order. The
// pointers lead into the map and are valid until their entry is removed.
std::vector<std::pair<juce::String, const InFlightRegistry::Entry*>> InFlightRegistry::ordered() const
{
    std::vector<std::pair<juce::String, const Entry*>> list;
    list.reserve (entries.size());
    for (const auto& [id, entry] : entries)
        list.emplace_back (id, &entry);

    std::sort (list.begin(), list.end(), [] (const auto& a, const auto& b) { return a.second->sequence < b.second->sequence; });
    return list;
}

// Infers what the user is probably being asked for from requests that have run for more than 2000
// ms. It describes one wait at most, and void means none was found.
juce::var InFlightRegistry::waitingOn (double now, bool microphonePending) const
{
    if (platform != Platform::macOS)
        return {};

    std::vector<const Entry*> old;
    for (const auto& [id, entry] : entries)
        if (now - entry.startedAt > slowRequestMs)
            old.push_back (&entry);

    if (old.empty())
        return {};

    std::sort (old.begin(), old.end(), [] (const Entry* a, const Entry* b) { return a->sequence < b->sequence; });

    // The microphone comes before the folders, but it too is named only once some request is old
    // enough.
    if (microphonePending)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("kind", "microphone");
        return juce::var (o);
    }

    // A request older than ten minutes rules out its folders for the others as well: a request of
    // 3 seconds on the same folder then reports no wait for it.
    std::set<juce::String> stale;
    for (const auto* entry : old)
        if (now - entry->startedAt > staleFolderMs)
            for (const auto& folder : entry->folders)
                stale.insert (folder.key);

    // Arrival order decides. A later request is considered only when the folders of the earlier
    // ones are all granted or stale.
    for (const auto* entry : old)
        for (const auto& folder : entry->folders)
            if (granted.count (folder.key) == 0 && stale.count (folder.key) == 0)
            {
                auto* o = new juce::DynamicObject();
                o->setProperty ("kind", "folder");
                // The descriptor's members are placed beside "kind", giving for example kind
                // "folder", place "volume", volume "Backup".
                for (const auto& property : folder.descriptor.getDynamicObject()->getProperties())
                    o->setProperty (property.name, property.value);
                return juce::var (o);
            }

    return {};
}

InFlightRegistry::Report InFlightRegistry::nextReport (double now, bool microphonePending)
{
    Report report;

    if (entries.empty())
    {
        // A page told that something runs is told once that it all ended.
        if (reportedSinceIdle)
            report.pushes.addArray (pendingPushes (now, microphonePending));

        reportedSinceIdle = false;
        lastWaitingText = {};
        return report;
    }

    report.busy = true;
    const auto wait = waitingOn (now, microphonePending);
    const auto waitText = wait.isVoid() ? juce::String() : json::toString (wait, json::Layout::singleLine);
    // Remembered so that later reports can leave the time spent waiting out of a job's running
    // time.
    if (! wait.isVoid())
        lastWaitSeenAt = now;

    // A change of the wait is reported at once, including its end, when the text becomes empty.
    // Otherwise reports are 5000 ms apart, and the ticks between return busy with no pushes.
    if (waitText != lastWaitingText || now - lastReportAt >= reportIntervalMs)
    {
        lastWaitingText = waitText;
        lastReportAt = now;
        report.pushes.addArray (pendingPushes (now, microphonePending));
        reportedSinceIdle = true;
    }

    return report;
}

namespace
{
/** Collects items into payloads of a bounded estimated size. */
class PayloadWriter
{
public:
    explicit PayloadWriter (juce::var waitValue) : wait (std::move (waitValue)) {}

    void addRunning (const juce::String& id, double ms)
    {
        auto* item = new juce::DynamicObject();
        item->setProperty ("id", id);
        item->setProperty ("ms", static_cast<juce::int64> (std::floor (ms)));
        addBounded (id.length() + 24, [&] { running.add (juce::var (item)); });
    }

    void addHeld (const juce::String& id)
    {
        addBounded (id.length() + 3, [&] { held.add (id); });
    }

    // Splits a long group over several payloads and repeats `behind` in each part, so a part can
    // be understood by itself. The first id of a part therefore also bears the cost of `behind`.
    void addQueuedGroup (const juce::String& behind, const juce::StringArray& ids)
    {
        juce::StringArray groupIds;

        for (const auto& id : ids)
        {
            const int cost = id.length() + 3 + (groupIds.isEmpty() ? behind.length() + 24 : 0);

            // The open group is not yet in `queued`, so isEmpty() alone would miss it. An id too
            // large for the limit still goes into an empty payload, which avoids sending one with
            // nothing in it.
            if (estimate + cost > payloadEstimateLimit && ! (isEmpty() && groupIds.isEmpty()))
            {
                // The group is closed first, so that the ids gathered so far go out in the payload
                // being finished.
                closeGroup (behind, groupIds);
                close();
            }

            groupIds.add (id);
            // Reckoned again instead of reusing `cost`, because a split has just emptied groupIds
            // and this id now opens a new part.
            estimate += groupIds.size() == 1 ? id.length() + 3 + behind.length() + 24 : id.length() + 3;
        }

        closeGroup (behind, groupIds);
    }

    juce::Array<juce::var> finish()
    {
        // With nothing added, one payload with three empty lists is still made; that is how the
        // page learns that everything has ended.
        if (! isEmpty() || payloads.isEmpty())
            close();

        return payloads;
    }

private:
    template <typename Add>
    void addBounded (int cost, Add&& add)
    {
        if (estimate + cost > payloadEstimateLimit && ! isEmpty())
            close();

        add();
        estimate += cost;
    }

    bool isEmpty() const { return running.isEmpty() && queued.isEmpty() && held.isEmpty(); }

    void closeGroup (const juce::String& behind, juce::StringArray& ids)
    {
        if (ids.isEmpty())
            return;

        juce::Array<juce::var> idValues;
        for (const auto& id : ids)
            idValues.add (id);

        auto* group = new juce::DynamicObject();
        group->setProperty ("behind", behind);
        group->setProperty ("ids", arrayOf (idValues));
        queued.add (juce::var (group));
        ids.clear();
    }

    void close()
    {
        auto* payload = new juce::DynamicObject();
        payload->setProperty ("running", arrayOf (running));
        payload->setProperty ("queued", arrayOf (queued));
        payload->setProperty ("held", arrayOf (held));
        // The wait is repeated in every payload of a report and is not counted in the estimate.
        if (! wait.isVoid())
            payload->setProperty ("waiting", wait);

        payloads.add (juce::var (payload));
        running.clear();
        queued.clear();
        held.clear();
        estimate = 0;
    }

    const juce::var wait;
    juce::Array<juce::var> payloads, running, queued, held;
    int estimate = 0;
};
} // namespace

// Goes through the entries twice, because a queued request names the running one it is behind, and
// that must be known for the lanes beforehand. A negative start time means that the job has not
// begun.
juce::Array<juce::var> InFlightRegistry::pendingPushes (double now, bool microphonePending) const
{
    const auto wait = waitingOn (now, microphonePending);
    const bool waitSeen = ! wait.isVoid();
    const auto list = ordered();

    std::map<juce::String, juce::String> runningOnLane;
    std::vector<std::pair<juce::String, double>> running;

    for (const auto& [id, entry] : list)
    {
        const auto& job = entry->job;
        if (job == nullptr || job->finished.load())
            continue;

        const auto jobStart = job->startedAt.load();
        if (jobStart < 0.0)
            continue;

        runningOnLane.emplace (entry->lane, id);
        // Time counts from the job's start or the last wait seen, whichever is later. Start 1000,
        // last wait 4000 and now 9000 give 5000 ms. During a wait it is 0, and the outer max
        // covers a job that started after `now` was read.
        const auto ms = waitSeen ? 0.0 : std::max (0.0, now - std::max (jobStart, lastWaitSeenAt));
        running.emplace_back (id, ms);
    }

    struct Group
    {
        juce::String lane, behind;
        juce::StringArray ids;
    };

    std::vector<Group> groups;
    juce::StringArray held;

    for (const auto& [id, entry] : list)
    {
        const auto& job = entry->job;
        // Held means that no lane job is at work: the request has none, or its job has finished
        // and the entry still awaits complete().
        if (job == nullptr || job->finished.load())
        {
            held.add (id);
            continue;
        }

        if (job->startedAt.load() >= 0.0)
            continue;

        const auto runningIt = runningOnLane.find (entry->lane);
        const auto behind = runningIt != runningOnLane.end() ? runningIt->second : juce::String();

        const auto& lane = entry->lane;
        // The lane is compared as well, since two lanes with nothing running both have an empty
        // `behind` and would otherwise be merged.
        auto group = std::find_if (groups.begin(), groups.end(), [&lane, &behind] (const Group& g) { return g.lane == lane && g.behind == behind; });
        if (group == groups.end())
            group = groups.insert (groups.end(), Group { lane, behind, {} });

        group->ids.add (id);
    }

    PayloadWriter writer (wait);
    for (const auto& [id, ms] : running)
        writer.addRunning (id, ms);

    for (const auto& group : groups)
        writer.addQueuedGroup (group.behind, group.ids);

    for (const auto& id : held)
        writer.addHeld (id);

    return writer.finish();
}
} // namespace quillmoor::bridge
