#include "audioengine/graph/ClipStream.h"

namespace audioengine::graph
{
namespace
{
    int chunksFor (double seconds, double rate, int chunkSamples)
    {
        return std::max (1, (int) std::ceil (seconds * rate / chunkSamples));
    }

    /** The ring's chunks: the window, or fewer for a clip that plays less than the window. A
        pass through a clip that does not loop fills one chunk per `chunkSamples` (one more
        where the transport loop splits it: the reader then waits for the players to take the
        first), so the ring holds a whole pass: a short clip reads as far ahead as before with
        a fraction of the memory. Two at least: a clip is ready with two chunks. */
    int ringChunksFor (const ClipTiming& timing, int windowChunks, int chunkSamples)
    {
        if (timing.looping)
            return windowChunks;

        const auto length = std::max<juce::int64> (0, timing.end - timing.start);
        const auto pass = std::max<juce::int64> (2, (length + chunkSamples - 1) / chunkSamples);
        return (int) std::min<juce::int64> (windowChunks, pass);
    }

    /** More than any block the audio thread reads at once. */
    constexpr int largestBlock = 32768;
}

ClipStream::ClipStream (std::shared_ptr<const AudioFileSource> s, const ClipTiming& t, juce::int64 firstPosition, PlayLoop loop,
                        std::shared_ptr<std::atomic<std::int64_t>> missCounter,
                        std::shared_ptr<std::atomic<std::int64_t>> ringCounter,
                        std::shared_ptr<std::atomic<int>> decoderCounter, const Settings& settings)
    : source (std::move (s)),
      timing (t),
      misses (std::move (missCounter)),
      ringBytesInUse (std::move (ringCounter)),
      decodersInUse (std::move (decoderCounter)),
      chunkSamples (std::max (64, settings.chunkSamples)),
      windowChunks (chunksFor (settings.windowSeconds, source->getSampleRate(), chunkSamples)),
      numChunks (ringChunksFor (t, windowChunks, chunkSamples)),
      primeChunks (std::min (numChunks, chunksFor (settings.primeSeconds, source->getSampleRate(), chunkSamples))),
      numChannels (source->getNumChannels()),
      decoded (source->isStreamed()),
      ringBudget (settings.sharedRingBytes),
      decoderBudget (settings.sharedDecoders),
      chunks (new Chunk[(size_t) numChunks])
{
    jassert (misses != nullptr && ringBytesInUse != nullptr && decodersInUse != nullptr);
    requestPosition.store (firstPosition);
    playPosition.store (firstPosition);
    loopStart.store (loop.start);
    loopEnd.store (loop.end);
    lastRequest = firstPosition;

    if (! decoded)
        mappedPages = MappedPageWindow (*source);
}

ClipStream::~ClipStream()
{
    if (ringHeld.load())
        ringBytesInUse->fetch_sub (ringBytes());

    dropDecoder();
}

std::int64_t ClipStream::ringBytes() const noexcept
{
    return (std::int64_t) numChannels * numChunks * chunkSamples * (std::int64_t) sizeof (float);
}

bool ClipStream::playsSoon (juce::int64 start) const noexcept
{
    return start - playPosition.load (std::memory_order_relaxed) <= (juce::int64) primeChunks * chunkSamples;
}

bool ClipStream::mayTakeRing (juce::int64 start) const noexcept
{
    return playsSoon (start) || ringBytesInUse->load (std::memory_order_relaxed) + ringBytes() <= ringBudget;
}

bool ClipStream::mayTakeDecoder (juce::Range<juce::int64> run) const noexcept
{
    if (playsSoon (run.getStart()))
        return true;

    // A stream that would stop at the window's edge would hold its decoder there until the
    // players come near, keeping others that could read all they play from taking one.
    const auto readEnd = std::min (run.getEnd(), run.getStart() + (juce::int64) numChunks * chunkSamples);
    return readEnd - playPosition.load (std::memory_order_relaxed) <= (juce::int64) windowChunks * chunkSamples
        && decodersInUse->load (std::memory_order_relaxed) < decoderBudget;
}

void ClipStream::dropDecoder() noexcept
{
    if (decoder == nullptr)
        return;

    decoder.reset();
    decoderHeld.store (false, std::memory_order_release);
    decodersInUse->fetch_sub (1, std::memory_order_relaxed);
}

void ClipStream::releasePlayedRing() noexcept
{
    // Only chunks in [taken, written) are ever read, and only this thread writes: with none
    // left the audio thread reads no sample of the ring, and a refill takes it again first.
    if (! ringHeld.load (std::memory_order_relaxed)
        || taken.load (std::memory_order_acquire) != written.load (std::memory_order_relaxed))
        return;

    samples = PageBackedSamples();
    ringHeld.store (false, std::memory_order_release);
    ringBytesInUse->fetch_sub (ringBytes());
}

PlayLoop ClipStream::loadLoop() const noexcept
{
    return { loopStart.load (std::memory_order_relaxed), loopEnd.load (std::memory_order_relaxed) };
}

juce::Range<juce::int64> ClipStream::nextRun (juce::int64 position, PlayLoop loop) const noexcept
{
    auto insideClip = [this] (juce::int64 from, juce::int64 to)
    {
        return juce::Range<juce::int64> (std::max (from, timing.start), std::max (std::max (from, timing.start), std::min (to, timing.end)));
    };

    // A run that starts before the loop end wraps there; one at or after it plays on.
    if (loop.isActive() && position < loop.end)
    {
        if (const auto beforeWrap = insideClip (position, loop.end); ! beforeWrap.isEmpty())
            return beforeWrap;

        return insideClip (loop.start, loop.end);
    }

    return insideClip (position, std::numeric_limits<juce::int64>::max());
}

juce::int64 ClipStream::getBufferedSamples() const noexcept
{
    return (juce::int64) (written.load (std::memory_order_acquire) - taken.load (std::memory_order_acquire)) * chunkSamples;
}

//==============================================================================
bool ClipStream::seekHead (juce::int64 wanted) noexcept
{
    const auto generation = requestGeneration.load (std::memory_order_relaxed);

    for (;;)
    {
        const auto t = taken.load (std::memory_order_relaxed);

        if (t == written.load (std::memory_order_acquire))
            return false;

        const auto& chunk = chunks[(size_t) (t % (std::uint64_t) numChunks)];

        if (chunk.generation == generation)
        {
            const auto at = chunk.start + headOffset;
            const auto chunkEnd = chunk.start + chunk.length;

            if (at == wanted)
                return true;

            if (at < wanted && wanted < chunkEnd)
            {
                headOffset = (int) (wanted - chunk.start);
                return true;
            }

            if (chunkEnd > wanted)
                return false;   // ahead of the position: not what the players need
        }

        // Behind the position, or the answer to an older request.
        headOffset = 0;
        taken.store (t + 1, std::memory_order_release);
    }
}

void ClipStream::request (juce::int64 position) noexcept
{
    lastRequest = position;
    headOffset = 0;
    requestPosition.store (position, std::memory_order_relaxed);
    requestGeneration.fetch_add (1, std::memory_order_release);
}

void ClipStream::follow (juce::int64 position, PlayLoop loop) noexcept
{
    const auto previous = playPosition.load (std::memory_order_relaxed);
    playPosition.store (position, std::memory_order_relaxed);
    loopStart.store (loop.start, std::memory_order_relaxed);
    loopEnd.store (loop.end, std::memory_order_relaxed);

    const auto run = nextRun (position, loop);

    if (run.isEmpty() || seekHead (run.getStart()))
        return;

    // Nothing ready there. A refill asked for a little earlier, with the players going on
    // from it since, is on its way; anything else (a seek, back to near that request too, a
    // changed loop, a reader left far behind) refills from here.
    const auto empty = taken.load (std::memory_order_relaxed) == written.load (std::memory_order_acquire);

    if (empty && lastRequest <= previous && previous <= position && position - lastRequest < getCapacitySamples() / 2)
        return;

    request (position);
}

bool ClipStream::isReadyToPlayFrom (juce::int64 position, PlayLoop loop) noexcept
{
    const auto run = nextRun (position, loop);

    if (run.isEmpty() || run.getStart() - position >= 2 * (juce::int64) chunkSamples)
        return true;

    if (! seekHead (run.getStart()))
        return false;

    const auto t = taken.load (std::memory_order_relaxed);
    const auto& head = chunks[(size_t) (t % (std::uint64_t) numChunks)];
    const auto ready = written.load (std::memory_order_acquire) - t;

    // A head chunk shorter than a whole one ends its run: what follows is another run.
    return ready >= 2 || head.start + head.length >= run.getEnd();
}

bool ClipStream::take (float* const* dest, int numDestChannels, juce::int64 first, int num) noexcept
{
    int done = 0;

    while (done < num && seekHead (first + done))
    {
        const auto t = taken.load (std::memory_order_relaxed);
        const auto slot = (int) (t % (std::uint64_t) numChunks);
        const auto& chunk = chunks[(size_t) slot];
        const auto count = std::min (num - done, chunk.length - headOffset);

        if (decoded && dest != nullptr)
            for (int c = 0; c < std::min (numChannels, numDestChannels); ++c)
                juce::FloatVectorOperations::copy (dest[c] + done, samples.channel (c) + slot * chunkSamples + headOffset, count);

        headOffset += count;
        done += count;

        if (headOffset == chunk.length)
        {
            headOffset = 0;
            taken.store (t + 1, std::memory_order_release);
        }
    }

    if (decoded && dest != nullptr)
    {
        if (numChannels == 1)   // a mono file plays on every channel
            for (int c = 1; c < numDestChannels; ++c)
                juce::FloatVectorOperations::copy (dest[c], dest[0], done);

        for (int c = 0; c < numDestChannels; ++c)
            juce::FloatVectorOperations::clear (dest[c] + done, num - done);
    }

    if (done == num)
        return true;

    misses->fetch_add (1, std::memory_order_relaxed);
    return false;
}

//==============================================================================
bool ClipStream::service()
{
    const auto generation = requestGeneration.load (std::memory_order_acquire);

    if (generation != fillGeneration)
    {
        fillGeneration = generation;
        fillPosition = requestPosition.load (std::memory_order_relaxed);
        fillDone = false;
    }

    if (fillDone)
    {
        releasePlayedRing();
        return false;
    }

    const auto loop = loadLoop();
    const auto run = nextRun (fillPosition, loop);

    // Asked before whether the ring has room: a ring that holds a whole pass is full once
    // the pass is read, and its decoder goes now rather than when the players reach it.
    if (run.isEmpty())
    {
        // Letting go of a decoder counts as work: a stream held back for one may take it now.
        const bool droppedDecoder = decoder != nullptr;
        finishFill();
        releasePlayedRing();
        return droppedDecoder;
    }

    const auto w = written.load (std::memory_order_relaxed);
    const auto t = taken.load (std::memory_order_acquire);

    if (w - t >= (std::uint64_t) numChunks)
    {
        primed.store (true, std::memory_order_release);
        return false;
    }

    // Samples the players reach only after the window would sit in memory long before they
    // play (and a session of thousands of clips would decode all their beginnings before the
    // first one plays). Nothing is needed before then, so the stream counts as ready.
    if (run.getStart() - playPosition.load (std::memory_order_relaxed) > (juce::int64) windowChunks * chunkSamples)
    {
        primed.store (true, std::memory_order_release);
        return false;
    }

    // Past the reader's shared budget, a clip whose ring is not taken yet waits until it
    // plays soon: as with a clip beyond the window, nothing is needed before then.
    if (decoded && ! ringHeld.load (std::memory_order_relaxed) && ! mayTakeRing (run.getStart()))
    {
        primed.store (true, std::memory_order_release);
        return false;
    }

    // Likewise past the shared number of decoders: the streams that hold one read on and
    // let go of it once they have read their clip. Until it plays soon, a stream takes one
    // only if it can read all it holds within the window.
    if (decoded && decoder == nullptr && ! loggedFailure && ! mayTakeDecoder (run))
    {
        primed.store (true, std::memory_order_release);
        return false;
    }

    const auto slot = (int) (w % (std::uint64_t) numChunks);
    const auto length = (int) std::min<juce::int64> (chunkSamples, run.getLength());
    auto& chunk = chunks[(size_t) slot];
    fill (slot, run.getStart(), length);
    chunk.generation = generation;
    chunk.start = run.getStart();
    chunk.length = length;
    written.store (w + 1, std::memory_order_release);

    fillPosition = run.getStart() + length;

    if (loop.isActive() && run.getStart() < loop.end && fillPosition >= loop.end)
        fillPosition = loop.start;

    if (w + 1 - t >= (std::uint64_t) primeChunks)
        primed.store (true, std::memory_order_release);

    return true;
}

void ClipStream::finishFill() noexcept
{
    // Nothing more to read until a jump asks a refill: the decoder (with its rate converter,
    // the larger part of a stream's memory) is made again then.
    fillDone = true;
    dropDecoder();
    primed.store (true, std::memory_order_release);
}

bool ClipStream::wantsPageRelease() const noexcept
{
    if (decoded)
        return false;

    if (mappedPages.isDue())
        return true;

    // A clip that has ended keeps nothing (a jump back asks a refill, which touches again).
    return fillDone && ! mappedPages.getHeld().isEmpty()
        && taken.load (std::memory_order_acquire) == written.load (std::memory_order_relaxed);
}

juce::Range<juce::int64> ClipStream::addNeededRuns (std::vector<juce::Range<juce::int64>>& runs) const
{
    // Taken first: a block whose chunks are gone has published its play position before.
    const auto t = taken.load (std::memory_order_acquire);
    const auto w = written.load (std::memory_order_relaxed);
    const auto playing = playPosition.load (std::memory_order_relaxed);
    juce::Range<juce::int64> span;

    const auto add = [&] (juce::int64 from, juce::int64 to)
    {
        from = std::max (from, timing.start);
        to = std::min (to, timing.end);

        if (to <= from)
            return;

        timing.forEachSourceRun (from - timing.start, (int) (to - from), [&] (int, juce::int64 start, int count)
        {
            const juce::Range<juce::int64> r (start, start + count);
            runs.push_back (r);
            span = span.isEmpty() ? r : span.getUnionWith (r);
        });
    };

    add (playing, playing + largestBlock);

    for (auto i = t; i < w; ++i)
    {
        const auto& chunk = chunks[(size_t) (i % (std::uint64_t) numChunks)];
        add (chunk.start, chunk.start + chunk.length);
    }

    return span;
}

void ClipStream::releasePages (std::span<const juce::Range<juce::int64>> keep, juce::Range<juce::int64> ownNeeded) noexcept
{
    if (! decoded)
        mappedPages.release (*source, keep, ownNeeded);
}

void ClipStream::fill (int slot, juce::int64 start, int length)
{
    const auto clipSample = start - timing.start;

    if (! decoded)
    {
        timing.forEachSourceRun (clipSample, length, [this] (int, juce::int64 from, int count)
        {
            source->touch (from, count);
            mappedPages.noteRead (from, count);
        });
        return;
    }

    // The ring's samples come with its first chunk: a graph of thousands of clips is built
    // without them, and a clip the players are far from holds none. The audio thread reads
    // them only from chunks published after this.
    if (! ringHeld.load (std::memory_order_relaxed))
    {
        samples = PageBackedSamples (numChannels, numChunks * chunkSamples);
        ringBytesInUse->fetch_add (ringBytes());
        ringHeld.store (true, std::memory_order_release);
    }

    float* channels[8] {};

    for (int c = 0; c < numChannels; ++c)
        channels[c] = samples.channel (c) + slot * chunkSamples;

    if (decoder == nullptr && ! loggedFailure)
    {
        decoder = source->createDecoder();

        if (decoder != nullptr)
        {
            decodersInUse->fetch_add (1, std::memory_order_relaxed);
            decoderHeld.store (true, std::memory_order_release);
        }
    }

    if (decoder == nullptr || decoder->hasFailed())
    {
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear (channels[c], length);
    }
    else
    {
        timing.forEachSourceRun (clipSample, length, [&] (int offset, juce::int64 from, int count)
        {
            float* targets[8] {};

            for (int c = 0; c < numChannels; ++c)
                targets[c] = channels[c] + offset;

            decoder->read (targets, numChannels, from, count);
        });
    }

    if ((decoder == nullptr || decoder->hasFailed()) && ! loggedFailure)
    {
        loggedFailure = true;
        juce::Logger::writeToLog ("Could not read the clip file " + source->getFile().getFullPathName()
                                  + " to its end: the rest of the clip plays silence");
    }
}
} // namespace audioengine::graph
