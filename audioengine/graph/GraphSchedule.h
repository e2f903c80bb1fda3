#pragma once

#include <atomic>
#include <memory>
#include <vector>

namespace audioengine::graph
{
/** The work of one block of a compiled graph as nodes that wait for each other.

    Nodes are numbered in processing order, and a node only ever waits for nodes before it, so
    running them one after the other in number order is always a valid schedule; that is the
    single-thread path. A GraphThreadPool runs the same nodes spread over its workers, each
    node once a block and only after every node it waits for has finished.

    Made on the message thread together with its graph (every array is allocated here); the
    counters it carries are used by the one thread pool running it, block by block. */
class GraphSchedule
{
public:
    /** Does the work of one node. Called on the thread running the block or on a worker of
        the pool; never for two blocks at once. */
    struct Runner
    {
        virtual ~Runner() = default;
        virtual void runNode (int node) noexcept = 0;
    };

    /** An empty schedule. */
    GraphSchedule() = default;

    /** `waitsFor[i]` lists the nodes node i waits for. Entries that are not before i (which
        would break the processing order) and repeats are dropped. */
    explicit GraphSchedule (const std::vector<std::vector<int>>& waitsFor);

    int getNumNodes() const noexcept { return (int) waits.size(); }

    /** The nodes a node waits for, ascending. */
    const std::vector<int>& getWaitsFor (int node) const { return waits[(size_t) node]; }

    /** False when every node waits (directly or not) for the one before it: no two nodes can
        ever run together, so the block is best run on the calling thread alone. */
    bool canRunNodesTogether() const noexcept { return parallel; }

private:
    friend class GraphThreadPool;

    std::vector<std::vector<int>> waits;
    std::vector<int> initialCounts;               // how many nodes each node waits for
    std::vector<int> dependentsStart, dependents; // who waits for each node, flattened
    std::vector<int> roots;                       // nodes that wait for nothing
    std::unique_ptr<std::atomic<int>[]> remaining;
    bool parallel = false;
};
} // namespace audioengine::graph
