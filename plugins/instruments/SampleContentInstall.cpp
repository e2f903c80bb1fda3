/*
 * Installs a sample instrument from a definition: its zones are downloaded into a folder,
 * described in "instrument.json" and loaded back from there. The install call checks the whole
 * definition, claims the store's entry under the lock and queues a job, so it returns before
 * anything is downloaded. The job then works through the zones in order and reports progress
 * through the store's status, ending in a failure or in the result of the load. Zone file names
 * depend on each zone's token, which lets a repeated install reuse what is already on disk.
 */
#include "plugins/instruments/SampleContentInstall.h"

#include "engine/AudioFormats.h"
#include "foundation/FileReplacement.h"
#include "foundation/Json.h"
#include "plugins/instruments/SampleInstrumentStoreImpl.h"

#include <algorithm>
#include <cmath>

namespace quillmoor::instruments
{
namespace install
{
// For "ab" the hash goes from 97 to 101 * 97 + 98 = 9895. The type is unsigned, so long texts wrap
// with a defined result.
juce::uint64 textHash (const juce::String& text)
{
    juce::uint64 h = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        h = 101u * h + static_cast<juce::uint64> (p.getAndAdvance());
    return h;
}

juce::String extensionOf (const juce::String& url)
{
    const auto path = url.upToFirstOccurrenceOf ("?", false, false).upToFirstOccurrenceOf ("#", false, false);
    // Dots in the host name count here too, but what follows the last of them is then no known
    // extension, so the answer is still "wav".
    if (! path.containsChar ('.') || path.endsWithChar ('/'))
        return "wav";

    const auto extension = path.fromLastOccurrenceOf (".", false, false).toLowerCase();
    for (const auto* known : { "wav", "aif", "aiff", "flac", "ogg", "mp3" })
        if (extension == known)
            return extension;
    return "wav";
}

juce::String zoneFileName (int note, int index, const juce::String& token, const juce::String& url)
{
    // The cast only reinterprets the bits, and the padding keeps the hash at 16 digits. Note 60,
    // index 0, token "ab" and a ".flac" address give "zone-60-0-00000000000026a7.flac".
    const auto hash = juce::String::toHexString (static_cast<juce::int64> (textHash (token))).paddedLeft ('0', 16);
    return "zone-" + juce::String (note) + "-" + juce::String (index) + "-" + hash + "." + extensionOf (url);
}
} // namespace install

namespace
{
// One zone of a definition that passed the checks, with its file name already settled; the job
// gets its own copy of the list.
struct ZonePlan
{
    int note = 60;
    juce::String url;
    juce::String fileName;
};

constexpr const char* closingMessage = "Quillmoor is closing";

/** A sibling of `file` for one download: "<name>.part-<random>". It begins with the zone
    file's "zone-" name, so an install killed mid-download leaves nothing that the next
    install's sweep of stale zone files would not remove. */
juce::File partFileFor (const juce::File& file)
{
    return file.getSiblingFile (file.getFileName() + ".part-" + juce::String::toHexString (juce::Random().nextInt64()));
}

void runInstall (const std::weak_ptr<SampleInstrumentStore::Impl>& weak, const juce::File& root, const juce::File& folder, const juce::String& id,
                 const std::vector<ZonePlan>& plans, const juce::String& revision, const juce::var& defaultADSR,
                 const SampleInstrumentStore::Downloader& downloader)
{
    // The job holds the store's state alive from here to its end. If that is already gone, there
    // is no status left to report to.
    const auto store = weak.lock();
    if (store == nullptr)
        return;

    const auto fail = [&] (const juce::String& message)
    { store->setStatus (id, { ContentStatus::State::failed, 0.0, message }, nullptr, false); };

    if (! folder.createDirectory().wasOk() || ! folder.isDirectory())
        return fail ("The instrument folder could not be created");

    juce::AudioFormatManager formats;
    registerQuillmoorAudioFormats (formats);

    const auto n = static_cast<int> (plans.size());
    for (int i = 0; i < n; ++i)
    {
        // Checked once per zone, before it is fetched or decoded.
        if (store->closing.load())
            return fail ("The download was stopped");

        const auto& plan = plans[static_cast<size_t> (i)];
        const auto file = folder.getChildFile (plan.fileName);

        // A file left by an earlier install is kept if it has at least one byte, so a retry
        // fetches only what is absent. It is still decoded below before it counts.
        if (! (file.existsAsFile() && file.getSize() >= 1))
        {
            if (! downloader)
                return fail ("Downloads are not available");

            // Every visible step is at least 0.02 of the whole: a report within 0.02 of the
            // zone's end waits for that end, which is always reported.
            double lastReported = static_cast<double> (i) / n;
            const auto zoneEnd = static_cast<double> (i + 1) / n;
            const auto progress = [&] (juce::int64 done, juce::int64 total)
            {
                // Without a known total there is no fraction to report, and the division below
                // would be by zero.
                if (total <= 0)
                    return;
                const auto fraction = juce::jlimit (0.0, 1.0, static_cast<double> (done) / static_cast<double> (total));
                // With 4 zones, half of the second gives (1 + 0.5) / 4 = 0.375, shown as 0.35625.
                // With more than 25 zones a zone spans less than 0.04, so both bounds cannot hold
                // and only zone ends are reported.
                const auto overall = (i + fraction) / n;
                if (overall >= lastReported + 0.02 && overall <= zoneEnd - 0.02)
                {
                    lastReported = overall;
                    store->setStatus (id, { ContentStatus::State::downloading, overall * 0.95, {} }, nullptr, true);
                }
            };

            const auto part = partFileFor (file);
            const auto result = downloader (plan.url, part, progress);
            // The file takes its zone name only once the download has succeeded, so a partial
            // download is never mistaken for a finished zone. After a successful move the delete
            // below finds nothing to remove.
            const bool arrived = static_cast<bool> (result["success"]) && part.existsAsFile() && part.moveFileTo (file);
            part.deleteFile();
            if (! arrived)
            {
                const auto error = result["error"].toString();
                return fail (error.isEmpty() ? juce::String ("The download failed") : "The download failed: " + error);
            }
        }

        const auto decoded = folder::decodeZone (formats, file, plan.note);
        if (! decoded.ok)
        {
            // The file has to go, or the next install would find it by name and skip the download.
            file.deleteFile();
            return fail (decoded.error);
        }

        // Downloads fill only 0.95 of the progress; 1.0 is reported once the load has succeeded.
        store->setStatus (id, { ContentStatus::State::downloading, static_cast<double> (i + 1) / n * 0.95, {} }, nullptr, true);
    }

    juce::Array<juce::var> zones;
    for (const auto& plan : plans)
        zones.add (json::object ({ { "note", plan.note }, { "file", plan.fileName } }));

    juce::DynamicObject::Ptr description = new juce::DynamicObject();
    description->setProperty ("version", 1);
    description->setProperty ("id", id);
    description->setProperty ("revision", revision);
    if (defaultADSR.isObject())
        description->setProperty ("defaultADSR", defaultADSR);
    description->setProperty ("zones", zones);

    // The description is written after every zone has decoded and before old zone files are swept.
    // A failure up to here leaves the earlier description in place, and the sweep removes files
    // only once the new one no longer names them.
    if (! files::replaceFileContent (folder.getChildFile ("instrument.json"), json::write (juce::var (description.get()), json::Layout::multiLine)))
        return fail ("The instrument could not be saved");

    // Zone files of earlier revisions, and anything a killed download left, go now.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "zone-*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        const auto name = entry.getFile().getFileName();
        if (std::none_of (plans.begin(), plans.end(), [&name] (const ZonePlan& p) { return p.fileName == name; }))
            entry.getFile().deleteFile();
    }

    // The record comes from the files just written, by way of the description, and not from the
    // decodes above. If the load is not ready, its own state and error become the final status
    // with progress 0.
    auto loaded = folder::loadFromFolder (root, folder, id, store->closing);
    store->setStatus (id, { loaded.state, loaded.state == ContentStatus::State::ready ? 1.0 : 0.0, loaded.error }, std::move (loaded.data), false);
}
} // namespace

// Returns an empty string when the install was queued or there is nothing to do, else the reason
// for refusing. No entry is touched until the whole definition has passed, so a bad zone leaves
// the current status as it was.
juce::String SampleInstrumentStore::install (const juce::String& id, const juce::var& definition)
{
    if (id.isEmpty())
        return "No instrument id";

    const auto* zones = definition["zones"].getArray();
    if (zones == nullptr || zones->isEmpty() || zones->size() > install::maxZones)
        return "The instrument has no samples to download";

    std::vector<ZonePlan> plans;
    juce::StringArray tokens;
    for (int i = 0; i < zones->size(); ++i)
    {
        const auto& zone = zones->getReference (i);
        // "sampleUrl" is read only when "url" is absent; a "url" that is present but empty is
        // refused below.
        const auto url = zone.hasProperty ("url") ? zone["url"].toString() : zone["sampleUrl"].toString();
        const auto& note = zone["note"];
        if (! url.startsWithIgnoreCase ("https://") || ! (note.isInt() || note.isInt64() || note.isDouble()))
            return "The instrument's sample address is not usable";

        // Fractions are cut off before the range check, so 127.9 becomes 127 and passes. The
        // finite test is needed because NaN would slip through both comparisons.
        const auto value = std::trunc (static_cast<double> (note));
        if (! std::isfinite (value) || value < 0.0 || value > 127.0)
            return "The instrument's sample note is out of range";

        const auto revision = zone["revision"].toString();
        // Without a revision the address stands in, minus its query, so an address whose query
        // alone changes keeps its file name and its download.
        const auto token = revision.isNotEmpty() ? revision : url.upToFirstOccurrenceOf ("?", false, false);
        tokens.add (token);
        plans.push_back ({ static_cast<int> (value), url, install::zoneFileName (static_cast<int> (value), i, token, url) });
    }

    auto revision = definition["revision"].toString();
    // The derived revision depends on the tokens and their order, so the same list gives the same
    // revision and is recognised as already loaded below.
    if (revision.isEmpty())
        revision = juce::String::toHexString (static_cast<juce::int64> (install::textHash (tokens.joinIntoString ("|"))));

    juce::File root, folder;
    Downloader downloader;
    {
        // The checks and the busy mark share one lock, so two calls for the same id cannot both
        // queue a job. The root, folder and downloader are copied out here for the job to use
        // without the lock.
        const juce::ScopedLock sl (impl->lock);
        auto& entry = impl->entries[id];
        // The running install carries on with the definition it was given; this one is dropped
        // without an error.
        if (entry.busy)
            return {};
        if (entry.status.state == ContentStatus::State::ready && entry.data != nullptr && entry.data->revision == revision)
            return {};
        if (impl->closing.load())
            return closingMessage;

        root = impl->contentRoot;
        folder = root.getChildFile (safeFolderName (id));
        downloader = impl->downloader;
        entry.status = { ContentStatus::State::downloading, 0.0, {} };
        entry.busy = true;
    }

    // The job captures only a weak pointer, so waiting in the queue does not keep the store's
    // state alive.
    const bool queued = impl->addJob ([weak = std::weak_ptr<Impl> (impl), root, folder, id, plans, revision, adsr = definition["defaultADSR"], downloader]
                                      { runInstall (weak, root, folder, id, plans, revision, adsr, downloader); });
    if (! queued)
    {
        // The entry already says downloading, so a refused job has to move it to failed here; no
        // job will run to do so.
        impl->setStatus (id, { ContentStatus::State::failed, 0.0, closingMessage }, nullptr, false);
        return closingMessage;
    }

    impl->notify (id);
    return {};
}
} // namespace quillmoor::instruments
