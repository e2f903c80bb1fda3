/*
 * Gathers facts about the machine on a background thread while a launch is being profiled. Two
 * cheap probes run at once; the disk and antivirus probes wait for a delay and are skipped if the
 * profile ends first. The thread and its owner share one reference-counted state, with texts and
 * results under its mutex and the stop signals and "finished" readable without it. An owner calls
 * profileEnded when the launch is over and stop to end the collection, while results may be read
 * at any time and gives a reason for each value it lacks.
 */
#include "profiling/LaunchCollection.h"

#include "foundation/Json.h"
#include "profiling/CollectionThread.h"

#include <chrono>
#include <cmath>

namespace quillmoor::launchprobe
{
namespace
{
void storeProbeResult (LaunchCollection::Shared& shared, const juce::String& name, const juce::var& value, double ms)
{
    const std::lock_guard<std::mutex> lock (shared.mutex);
    shared.results[name] = value;
    shared.collectionMs[name] = ms;
}

// Times one probe and stores its value. An exception becomes the status "failed", since one
// leaving the thread's function would end the process; the time is stored in that case too.
template <typename Probe, typename... Args>
void runTimedProbe (LaunchCollection::Shared& shared, const juce::String& name, const Probe& probe, Args&... args)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    juce::var value;

    try
    {
        value = probe (args...);
    }
    catch (...)
    {
        value = json::object ({ { "status", "failed" } });
    }

    storeProbeResult (shared, name, value, juce::Time::getMillisecondCounterHiRes() - start);
}

double roundedToTenths (double ms)
{
    return std::round (ms * 10.0) / 10.0; // the nearest double to the tenth
}
} // namespace

LaunchCollection::LaunchCollection() : shared (std::make_shared<Shared>()) {}

LaunchCollection::~LaunchCollection()
{
    // Waits no time at all: a thread still busy is detached and goes on with its own reference to
    // the shared state.
    stop (0);
}

std::unique_ptr<LaunchCollection> LaunchCollection::start (Probes probes, double delayMs)
{
    std::unique_ptr<LaunchCollection> collection (new LaunchCollection());

    // The thread gets its own shared pointer, not a pointer to the collection, because it may
    // outlive it. The lambda is mutable so that the captures can be moved on.
    if (! collectionthread::start (collection->thread, [shared = collection->shared, p = std::move (probes), delayMs]() mutable
                                   { run (std::move (shared), std::move (p), delayMs); }))
    {
        // No thread will ever set "finished", so it is set here; a later stop then answers true at
        // once.
        const std::lock_guard<std::mutex> lock (collection->shared->mutex);
        collection->shared->status = "not_started";
        collection->shared->finished = true;
    }

    return collection;
}

void LaunchCollection::run (std::shared_ptr<Shared> s, Probes probes, double delayMs)
{
    auto& shared = *s;
    // Taken before the cheap probes, so their time counts towards the delay: with a delay of 500
    // ms and probes taking 200, about 300 are left to wait.
    const auto t0 = std::chrono::steady_clock::now();

    if (probes.onThreadStart)
        probes.onThreadStart();

    if (probes.otherProcesses && ! shared.cancel)
        runTimedProbe (shared, "otherProcesses", probes.otherProcesses);

    if (probes.power && ! shared.cancel)
        runTimedProbe (shared, "power", probes.power);

    {
        std::unique_lock<std::mutex> lock (shared.mutex);
        const auto deadline = t0 + std::chrono::microseconds (static_cast<std::int64_t> (std::max (delayMs, 0.0) * 1000.0));
        // The condition is checked before waiting as well, so a signal given during the cheap
        // probes is not lost. If the deadline has already passed, this returns immediately.
        shared.wake.wait_until (lock, deadline, [&] { return shared.ended || shared.cancel; });

        // Cancelling takes precedence over an ended profile, and an ended profile skips the probes
        // even when the delay has also run out.
        shared.expensiveCollection = shared.cancel ? "cancelled" : shared.ended ? "skipped_profile_ended_first" : "started";
    }

    if (shared.cancel)
    {
        {
            const std::lock_guard<std::mutex> lock (shared.mutex);
            shared.status = "cancelled";
        }
        // Set last, after the mutex is released, because stop joins as soon as it sees this flag.
        shared.finished = true;
        return;
    }

    bool started = false;
    {
        const std::lock_guard<std::mutex> lock (shared.mutex);
        started = shared.expensiveCollection == "started";
    }

    if (started)
    {
        // The probe gets the flag read-only, so it can give up early itself; the check before it
        // covers a signal given between probes.
        if (probes.disks && ! shared.interrupt)
            runTimedProbe (shared, "disks", probes.disks, std::as_const (shared.interrupt));

        if (probes.antivirus && ! shared.interrupt)
            runTimedProbe (shared, "antivirus", probes.antivirus, std::as_const (shared.interrupt));

        const std::lock_guard<std::mutex> lock (shared.mutex);
        // An interrupt that arrives after both results are stored does not make the collection
        // incomplete.
        const bool both = shared.results.count ("disks") > 0 && shared.results.count ("antivirus") > 0;
        shared.expensiveCollection = (! shared.interrupt || both) ? "complete" : "stopped_profile_ended";
    }

    {
        const std::lock_guard<std::mutex> lock (shared.mutex);
        shared.status = shared.cancel ? "cancelled" : "complete";
    }
    shared.finished = true;
}

// Ends the wait and interrupts the expensive probes. The cheap ones check only for cancelling and
// still run.
void LaunchCollection::profileEnded()
{
    {
        // Changed under the mutex so that the thread cannot miss it between checking its condition
        // and going to sleep.
        const std::lock_guard<std::mutex> lock (shared->mutex);
        shared->ended = true;
    }
    shared->interrupt = true;
    shared->wake.notify_all();
}

bool LaunchCollection::stop (int timeoutMs)
{
    shared->cancel = true;
    shared->interrupt = true;
    {
        // Under the mutex, so that the thread cannot miss the wake between its check and its wait.
        const std::lock_guard<std::mutex> lock (shared->mutex);
    }
    shared->wake.notify_all();

    // A separate mutex lets one caller at a time join the thread. Holding the shared one here
    // would block the thread, which needs it to finish.
    const std::lock_guard<std::mutex> stopLock (stopMutex);
    return collectionthread::joinOrDetach (thread, shared->finished, timeoutMs, 5);
}

juce::var LaunchCollection::results() const
{
    const std::lock_guard<std::mutex> lock (shared->mutex);
    auto* object = new juce::DynamicObject();
    object->setProperty ("status", shared->status);
    object->setProperty ("expensiveCollection", shared->expensiveCollection);

    // Once settled, this text says why a disk or antivirus result is missing.
    const auto expensiveSettled = shared->expensiveCollection != "waiting" && shared->expensiveCollection != "started";

    for (const auto* name : { "otherProcesses", "power", "disks", "antivirus" })
    {
        if (const auto found = shared->results.find (name); found != shared->results.end())
        {
            object->setProperty (name, found->second);
            continue;
        }

        const bool expensive = juce::String (name) == "disks" || juce::String (name) == "antivirus";
        // If the profile ended before the delay, a missing "disks" reads
        // "skipped_profile_ended_first". A missing "power" reads "pending" while the thread runs
        // and "not_collected" afterwards.
        const auto why = expensive && expensiveSettled ? shared->expensiveCollection
                                                       : juce::String (shared->status == "running" ? "pending" : "not_collected");
        object->setProperty (name, json::object ({ { "status", why } }));
    }

    auto* ms = new juce::DynamicObject();
    for (const auto& [name, value] : shared->collectionMs)
        ms->setProperty (name, roundedToTenths (value));
    object->setProperty ("collectionMs", juce::var (ms));

    return juce::var (object);
}

double launchProbeDelayMs()
{
    const auto thresholds = PerformanceProfiler::thresholdsFor ("app_boot");
    // The smaller of the two thresholds, never negative: 300 and 1000 would give 300.
    return std::max (0.0, std::min (thresholds.phaseMs, thresholds.totalMs));
}
} // namespace quillmoor::launchprobe
