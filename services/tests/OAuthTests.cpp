// The browser sign-in's loopback listener: the test captures the address the browser
// would open and plays the browser itself.
#include "foundation/Json.h"
#include "services/auth/AuthManager.h"
#include "services/tests/NetworkTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quillmoor;
using quillmoor::services::testing::visitLoopback;

namespace
{
// Answers each call with "unavailable", so the sign-in runs without a keyring and the tests
// neither read nor change the one of the machine they run on.
struct NoKeyring final : SignInSecrets
{
    Status store (const std::string&) override { return Status::unavailable; }
    Lookup lookup() override { return { Status::unavailable, {} }; }
    Status clear() override { return Status::unavailable; }
};

/** A sign-in as the page starts it, with the browser's address captured. */
struct SignIn
{
    // Declared before auth, whose initialiser takes it.
    ManualClock clock;
    AuthManager auth { AuthManager::Files::standard(), std::make_unique<NoKeyring>(), clock };
    juce::StringArray opened;
    juce::Array<juce::var> results;

    SignIn()
    {
        // Records the address instead of opening it. Both this callback and the one in start()
        // hold the object's own address, so a SignIn must not be copied or moved.
        auth.setOpenBrowser ([this] (const juce::String& url) { opened.add (url); return true; });
    }

    // The default id contains a space and a slash, so the address is only right if both are
    // escaped, as client%20id%2F1.
    void start (const juce::String& clientId = "client id/1")
    {
        auth.startGoogleOAuth (clientId, [this] (juce::var result) { results.add (result); });
    }

    /** A query parameter of the last opened address. */
    juce::String parameter (const juce::String& name) const
    {
        // Needs an earlier start() that opened an address. A name that is not there gives index
        // -1, for which the string array answers an empty string.
        const juce::URL url (opened[opened.size() - 1]);
        const auto names = url.getParameterNames();
        return url.getParameterValues()[names.indexOf (name)];
    }

    int port() const { return juce::URL (parameter ("redirect_uri")).getPort(); }

    juce::var nextResult (int timeoutMs = 10000)
    {
        // Only results that arrive after this point count. That works because they are delivered
        // by the message loop, which the tests run just here, so a result caused by an earlier
        // start or visit is still waiting.
        const auto before = results.size();
        quillmoor::testing::runMessageLoopUntil ([&] { return results.size() > before; }, timeoutMs);
        return results.size() > before ? results.getLast() : juce::var();
    }
};

juce::String resultText (const juce::var& value)
{
    return json::toString (value, json::Layout::compact);
}
} // namespace

TEST (BrowserSignIn, TheBrowserIsSentWithAChallengeAndTheRightAnswerGivesTheCode)
{
    SignIn s;
    s.start();
    ASSERT_EQ (s.opened.size(), 1);
    EXPECT_TRUE (s.opened[0].startsWith ("https://accounts.google.com/o/oauth2/v2/auth?client_id=client%20id%2F1&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
    EXPECT_EQ (s.parameter ("code_challenge_method"), "S256");
    EXPECT_EQ (s.parameter ("scope"), "openid email profile");
    const auto state = s.parameter ("state");
    // 22 characters are what 16 bytes take in base64url without padding: 128 bits at 6 a
    // character, rounded up.
    EXPECT_EQ (state.length(), 22);

    // Only the loopback interface listens.
    const auto sockets = quillmoor::testing::runToEnd ({ "ss", "-ltnH", "sport = :" + juce::String (s.port()) });
    EXPECT_EQ (sockets.output.trim().fromFirstOccurrenceOf ("127.0.0.1:", false, false).getIntValue(), s.port()) << sockets.output;
    EXPECT_EQ (juce::StringArray::fromLines (sockets.output.trim()).size(), 1) << sockets.output;

    // Parameters in any order and letter case of their names; values decoded.
    const auto page = visitLoopback (s.port(), "GET /?scope=x&STATE=" + state.toStdString() + "&Code=4%2F0Ab+c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_TRUE (page.startsWith ("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "));
    EXPECT_TRUE (page.contains ("Signed in successfully"));

    const auto result = s.nextResult();
    // In 4%2F0Ab+c the %2F is decoded to a slash and the plus sign to a space.
    EXPECT_EQ (result["code"].toString(), "4/0Ab c");
    EXPECT_EQ (result["redirectUri"].toString(), "http://127.0.0.1:" + juce::String (s.port()));
    const auto verifier = result["codeVerifier"].toString();
    // 32 bytes in unpadded base64url take 43 characters, which is also the shortest verifier PKCE
    // permits.
    EXPECT_EQ (verifier.length(), 43);

    // The challenge is base64url (SHA-256 (verifier)), as Python computes it.
    const auto expected = quillmoor::testing::runPython ({ "-c", "import base64, hashlib, sys\n"
                                                                 "print(base64.urlsafe_b64encode(hashlib.sha256(sys.argv[1].encode()).digest()).decode().rstrip('='))",
                                                           verifier });
    EXPECT_EQ (s.parameter ("code_challenge"), expected.output.trim());
}

TEST (BrowserSignIn, WrongAnswersGetTheFailurePageAndTheirReason)
{
    struct Case
    {
        const char* what;
        // Takes the state as an argument because each sign-in makes its own, so no request can be
        // written out beforehand.
        std::function<std::string (const std::string& state)> request;
        juce::String error;
    };
    const Case cases[] = {
        { "a state differing in one letter's case",
          [] (const std::string& state)
          {
              // Only the first letter changes case. Length and spelling stay the same, so nothing
              // but a case-sensitive comparison can tell the two states apart.
              auto changed = state;
              for (auto& c : changed)
                  if (std::isalpha (static_cast<unsigned char> (c)))
                  {
                      c = std::isupper (static_cast<unsigned char> (c)) ? static_cast<char> (std::tolower (c)) : static_cast<char> (std::toupper (c));
                      break;
                  }
              return "GET /?code=abc&state=" + changed + " HTTP/1.1\r\n\r\n";
          },
          "State mismatch or missing code" },
        { "a POST", [] (const std::string& state) { return "POST /?code=abc&state=" + state + " HTTP/1.1\r\n\r\n"; }, "State mismatch or missing code" },
        { "no code", [] (const std::string& state) { return "GET /?state=" + state + " HTTP/1.1\r\n\r\n"; }, "State mismatch or missing code" },
        { "the user declined",
          [] (const std::string& state) { return "GET /?error=access_denied&state=" + state + " HTTP/1.1\r\n\r\n"; }, "access_denied" },
    };

    for (const auto& c : cases)
    {
        // A wrong answer ends the sign-in with an error result, so each case needs a new one.
        SignIn s;
        s.start();
        const auto page = visitLoopback (s.port(), c.request (s.parameter ("state").toStdString()));
        EXPECT_TRUE (page.contains ("Authentication failed")) << c.what;
        EXPECT_EQ (resultText (s.nextResult()), resultText (json::object ({ { "error", c.error } }))) << c.what;
    }
}

TEST (BrowserSignIn, NewerStartsSilentBrowsersAndTakenPorts)
{
    SignIn s;

    // A second start ends the first.
    s.start();
    // Kept now, because port() reads the last opened address and will mean the second sign-in
    // after the next start.
    const auto firstPort = s.port();
    s.start();
    EXPECT_EQ (resultText (s.nextResult()), R"({"error":"OAuth cancelled"})");
    EXPECT_NE (s.port(), firstPort);

    // A browser that connects and says nothing is let go after 10 s, without a result.
    const int silent = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons (static_cast<uint16_t> (s.port()));
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ASSERT_EQ (::connect (silent, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    // Real time for the listener to accept the connection and begin its wait. If the clock jumped
    // first, the 10 s would count from after the jump and the recv below would never return.
    juce::Thread::sleep (300);
    s.clock.advance (10000);
    char byte = 0;
    // 0 is an orderly close by the other side; -1 would be an error.
    EXPECT_EQ (::recv (silent, &byte, 1, 0), 0) << "the listener closed the connection";
    ::close (silent);
    EXPECT_TRUE (s.nextResult (500).isVoid());

    s.start();
    EXPECT_TRUE (visitLoopback (s.port(), "GET /?code=c&state=" + s.parameter ("state").toStdString() + " HTTP/1.1\r\n\r\n").contains ("Signed in"));
    EXPECT_EQ (s.nextResult()["code"].toString(), "c");

    // Five ports taken: no browser, and the reason.
    std::vector<int> taken;
    std::vector<int> ports;
    for (int i = 0; i < 5; ++i)
    {
        const int fd = ::socket (AF_INET, SOCK_STREAM, 0);
        sockaddr_in any {};
        any.sin_family = AF_INET;
        // The port is left at 0, so the kernel picks a free one at bind. getsockname then reads
        // which it was, and the open socket keeps it taken.
        any.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        ::bind (fd, reinterpret_cast<sockaddr*> (&any), sizeof (any));
        ::listen (fd, 1);
        socklen_t length = sizeof (any);
        ::getsockname (fd, reinterpret_cast<sockaddr*> (&any), &length);
        taken.push_back (fd);
        ports.push_back (ntohs (any.sin_port));
    }
    size_t next = 0;
    // The index wraps, so however often the listener asks it gets a port already in use. The
    // lambda refers to the local variables, which must live as long as it may be called.
    s.auth.setPortChooser ([&] { return ports[next++ % ports.size()]; });
    const auto openedBefore = s.opened.size();
    s.start();
    EXPECT_EQ (resultText (s.nextResult()), R"({"error":"Failed to start local server"})");
    // The browser must not be sent to an address where nothing listens.
    EXPECT_EQ (s.opened.size(), openedBefore);
    for (const int fd : taken)
        ::close (fd);
}
