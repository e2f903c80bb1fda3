#pragma once

#include "foundation/Clock.h"
#include "services/auth/OAuthListener.h"
#include "services/auth/SignInSecrets.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace quillmoor
{
/** The user's account sign-in between runs, and the browser sign-in that gets it.

    The page signs in and refreshes its tokens itself; this class keeps what it hands over:
    the record (".auth.json": user id, e-mail, display name, token expiry) in the
    application-data product folder, and the two tokens in the desktop's keyring
    (SignInSecrets), never in a file, a log or a report. A sign-out the page made because
    the account service refused the tokens leaves ".auth.sign-out.json" ({"code", "email",
    "at"}), so the next start can say why. Both files are written whole (through a
    temporary file) with mode 0600. An earlier version's record in the Documents product
    folder, or one holding its tokens in plain text, is moved on the first read.

    The secret is stored before the record, and when the keyring cannot take it nothing is
    kept (an older record goes too): the next start is then signed out rather than signed
    in as someone else.

    The three storage operations run on the "Quillmoor IO" lane, never two at once; the
    browser sign-in runs on the message thread and the listener's own thread. */
class AuthManager
{
public:
    struct Files
    {
        juce::File record, legacyRecord, signOut;

        /** ".auth.json" and ".auth.sign-out.json" in the application-data product folder;
            the earlier ".auth.json" in the Documents product folder. */
        static Files standard();
    };

    /** Where the browser is sent; tests capture it. Message thread. */
    using OpenBrowser = std::function<bool (const juce::String& url)>;

    /** Bound attempts of a browser sign-in take their ports from here (each call one
        port); by default random ports from 49152 to 65534. */
    using PortChooser = std::function<int()>;

    AuthManager (Files files, std::unique_ptr<SignInSecrets> secrets, const Clock& clock = Clock::system());

    /** Ends a running browser sign-in (its listener closes; waits at most 2 s). */
    ~AuthManager();

    //==============================================================================
    /** "auth.getStoredState": {"authenticated": true, "userId", "email", "displayName",
        "refreshToken", "idToken", "tokenExpiresAt", "canChangePassword"?} (tokens empty,
        plus "secretsUnavailable": true, when the keyring cannot be reached), or
        {"authenticated": false, "lastSignOutReason"?}. */
    juce::var getStoredAuth();

    /** "auth.saveState": {"success"}; {"success": false, "error": "keyring_unavailable",
        "message"} when no keyring takes the tokens (nothing is kept then). */
    juce::var saveAuth (const juce::var& params);

    /** "auth.clearState" {"reason", "email"}: removes the sign-in; a reason leaves the
        sign-out record, none removes it. {"success"}. */
    juce::var clearAuth (const juce::var& params);

    //==============================================================================
    /** Starts a browser sign-in for the page's OAuth client id and returns at once; a
        newer start ends the older one first (its result: "OAuth cancelled"). `onResult`
        gets {"code", "codeVerifier", "redirectUri"} or {"error"} on the message thread,
        or nothing when the browser's connection stays silent. */
    void startGoogleOAuth (const juce::String& clientId, std::function<void (juce::var)> onResult);

    void setOpenBrowser (OpenBrowser opener) { openBrowser = std::move (opener); }
    void setPortChooser (PortChooser chooser) { choosePort = std::move (chooser); }

    /** The listener of the current sign-in (null when none). Message thread. */
    const OAuthListener* getListener() const noexcept { return listener.get(); }

    /** The text of the keyring refusal. */
    static constexpr const char* keyringUnavailableMessage =
        "No keyring (Secret Service) is running, so Quillmoor Pro cannot remember your sign-in. You stay signed in until you quit.";

    /** The authorisation endpoint the browser is sent to. */
    static constexpr const char* authorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";

private:
    juce::var notSignedIn() const;
    bool writeRecord (const juce::File& file, const juce::var& record) const;

    const Files files;
    const std::unique_ptr<SignInSecrets> secrets;
    const Clock& clock;
    OpenBrowser openBrowser;
    PortChooser choosePort;
    std::unique_ptr<OAuthListener> listener;

    JUCE_DECLARE_NON_COPYABLE (AuthManager)
};

/** RFC 4648 section 5 base64url without "=" padding. */
juce::String base64UrlEncode (const void* data, size_t size);
} // namespace quillmoor
