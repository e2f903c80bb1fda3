#pragma once

#include "foundation/NamedThreadPool.h"

#include <array>
#include <functional>
#include <memory>

namespace quillmoor
{
class NetworkTransfers;

/** The three one-thread bridge lanes. Each lane runs its jobs one at a time in the order
    they were queued, so a slow upload or a long peaks job never delays a quick file read
    on another lane. */
class BridgeWorkerPools
{
public:
    enum Lane
    {
        localIo = 0,
        network = 1,
        longJobs = 2
    };

    BridgeWorkerPools();

    /** Destroys the lanes in reverse order: long jobs, network, local I/O. */
    ~BridgeWorkerPools();

    /** The lane of a method or lane key (exact names; everything unlisted is localIo). */
    static Lane laneFor (const juce::String& method);

    /** "localIo", "network" or "longJobs". */
    static juce::String laneName (Lane lane);

    /** Queues a job on the lane of `method`. */
    void addBridgeJob (const juce::String& method, std::function<void()> job);

    /** Queues a job on a given lane. */
    void addJob (Lane lane, std::function<void()> job);

    /** Cancels every running transfer of `transfers` (null: none) and every one that
        registers later, then drops every queued job and signals the running ones, without
        waiting: network, long jobs, then local I/O. */
    void stopForShutdown (NetworkTransfers* transfers);

    int getNumJobs (Lane lane) const;

    NamedThreadPool& pool (Lane lane) { return *pools[static_cast<size_t> (lane)]; }

private:
    std::array<std::unique_ptr<NamedThreadPool>, 3> pools;
};

namespace bridge
{
/** The methods whose synchronous branches run on a bridge lane instead of the message
    thread: file, transfer, request-resource, sign-in record, sidecar and report-queue
    work that never touches the engine or a manager's model. */
bool isOffloadableBridgeMethod (const juce::String& method);
} // namespace bridge
} // namespace quillmoor
