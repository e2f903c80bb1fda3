#pragma once

#include "audioengine/graph/ClipTiming.h"
#include "audioengine/graph/MappedPageWindow.h"
#include "audioengine/graph/PageBackedSamples.h"
#include "audioengine/graph/SourceDecoder.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace audioengine::graph
{
/** The live read-ahead of one wave clip: what the engine's reader thread prepared for the
    audio thread, in the order the transport will play it.

    The reader walks the timeline from the play position the way the players will (following the
    transport loop, skipping to the clip, through the clip's own offset and loop window) and
    fills a ring of chunks, each tagged with the timeline sample it starts at and the request it
    answers:
    - a streamed file: the decoded (rate-converted) samples;
    - a memory-mapped file: no samples, only the promise that the reader touched its pages.
    The ring holds a window of a few seconds, so a stream's memory is bounded whatever the
    file's length, and the reader fills no further ahead of the players than that window: a
    clip that plays later is left empty until the players come near it.

    The audio thread (one at a time: the graph that runs it) tells the stream where every block
    plays and takes the samples of the block. Chunks behind the position are dropped; when the
    position is not what the reader foresaw (a seek, a changed loop), the stream asks the reader
    to refill from there: the clip plays silence until the samples arrive, and each block that
    found its samples (or pages) not ready counts one miss. Neither side locks: the ring is a
    single-producer, single-consumer queue of atomically published indices.

    A rebuild keeps the stream of every clip whose file and timing did not change, so editing
    during playback never empties a buffer. */
class ClipStream
{
public:
    struct Settings
    {
        int chunkSamples = 4096;
        double windowSeconds = 3.0;   // read ahead
        double primeSeconds = 1.0;    // ready before a new graph is handed over
        /** The decoded samples every stream of one reader holds together: past it, a stream
            starts filling only when its clip plays within `primeSeconds`. A session of
            hundreds of tracks would otherwise hold the whole window of each. */
        std::int64_t sharedRingBytes = 64 * 1024 * 1024;
        /** The decoders (each with its rate converter, a few hundred kilobytes) every stream
            of one reader holds together: past it, a stream that holds none starts reading
            only when its clip plays within `primeSeconds`, as does one that could not read
            all its ring holds within the window. Hundreds of clips about to play would
            otherwise each hold one until they have read their clip. */
        int sharedDecoders = 64;
    };

    /** `ringBytesInUse` counts the decoded samples held by every stream of the reader,
        `decodersInUse` their decoders. */
    ClipStream (std::shared_ptr<const AudioFileSource>, const ClipTiming&, juce::int64 firstPosition, PlayLoop,
                std::shared_ptr<std::atomic<std::int64_t>> missCounter,
                std::shared_ptr<std::atomic<std::int64_t>> ringBytesInUse,
                std::shared_ptr<std::atomic<int>> decodersInUse, const Settings&);
    ~ClipStream();

    const AudioFileSource& getSource() const noexcept { return *source; }
    const ClipTiming& getTiming() const noexcept { return timing; }

    //==============================================================================
    /** Audio thread, every block: the block starts at clip-time sample `position`, and the
        transport loop in force. Asks a refill when the reader is not heading there. */
    void follow (juce::int64 position, PlayLoop) noexcept;

    /** Audio thread: the ring holds what the players take first from `position`: the chunk
        where the clip's next run starts and the one after it (or the rest of that run). A clip
        whose next run starts more than two chunks later counts as ready: the reader fills it
        while the players come near, as in uninterrupted playback. For a memory-mapped file
        this means the reader touched those pages. */
    bool isReadyToPlayFrom (juce::int64 position, PlayLoop) noexcept;

    /** Audio thread: takes clip-time samples [first, first + num) (inside the clip). Streamed:
        copies them into `dest` (silence where they were not ready). Mapped: `dest` is null and
        the caller reads the mapping. Returns false, counting one miss, when not all of them
        were ready. */
    bool take (float* const* dest, int numDestChannels, juce::int64 first, int num) noexcept;

    //==============================================================================
    /** Reader thread: prepares at most one chunk, or lets go of the decoder once all is
        read; false when there was nothing to do. */
    bool service();

    /** Reader thread, memory-mapped files: enough pages were touched since the last release
        that those behind the players should go, or the clip will not play again and the
        players have taken all it prepared (releasePages). */
    bool wantsPageRelease() const noexcept;

    /** Reader thread: adds the stretches of the source the players still read: the chunks in
        the ring and the block at the play position (the audio thread reads a block's pages
        after it took its chunks). Returns their span. */
    juce::Range<juce::int64> addNeededRuns (std::vector<juce::Range<juce::int64>>&) const;

    /** Reader thread: lets go of the pages touched since the last release except those of
        `keep`, which holds this stream's needed runs (spanning `ownNeeded`) and those of every
        other stream of the same file. */
    void releasePages (std::span<const juce::Range<juce::int64>> keep, juce::Range<juce::int64> ownNeeded) noexcept;

    /** Any thread: the first seconds after the requested position are ready (or everything
        that will ever play is). */
    bool isPrimed() const noexcept { return primed.load (std::memory_order_acquire); }

    /** Any thread: samples ready in the ring now (a snapshot). */
    juce::int64 getBufferedSamples() const noexcept;
    /** The most samples the ring holds: the read-ahead window, or one pass through a
        shorter clip that does not loop. */
    juce::int64 getCapacitySamples() const noexcept { return (juce::int64) numChunks * chunkSamples; }

    /** Any thread: whether the ring holds its sample memory now (decoded files only: it is
        taken with the first chunk and given back once the clip has played to its end). */
    bool holdsRing() const noexcept { return ringHeld.load (std::memory_order_acquire); }

    /** Any thread: whether the stream holds a decoder now (decoded files only: it is made
        for a fill and let go once the stream has read all its clip will play). */
    bool holdsDecoder() const noexcept { return decoderHeld.load (std::memory_order_acquire); }

private:
    struct Chunk
    {
        std::uint32_t generation = 0;
        juce::int64 start = 0;
        int length = 0;
    };

    const std::shared_ptr<const AudioFileSource> source;
    const ClipTiming timing;
    const std::shared_ptr<std::atomic<std::int64_t>> misses, ringBytesInUse;
    const std::shared_ptr<std::atomic<int>> decodersInUse;
    const int chunkSamples, windowChunks, numChunks, primeChunks, numChannels;
    const bool decoded;
    const std::int64_t ringBudget;
    const int decoderBudget;
    std::atomic<bool> ringHeld { false }, decoderHeld { false };

    std::unique_ptr<Chunk[]> chunks;
    PageBackedSamples samples;   // numChunks * chunkSamples per channel, decoded files only, from the first chunk read
    std::atomic<std::uint64_t> written { 0 }, taken { 0 };

    // Requests: written by the audio thread (the creator sets the first one).
    std::atomic<std::uint32_t> requestGeneration { 1 };
    std::atomic<juce::int64> requestPosition { 0 };
    std::atomic<juce::int64> loopStart { 0 }, loopEnd { 0 };
    std::atomic<bool> primed { false };
    // Where the players were at the last block (written by the audio thread every block).
    std::atomic<juce::int64> playPosition { 0 };

    // Audio thread only.
    int headOffset = 0;                 // samples of the head chunk already taken
    juce::int64 lastRequest = 0;

    // Reader thread only.
    std::uint32_t fillGeneration = 0;
    juce::int64 fillPosition = 0;
    bool fillDone = false, loggedFailure = false;
    std::unique_ptr<SourceDecoder> decoder;
    MappedPageWindow mappedPages;   // memory-mapped files: what was touched

    PlayLoop loadLoop() const noexcept;
    /** The next run of clip samples the players reach from `position`, in timeline samples;
        empty when the clip will not play again. */
    juce::Range<juce::int64> nextRun (juce::int64 position, PlayLoop) const noexcept;
    /** Drops what lies behind `wanted`; true when the head chunk starts at it. */
    bool seekHead (juce::int64 wanted) noexcept;
    void request (juce::int64 position) noexcept;
    void fill (int slot, juce::int64 start, int length);
    std::int64_t ringBytes() const noexcept;
    /** Reader thread: whether the clip's samples from `start` play within the prime. */
    bool playsSoon (juce::int64 start) const noexcept;
    /** Reader thread: whether a stream without its ring may take it to fill from `start`. */
    bool mayTakeRing (juce::int64 start) const noexcept;
    /** Reader thread: whether a stream without a decoder may make one to fill `run`. */
    bool mayTakeDecoder (juce::Range<juce::int64> run) const noexcept;
    /** Reader thread: lets go of the decoder. */
    void dropDecoder() noexcept;
    /** Reader thread: the stream has read all its clip will play from the fill position. */
    void finishFill() noexcept;
    /** Reader thread: gives the ring back once the players have taken all of it. */
    void releasePlayedRing() noexcept;

    JUCE_DECLARE_NON_COPYABLE (ClipStream)
};
} // namespace audioengine::graph
