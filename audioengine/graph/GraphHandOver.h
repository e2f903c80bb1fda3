#pragma once

#include "audioengine/model/GraphBuilder.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace audioengine::graph
{
/** Hands finished graphs from the message thread to the audio thread, and the graphs the audio
    thread has let go of back to the message thread, which frees them.

    - publish() (message thread) stores the new graph in one atomic pointer. A graph published
      earlier that the audio thread never picked up is freed at once.
    - acquire() (audio thread, at a block boundary) swaps in the newest graph with acquire order,
      lets it take over from the one it replaces (PlaybackGraph::takeOverFrom) and queues that one on a lock-free single-producer queue. It never allocates,
      locks or frees.
    - reclaim() (message thread; also run by a timer and by every publish) frees queued graphs,
      so plug-ins are only ever released and deinitialised on the message thread.

    The owner must stop calling acquire() (remove its audio callback) before destroying this. The
    hand-over counts the graphs that could not be swapped in because the queue was full. */
class GraphHandOver : private juce::Timer
{
public:
    explicit GraphHandOver (int reclaimIntervalMs = 100);
    ~GraphHandOver() override;

    /** Message thread. */
    void publish (std::unique_ptr<PlaybackGraph>);

    /** Audio thread: the graph to run for this block (null before the first publish). */
    PlaybackGraph* acquire() noexcept;

    /** Message thread: frees the graphs the audio thread has let go of. */
    void reclaim();

    /** Message thread, while the audio thread is known to be out of acquire() and of the graph
        (its callback lock held, or no callback at all): takes every graph back. The caller
        frees them once the audio thread may run again. */
    std::vector<std::unique_ptr<PlaybackGraph>> takeBackAll();

    /** Graphs alive in any stage (published, running or waiting to be freed). */
    int getNumLiveGraphs() const noexcept { return liveGraphs.load(); }

    /** Blocks in which a new graph waited because the reclaim queue was full. */
    std::int64_t getNumDeferredHandOvers() const noexcept { return deferredHandOvers.load (std::memory_order_relaxed); }

private:
    static constexpr int queueSize = 64;

    std::atomic<PlaybackGraph*> pending { nullptr };
    PlaybackGraph* current = nullptr;   // audio thread only (and takeBackAll, the destructor)

    juce::AbstractFifo retiredFifo { queueSize };
    std::array<PlaybackGraph*, (size_t) queueSize> retired {};

    std::atomic<int> liveGraphs { 0 };
    std::atomic<std::int64_t> deferredHandOvers { 0 };   // written by the audio thread

    void timerCallback() override { reclaim(); }
    void destroy (PlaybackGraph*);
    template <typename Fn> void drainRetired (Fn&&);

    JUCE_DECLARE_NON_COPYABLE (GraphHandOver)
};
} // namespace audioengine::graph
