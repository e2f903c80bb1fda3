/*
 * Moves ownership of playback graphs between two threads without making the audio side wait. A
 * published graph sits in `pending` until acquire() promotes it to `current`; the graph it
 * displaces goes through the `retired` ring, indexed by `retiredFifo`, back to the message thread,
 * where drainRetired() passes it on. liveGraphs rises in publish() and falls in destroy() or
 * takeBackAll().
 */
#include "audioengine/graph/GraphHandOver.h"

namespace audioengine::graph
{
GraphHandOver::GraphHandOver (int reclaimIntervalMs)
{
    // With zero or a negative interval no timer runs, so retired graphs wait for the next
    // publish() or a direct reclaim().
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

void GraphHandOver::destroy (PlaybackGraph* g)
{
    if (g != nullptr)
    {
        delete g;
        --liveGraphs;
    }
}

void GraphHandOver::publish (std::unique_ptr<PlaybackGraph> graph)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (graph != nullptr)
        ++liveGraphs;

    // A graph the audio thread never took is ours again: nobody else can see it.
    destroy (pending.exchange (graph.release(), std::memory_order_acq_rel));
    reclaim();
}

PlaybackGraph* GraphHandOver::acquire() noexcept
{
    if (pending.load (std::memory_order_relaxed) == nullptr)
        return current;

    // Only swap when the replaced graph can be queued; otherwise keep running the current one
    // and try again next block.
    if (current != nullptr && retiredFifo.getFreeSpace() == 0)
    {
        deferredHandOvers.fetch_add (1, std::memory_order_relaxed);
        return current;
    }

    // Tested again because publish() may have stored null since the load above.
    if (auto* next = pending.exchange (nullptr, std::memory_order_acq_rel))
    {
        if (current != nullptr)
        {
            next->takeOverFrom (*current);
            const auto scope = retiredFifo.write (1);
            (scope.blockSize1 > 0 ? retired[(size_t) scope.startIndex1] : retired[(size_t) scope.startIndex2]) = current;
        }

        current = next;
    }

    return current;
}

template <typename Fn>
void GraphHandOver::drainRetired (Fn&& take)
{
    const auto ready = retiredFifo.getNumReady();

    if (ready == 0)
        return;

    // With 64 slots, four graphs starting at index 62 arrive as two blocks: 62 and 63, then 0 and
    // 1. The writer gets the slots back when `scope` ends, after they have been nulled.
    const auto scope = retiredFifo.read (ready);

    for (int i = 0; i < scope.blockSize1; ++i)
        take (std::exchange (retired[(size_t) (scope.startIndex1 + i)], nullptr));

    for (int i = 0; i < scope.blockSize2; ++i)
        take (std::exchange (retired[(size_t) (scope.startIndex2 + i)], nullptr));
}

void GraphHandOver::reclaim()
{
    JUCE_ASSERT_MESSAGE_THREAD
    drainRetired ([this] (PlaybackGraph* g) { destroy (g); });
}

std::vector<std::unique_ptr<PlaybackGraph>> GraphHandOver::takeBackAll()
{
    JUCE_ASSERT_MESSAGE_THREAD

    std::vector<std::unique_ptr<PlaybackGraph>> taken;
    // Room for a full ring plus `pending` and `current`.
    taken.reserve ((size_t) queueSize + 2);

    auto take = [this, &taken] (PlaybackGraph* g)
    {
        if (g != nullptr)
        {
            taken.emplace_back (g);
            --liveGraphs;
        }
    };

    drainRetired (take);
    take (pending.exchange (nullptr, std::memory_order_acq_rel));
    take (std::exchange (current, nullptr));
    return taken;
}
} // namespace audioengine::graph
