#pragma once

#include "services/live/LiveAudioBuffer.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quillmoor::net
{
class HttpRequest;
}

namespace quillmoor
{
/** The download side of one live stream: one request on a thread of its own
    ("LiveStreamFetch"), whose answer becomes audio in the stream's LiveAudioBuffer:

    - `pcmRelay` (0): raw interleaved 16-bit stereo at 44100 Hz;
    - `aac` (1): an ADTS AAC byte stream, decoded as it arrives;
    - `framed` (2): a JSON POST whose answer is the framed stream (LumbrelFrameParser),
      or, with another content type, a text read whole (at most 1 MiB).

    Whatever happens it reports exactly one completion (ok, status, body); the buffer is
    marked finished first. Answers are bounded: an error body (status outside 2xx) is cut
    at 64 KiB, and any answer past 1 GiB ends as (false, 502, {"error":"The live stream was
    too large."}). The connection must come within min(time-out, 30 s); the request ends
    when fewer than 100 bytes a second arrive over the whole time-out.

    Callbacks run on the fetch thread. cancel() and the destructor may be called from any
    thread; the request being made is published and withdrawn under one lock, so a cancel
    never reaches a request that is being destroyed. */
class LiveStreamFetcher
{
public:
    enum class Mode
    {
        pcmRelay = 0,
        aac = 1,
        framed = 2
    };

    struct Request
    {
        Mode mode = Mode::pcmRelay;
        juce::String url;
        /** Extra header lines, each "Name: value" and a CR LF. */
        juce::String headers;
        /** The body of a framed request. */
        juce::String body;
        int timeoutMs = 300000;
    };

    struct Callbacks
    {
        std::function<void (std::shared_ptr<LiveAudioBuffer>)> buffer;
        std::function<void (const juce::String& formatText)> meta;
        std::function<void (bool ok, int status, const juce::String& body)> completion;
    };

    /** Process-wide test hooks (the program installs none): after a successful connect,
        and just before the thread marks itself exited. */
    struct TestHooks
    {
        std::function<void()> afterConnect, beforeExit;
    };
    static void setTestHooks (TestHooks hooks);

    LiveStreamFetcher (Request request, Callbacks callbacks);

    /** Cancels and joins the thread (it may block until the request notices). */
    ~LiveStreamFetcher();

    /** Starts the fetch thread (once). */
    void start();

    /** Asks the fetch to end: the request is cancelled, and the completion says
        "cancelled" unless it came earlier. Any thread. */
    void cancel();

    /** True once the thread has done everything, so destroying the fetcher will not wait. */
    bool hasExited() const noexcept { return exited.load(); }

    //==============================================================================
    /** The bodies of the fetcher's own refusals. */
    static constexpr const char* malformedBody = R"({"error":"The music stream was malformed."})";
    static constexpr const char* earlyEndBody = R"({"error":"The music stream ended before the song was saved."})";
    static constexpr const char* tooLargeBody = R"({"error":"The live stream was too large."})";
    static constexpr const char* interruptedBody = R"({"error":"The live stream was interrupted."})";
    static constexpr const char* undecodableBody = "The live stream could not be decoded.";

    static constexpr juce::int64 maxAnswerBytes = juce::int64 (1) << 30;
    static constexpr size_t maxTextBytes = 1 << 20;
    static constexpr size_t maxErrorBodyBytes = 64 * 1024;

private:
    class Run;

    void run();
    std::shared_ptr<LiveAudioBuffer> ensureBuffer (int channels, double sampleRate);
    void complete (bool ok, int status, const juce::String& body);
    bool publish (net::HttpRequest* request);

    const Request request;
    const Callbacks callbacks;
    std::shared_ptr<LiveAudioBuffer> buffer; // the fetch thread only
    bool completed = false;                  // the fetch thread only

    std::mutex requestLock;
    net::HttpRequest* current = nullptr;     // guarded by requestLock
    std::atomic<bool> cancelRequested { false }, exited { false };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (LiveStreamFetcher)
};
} // namespace quillmoor
