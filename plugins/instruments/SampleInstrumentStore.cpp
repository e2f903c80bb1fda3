/*
 * Keeps the status and loaded record of each sample instrument and hands the slow work to
 * background threads. Acquiring an id queues a folder load; when the worker finishes, the new
 * status and record are stored and the listeners are told, after which get returns the data. The
 * mutable state sits in one shared record, and worker threads are joined outside its lock, because
 * a running job needs that lock to finish.
 */
#include "plugins/instruments/SampleInstrumentStore.h"

#include "foundation/Folders.h"
#include "plugins/instruments/SampleInstrumentStoreImpl.h"

namespace quillmoor::instruments
{
const char* ContentStatus::nameOf (State s) noexcept
{
    switch (s)
    {
        case State::checking: return "checking";
        case State::missing: return "missing";
        case State::downloading: return "downloading";
        case State::ready: return "ready";
        case State::failed: return "failed";
        case State::unknown: break;
    }
    return "unknown";
}

// acquire, get and status look up an id as given, so a caller holding an old id has to map it here
// first.
juce::String canonicalSamplerInstrumentId (const juce::String& id)
{
    if (id == "strings-ensemble" || id == "synth-pad")
        return "string-ensemble";
    if (id == "alto-sax")
        return "saxophone-alto";
    if (id == "nylon-guitar")
        return "acoustic-guitar";
    return id;
}

//==============================================================================
SampleInstrumentStore& SampleInstrumentStore::shared()
{
    static SampleInstrumentStore store;
    return store;
}

juce::File SampleInstrumentStore::defaultContentRoot()
{
    return folders::productDataFolder().getChildFile ("Content").getChildFile ("Instruments");
}

juce::String SampleInstrumentStore::safeFolderName (const juce::String& id)
{
    juce::String name;
    int count = 0;
    for (auto p = id.getCharPointer(); ! p.isEmpty() && count < 96; ++count)
    {
        const auto c = p.getAndAdvance();
        // Dots and slashes become "_" too, so the result is one folder name directly below the
        // root: "grand piano.2" gives "grand_piano_2".
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        name += plain ? juce::String::charToString (c) : juce::String ("_");
    }
    return name.isEmpty() ? juce::String ("instrument") : name;
}

SampleInstrumentStore::SampleInstrumentStore() : impl (std::make_shared<Impl>())
{
    // The weak self reference can only be set once make_shared has returned; without it, jobs and
    // notifications would find no record and do nothing.
    impl->self = impl;
}

SampleInstrumentStore::~SampleInstrumentStore()
{
    // Stop the workers here, not in the record: a job that holds the record's last
    // reference must never be the thread that joins itself.
    impl->closing = true;
    // Only the move happens under the lock: pool.reset() waits for a running job, and that job may
    // take the same lock in setStatus.
    std::unique_ptr<StoreWorkers> pool;
    {
        const juce::ScopedLock sl (impl->lock);
        pool = std::move (impl->workers);
    }
    pool.reset();

    const std::lock_guard guard (impl->reaperLock);
    if (impl->reaper.joinable())
        impl->reaper.join();
}

// Affects later loads only; a load already queued keeps the root it copied.
void SampleInstrumentStore::setContentRoot (const juce::File& folder)
{
    const juce::ScopedLock sl (impl->lock);
    impl->contentRoot = folder;
}

juce::File SampleInstrumentStore::getContentRoot() const
{
    const juce::ScopedLock sl (impl->lock);
    return impl->contentRoot;
}

void SampleInstrumentStore::setDownloader (Downloader d)
{
    const juce::ScopedLock sl (impl->lock);
    impl->downloader = std::move (d);
}

void SampleInstrumentStore::setStatusCallback (StatusCallback c)
{
    const juce::ScopedLock sl (impl->lock);
    impl->statusCallback = std::move (c);
}

void SampleInstrumentStore::addListener (Listener* l)
{
    impl->listeners.add (l);
}

void SampleInstrumentStore::removeListener (Listener* l)
{
    impl->listeners.remove (l);
}

void SampleInstrumentStore::acquire (const juce::String& id)
{
    if (id.isNotEmpty())
        impl->startLoad (id);
}

SampleDataPtr SampleInstrumentStore::get (const juce::String& id) const
{
    const juce::ScopedLock sl (impl->lock);
    const auto found = impl->entries.find (id);
    return found != impl->entries.end() ? found->second.data : nullptr;
}

ContentStatus SampleInstrumentStore::status (const juce::String& id) const
{
    const juce::ScopedLock sl (impl->lock);
    // Uses find rather than operator[], so that asking about an id does not create an entry for
    // it.
    const auto found = impl->entries.find (id);
    return found != impl->entries.end() ? found->second.status : ContentStatus {};
}

void SampleInstrumentStore::beginShutdown()
{
    impl->closing = true;

    std::unique_ptr<StoreWorkers> pool;
    {
        const juce::ScopedLock sl (impl->lock);
        // A second call finds no pool and leaves the first retirement alone.
        if (impl->workers == nullptr)
            return;
        impl->workers->dropQueued();
        pool = std::move (impl->workers);
    }

    impl->retirePool (std::move (pool));
}

bool SampleInstrumentStore::isBusy() const
{
    {
        const juce::ScopedLock sl (impl->lock);
        if (impl->workers != nullptr && impl->workers->pendingJobs() > 0)
            return true;
    }

    if (impl->reaperRunning.load())
        return true;

    // The reaper clears its flag as its last act, so this join is short and leaves no finished
    // thread behind.
    const std::lock_guard guard (impl->reaperLock);
    if (impl->reaper.joinable())
        impl->reaper.join();
    return false;
}
} // namespace quillmoor::instruments
