/*
 * Keeps the open live streams, starts their preview and reports their progress. Each stream has a
 * fetcher whose callbacks write to a Shared record under its lock; a 100 ms timer copies that
 * record, turns new frames into peaks and pushes "liveStream" events, then one "liveStreamDone".
 * Closing a stream cancels its fetcher and moves it to `retired`, where the timer destroys it once
 * its thread has exited, so closing does not wait for the network. The timer runs as long as there
 * are streams or retired fetchers.
 */
#include "services/live/LiveStreamManager.h"

#include "foundation/Json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillmoor
{
namespace
{
constexpr int bucketsPerEvent = 200;
constexpr int timerIntervalMs = 100;

/** Half away from zero, to 3 decimals. */
double thousandths (float value)
{
    // 0.12345 becomes 123.45, then 123, then 0.123.
    return std::round (static_cast<double> (value) * 1000.0) / 1000.0;
}

/** The smallest and largest left and right samples of a run of frames. */
struct StereoRange
{
    // Starting from 0 means a bucket whose samples run from 100 to 200 still has a minimum of 0.
    std::int16_t leftMin = 0, leftMax = 0, rightMin = 0, rightMax = 0;

    /** Widens the range by `count` interleaved stereo frames. */
    void include (const std::int16_t* frames, int count) noexcept
    {
        int i = 0;
#if defined(__SSE2__)
        // Four frames a step: even lanes hold left samples, odd lanes right ones.
        __m128i lows = _mm_setr_epi16 (leftMin, rightMin, leftMin, rightMin, leftMin, rightMin, leftMin, rightMin);
        // Every lane starts from the range so far, so a run shorter than four frames, which skips
        // the loop, leaves the range unchanged.
        __m128i highs = _mm_setr_epi16 (leftMax, rightMax, leftMax, rightMax, leftMax, rightMax, leftMax, rightMax);
        for (; i + 4 <= count; i += 4)
        {
            // The load is the unaligned kind because a run may begin at any frame of a chunk.
            const auto samples = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (frames + 2 * i));
            lows = _mm_min_epi16 (lows, samples);
            highs = _mm_max_epi16 (highs, samples);
        }
        alignas (16) std::int16_t lowLanes[8], highLanes[8];
        _mm_store_si128 (reinterpret_cast<__m128i*> (lowLanes), lows);
        _mm_store_si128 (reinterpret_cast<__m128i*> (highLanes), highs);
        // Folds the four left and four right lanes back into one range each.
        for (int lane = 0; lane < 8; lane += 2)
        {
            leftMin = std::min (leftMin, lowLanes[lane]);
            rightMin = std::min (rightMin, lowLanes[lane + 1]);
            leftMax = std::max (leftMax, highLanes[lane]);
            rightMax = std::max (rightMax, highLanes[lane + 1]);
        }
#endif
        // Takes the frames left over from the steps of four, or all of them without SSE2. For a
        // run of 10, the steps cover frames 0 to 7 and this loop 8 and 9.
        for (; i < count; ++i)
        {
            leftMin = std::min (leftMin, frames[2 * i]);
            leftMax = std::max (leftMax, frames[2 * i]);
            rightMin = std::min (rightMin, frames[2 * i + 1]);
            rightMax = std::max (rightMax, frames[2 * i + 1]);
        }
    }
};

juce::var rounded (const juce::Array<float>& values, int from, int count)
{
    juce::Array<juce::var> out;
    out.ensureStorageAllocated (count);
    for (int i = from; i < from + count; ++i)
        out.add (thousandths (values.getUnchecked (i)));
    return out;
}
} // namespace

LiveStreamManager::LiveStreamManager (StreamingPreviewPlayer& p, Push pushFunction) : player (p), push (std::move (pushFunction))
{
}

LiveStreamManager::~LiveStreamManager()
{
    // Every fetcher is cancelled before the first one is joined, so the threads wind down side by
    // side and not one after another.
    closeAll();
    retired.clear(); // joins their threads
}

bool LiveStreamManager::prefersPcmRelay (const juce::StringArray& platforms)
{
    return platforms.contains ("linux");
}

juce::int64 LiveStreamManager::bucketFrames (double sampleRate)
{
    // 50 ms of frames: 2205 at 44100 Hz, 2400 at 48000 Hz. The minimum of 1 keeps the remainder in
    // report() from dividing by zero and the loop in summarisePeaks() moving forward.
    return juce::jmax<juce::int64> (1, static_cast<juce::int64> (std::round (sampleRate * 0.05)));
}

juce::String LiveStreamManager::open (OpenRequest request)
{
    const auto id = "ls-" + juce::String (nextId++);
    // The callbacks run on the fetch thread and hold this record, not the manager or the stream,
    // so one that fires after the stream was closed still writes to live memory.
    auto shared = std::make_shared<Shared>();

    LiveStreamFetcher::Callbacks callbacks;
    callbacks.buffer = [shared] (std::shared_ptr<LiveAudioBuffer> buffer)
    {
        const std::lock_guard guard (shared->lock);
        shared->buffer = std::move (buffer);
    };
    callbacks.meta = [shared] (const juce::String& text)
    {
        const std::lock_guard guard (shared->lock);
        shared->formatText = text;
    };
    callbacks.completion = [shared] (bool ok, int status, const juce::String& body)
    {
        const std::lock_guard guard (shared->lock);
        shared->done = true;
        shared->ok = ok;
        shared->status = status;
        shared->body = body;
    };

    auto& stream = streams[id];
    stream.request = std::move (request);
    stream.shared = shared;
    stream.fetcher = std::make_unique<LiveStreamFetcher> (LiveStreamFetcher::Request { stream.request.mode, stream.request.url,
                                                                                      stream.request.headers, stream.request.body,
                                                                                      stream.request.timeoutMs },
                                                         std::move (callbacks));
    stream.fetcher->start();

    // The fetch has only just begun, so this normally finds no frames and leaves the start pending
    // for the timer.
    if (stream.request.autoPlay)
        startPlayback (id, stream, 0.0);

    ensureTimer();
    return id;
}

bool LiveStreamManager::play (const juce::String& id, double startSec)
{
    const auto found = streams.find (id);
    if (found == streams.end())
        return false;

    startPlayback (id, found->second, startSec);
    return true;
}

void LiveStreamManager::startPlayback (const juce::String& id, Stream& stream, double startSec)
{
    // Another stream is giving up the preview, so it goes through the same steps as a stop, which
    // closes it if it was waiting for that. Starting the same stream again skips this and keeps it
    // open.
    if (playingId.isNotEmpty() && playingId != id)
        previewStopped();

    // Looked up here as well as in report(), since play() can come before the timer has picked the
    // buffer up.
    if (stream.buffer == nullptr)
    {
        const std::lock_guard guard (stream.shared->lock);
        stream.buffer = stream.shared->buffer;
    }

    if (stream.buffer != nullptr && stream.buffer->getPublishedFrames() > 0)
    {
        const auto rate = stream.buffer->getSampleRate();
        const auto received = static_cast<double> (stream.buffer->getPublishedFrames()) / rate;
        pendingId.clear();
        playingId = id;
        // The start is held within what has arrived: asking for 10 s when 4 s are there at 48000
        // Hz starts at frame 192000, and a negative start becomes 0.
        player.start (stream.buffer, juce::jmax (0.0, juce::jmin (startSec, received)) * rate);
        return;
    }

    // Nothing can be played yet, so the wish is noted; a later call replaces it, and the timer
    // tries again once frames are published.
    pendingId = id;
    pendingStartSec = startSec;
}

void LiveStreamManager::previewStopped()
{
    // Copied before both ids are cleared. As they are empty by the time close() runs, it does not
    // stop the player a second time.
    const auto id = playingId.isNotEmpty() ? playingId : pendingId;
    player.stop();
    playingId.clear();
    pendingId.clear();

    if (const auto found = streams.find (id); found != streams.end() && found->second.request.closeWhenPreviewStops)
        close (id);
}

void LiveStreamManager::retire (Stream& stream)
{
    // The fetcher has already been moved out, so there is nothing left to cancel.
    if (stream.fetcher == nullptr)
        return;

    stream.fetcher->cancel();
    // Destroying the fetcher here would join its thread and could block the caller until the
    // request notices the cancel.
    retired.push_back (std::move (stream.fetcher));
    ensureTimer();
}

void LiveStreamManager::close (const juce::String& id)
{
    const auto found = streams.find (id);
    if (found == streams.end())
        return;

    if (id == playingId || id == pendingId)
    {
        player.stop();
        playingId.clear();
        pendingId.clear();
    }

    retire (found->second);
    streams.erase (found);

    // With fetchers still retired the timer has to go on, as its callback is what destroys them.
    if (streams.empty() && retired.empty())
        stopTimer();
}

void LiveStreamManager::closeAll()
{
    player.stop();
    playingId.clear();
    pendingId.clear();

    // retire() only empties the fetcher pointer and leaves the entry in place, so the loop stays
    // valid; the entries go together afterwards.
    for (auto& [id, stream] : streams)
        retire (stream);
    streams.clear();

    if (retired.empty())
        stopTimer();
}

void LiveStreamManager::destroyExitedFetchers()
{
    // A fetcher whose thread has not exited is kept for a later tick, since its destructor would
    // wait.
    retired.erase (std::remove_if (retired.begin(), retired.end(), [] (const auto& fetcher) { return fetcher->hasExited(); }), retired.end());
}

bool LiveStreamManager::previewReportsReceivedDuration() const
{
    const auto& id = playingId.isNotEmpty() ? playingId : pendingId;
    // With neither a playing nor a pending stream the id matches no entry and the answer is false.
    const auto found = streams.find (id);
    return found != streams.end() && found->second.request.reportReceivedDuration;
}

void LiveStreamManager::ensureTimer()
{
    if (! isTimerRunning())
        startTimer (timerIntervalMs);
}

//==============================================================================
void LiveStreamManager::timerCallback()
{
    destroyExitedFetchers();
    if (streams.empty() && retired.empty())
    {
        stopTimer();
        return;
    }

    // The ids are copied first because report() may close its stream, which erases the entry and
    // would break a loop over `streams` itself. For the same reason each id is looked up again
    // below.
    juce::StringArray ids;
    for (const auto& [id, stream] : streams)
        ids.add (id);

    for (const auto& id : ids)
        if (const auto found = streams.find (id); found != streams.end())
            report (id, found->second);

    if (pendingId.isNotEmpty())
    {
        const auto found = streams.find (pendingId);
        // The stream was closed while its start was pending, so the wish is dropped.
        if (found == streams.end())
            pendingId.clear();
        else
        {
            auto& stream = found->second;
            if (stream.buffer == nullptr)
            {
                const std::lock_guard guard (stream.shared->lock);
                stream.buffer = stream.shared->buffer;
            }
            if (stream.buffer != nullptr && stream.buffer->getPublishedFrames() > 0)
                startPlayback (pendingId, stream, pendingStartSec);
        }
    }
}

void LiveStreamManager::summarisePeaks (Stream& stream, juce::int64 upTo)
{
    const auto bucket = bucketFrames (stream.buffer->getSampleRate());
    // Dividing by 32768 maps the lowest sample, -32768, to exactly -1.0; the highest, 32767, comes
    // just below 1.0.
    constexpr float scale = 1.0f / 32768.0f;

    while (stream.peakFrames < upTo)
    {
        // At 44100 Hz, going from 0 up to 5000 gives the buckets [0, 2205), [2205, 4410) and the
        // shorter [4410, 5000).
        const auto end = juce::jmin (upTo, stream.peakFrames + bucket);
        StereoRange range; // from 0: silence lies inside every range

        stream.buffer->visitFrames (stream.peakFrames, end, [&range] (const std::int16_t* frames, int count)
        {
            if (frames != nullptr) // a run never written is silence
                range.include (frames, count);
        });

        // The four lists grow together, one entry a bucket, so one index and one size serve them
        // all in report().
        stream.leftMin.add (range.leftMin * scale);
        stream.leftMax.add (range.leftMax * scale);
        stream.rightMin.add (range.rightMin * scale);
        stream.rightMax.add (range.rightMax * scale);
        stream.peakFrames = end;
    }
}

void LiveStreamManager::report (const juce::String& id, Stream& stream)
{
    juce::String formatText;
    bool done = false, ok = false;
    int status = 0;
    juce::String body;
    {
        // Everything is copied in one go and the lock released, so the fetch thread does not wait
        // while peaks are computed and events pushed.
        const std::lock_guard guard (stream.shared->lock);
        if (stream.buffer == nullptr)
            stream.buffer = stream.shared->buffer;
        if (! stream.metaSent)
            formatText = stream.shared->formatText;
        // Read before the frame count below. The fetcher completes after its last frames are
        // published, so once this is true the count is final and the last peaks go out ahead of
        // the done event.
        done = stream.shared->done;
        ok = stream.shared->ok;
        status = stream.shared->status;
        body = stream.shared->body;
    }

    double receivedSec = 0.0;
    if (stream.buffer != nullptr)
    {
        const auto published = stream.buffer->getPublishedFrames();
        // With 5000 frames published at 44100 Hz and the stream still running, the remainder is
        // 590, so peaks are made up to frame 4410 only.
        const auto bucket = bucketFrames (stream.buffer->getSampleRate());
        // A last, partial bucket waits until the stream has ended.
        const auto upTo = stream.buffer->isFinished() || done ? published : published - published % bucket;
        summarisePeaks (stream, upTo);
        receivedSec = static_cast<double> (published) / stream.buffer->getSampleRate();
    }

    const auto buckets = stream.leftMin.size();
    // An event goes out when there is a format text, a new bucket or a change in the received
    // time; a stalled stream pushes nothing.
    if (formatText.isNotEmpty() || stream.peaksSent < buckets || std::abs (receivedSec - stream.lastReceivedSec) > 0.000001)
    {
        // Runs at least once, so a format text or a new time is sent even with no new buckets, in
        // an event with empty peak lists. 450 new buckets go out as 200, 200 and 50, with
        // peaksFrom telling the receiver where each part belongs.
        do
        {
            const auto count = juce::jmin (bucketsPerEvent, buckets - stream.peaksSent);
            auto data = json::object ({ { "streamId", id }, { "receivedSec", receivedSec }, { "peaksFrom", stream.peaksSent }, { "bucketSec", 0.05 },
                                        { "leftMin", rounded (stream.leftMin, stream.peaksSent, count) },
                                        { "leftMax", rounded (stream.leftMax, stream.peaksSent, count) },
                                        { "rightMin", rounded (stream.rightMin, stream.peaksSent, count) },
                                        { "rightMax", rounded (stream.rightMax, stream.peaksSent, count) } });
            if (formatText.isNotEmpty() && ! stream.metaSent)
            {
                const auto meta = json::parse (formatText);
                data.getDynamicObject()->setProperty ("meta", meta.ok() ? meta.value : juce::var());
                // Set inside the loop, so only the first of several events carries the format.
                // Text that does not parse is sent as an empty value and not tried again.
                stream.metaSent = true;
            }
            stream.peaksSent += count;
            push ("liveStream", data);
        } while (stream.peaksSent < buckets);

        stream.lastReceivedSec = receivedSec;
    }

    if (done && ! stream.doneSent)
    {
        // A stream kept for the preview is reported on again at every tick, and this flag stops a
        // second done event.
        stream.doneSent = true;
        // The fetcher's "cancelled" is sent as an empty body; other bodies go out as they came.
        push ("liveStreamDone", json::object ({ { "streamId", id }, { "ok", ok }, { "status", status },
                                                 { "body", body == "cancelled" ? juce::String() : body } }));

        // A stream with the playing or pending id stays open, marked so that previewStopped()
        // closes it later. Otherwise close() erases the entry, so nothing after it may use
        // `stream`.
        if (id == playingId || id == pendingId)
            stream.request.closeWhenPreviewStops = true;
        else
            close (id);
    }
}
} // namespace quillmoor
