#pragma once

#include "foundation/Clock.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <thread>

namespace quillmoor
{
/** The loopback half of a browser sign-in (OAuth 2.0 authorisation code with PKCE, RFC
    7636, and a loopback redirect, RFC 8252 section 7.3): a TCP listener on 127.0.0.1 only,
    and a thread ("OAuthListener") that serves exactly one connection:

    - it waits for a connection without limit, until the listener is closed;
    - then for request bytes at most 10 s (by the clock it is given), reads once at most
      4095 bytes, and takes "code", "state" and "error" from a GET's query (names in any
      letter case, values percent-decoded with "+" as a space, the last of a repeated
      name);
    - it answers one small fixed page (nothing from the request is written into it), and
      hands {"code", "codeVerifier", "redirectUri"} on when the code is there, no error is
      and the state equals the expected one exactly; otherwise {"error": the "error"
      parameter, or "State mismatch or missing code"}.

    A connection that stays silent, or a read that yields nothing, ends without a result.
    Closing the listener before a connection came gives {"error": "OAuth cancelled"}.
    Results are called on the thread; the owner posts them on. */
class OAuthListener
{
public:
    using Result = std::function<void (const juce::var& result)>;

    /** Binds 127.0.0.1:`port` and listens; check isListening(). */
    OAuthListener (int port, juce::String codeVerifier, juce::String expectedState, const Clock& clock, Result result);

    /** Closes the listener and stops the thread, waiting at most 2 s. */
    ~OAuthListener();

    bool isListening() const noexcept { return listenFd >= 0; }

    /** The bound port as the socket reports it (-1 when it cannot tell). */
    int getPort() const noexcept { return port; }

    /** "http://127.0.0.1:<port>", without a path. */
    juce::String redirectUri() const;

    void start();

    /** Closes the listener (a waiting accept wakes up) and asks the thread to stop. */
    void close();

    /** Waits for the thread to end, at most `timeoutMs`; true when it did. */
    bool waitForExit (int timeoutMs);

    /** The two pages, as sent. */
    static juce::String successPage();
    static juce::String failurePage();

    /** How long a connection may stay silent before it is closed without a result. */
    static constexpr int byteWaitMs = 10000;
    static constexpr int maxRequestBytes = 4095;

private:
    void run();
    void serve (int connection);

    const juce::String codeVerifier, expectedState;
    const Clock& clock;
    const Result result;
    int listenFd = -1;
    int wakeFd = -1;
    int port = -1;
    std::atomic<bool> stopRequested { false }, exited { false };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (OAuthListener)
};

/** The query parameters of a request's first line, as the listener reads them: names in
    lower case, the last value of a repeated name. Empty unless it is a GET. */
juce::StringPairArray oauthRedirectParameters (const juce::String& requestText);
} // namespace quillmoor
