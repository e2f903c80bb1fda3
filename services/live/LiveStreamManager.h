#pragma once

#include "services/live/LiveStreamFetcher.h"
#include "services/preview/StreamingPreviewPlayer.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace quillmoor
{
/** The live AI audio streams of the page: one fetcher per stream (LiveStreamFetcher), the
    stream's audio (LiveAudioBuffer), its preview through the window's streaming preview
    player, and every 100 ms a report to the page:

    - "liveStream" {"streamId", "receivedSec", "peaksFrom", "bucketSec" 0.05, "leftMin",
      "leftMax", "rightMin", "rightMax", "meta"?}: peaks of the audio received since the
      last report, at most 200 buckets of 50 ms an event;
    - "liveStreamDone" {"streamId", "ok", "status", "body"} once, when the stream ends
      (an empty body for a cancelled stream).

    A stream lives from open() until close(), closeAll(), or the report of its end (a
    stream that is being previewed stays until its preview stops). A closed stream's fetcher
    is cancelled and kept until its thread has ended, then destroyed without waiting.

    Message thread; the fetch threads touch only each stream's shared state (under its
    lock) and its buffer. */
class LiveStreamManager final : private juce::Timer
{
public:
    struct OpenRequest
    {
        LiveStreamFetcher::Mode mode = LiveStreamFetcher::Mode::pcmRelay;
        juce::String url, headers, body;
        int timeoutMs = 300000;
        /** Play as soon as audio is available. */
        bool autoPlay = false;
        /** Close the stream when its preview stops. */
        bool closeWhenPreviewStops = false;
        /** While previewed, the preview state's duration is the length received so far
            (otherwise 0). */
        bool reportReceivedDuration = true;
    };

    using Push = std::function<void (const juce::String& event, const juce::var& data)>;

    LiveStreamManager (StreamingPreviewPlayer& player, Push push);

    /** Closes every stream, then waits for the fetchers' threads. */
    ~LiveStreamManager() override;

    /** Starts a stream; its id is "ls-" and a number never given out before in this run. */
    juce::String open (OpenRequest request);

    /** Previews a stream from `startSec` (or as soon as audio has arrived); false when no
        stream has that id. */
    bool play (const juce::String& id, double startSec);

    /** Ends a stream (its preview too). Nothing for an unknown id. */
    void close (const juce::String& id);
    void closeAll();

    /** The stream preview stopped (or was replaced): the player stops, and a stream meant
        to close with its preview closes. */
    void previewStopped();

    /** Destroys the closed streams' fetchers whose threads have ended; never waits. */
    void destroyExitedFetchers();

    /** The platforms on which the relay is preferred include this one ("linux"). */
    static bool prefersPcmRelay (const juce::StringArray& platforms);

    //==============================================================================
    // For the preview state.

    /** A stream is selected for preview but has no audio yet. */
    bool hasPendingPlayback() const noexcept { return pendingId.isNotEmpty(); }

    /** The previewed (or pending) stream's duration rule. */
    bool previewReportsReceivedDuration() const;

    int getNumStreams() const noexcept { return static_cast<int> (streams.size()); }
    int getNumRetiredFetchers() const noexcept { return static_cast<int> (retired.size()); }

    /** One round of the 100 ms timer (the tests call it themselves). */
    void tick() { timerCallback(); }

    /** Frames per 50 ms peak bucket at `sampleRate` (at least 1). */
    static juce::int64 bucketFrames (double sampleRate);

private:
    struct Shared
    {
        std::recursive_mutex lock;
        std::shared_ptr<LiveAudioBuffer> buffer;
        juce::String formatText;
        bool done = false, ok = false;
        int status = 0;
        juce::String body;
    };

    struct Stream
    {
        OpenRequest request;
        std::shared_ptr<Shared> shared;
        std::unique_ptr<LiveStreamFetcher> fetcher;
        std::shared_ptr<LiveAudioBuffer> buffer;
        bool metaSent = false, doneSent = false;
        juce::int64 peakFrames = 0;
        int peaksSent = 0;
        juce::Array<float> leftMin, leftMax, rightMin, rightMax;
        double lastReceivedSec = -1.0;
    };

    void timerCallback() override;
    void report (const juce::String& id, Stream& stream);
    void summarisePeaks (Stream& stream, juce::int64 upTo);
    void startPlayback (const juce::String& id, Stream& stream, double startSec);
    void retire (Stream& stream);
    void ensureTimer();

    StreamingPreviewPlayer& player;
    Push push;
    std::map<juce::String, Stream> streams;
    std::vector<std::unique_ptr<LiveStreamFetcher>> retired;
    juce::String playingId, pendingId;
    double pendingStartSec = 0.0;
    int nextId = 1;

    JUCE_DECLARE_NON_COPYABLE (LiveStreamManager)
};
} // namespace quillmoor
