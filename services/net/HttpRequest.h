#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <string>

namespace quillmoor::net
{
/** The HTTP method of a request. */
enum class Method
{
    get,
    post,
    put
};

/** The status and header lines of the answer that ends a request (not those of redirects
    or of "100 Continue"). Header names are lower case; a repeated name keeps its last
    value. */
struct ResponseHead
{
    int status = 0;
    juce::StringPairArray headers { false };

    juce::String header (const juce::String& lowerCaseName) const { return headers[lowerCaseName]; }

    /** The announced body length, or -1 when there is none. */
    juce::int64 contentLength() const;
};

/** How a request ended. */
struct Outcome
{
    bool completed = false;         ///< the whole answer arrived (whatever its status)
    bool gotHead = false;           ///< the final answer's headers arrived
    bool stoppedByCaller = false;   ///< a callback answered false
    bool cancelled = false;         ///< cancel() reached it
    int curlCode = 0;               ///< libcurl's result code (0: none)
    ResponseHead head;
    /** libcurl's own words for a failure ("Maximum (5) redirects followed"); empty when it
        completed. */
    juce::String detail;
};

/** One HTTP(S) request over libcurl's easy interface, performed on the calling thread.

    Every request of the program goes through here, so every one follows the same rules:
    only http and https; at most the given number of redirects, and a redirect only to
    https (or to http when the first address was plain http to the loopback interface);
    TLS peers and host names always verified against the system's certificate
    authorities (or the file given in the options or by setExtraCertificateAuthority);
    no signals; a User-Agent "Quillmoor Pro/<version> (Linux)".

    Callbacks run on the performing thread. cancel() may be called from any thread: the
    request then ends within about a second even when nothing arrives, because libcurl
    asks its progress callback at least that often. */
class HttpRequest
{
public:
    struct Options
    {
        juce::String url;
        Method method = Method::get;
        /** Extra header lines, "Name: value" each, without line ends. */
        juce::StringArray headers;
        /** The body of a POST. */
        std::string postBody;

        /** The body of a PUT, read in pieces: fills up to `capacity` bytes and answers how
            many (0 at the end, a negative count to fail the request). */
        std::function<long (char* into, size_t capacity)> readBody;
        /** The PUT body's length in bytes. */
        juce::int64 bodyBytes = 0;
        /** Starts the PUT body again from the beginning (a redirect re-sends it); false
            when it cannot. */
        std::function<bool()> rewindBody;

        int connectTimeoutMs = 30000;
        /** Ends the request when fewer than this many bytes a second arrive for
            lowSpeedSeconds (0: no such limit). */
        int lowSpeedBytesPerSecond = 0;
        int lowSpeedSeconds = 0;
        int maxRedirects = 5;
        /** Certificate authorities to trust instead of the system's (tests); none: the
            process-wide choice. */
        juce::File certificateAuthorities;
    };

    /** Progress as libcurl reports it, in bytes (totals 0 while unknown). */
    struct Progress
    {
        juce::int64 downloaded = 0, downloadTotal = 0, uploaded = 0, uploadTotal = 0;
    };

    explicit HttpRequest (Options options);
    ~HttpRequest();

    /** The final answer's head has arrived; false stops the request. */
    std::function<bool (const ResponseHead&)> onHead;

    /** Bytes of the final answer's body; false stops the request. */
    std::function<bool (const char* data, size_t size)> onBody;

    /** Called at least once a second while the request runs. */
    std::function<void (const Progress&)> onProgress;

    /** Performs the request; blocks until it ends. Once per object. */
    Outcome perform();

    /** Ends the request as soon as libcurl lets it. Any thread, any time (also before
        perform, which then ends at once). */
    void cancel() noexcept { cancelFlag.store (true); }
    bool isCancelled() const noexcept { return cancelFlag.load(); }

    /** The User-Agent every request sends. */
    static juce::String userAgent();

    /** Certificate authorities every later request trusts instead of the system's, when
        its options name none (test programs only; an invalid file restores the system's). */
    static void setExtraCertificateAuthority (const juce::File& file);

private:
    struct Callbacks;

    Options options;
    std::atomic<bool> cancelFlag { false };

    JUCE_DECLARE_NON_COPYABLE (HttpRequest)
};
} // namespace quillmoor::net
