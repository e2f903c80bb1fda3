#include "audioengine/graph/GraphHandOver.h"

namespace audioengine::graph
{
GraphHandOver::GraphHandOver (int reclaimIntervalMs)
{
    if (reclaimIntervalMs > 0)
        startTimer (reclaimIntervalMs);
}

GraphHandOver::~GraphHandOver()
{
    stopTimer();
    reclaim();
    destroy (pending.exchange (nullptr));
    destroy (std::exchange (current, nullptr));
}

void GraphHandOver::destroy (CompiledGraph* g)
{
    if (g != nullptr)
    {
        delete g;
        --liveGraphs;
    }
}

void GraphHandOver::publish (std::unique_ptr<CompiledGraph> graph)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (graph != nullptr)
        ++liveGraphs;

    // A graph the audio thread never took is ours again: nobody else can see it.
    destroy (pending.exchange (graph.release(), std::memory_order_acq_rel));
    reclaim();
}

CompiledGraph* GraphHandOver::acquire() noexcept
{
    // Only swap when the replaced graph can be queued; otherwise keep running the current one
    // and try again next block.
    if (pending.load (std::memory_order_relaxed) != nullptr && (current == nullptr || retiredFifo.getFreeSpace() > 0))
    {
        if (auto* next = pending.exchange (nullptr, std::memory_order_acq_rel))
        {
            if (current != nullptr)
            {
                const auto scope = retiredFifo.write (1);
                (scope.blockSize1 > 0 ? retired[(size_t) scope.startIndex1] : retired[(size_t) scope.startIndex2]) = current;
            }

            current = next;
        }
    }

    return current;
}

void GraphHandOver::reclaim()
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto ready = retiredFifo.getNumReady();

    if (ready == 0)
        return;

    const auto scope = retiredFifo.read (ready);

    for (int i = 0; i < scope.blockSize1; ++i)
        destroy (std::exchange (retired[(size_t) (scope.startIndex1 + i)], nullptr));

    for (int i = 0; i < scope.blockSize2; ++i)
        destroy (std::exchange (retired[(size_t) (scope.startIndex2 + i)], nullptr));
}
} // namespace audioengine::graph
