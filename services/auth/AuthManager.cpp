/*
 * Keeps an account sign-in between runs and gets a new one through the browser. For storage the
 * sign-in is split: the profile fields go into a JSON record, the two tokens as one JSON text into
 * the secrets store, and reading joins them again while moving older records and plain-text tokens
 * to their present place. The browser sign-in makes a fresh verifier and state, has a loopback
 * listener running before the browser opens, and gets the result back through the message queue.
 * The storage operations take no lock, so their callers must not let them overlap.
 */
#include "services/auth/AuthManager.h"

#include "foundation/Base64.h"
#include "foundation/ExternalUrl.h"
#include "foundation/FileReplacement.h"
#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "foundation/UntrustedFile.h"

#include <openssl/sha.h>
#include <sys/random.h>

namespace quillmoor
{
namespace
{
constexpr size_t maxRecordBytes = 1 << 20;

/** Bytes from the system's secure random source. */
bool secureRandom (void* into, size_t count)
{
    auto* bytes = static_cast<std::uint8_t*> (into);
    size_t filled = 0;
    // getrandom may give fewer bytes than asked, so each round continues behind the part already
    // filled. After a false return the buffer may be partly filled and must not be used.
    while (filled < count)
    {
        const auto got = ::getrandom (bytes + filled, count - filled, 0);
        if (got <= 0)
            return false;
        filled += static_cast<size_t> (got);
    }
    return true;
}

// Maps 16 random bits into 49152 to 65534: the value 65535 leaves 3 and gives port 49155. Without
// random bytes the answer is 0, for which bind lets the system pick a free port; the listener
// reads back the port it really got.
int randomPort()
{
    std::uint16_t value = 0;
    if (! secureRandom (&value, sizeof (value)))
        return 0;
    return 49152 + value % 16383;
}

/** Every UTF-8 byte but letters, digits and "_-.~()" as "%XX". */
juce::String percentEncoded (const juce::String& text)
{
    juce::String out;
    for (const auto* c = text.toRawUTF8(); *c != 0; ++c)
    {
        // Works on bytes, not characters: "é" is C3 A9 in UTF-8 and becomes "%C3%A9". The unsigned
        // cast keeps bytes above 127 positive for isalnum and the hex conversion, and the padding
        // turns a line feed's "a" into "0A".
        const auto byte = static_cast<unsigned char> (*c);
        if (std::isalnum (byte) || juce::String ("_-.~()").containsChar (static_cast<juce::juce_wchar> (byte)))
            out << static_cast<char> (byte);
        else
            out << "%" << juce::String::toHexString (static_cast<int> (byte)).paddedLeft ('0', 2).toUpperCase();
    }
    return out;
}

// Answers a void var when the read fails or the JSON is not an object, so callers need just one
// test, getDynamicObject() against null.
juce::var readObject (const juce::File& file)
{
    const auto read = untrusted::readJson (file, maxRecordBytes);
    return read.ok() && read.value.getDynamicObject() != nullptr ? read.value : juce::var();
}

bool existsAsFile (const juce::File& file)
{
    return file.existsAsFile();
}

// The fallback stands in for a missing name only; a property that is present but null comes back
// as null.
juce::var member (const juce::var& object, const char* name, const juce::var& fallback)
{
    return object.hasProperty (name) ? object[name] : fallback;
}

// Picks the fields that may reach the disk, so tokens in the params are left out. An absent
// "canChangePassword" stays absent, which keeps "not told" apart from false.
juce::var recordFrom (const juce::var& params)
{
    auto record = json::object ({ { "userId", member (params, "userId", "") },
                                  { "email", member (params, "email", "") },
                                  { "displayName", member (params, "displayName", "") },
                                  { "tokenExpiresAt", member (params, "tokenExpiresAt", 0) } });
    if (params.hasProperty ("canChangePassword"))
        record.getDynamicObject()->setProperty ("canChangePassword", params["canChangePassword"]);
    return record;
}

// The keyring holds both tokens as one text; getStoredAuth parses it back by these two names, so
// they must change together.
std::string secretOf (const juce::String& refreshToken, const juce::String& idToken)
{
    return json::write (json::object ({ { "refreshToken", refreshToken }, { "idToken", idToken } }), json::Layout::compact);
}
} // namespace

// Padding goes because the length already tells it: 32 bytes give 43 characters here and 16 bytes
// give 22.
juce::String base64UrlEncode (const void* data, size_t size)
{
    return base64::encode (data, size).replaceCharacter ('+', '-').replaceCharacter ('/', '_').trimCharactersAtEnd ("=");
}

AuthManager::Files AuthManager::Files::standard()
{
    return { folders::productDataFolder().getChildFile (".auth.json"), folders::documentsProductFolder().getChildFile (".auth.json"),
             folders::productDataFolder().getChildFile (".auth.sign-out.json") };
}

AuthManager::AuthManager (Files f, std::unique_ptr<SignInSecrets> s, const Clock& c)
    : files (std::move (f)), secrets (std::move (s)), clock (c), openBrowser (desktop::openExternalUrl), choosePort (randomPort)
{
}

AuthManager::~AuthManager()
{
    listener.reset();
}

bool AuthManager::writeRecord (const juce::File& file, const juce::var& record) const
{
    return files::replaceFileContent (file, json::write (record, json::Layout::multiLine), true, true);
}

//==============================================================================
juce::var AuthManager::notSignedIn() const
{
    auto answer = json::object ({ { "authenticated", false } });
    if (const auto reason = readObject (files.signOut); reason.getDynamicObject() != nullptr)
        answer.getDynamicObject()->setProperty ("lastSignOutReason", reason);
    return answer;
}

juce::var AuthManager::getStoredAuth()
{
    // The legacy record counts only while there is no current one; once both exist, the current
    // one wins even if it cannot be read.
    const bool fromLegacy = ! existsAsFile (files.record);
    const auto& source = fromLegacy ? files.legacyRecord : files.record;
    if (! existsAsFile (source))
        return notSignedIn();

    // An unreadable record answers as signed out but stays on disk.
    const auto record = readObject (source);
    if (record.getDynamicObject() == nullptr)
        return notSignedIn();

    auto answer = json::object ({ { "authenticated", true }, { "userId", member (record, "userId", "") }, { "email", member (record, "email", "") },
                                  { "displayName", member (record, "displayName", "") }, { "refreshToken", "" }, { "idToken", "" },
                                  { "tokenExpiresAt", member (record, "tokenExpiresAt", 0) } });
    auto* reply = answer.getDynamicObject();
    if (record.hasProperty ("canChangePassword"))
        reply->setProperty ("canChangePassword", record["canChangePassword"]);

    // An earlier version kept the tokens in the record: they move into the keyring.
    const bool plainTokens = record.hasProperty ("refreshToken") || record.hasProperty ("idToken");
    bool movedIntoKeyring = false;
    if (plainTokens)
    {
        const auto refresh = record.getProperty ("refreshToken", "").toString(), id = record.getProperty ("idToken", "").toString();
        // The reply takes the tokens before the keyring is tried, so a refusal does not cost the
        // user this session.
        reply->setProperty ("refreshToken", refresh);
        reply->setProperty ("idToken", id);
        movedIntoKeyring = secrets->store (secretOf (refresh, id)) == SignInSecrets::Status::ok;
    }
    else
    {
        const auto found = secrets->lookup();
        if (found.status == SignInSecrets::Status::ok)
        {
            // A secret that does not parse gives empty tokens, while the answer still says
            // authenticated.
            const auto parsed = json::parse (juce::String::fromUTF8 (found.secret.data(), static_cast<int> (found.secret.size())));
            reply->setProperty ("refreshToken", parsed.ok() ? parsed.value.getProperty ("refreshToken", "").toString() : juce::String());
            reply->setProperty ("idToken", parsed.ok() ? parsed.value.getProperty ("idToken", "").toString() : juce::String());
        }
        else if (found.status == SignInSecrets::Status::unavailable)
        {
            // The page asks the user to unlock the keyring instead of signing out.
            reply->setProperty ("secretsUnavailable", true);
        }
    }

    // The record without tokens goes where it belongs; a failure changes nothing.
    if (! plainTokens || movedIntoKeyring)
    {
        // The round trip through text makes a separate copy. Assigning the var would share the
        // object, and the removals below would then change the record too.
        auto withoutTokens = json::parse (json::toString (record)).value;
        if (auto* object = withoutTokens.getDynamicObject())
        {
            object->removeProperty ("refreshToken");
            object->removeProperty ("idToken");
        }

        if (fromLegacy)
        {
            files.record.getParentDirectory().createDirectory();
            // The old file goes only after the new one is written; if writing fails, the next read
            // starts from the old file again.
            if (writeRecord (files.record, withoutTokens))
                files.legacyRecord.deleteFile();
        }
        else if (plainTokens)
        {
            writeRecord (files.record, withoutTokens);
        }
    }

    return answer;
}

juce::var AuthManager::saveAuth (const juce::var& params)
{
    files.record.getParentDirectory().createDirectory();
    // A new sign-in makes the reason for the last sign-out out of date.
    if (existsAsFile (files.signOut))
        files.signOut.deleteFile();

    const auto refresh = params.getProperty ("refreshToken", "").toString(), id = params.getProperty ("idToken", "").toString();

    // The tokens first: without a keyring nothing is kept, and an older sign-in goes, so the
    // next start is signed out rather than signed in as someone else.
    if (secrets->store (secretOf (refresh, id)) != SignInSecrets::Status::ok)
    {
        files.record.deleteFile();
        files.legacyRecord.deleteFile();
        secrets->clear();
        return json::object ({ { "success", false }, { "error", "keyring_unavailable" }, { "message", keyringUnavailableMessage } });
    }

    return json::object ({ { "success", writeRecord (files.record, recordFrom (params)) } });
}

juce::var AuthManager::clearAuth (const juce::var& params)
{
    // A failed step does not stop the later ones: as much as possible is removed, and "success" is
    // true only if every step worked.
    bool ok = true;
    if (existsAsFile (files.record))
        ok = files.record.deleteFile();
    if (existsAsFile (files.legacyRecord) && ! files.legacyRecord.deleteFile())
        ok = false;
    if (secrets->clear() != SignInSecrets::Status::ok)
        ok = false;

    const auto reason = params.getProperty ("reason", "").toString();
    if (reason.isNotEmpty())
    {
        files.signOut.getParentDirectory().createDirectory();
        const auto record = json::object ({ { "code", reason }, { "email", member (params, "email", "") }, { "at", static_cast<juce::int64> (clock.wallMillis()) } });
        // The write stands left of the && so that it runs even when an earlier step has failed.
        ok = writeRecord (files.signOut, record) && ok;
    }
    else if (existsAsFile (files.signOut) && ! files.signOut.deleteFile())
    {
        ok = false;
    }

    return json::object ({ { "success", ok } });
}

//==============================================================================
void AuthManager::startGoogleOAuth (const juce::String& clientId, std::function<void (juce::var)> onResult)
{
    // A newer start ends the older one: its thread reports "OAuth cancelled".
    listener.reset();

    std::uint8_t verifierBytes[32] {}, stateBytes[16] {};
    const auto post = [onResult] (juce::var value)
    {
        // The listener calls this on its own thread. The closure carries copies of the callback
        // and the value, so it does not depend on the listener still being there when the message
        // thread runs it.
        juce::MessageManager::callAsync ([onResult, value] { onResult (value); });
    };

    if (! secureRandom (verifierBytes, sizeof (verifierBytes)) || ! secureRandom (stateBytes, sizeof (stateBytes)))
    {
        post (json::object ({ { "error", "Failed to start local server" } }));
        return;
    }

    const auto verifier = base64UrlEncode (verifierBytes, sizeof (verifierBytes));
    const auto state = base64UrlEncode (stateBytes, sizeof (stateBytes));
    std::uint8_t digest[SHA256_DIGEST_LENGTH] {};
    // The hash covers the verifier's 43 text characters, not its 32 raw bytes, because the token
    // exchange sends the text and the server hashes that to compare it with the challenge.
    SHA256 (reinterpret_cast<const unsigned char*> (verifier.toRawUTF8()), verifier.getNumBytesAsUTF8(), digest);
    const auto challenge = base64UrlEncode (digest, sizeof (digest));

    // A port may be taken, so up to five are tried. A candidate that is not listening is destroyed
    // at the end of its round.
    for (int attempt = 0; attempt < 5 && listener == nullptr; ++attempt)
    {
        auto candidate = std::make_unique<OAuthListener> (choosePort(), verifier, state, clock, post);
        if (candidate->isListening())
            listener = std::move (candidate);
    }

    if (listener == nullptr)
    {
        post (json::object ({ { "error", "Failed to start local server" } }));
        return;
    }

    // The listener runs before the browser opens, so a quick redirect finds it. The challenge and
    // state go into the address unencoded because base64url contains no character that needs
    // escaping.
    listener->start();

    const auto url = juce::String (authorizationEndpoint) + "?client_id=" + percentEncoded (clientId) + "&redirect_uri="
                     + percentEncoded (listener->redirectUri()) + "&response_type=code&scope=" + percentEncoded ("openid email profile")
                     + "&code_challenge=" + challenge + "&code_challenge_method=S256&state=" + state + "&access_type=offline&prompt=consent";
    openBrowser (url);
}
} // namespace quillmoor
