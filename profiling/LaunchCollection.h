#pragma once

#include "profiling/PerformanceProfiler.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace quillmoor::launchprobe
{
/** The facts a launch collection gathers, each a callable that may be empty. The cheap
    ones run at once; the expensive ones only when the start is still running after the
    delay, and they are handed the interrupt flag to give up early. */
struct Probes
{
    std::function<juce::var()> otherProcesses;
    std::function<juce::var()> power;
    std::function<juce::var (const std::atomic<bool>& interrupt)> disks;
    std::function<juce::var (const std::atomic<bool>& interrupt)> antivirus;
    std::function<void()> onThreadStart;
};

/** Gathers facts about the machine on a thread of its own while the program starts, for
    the "app_boot" profile ("launchProbe" in its summary). A thread that does not stop in
    time is left running detached; it keeps the state it shares with the collection. */
class LaunchCollection final : public PerformanceProfiler::BackgroundCollection
{
public:
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool ended = false;
        std::atomic<bool> interrupt { false }, cancel { false }, finished { false };
        juce::String status { "running" };
        juce::String expensiveCollection { "waiting" };
        std::map<juce::String, juce::var> results;
        std::map<juce::String, double> collectionMs;
    };

    /** Starts the thread; a collection comes back even when the thread could not start
        (its status is then "not_started"). */
    static std::unique_ptr<LaunchCollection> start (Probes probes, double delayMs);

    ~LaunchCollection() override;

    void profileEnded() override;
    juce::var results() const override;

    /** Cancels and waits up to `timeoutMs` for the thread; true when it has finished
        (joined), false when it was left running (detached). */
    bool stop (int timeoutMs);

private:
    LaunchCollection();

    static void run (std::shared_ptr<Shared> shared, Probes probes, double delayMs);

    std::shared_ptr<Shared> shared;
    std::thread thread;
    std::mutex stopMutex;
};

/** The delay before the expensive probes of an "app_boot" profile: the smaller of its
    phase and total thresholds (the override when one is set), never below 0. */
double launchProbeDelayMs();
} // namespace quillmoor::launchprobe
