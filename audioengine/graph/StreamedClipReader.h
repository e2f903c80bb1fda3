#pragma once

#include "audioengine/graph/ClipStream.h"

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <vector>

namespace audioengine::graph
{
/** The engine's background reader thread for live playback.

    Every wave clip of a live graph reads through a ClipStream: the reader decodes (and
    converts) a window of a few seconds ahead of each streamed clip's play position, and
    touches the pages ahead of each memory-mapped clip's. It polls its streams every few
    milliseconds (the audio thread cannot wake it without a lock) and works round-robin, one
    chunk per stream per turn. Behind the players it lets go of the mapped pages they have
    played (a system call, which is why the audio thread never does it), so a mapped clip's
    resident memory is its window too.

    Streams are shared: a rebuild asks for the stream of each clip, and gets the one the running
    graph already reads when the clip's file and timing did not change. Message thread, except
    where noted. */
class StreamedClipReader : private juce::Thread
{
public:
    explicit StreamedClipReader (ClipStream::Settings = {});
    ~StreamedClipReader() override;

    /** The stream of one clip of a live graph: the one a graph already reads when file (the
        same opened source) and timing did not change, or a new one that the reader starts
        filling from clip-time sample `position`, following `loop`. */
    std::shared_ptr<ClipStream> getStream (const void* owner, const juce::String& clipID,
                                           std::shared_ptr<const AudioFileSource>, const ClipTiming&,
                                           juce::int64 position, PlayLoop loop);

    /** Waits until every stream has its first second ready (or `timeoutMs` passed); true
        when all were. A new graph is handed to the device only after this. */
    bool waitUntilPrimed (const std::vector<std::shared_ptr<ClipStream>>&, int timeoutMs = 2000);

    /** Any thread: blocks of live clips that found their samples (or pages) not ready. */
    std::int64_t getNumMisses() const noexcept { return misses->load (std::memory_order_relaxed); }

    /** Any thread: the bytes of decoded samples the streams' rings hold now. */
    std::int64_t getRingBytesInUse() const noexcept { return ringBytesInUse->load (std::memory_order_relaxed); }

    /** Any thread: the decoders the streams hold now. */
    int getDecodersInUse() const noexcept { return decodersInUse->load (std::memory_order_relaxed); }

    /** Streams made so far (a reused stream counts once). */
    int getNumStreamsMade() const noexcept { return numStreamsMade.load(); }

    /** Any thread: CPU time the reader thread used so far, in seconds. */
    double getCpuSeconds() const noexcept { return cpuSeconds.load (std::memory_order_relaxed); }

    //==============================================================================
    /** Test hooks: a paused reader prepares nothing. */
    void setPaused (bool);
    /** Waits until one whole turn over the streams found nothing to do; false on time-out. */
    bool waitUntilIdle (int timeoutMs = 5000);

private:
    struct Key
    {
        const void* owner;
        juce::String clipID;
        bool operator< (const Key& o) const { return std::tie (owner, clipID) < std::tie (o.owner, o.clipID); }
    };

    const ClipStream::Settings settings;
    const std::shared_ptr<std::atomic<std::int64_t>> misses = std::make_shared<std::atomic<std::int64_t>> (0);
    const std::shared_ptr<std::atomic<std::int64_t>> ringBytesInUse = std::make_shared<std::atomic<std::int64_t>> (0);
    const std::shared_ptr<std::atomic<int>> decodersInUse = std::make_shared<std::atomic<int>> (0);

    std::mutex lock;   // never taken by the audio thread
    std::map<Key, std::weak_ptr<ClipStream>> streams;
    size_t sweepAtSize = 64; // entries of ended streams are dropped once the map reaches this size
    std::atomic<int> numStreamsMade { 0 };
    std::atomic<std::uint64_t> numHandOuts { 0 };   // streams made or handed out again
    std::atomic<bool> paused { false };
    std::atomic<std::uint64_t> idleTurns { 0 };
    std::atomic<double> cpuSeconds { 0.0 };
    std::vector<juce::Range<juce::int64>> keptRuns;   // reader thread

    void run() override;
    void releasePagesBehindPlayers (const std::vector<std::shared_ptr<ClipStream>>&);
    std::vector<std::shared_ptr<ClipStream>> liveStreams();

    JUCE_DECLARE_NON_COPYABLE (StreamedClipReader)
};
} // namespace audioengine::graph
