/*
 * Runs one blocking HTTP transfer through a libcurl easy handle and turns its end into an Outcome.
 * perform copies the options onto the handle, and libcurl then calls back into the static
 * functions of Callbacks, which keep the head being read and pass heads, body pieces and progress
 * on to the caller's functions. A callback stops the transfer through its return value, and the
 * reason is kept beside it for the Outcome. The cancel flag is the state shared with other threads
 * during a transfer; the process-wide certificate file has its own lock.
 */
#include "services/net/HttpRequest.h"

#include "foundation/Version.h"
#include "services/net/UrlRules.h"

#include <curl/curl.h>

#include <mutex>

namespace quillmoor::net
{
namespace
{
std::mutex extraAuthoritiesLock;
juce::File extraAuthorities;

// Returns a copy, so the lock is not held while a request runs and a later change does not affect
// it.
juce::File processAuthorities()
{
    const std::lock_guard lock (extraAuthoritiesLock);
    return extraAuthorities;
}

void initialiseCurlOnce()
{
    // libcurl's global set-up must be finished before a handle is made; call_once makes threads
    // that arrive together wait for it.
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

bool isRedirectStatus (int status)
{
    // Other 3xx codes, such as 304, count as final answers.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

juce::int64 ResponseHead::contentLength() const
{
    const auto text = header ("content-length").trim();
    // Eighteen digits always fit in 64 bits, so the conversion cannot overflow. A sign or a list
    // such as "12, 12" gives -1.
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 18)
        return -1;
    return text.getLargeIntValue();
}

//==============================================================================
/** The state of one perform: the head being read and what the caller's callbacks said. */
struct HttpRequest::Callbacks
{
    HttpRequest& request;
    ResponseHead current;
    bool finalHead = false;
    bool stoppedByCaller = false;

    bool cancelled() const noexcept { return request.cancelFlag.load(); }

    // libcurl passes one header line per call. Returning anything but the byte count aborts the
    // transfer, hence 0 for a stop.
    static size_t header (char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Callbacks*> (user);
        const auto bytes = size * count;
        if (self.cancelled())
            return 0;

        const auto line = juce::String::fromUTF8 (data, static_cast<int> (bytes)).trimEnd();

        if (line.startsWith ("HTTP/"))
        {
            // A new answer begins: a redirect's or a "100 Continue" head is forgotten.
            self.current = {};
            // "HTTP/1.1 200 OK" leaves "200 OK" after the first space, which reads as 200.
            self.current.status = line.fromFirstOccurrenceOf (" ", false, false).getIntValue();
            return bytes;
        }

        if (line.isNotEmpty())
        {
            // Split at the first colon, so colons inside a value such as a Location survive.
            // Lower-casing the name is what lets header() find it.
            if (line.containsChar (':'))
                self.current.headers.set (line.upToFirstOccurrenceOf (":", false, false).trim().toLowerCase(),
                                          line.fromFirstOccurrenceOf (":", false, false).trim());
            return bytes;
        }

        // The blank line ends a head. Interim answers and redirects that libcurl follows
        // are not the answer.
        const auto status = self.current.status;
        if (status < 200 || (isRedirectStatus (status) && self.current.header ("location").isNotEmpty()))
            return bytes;

        // Set before the caller is asked, so gotHead is true even when onHead refuses the answer.
        self.finalHead = true;
        if (self.request.onHead != nullptr && ! self.request.onHead (self.current))
        {
            self.stoppedByCaller = true;
            return 0;
        }
        return bytes;
    }

    static size_t write (char* data, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Callbacks*> (user);
        const auto bytes = size * count;
        if (self.cancelled())
            return 0;

        if (self.request.onBody != nullptr && ! self.request.onBody (data, bytes))
        {
            self.stoppedByCaller = true;
            return 0;
        }
        return bytes;
    }

    static size_t read (char* into, size_t size, size_t count, void* user)
    {
        auto& self = *static_cast<Callbacks*> (user);
        if (self.cancelled() || self.request.options.readBody == nullptr)
            return CURL_READFUNC_ABORT;

        // 0 tells libcurl that the body has ended; a negative count aborts the request.
        const auto got = self.request.options.readBody (into, size * count);
        return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t> (got);
    }

    static int seek (void* user, curl_off_t offset, int origin)
    {
        auto& self = *static_cast<Callbacks*> (user);
        const auto& rewind = self.request.options.rewindBody;
        // A rewind to the very start is the one move a piecewise reader can offer; other seeks are
        // declined.
        if (offset != 0 || origin != SEEK_SET || rewind == nullptr)
            return CURL_SEEKFUNC_CANTSEEK;
        return rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
    }

    static int progress (void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow)
    {
        auto& self = *static_cast<Callbacks*> (user);
        if (self.cancelled())
            return 1;

        if (self.request.onProgress != nullptr)
            self.request.onProgress ({ dlNow, dlTotal, ulNow, ulTotal });

        // Asked again because onProgress may itself have called cancel(), or another thread may
        // have done so meanwhile.
        return self.cancelled() ? 1 : 0;
    }
};

//==============================================================================
HttpRequest::HttpRequest (Options o) : options (std::move (o))
{
    initialiseCurlOnce();
}

HttpRequest::~HttpRequest() = default;

juce::String HttpRequest::userAgent()
{
    return "Quillmoor Pro/" + juce::String (versionText) + " (Linux)";
}

void HttpRequest::setExtraCertificateAuthority (const juce::File& file)
{
    const std::lock_guard lock (extraAuthoritiesLock);
    extraAuthorities = file;
}

Outcome HttpRequest::perform()
{
    Outcome outcome;
    if (cancelFlag.load())
    {
        outcome.cancelled = true;
        outcome.detail = "cancelled";
        return outcome;
    }

    auto* curl = curl_easy_init();
    if (curl == nullptr)
    {
        // curlCode is still 0 here, so success must be read from completed, not from curlCode.
        outcome.detail = "libcurl could not start a request";
        return outcome;
    }

    Callbacks callbacks { *this, {} };
    char errorText[CURL_ERROR_SIZE] = {};
    curl_slist* headerList = nullptr;
    for (const auto& line : options.headers)
        headerList = curl_slist_append (headerList, line.toRawUTF8());

    // These strings, errorText, callbacks and the header list must all outlive curl_easy_perform.
    const auto url = options.url.toStdString();
    const auto agent = userAgent().toStdString();
    const auto authorities = options.certificateAuthorities != juce::File() ? options.certificateAuthorities : processAuthorities();
    const auto authoritiesPath = authorities.getFullPathName().toStdString();

    curl_easy_setopt (curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt (curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect never downgrades to plain http, except within the loopback interface.
    curl_easy_setopt (curl, CURLOPT_REDIR_PROTOCOLS_STR, isLoopbackHttpUrl (options.url) ? "http,https" : "https");
    // With 0 redirects following is switched off, so a 3xx comes back as an answer instead of
    // failing as one redirect too many.
    curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt (curl, CURLOPT_MAXREDIRS, static_cast<long> (juce::jmax (0, options.maxRedirects)));
    curl_easy_setopt (curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt (curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (! authoritiesPath.empty() && authorities.existsAsFile())
        curl_easy_setopt (curl, CURLOPT_CAINFO, authoritiesPath.c_str());
    // At least 1, because libcurl takes 0 as its own default timeout.
    curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (juce::jmax (1, options.connectTimeoutMs)));
    if (options.lowSpeedBytesPerSecond > 0 && options.lowSpeedSeconds > 0)
    {
        curl_easy_setopt (curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long> (options.lowSpeedBytesPerSecond));
        curl_easy_setopt (curl, CURLOPT_LOW_SPEED_TIME, static_cast<long> (options.lowSpeedSeconds));
    }

    curl_easy_setopt (curl, CURLOPT_HEADERFUNCTION, &Callbacks::header);
    curl_easy_setopt (curl, CURLOPT_HEADERDATA, &callbacks);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, &Callbacks::write);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &callbacks);
    // libcurl calls the progress function only with this off; without it, cancel() would go
    // unnoticed while no data moves.
    curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, &Callbacks::progress);
    curl_easy_setopt (curl, CURLOPT_XFERINFODATA, &callbacks);

    if (options.method == Method::post)
    {
        curl_easy_setopt (curl, CURLOPT_POST, 1L);
        // The explicit size lets the body contain zero bytes. libcurl does not copy POSTFIELDS, so
        // options.postBody must not change until the transfer ends.
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t> (options.postBody.size()));
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, options.postBody.data());
    }
    else if (options.method == Method::put)
    {
        // Streamed from the caller's reader, never held whole; no "Expect: 100-continue"
        // pause before the body.
        curl_easy_setopt (curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt (curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t> (options.bodyBytes));
        curl_easy_setopt (curl, CURLOPT_READFUNCTION, &Callbacks::read);
        curl_easy_setopt (curl, CURLOPT_READDATA, &callbacks);
        curl_easy_setopt (curl, CURLOPT_SEEKFUNCTION, &Callbacks::seek);
        curl_easy_setopt (curl, CURLOPT_SEEKDATA, &callbacks);
        headerList = curl_slist_append (headerList, "Expect:");
    }

    // Set after the last append, since the first append is what creates the list's head.
    if (headerList != nullptr)
        curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headerList);

    const auto code = curl_easy_perform (curl);

    outcome.curlCode = static_cast<int> (code);
    outcome.completed = code == CURLE_OK;
    outcome.gotHead = callbacks.finalHead;
    outcome.head = callbacks.current;
    outcome.stoppedByCaller = callbacks.stoppedByCaller;
    // Read from the flag, not the result code: a cancel() that arrives as the transfer ends can
    // leave both completed and cancelled true.
    outcome.cancelled = cancelFlag.load();

    // Reached for instance with maxRedirects 0 and a 302 carrying a Location: the header callback
    // passes over that head, so the status is taken from libcurl.
    if (! outcome.gotHead)
    {
        long status = 0;
        curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);
        outcome.head.status = outcome.completed ? static_cast<int> (status) : 0;
    }

    if (code != CURLE_OK)
        outcome.detail = errorText[0] != 0 ? juce::String::fromUTF8 (errorText).trimEnd() : juce::String (curl_easy_strerror (code));

    // libcurl keeps only a pointer to the list, so it is freed after the transfer.
    curl_slist_free_all (headerList);
    curl_easy_cleanup (curl);
    return outcome;
}
} // namespace quillmoor::net
