/*
 * Turns per-node wait lists into the flat tables a thread pool walks while it runs a block. The
 * constructor cleans and counts each list, inverts the lists into `dependents`, then measures the
 * longest chain to decide whether two nodes can overlap.
 */
#include "audioengine/graph/GraphSchedule.h"

#include <algorithm>

namespace audioengine::graph
{
GraphSchedule::GraphSchedule (const std::vector<std::vector<int>>& waitsFor)
    : waits (waitsFor.size()),
      initialCounts (waitsFor.size(), 0),
      dependentsStart (waitsFor.size() + 1, 0),
      remaining (std::make_unique<std::atomic<int>[]> (waitsFor.size()))
{
    const auto numNodes = (int) waitsFor.size();

    for (int i = 0; i < numNodes; ++i)
    {
        auto& w = waits[(size_t) i];

        for (auto j : waitsFor[(size_t) i])
            if (j >= 0 && j < i)
                w.push_back (j);

        std::sort (w.begin(), w.end());
        w.erase (std::unique (w.begin(), w.end()), w.end());
        initialCounts[(size_t) i] = (int) w.size();

        if (w.empty())
            roots.push_back (i);

        // Counting one slot to the right lets the running sum below yield start offsets. The lists
        // {}, {0}, {0}, {1, 2} give 0, 2, 1, 1, 0, which sums to 0, 2, 3, 4, 4.
        for (auto j : w)
            ++dependentsStart[(size_t) j + 1];
    }

    for (int i = 0; i < numNodes; ++i)
        dependentsStart[(size_t) i + 1] += dependentsStart[(size_t) i];

    dependents.resize ((size_t) dependentsStart.back());
    // A copy, because filling advances each offset.
    auto fill = dependentsStart;

    for (int i = 0; i < numNodes; ++i)
        for (auto j : waits[(size_t) i])
            dependents[(size_t) fill[(size_t) j]++] = i;

    // The longest chain of waits covers every node exactly when the nodes are totally ordered.
    std::vector<int> longestChainTo ((size_t) numNodes, 1);
    int longest = 0;

    for (int i = 0; i < numNodes; ++i)
    {
        for (auto j : waits[(size_t) i])
            longestChainTo[(size_t) i] = std::max (longestChainTo[(size_t) i], longestChainTo[(size_t) j] + 1);

        longest = std::max (longest, longestChainTo[(size_t) i]);
    }

    // In the example above the chain 0, 1, 3 has length 3 for 4 nodes, so this is true.
    parallel = longest < numNodes;
}
} // namespace audioengine::graph
