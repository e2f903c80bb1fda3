#pragma once

#include "audioengine/graph/CompiledGraph.h"

#include <juce_events/juce_events.h>

#include <array>
#include <atomic>
#include <memory>

namespace audioengine::graph
{
/** Hands finished graphs from the message thread to the audio thread, and the graphs the audio
    thread has let go of back to the message thread, which frees them.

    - publish() (message thread) stores the new graph in one atomic pointer. A graph published
      earlier that the audio thread never picked up is freed at once.
    - acquire() (audio thread, at a block boundary) swaps in the newest graph with acquire order
      and queues the one it replaces on a lock-free single-producer queue. It never allocates,
      locks or frees.
    - reclaim() (message thread; also run by a timer and by every publish) frees queued graphs,
      so plug-ins are only ever released and deinitialised on the message thread.

    The owner must stop calling acquire() (remove its audio callback) before destroying this. */
class GraphHandOver : private juce::Timer
{
public:
    explicit GraphHandOver (int reclaimIntervalMs = 100);
    ~GraphHandOver() override;

    /** Message thread. */
    void publish (std::unique_ptr<CompiledGraph>);

    /** Audio thread: the graph to run for this block (null before the first publish). */
    CompiledGraph* acquire() noexcept;

    /** Message thread: frees the graphs the audio thread has let go of. */
    void reclaim();

    /** Graphs alive in any stage (published, running or waiting to be freed). */
    int getNumLiveGraphs() const noexcept { return liveGraphs.load(); }

private:
    static constexpr int queueSize = 64;

    std::atomic<CompiledGraph*> pending { nullptr };
    CompiledGraph* current = nullptr;   // audio thread only (and the destructor)

    juce::AbstractFifo retiredFifo { queueSize };
    std::array<CompiledGraph*, (size_t) queueSize> retired {};

    std::atomic<int> liveGraphs { 0 };

    void timerCallback() override { reclaim(); }
    void destroy (CompiledGraph*);

    JUCE_DECLARE_NON_COPYABLE (GraphHandOver)
};
} // namespace audioengine::graph
