/*
 * Runs jobs on two threads and keeps the per-instrument entries they report to. startLoad marks an
 * entry busy and queues a job; the job loads the folder and calls setStatus, which updates the
 * entry and passes the change to the message thread through notify and deliver. Queued loads and
 * posted messages hold the record weakly, so waiting ones do not keep it alive. The record's lock
 * is taken before the pool's mutex, and workers release the mutex before running a job, so the two
 * cannot deadlock.
 */
#pragma once

#include "plugins/instruments/InstrumentFolder.h"
#include "plugins/instruments/SampleInstrumentStore.h"

#include <juce_events/juce_events.h>

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

// The store's internals, shared by the store and the installer; no other file includes it.
namespace quillmoor::instruments
{
//==============================================================================
/** Two named threads taking jobs first in, first out. Destroying it drops what is queued,
    waits for the running jobs and joins both threads. */
class StoreWorkers
{
public:
    StoreWorkers()
    {
        for (auto& t : threads)
            t = std::thread ([this] { run(); });
    }

    ~StoreWorkers()
    {
        {
            // Set under the mutex so that a worker about to wait cannot miss the wake-up; the
            // emptied queue then makes run return.
            const std::lock_guard lock (mutex);
            stopping = true;
            queue.clear();
        }
        wake.notify_all();
        for (auto& t : threads)
            t.join();
    }

    void add (std::function<void()> job)
    {
        {
            const std::lock_guard lock (mutex);
            queue.push_back (std::move (job));
        }
        wake.notify_one();
    }

    int pendingJobs()
    {
        const std::lock_guard lock (mutex);
        return static_cast<int> (queue.size()) + running;
    }

    void dropQueued()
    {
        const std::lock_guard lock (mutex);
        queue.clear();
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    int running = 0;
    bool stopping = false;
    std::thread threads[2];

    void run()
    {
        // Linux limits a thread name to 15 characters; this one has 14.
        pthread_setname_np (pthread_self(), "QM Sample Load");
        std::unique_lock lock (mutex);

        for (;;)
        {
            wake.wait (lock, [this] { return stopping || ! queue.empty(); });
            if (queue.empty())
                return;

            auto job = std::move (queue.front());
            queue.pop_front();
            ++running;
            lock.unlock();

            // An exception leaving a thread's function would end the process, so it stops here and
            // the worker goes on to the next job.
            try
            {
                job();
            }
            catch (...)
            {
            }

            // Destroys the job's captures before retaking the mutex and while the job still counts
            // as running, so their destructors neither hold up the other worker nor outlast
            // pendingJobs.
            job = nullptr;
            lock.lock();
            --running;
        }
    }
};

//==============================================================================
/** The store's record: shared, so that jobs and posted notifications can hold it weakly
    and do nothing once it is gone. */
struct SampleInstrumentStore::Impl
{
    struct Entry
    {
        ContentStatus status;
        SampleDataPtr data;
        bool busy = false;
    };

    struct IdLess
    {
        bool operator() (const juce::String& a, const juce::String& b) const { return a.compare (b) < 0; }
    };

    std::weak_ptr<Impl> self;
    mutable juce::CriticalSection lock;
    juce::File contentRoot = defaultContentRoot();
    Downloader downloader;
    StatusCallback statusCallback;
    std::map<juce::String, Entry, IdLess> entries;
    std::unique_ptr<StoreWorkers> workers = std::make_unique<StoreWorkers>();
    std::atomic<bool> closing { false };
    juce::ListenerList<Listener, juce::Array<Listener*, juce::CriticalSection>> listeners;

    std::mutex reaperLock;
    std::thread reaper;
    std::atomic<bool> reaperRunning { false };

    // The reaper thread reaches this record through a plain this pointer, so it has to be joined
    // before the members go.
    ~Impl()
    {
        {
            const std::lock_guard guard (reaperLock);
            if (reaper.joinable())
                reaper.join();
        }
        workers.reset();
    }

    bool addJob (std::function<void()> job)
    {
        const juce::ScopedLock sl (lock);
        // Checked and queued under one lock, so the pool cannot be moved out between the test and
        // the add.
        if (closing.load() || workers == nullptr)
            return false;
        workers->add (std::move (job));
        return true;
    }

    void setStatus (const juce::String& id, const ContentStatus& status, SampleDataPtr data, bool busy)
    {
        {
            const juce::ScopedLock sl (lock);
            auto& entry = entries[id];
            entry.status = status;
            // A failed or downloading status without new data keeps the earlier record available
            // through get; missing drops it.
            if (data != nullptr || status.state == ContentStatus::State::missing)
                entry.data = std::move (data);
            entry.busy = busy;
        }
        notify (id);
    }

    void notify (const juce::String& id)
    {
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            deliver (self, id);
            return;
        }

        // Off the message thread the change is posted, or dropped when there is no message manager
        // or it has been told to stop.
        auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        if (mm == nullptr || mm->hasStopMessageBeenSent())
            return;

        juce::MessageManager::callAsync ([weak = self, id] { deliver (weak, id); });
    }

    static void deliver (const std::weak_ptr<Impl>& weak, const juce::String& id)
    {
        const auto store = weak.lock();
        if (store == nullptr)
            return;

        // Copied under the lock and called after it, so a slow listener does not hold up workers
        // that need the lock.
        StatusCallback callback;
        ContentStatus current;
        {
            const juce::ScopedLock sl (store->lock);
            callback = store->statusCallback;
            if (const auto found = store->entries.find (id); found != store->entries.end())
                current = found->second.status;
        }

        store->listeners.call ([&id] (Listener& l) { l.sampleInstrumentContentChanged (id); });
        if (callback)
            callback (id, current);
    }

    void startLoad (const juce::String& id)
    {
        juce::File root, instrumentFolder;
        {
            const juce::ScopedLock sl (lock);
            // Test and mark share one lock, so two calls for the same id cannot both queue a load.
            if (const auto found = entries.find (id);
                found != entries.end() && (found->second.busy || found->second.status.state != ContentStatus::State::unknown))
                return;

            auto& entry = entries[id];
            entry.status = { ContentStatus::State::checking, 0.0, {} };
            entry.busy = true;
            root = contentRoot;
            instrumentFolder = contentRoot.getChildFile (safeFolderName (id));
        }

        const bool queued = addJob ([weak = self, root, instrumentFolder, id]
        {
            const auto store = weak.lock();
            if (store == nullptr || store->closing.load())
                return;

            auto result = folder::loadFromFolder (root, instrumentFolder, id, store->closing);
            store->setStatus (id, { result.state, result.state == ContentStatus::State::ready ? 1.0 : 0.0, result.error },
                              std::move (result.data), false);
        });

        // The job may already have finished here. deliver reads the status at the moment it runs,
        // so the callback can be given ready without having been given checking.
        if (queued)
            notify (id);
        else
            setStatus (id, { ContentStatus::State::missing, 0.0, {} }, nullptr, false);
    }

    void retirePool (std::unique_ptr<StoreWorkers> pool)
    {
        const std::lock_guard guard (reaperLock);
        // Assigning to a joinable std::thread ends the process, so an earlier reaper is joined
        // first.
        if (reaper.joinable())
            reaper.join();

        // Set before the thread starts; set afterwards, it could overwrite the false the thread
        // writes at its end and leave isBusy true.
        reaperRunning = true;
        reaper = std::thread ([this, p = std::move (pool)]() mutable
        {
            pthread_setname_np (pthread_self(), "QM Sample Reap");
            p.reset();
            reaperRunning = false;
        });
    }
};

} // namespace quillmoor::instruments
