/*
 * Runs one HTTP request on its own thread and turns the answer into audio and a single completion.
 * run() wires the request to a Run, whose head() picks how the body is read, whose body() takes
 * each piece and whose finish() settles whatever is still open. Several of these may try to end
 * the stream, and complete() lets only the first succeed. cancel() comes from other threads and
 * meets the fetch thread only through an atomic flag and the request pointer under requestLock.
 */
#include "services/live/LiveStreamFetcher.h"

#include "services/live/AacStreamDecoder.h"
#include "services/live/LumbrelFrameParser.h"
#include "services/net/HttpRequest.h"

#include "foundation/Json.h"

#include <curl/curl.h>

namespace quillmoor
{
namespace
{
std::mutex hooksLock;
LiveStreamFetcher::TestHooks hooks;

void runHook (std::function<void()> LiveStreamFetcher::TestHooks::* which)
{
    // The hook is copied under the lock and called outside it, so a hook that blocks or calls
    // setTestHooks does not deadlock.
    std::function<void()> hook;
    {
        const std::lock_guard guard (hooksLock);
        hook = hooks.*which;
    }
    if (hook != nullptr)
        hook();
}

bool isSuccessStatus (int status)
{
    return status >= 200 && status <= 299;
}

/** The error frame's {"status", "payload"}: its status (500 when missing) and its payload
    written on one line. */
std::pair<int, juce::String> readErrorFrame (const juce::String& text)
{
    const auto parsed = json::parse (text);
    // Text that does not parse becomes an empty value, which has no status and so ends as 500. A
    // status written as a string counts as missing too.
    const auto value = parsed.ok() ? parsed.value : juce::var();
    const auto status = value.getProperty ("status", {});
    const bool numeric = status.isInt() || status.isInt64() || status.isDouble();
    return { numeric ? static_cast<int> (status) : 500, juce::JSON::toString (value.getProperty ("payload", {}), true, 15) };
}
} // namespace

void LiveStreamFetcher::setTestHooks (TestHooks newHooks)
{
    const std::lock_guard guard (hooksLock);
    hooks = std::move (newHooks);
}

//==============================================================================
/** One answer, turned into audio by the stream's mode. Lives on the fetch thread. */
class LiveStreamFetcher::Run
{
public:
    explicit Run (LiveStreamFetcher& f) : fetcher (f) {}

    /** The final answer's head: status and content type decide how its body is read. */
    bool head (const net::ResponseHead& answer)
    {
        // Kept because both body() and finish() branch on it before they look at the mode.
        status = answer.status;
        if (! isSuccessStatus (status))
            return true; // the error body is kept, cut at its bound

        runHook (&TestHooks::afterConnect);

        switch (fetcher.request.mode)
        {
            case Mode::pcmRelay:
                // Created before any audio arrives, so relay() can use the pointer without a check
                // and the owner hears of the buffer early.
                relayBuffer = fetcher.ensureBuffer (2, 44100.0);
                break;
            case Mode::aac:
                startAac();
                break;
            case Mode::framed:
                framed = answer.header ("content-type").startsWithIgnoreCase ("application/x-quillmoor-audio-stream");
                if (framed)
                    startFramed();
                break;
        }
        return true;
    }

    bool body (const char* data, size_t size)
    {
        // Counted before the branches below, so the limit covers error and text bodies as well as
        // audio.
        received += static_cast<juce::int64> (size);
        if (received > maxAnswerBytes)
        {
            fetcher.complete (false, 502, tooLargeBody);
            return false;
        }

        if (! isSuccessStatus (status))
        {
            // errorBody never grows past its bound, so the subtraction cannot wrap. With 65,000
            // bytes held and 1,000 arriving, 536 are added and the read ends.
            errorBody.append (data, std::min (size, maxErrorBodyBytes - errorBody.size()));
            return errorBody.size() < maxErrorBodyBytes; // cut: nothing more is read
        }

        switch (fetcher.request.mode)
        {
            case Mode::pcmRelay: return relay (data, size);
            case Mode::aac:      return aac (data, size);
            case Mode::framed:   return framed ? frames (data, size) : text (data, size);
        }
        return false;
    }

    /** The end of the request, however it came. Only has an effect when nothing earlier
        completed the stream. */
    void finish (const net::Outcome& outcome)
    {
        // The checks below go from least to most known about the answer, and their order decides
        // what is reported. The status is tested before outcome.completed, so an error body that
        // body() cut short still ends with its own status and text.
        const bool cancelled = fetcher.cancelRequested.load();

        if (! outcome.gotHead)
            return fetcher.complete (false, 0, cancelled ? "cancelled" : "connection failed");

        if (! isSuccessStatus (status))
            return fetcher.complete (false, status, cancelled ? "cancelled" : juce::String::fromUTF8 (errorBody.data(), static_cast<int> (errorBody.size())));

        // A cancelled framed stream reports 0, since its real status would have come in a done or
        // error frame. The other answers report the HTTP status they got.
        if (cancelled)
            return fetcher.complete (false, fetcher.request.mode == Mode::framed && framed ? 0 : status, "cancelled");

        if (fetcher.request.mode == Mode::framed)
        {
            // A plain text answer that arrived whole counts as success and is reported as 200,
            // whichever 2xx status it had.
            if (! framed)
                return fetcher.complete (outcome.completed, outcome.completed ? 200 : 0,
                                         outcome.completed ? juce::String::fromUTF8 (textBody.data(), static_cast<int> (textBody.size())) : juce::String (interruptedBody));
            return fetcher.complete (false, 0, earlyEndBody); // no done or error frame came
        }

        // A relay or AAC answer cut off by a dropped connection or the low-speed limit is
        // no complete stream.
        if (! outcome.completed)
            return fetcher.complete (false, 0, interruptedBody);

        fetcher.complete (true, status, {});
    }

private:
    void startAac()
    {
        decoder = createFfmpegAacStreamDecoder();
        decoder->onFrames = [this] (const float* interleaved, int numFrames, int numChannels, double rate)
        {
            // The buffer is made only when the first frames are decoded, because the channel count
            // and rate are not known before then.
            fetcher.ensureBuffer (numChannels, rate)->appendFloatFrames (interleaved, numFrames, numChannels);
        };
    }

    void startFramed()
    {
        parser.onFormat = [this] (const juce::String& formatText)
        {
            LiveStreamFormat format;
            readLiveStreamFormat (formatText, format);
            // The buffer is handed out before the format text, so whoever receives the text
            // already has the buffer.
            fetcher.ensureBuffer (format.channels, format.sampleRate);
            if (fetcher.callbacks.meta != nullptr)
                fetcher.callbacks.meta (formatText);
        };
        parser.onAudio = [this] (const std::uint8_t* bytes, size_t numBytes)
        {
            // The stereo 44100 Hz arguments matter only when audio comes with no format frame
            // before it; otherwise the existing buffer is returned.
            fetcher.ensureBuffer (2, 44100.0)->appendFramedAudio (bytes, numBytes);
        };
        parser.onDone = [this] (const juce::String& result) { fetcher.complete (true, 200, result); };
        parser.onError = [this] (const juce::String& errorText)
        {
            const auto [errorStatus, payload] = readErrorFrame (errorText);
            fetcher.complete (false, errorStatus, payload);
        };
    }

    bool relay (const char* data, size_t size)
    {
        carry.append (data, size);
        // Pieces can end inside a frame. With 3 bytes carried and 7 arriving, 10 bytes give 2
        // frames, and the last 2 stay in front of the next piece so left and right keep their
        // places.
        const auto frames = carry.size() / 4;
        relayBuffer->appendRelayFrames (reinterpret_cast<const std::uint8_t*> (carry.data()), frames);
        carry.erase (0, frames * 4); // 1 to 3 bytes wait for the next piece
        return true;
    }

    bool aac (const char* data, size_t size)
    {
        if (decoder->feed (data, size))
            return true;

        fetcher.complete (false, 0, undecodableBody);
        return false;
    }

    bool frames (const char* data, size_t size)
    {
        switch (parser.feed (data, size))
        {
            case LumbrelFrameParser::Status::more:
                return true;
            case LumbrelFrameParser::Status::finished:
                return false; // the frame's callback completed the stream; nothing after it is read
            case LumbrelFrameParser::Status::malformed:
                fetcher.complete (false, 502, malformedBody);
                return false;
        }
        return false;
    }

    bool text (const char* data, size_t size)
    {
        // Checked before appending, so the text held never passes the limit; one piece too many
        // ends the whole stream instead of cutting the text.
        if (textBody.size() + size > maxTextBytes)
        {
            fetcher.complete (false, 502, malformedBody);
            return false;
        }
        textBody.append (data, size);
        return true;
    }

    LiveStreamFetcher& fetcher;
    int status = 0;
    juce::int64 received = 0;
    bool framed = false;
    std::string errorBody, textBody, carry;
    std::shared_ptr<LiveAudioBuffer> relayBuffer;
    std::unique_ptr<AacStreamDecoder> decoder;
    LumbrelFrameParser parser;
};

//==============================================================================
LiveStreamFetcher::LiveStreamFetcher (Request r, Callbacks c) : request (std::move (r)), callbacks (std::move (c))
{
}

LiveStreamFetcher::~LiveStreamFetcher()
{
    // The cancel must come before the join, or the destructor would wait for the download to end
    // by itself.
    cancel();
    if (thread.joinable())
        thread.join();
}

void LiveStreamFetcher::start()
{
    // A thread that has ended but is not joined is still joinable, so a second call does not fetch
    // again.
    if (! thread.joinable())
        thread = std::thread ([this] { run(); });
}

void LiveStreamFetcher::cancel()
{
    // The flag is set before the lock is taken. If publish() gets the lock first, `current` is
    // seen and cancelled here; if this call gets it first, publish() finds the flag set and the
    // request is never performed.
    cancelRequested.store (true);
    const std::lock_guard guard (requestLock);
    if (current != nullptr)
        current->cancel();
}

bool LiveStreamFetcher::publish (net::HttpRequest* newRequest)
{
    const std::lock_guard guard (requestLock);
    current = newRequest;
    // Withdrawing (null) always gives true; only a new request can be refused.
    return newRequest == nullptr || ! cancelRequested.load();
}

std::shared_ptr<LiveAudioBuffer> LiveStreamFetcher::ensureBuffer (int channels, double sampleRate)
{
    // The first call fixes channels and rate; later calls get the same buffer whatever they pass.
    // The buffer callback therefore runs once at most.
    if (buffer == nullptr)
    {
        buffer = std::make_shared<LiveAudioBuffer> (channels, sampleRate);
        if (callbacks.buffer != nullptr)
            callbacks.buffer (buffer);
    }
    return buffer;
}

void LiveStreamFetcher::complete (bool ok, int status, const juce::String& body)
{
    // finish() calls this even after a frame, a limit or a decoding error has ended the stream;
    // the exchange makes those later calls do nothing.
    if (std::exchange (completed, true))
        return;

    // Marked before the callback, so whoever learns of the completion already sees the buffer as
    // finished.
    if (buffer != nullptr)
        buffer->markFinished();

    if (callbacks.completion != nullptr)
        callbacks.completion (ok, status, body);
}

void LiveStreamFetcher::run()
{
    juce::Thread::setCurrentThreadName ("LiveStreamFetch");

    {
        net::HttpRequest::Options options;
        options.url = request.url;
        // A time-out of 300000 ms gives 30000 ms to connect and 300 s of low speed. One of 500 ms
        // gives 500 ms and, since 500 / 1000 is 0, the least low-speed time of 1 s.
        options.connectTimeoutMs = juce::jmin (juce::jmax (1, request.timeoutMs), 30000);
        options.lowSpeedBytesPerSecond = 100;
        options.lowSpeedSeconds = juce::jmax (1, request.timeoutMs / 1000);

        // Lines are trimmed and blank ones dropped, so the CR LF after the last header adds no
        // empty header.
        for (const auto& line : juce::StringArray::fromLines (request.headers))
            if (line.trim().isNotEmpty())
                options.headers.add (line.trim());

        if (request.mode == Mode::framed)
        {
            options.method = net::Method::post;
            options.postBody = request.body.toStdString();
            options.headers.add ("Content-Type: application/json");
        }

        net::HttpRequest http (options);
        Run answer (*this);
        http.onHead = [&answer] (const net::ResponseHead& head) { return answer.head (head); };
        http.onBody = [&answer] (const char* data, size_t size) { return answer.body (data, size); };

        if (! publish (&http))
        {
            // `http` is about to be destroyed, so the pointer is withdrawn on this path as well as
            // after perform().
            publish (nullptr);
            complete (false, 0, "cancelled");
        }
        else
        {
            const auto outcome = http.perform();
            publish (nullptr);
            answer.finish (outcome);
        }
    }

    runHook (&TestHooks::beforeExit);
    // Set last, after the inner block has destroyed the request and the Run, so an owner that sees
    // it has only the thread's return left to wait for.
    exited.store (true);
}
} // namespace quillmoor
