/*
 * Waits on a loopback port for the browser redirect that ends a sign-in and turns it into a code
 * or an error. The constructor binds and listens, and start() begins a thread that takes one
 * connection, reads the request, answers with a small page and calls the result callback on that
 * same thread. To stop it, close() sets a flag and signals an eventfd; the destructor does this
 * too and joins the thread before it closes the descriptors the thread uses.
 */
#include "services/auth/OAuthListener.h"

#include "foundation/Json.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <string>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmoor
{
namespace
{
/** "%41" and "+" decoded; a broken escape stays as it is. */
juce::String percentDecoded (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    std::string out;
    // Collects bytes and converts them at the end, so "%C3%A9" becomes one "é". "a%2Fb+c" gives
    // "a/b c", and a cut-off "%4" at the end is copied as it stands.
    for (size_t i = 0; i < utf8.size(); ++i)
    {
        const auto c = utf8[i];
        if (c == '+')
            out += ' ';
        else if (c == '%' && i + 2 < utf8.size() && std::isxdigit (static_cast<unsigned char> (utf8[i + 1]))
                 && std::isxdigit (static_cast<unsigned char> (utf8[i + 2])))
        {
            out += static_cast<char> (std::stoi (utf8.substr (i + 1, 2), nullptr, 16));
            i += 2;
        }
        else
            out += c;
    }
    return juce::String::fromUTF8 (out.data(), static_cast<int> (out.size()));
}

// The h1 rule is still open where headingStyle goes in, so a style must begin with ";". The texts
// are inserted without HTML escaping; pass fixed text, never something from the request.
juce::String page (const char* heading, const char* headingStyle, const char* paragraph)
{
    return juce::String ("\n<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Quillmoor Pro</title><style>"
                         "body{font-family:-apple-system,BlinkMacSystemFont,'Segoe UI',sans-serif;display:flex;align-items:center;"
                         "justify-content:center;height:100vh;margin:0;background:#0a0a0a;color:#f5f5f5}"
                         ".card{text-align:center;padding:48px}h1{font-size:24px;margin-bottom:12px")
           + headingStyle + "}p{color:#a3a3a3;font-size:16px}</style></head><body><div class=\"card\"><h1>" + heading + "</h1><p>" + paragraph
           + "</p></div></body></html>\n";
}

void sendAll (int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a connection
        // closed by the browser an error return instead of a SIGPIPE, which would by default end
        // the whole application.
        const auto n = ::send (fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<size_t> (n);
    }
}
} // namespace

juce::StringPairArray oauthRedirectParameters (const juce::String& requestText)
{
    juce::StringPairArray parameters (false);
    const auto line = requestText.upToFirstOccurrenceOf ("\r\n", false, false);
    if (! line.contains ("GET "))
        return parameters;

    const auto target = line.fromFirstOccurrenceOf ("GET ", false, false).upToFirstOccurrenceOf (" HTTP", false, false);
    if (! target.containsChar ('?'))
        return parameters;

    // The query is split at "&" before values are decoded, so an encoded "%26" stays inside its
    // value. Names are lower-cased but not decoded, a piece without "=" gets an empty value, and
    // of a repeated name the last value stays.
    for (const auto& piece : juce::StringArray::fromTokens (target.fromFirstOccurrenceOf ("?", false, false), "&", {}))
    {
        const auto name = piece.upToFirstOccurrenceOf ("=", false, false).toLowerCase();
        const auto value = piece.containsChar ('=') ? percentDecoded (piece.fromFirstOccurrenceOf ("=", false, false)) : juce::String();
        parameters.set (name, value);
    }
    return parameters;
}

juce::String OAuthListener::successPage()
{
    return page ("Signed in successfully", "", "You can close this tab and return to Quillmoor Pro.");
}

juce::String OAuthListener::failurePage()
{
    return page ("Authentication failed", ";color:#ef4444", "Please close this tab and try again in Quillmoor Pro.");
}

//==============================================================================
OAuthListener::OAuthListener (int wantedPort, juce::String verifier, juce::String state, const Clock& c, Result r)
    : codeVerifier (std::move (verifier)), expectedState (std::move (state)), clock (c), result (std::move (r))
{
    // The descriptor stays local until bind and listen have both worked, so a failed constructor
    // leaves listenFd unset and start() then does nothing.
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (wantedPort));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK); // the loopback interface only

    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (fd, 1) != 0)
    {
        ::close (fd);
        return;
    }

    // Asks the system for the bound port, since a wanted port of 0 means it chose one.
    // redirectUri() needs the real number.
    socklen_t length = sizeof (address);
    port = ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &length) == 0 ? ntohs (address.sin_port) : -1;
    listenFd = fd;
    wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
}

OAuthListener::~OAuthListener()
{
    close();
    if (thread.joinable())
    {
        // The thread notices a stop within 100 ms; it is never left running past this.
        waitForExit (2000);
        thread.join();
    }
    // Only after the join: the thread polls both descriptors, and a number closed earlier could be
    // reused for something else.
    if (listenFd >= 0)
        ::close (listenFd);
    if (wakeFd >= 0)
        ::close (wakeFd);
}

juce::String OAuthListener::redirectUri() const
{
    return "http://127.0.0.1:" + juce::String (port);
}

void OAuthListener::start()
{
    // A second call leaves the running thread alone; assigning over a joinable std::thread would
    // terminate the program.
    if (listenFd >= 0 && ! thread.joinable())
        thread = std::thread ([this] { run(); });
}

void OAuthListener::close()
{
    // The flag comes before the wake-up, so the thread finds it set when poll returns.
    stopRequested.store (true);
    if (wakeFd >= 0)
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write (wakeFd, &one, sizeof (one));
    }
}

bool OAuthListener::waitForExit (int timeoutMs)
{
    // Counts its sleeps rather than reading a clock: 2000 ms means at most 400 rounds of 5 ms.
    for (int waited = 0; ! exited.load() && waited < timeoutMs; waited += 5)
        juce::Thread::sleep (5);
    return exited.load();
}

void OAuthListener::run()
{
    juce::Thread::setCurrentThreadName ("OAuthListener");

    pollfd waits[2] { { listenFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
    int connection = -1;
    while (! stopRequested.load())
    {
        // There is no timeout, so an idle listener uses no processor time and it takes the write
        // to wakeFd in close() to end the wait. A signal (EINTR) just leads to another round.
        if (::poll (waits, 2, -1) < 0 && errno != EINTR)
            break;
        if (stopRequested.load() || (waits[1].revents & POLLIN) != 0)
            break;
        if ((waits[0].revents & POLLIN) != 0)
        {
            connection = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            break;
        }
    }

    // A stop that arrives just after the accept still counts as cancelled, and the connection is
    // closed unanswered.
    if (connection < 0 || stopRequested.load())
    {
        if (connection >= 0)
            ::close (connection);
        result (json::object ({ { "error", "OAuth cancelled" } }));
    }
    else
    {
        serve (connection);
    }

    // Set last, so waitForExit() answers true only once the result callback has returned.
    exited.store (true);
}

void OAuthListener::serve (int connection)
{
    // Request bytes must come within the byte wait; a stop reaches this within 100 ms.
    const auto start = clock.steadyMillis();
    bool readable = false;
    while (! stopRequested.load() && clock.steadyMillis() - start < byteWaitMs)
    {
        pollfd wait { connection, POLLIN, 0 };
        const auto ready = ::poll (&wait, 1, 100);
        if (ready > 0)
        {
            // A hang-up or error without data also ends the wait, but leaves this false, so
            // nothing is read.
            readable = (wait.revents & POLLIN) != 0;
            break;
        }
    }

    char bytes[maxRequestBytes] {};
    const auto got = readable && ! stopRequested.load() ? ::recv (connection, bytes, sizeof (bytes), 0) : 0;
    // A silent connection, or a stop during the wait, ends the thread without calling the result.
    if (got <= 0)
    {
        ::close (connection);
        return;
    }

    const auto parameters = oauthRedirectParameters (juce::String::fromUTF8 (bytes, static_cast<int> (got)));
    const auto code = parameters["code"], state = parameters["state"], error = parameters["error"];
    // The state ties the redirect to the sign-in this listener was made for. A missing one reads
    // as empty and does not match, and an error parameter rules out success even beside a code.
    const bool succeeded = code.isNotEmpty() && error.isEmpty() && state == expectedState;

    const auto body = (succeeded ? successPage() : failurePage()).toStdString();
    // Content-Length needs the size in bytes, which is why the page is turned into a std::string
    // first. The failure page is sent with status 200 as well.
    sendAll (connection, "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string (body.size())
                             + "\r\nConnection: close\r\n\r\n" + body);
    juce::Thread::sleep (200);
    ::close (connection);

    result (succeeded ? json::object ({ { "code", code }, { "codeVerifier", codeVerifier }, { "redirectUri", redirectUri() } })
                      : json::object ({ { "error", error.isNotEmpty() ? error : juce::String ("State mismatch or missing code") } }));
}
} // namespace quillmoor
