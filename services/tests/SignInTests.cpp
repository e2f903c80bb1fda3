// The stored sign-in: its files and their moves with a keyring that does what the test
// says, then the real Secret Service (gnome-keyring on a private bus) and no Secret
// Service at all. Canary tokens must never reach a file.
#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "services/auth/AuthManager.h"
#include "services/tests/KeyringTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillmoor;
using namespace quillmoor::services::testing;

namespace
{
/** A keyring held in memory that can be made unreachable. */
struct MemoryKeyring final : SignInSecrets
{
    // Kept apart from the keyring because AuthManager takes the keyring over as a unique_ptr. A
    // test copies this shared pointer first, and can then still look at the item or switch the
    // keyring off while the manager uses it.
    struct State
    {
        // Empty means that nothing is stored, which lookup() reports as missing. An empty string
        // would count as a stored secret.
        std::optional<std::string> item;
        bool reachable = true;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    // An unreachable keyring refuses before it touches the item, so a secret stored earlier is
    // still there once `reachable` is true again.
    Status store (const std::string& secret) override
    {
        if (! state->reachable)
            return Status::unavailable;
        state->item = secret;
        return Status::ok;
    }
    Lookup lookup() override
    {
        if (! state->reachable)
            return { Status::unavailable, {} };
        // Missing is the answer of a keyring that was asked and holds nothing; unavailable means
        // it could not be asked. The tests need both, since an unreachable keyring must show up as
        // secretsUnavailable and not as a plain signed-out state.
        return state->item ? Lookup { Status::ok, *state->item } : Lookup { Status::missing, {} };
    }
    // Clearing an empty keyring succeeds too; only an unreachable one fails.
    Status clear() override
    {
        if (! state->reachable)
            return Status::unavailable;
        state->item.reset();
        return Status::ok;
    }
};

// The tokens are parameters so that a test can save text found nowhere else and then search the
// files for it.
juce::var signIn (const juce::String& refresh = "refresh-canary-1", const juce::String& id = "id-canary-1")
{
    return json::object ({ { "authenticated", true }, { "userId", "u-7" }, { "email", "ada@example.test" }, { "displayName", "Ada" },
                           { "refreshToken", refresh }, { "idToken", id }, { "tokenExpiresAt", 1750000000000.0 } });
}

// Comparing the whole compact text also catches an added, lost or reordered member, which checks
// of single members would miss.
juce::String storedText (const juce::var& value)
{
    return json::toString (value, json::Layout::compact);
}

// Permission bits only: the mask drops the file type, so a regular file's 0100600 gives 0600. A
// file that cannot be examined gives -1, which equals no mode and so fails the comparison.
int modeOf (const juce::File& file)
{
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? static_cast<int> (info.st_mode & 0777) : -1;
}

/** Every file below the program's data, state, cache and config folders that holds `text`. */
juce::StringArray filesHolding (const juce::String& text)
{
    juce::StringArray found;
    const auto home = quillmoor::testing::testHome();
    for (const auto* folder : { ".local/share", ".local/state", ".cache", ".config", "Documents" })
        found.addArray (services::testing::filesHolding (home.getChildFile (folder), text));
    return found;
}
} // namespace

TEST (StoredSignIn, RecordsMoveTokensIntoTheKeyringAndSignOutsLeaveTheirReason)
{
    ManualClock clock;
    const auto files = AuthManager::Files::standard();
    auto keyring = std::make_unique<MemoryKeyring>();
    // Must come before the move below, which leaves `keyring` null.
    auto state = keyring->state;
    AuthManager auth (files, std::move (keyring), clock);

    EXPECT_EQ (storedText (auth.getStoredAuth()), R"({"authenticated":false})");

    // An earlier version's record in the Documents folder, tokens in plain text.
    files.legacyRecord.getParentDirectory().createDirectory();
    files.legacyRecord.replaceWithText (R"({"userId":"u-1","email":"old@example.test","displayName":"Old","refreshToken":"r-old","idToken":"i-old","tokenExpiresAt":5,"canChangePassword":false})");
    // The read itself does the migration: it returns the old values with `authenticated` added,
    // moves the tokens to the keyring and removes the old file.
    const auto migrated = auth.getStoredAuth();
    EXPECT_EQ (storedText (migrated),
               R"({"authenticated":true,"userId":"u-1","email":"old@example.test","displayName":"Old","refreshToken":"r-old","idToken":"i-old","tokenExpiresAt":5,"canChangePassword":false})");
    EXPECT_FALSE (files.legacyRecord.exists());
    EXPECT_FALSE (files.record.loadFileAsString().contains ("r-old"));
    EXPECT_EQ (modeOf (files.record), 0600);
    // The old file is gone and the new record lacks the refresh token, so this second read has to
    // join record and keyring again.
    EXPECT_EQ (storedText (auth.getStoredAuth()), storedText (migrated)) << "now from the keyring";

    // A save replaces it; a reasoned clear leaves the sign-out record for the next read.
    EXPECT_EQ (storedText (auth.saveAuth (signIn())), R"({"success":true})");
    EXPECT_FALSE (files.record.loadFileAsString().contains ("authenticated")) << "the page's flag is not stored";
    // Fixes the time that the sign-out record reports as `at`.
    clock.setWallMillis (1760000000123);
    // No email is passed, so the record read back below carries an empty one.
    EXPECT_EQ (storedText (auth.clearAuth (json::object ({ { "reason", "TOKEN_EXPIRED" } }))), R"({"success":true})");
    EXPECT_FALSE (state->item.has_value());
    EXPECT_EQ (modeOf (files.signOut), 0600);
    EXPECT_EQ (storedText (auth.getStoredAuth()),
               R"({"authenticated":false,"lastSignOutReason":{"code":"TOKEN_EXPIRED","email":"","at":1760000000123}})");
    EXPECT_EQ (storedText (auth.clearAuth ({})), R"({"success":true})");
    EXPECT_FALSE (files.signOut.exists()) << "a clear without reason removes the sign-out record";

    // Records that are not objects read as signed out and stay as they are.
    for (const auto* text : { "[]", "not json" })
    {
        // The first text is valid JSON but an array, the second does not parse at all; both must
        // take the same path.
        files.record.replaceWithText (text);
        EXPECT_EQ (storedText (auth.getStoredAuth()), R"({"authenticated":false})") << text;
        EXPECT_EQ (files.record.loadFileAsString(), text);
    }
}

TEST (StoredSignIn, WithoutAKeyringNothingIsKeptAndAnUnreachableOneIsSaidSo)
{
    const auto files = AuthManager::Files::standard();
    auto keyring = std::make_unique<MemoryKeyring>();
    auto state = keyring->state;
    AuthManager auth (files, std::move (keyring));

    ASSERT_TRUE (auth.saveAuth (signIn ("refresh-a", "id-a"))["success"]);
    // Only the flag changes: the record file and the stored item with refresh-a both stay.
    state->reachable = false;

    // A record that exists but whose tokens cannot be reached: the page asks for the keyring.
    const auto read = auth.getStoredAuth();
    EXPECT_TRUE (read["authenticated"]);
    EXPECT_EQ (read["refreshToken"].toString(), "");
    EXPECT_TRUE (read["secretsUnavailable"]);

    // Saving another sign-in without a keyring keeps nothing, not even the older record.
    EXPECT_EQ (storedText (auth.saveAuth (signIn ("refresh-b", "id-b"))),
               R"({"success":false,"error":"keyring_unavailable","message":"No keyring (Secret Service) is running, so Quillmoor Pro cannot remember your sign-in. You stay signed in until you quit."})");
    EXPECT_FALSE (files.record.exists());
    // The keyring still holds refresh-a, because it refused every call while unreachable. The read
    // is signed out all the same, since tokens without a record do not make a sign-in.
    state->reachable = true;
    EXPECT_EQ (storedText (auth.getStoredAuth()), R"({"authenticated":false})");
}

//==============================================================================
TEST (StoredSignIn, TheDesktopKeyringHoldsTheTokensAndNoFileDoes)
{
    // Declared before the manager, so the bus outlives it: locals are destroyed in reverse order.
    PrivateSessionBus bus (PrivateSessionBus::Keyring::unlocked);
    ASSERT_TRUE (bus.ready());
    const auto files = AuthManager::Files::standard();
    AuthManager auth (files, createSecretServiceSecrets());

    ASSERT_EQ (storedText (auth.saveAuth (signIn ("refresh-canary-KR", "id-canary-KR"))), R"({"success":true})");
    // Read through the bus helper and not through the manager, which shows that both tokens sit in
    // one item as a JSON object.
    EXPECT_EQ (bus.lookupSignInSecret(), R"({"refreshToken":"refresh-canary-KR","idToken":"id-canary-KR"})");
    EXPECT_EQ (modeOf (files.record), 0600);

    const auto read = auth.getStoredAuth();
    EXPECT_EQ (read["refreshToken"].toString(), "refresh-canary-KR");
    EXPECT_EQ (read["idToken"].toString(), "id-canary-KR");

    ASSERT_TRUE (auth.clearAuth (json::object ({ { "reason", "TOKEN_EXPIRED" }, { "email", "ada@example.test" } }))["success"]);
    EXPECT_EQ (bus.lookupSignInSecret(), "");
    EXPECT_EQ (auth.getStoredAuth()["lastSignOutReason"]["code"].toString(), "TOKEN_EXPIRED");

    // One search covers both tokens, as they share the ending canary-KR. It runs after the
    // sign-out, so the sign-out record is searched as well.
    EXPECT_TRUE (filesHolding ("canary-KR").isEmpty()) << filesHolding ("canary-KR").joinIntoString (", ");
}

TEST (StoredSignIn, ABusWithoutSecretServiceStoresNothing)
{
    PrivateSessionBus bus (PrivateSessionBus::Keyring::none);
    ASSERT_TRUE (bus.ready());
    const auto files = AuthManager::Files::standard();
    files.record.getParentDirectory().createDirectory();
    // An earlier sign-in of another user, without tokens. The read below finds this record but no
    // keyring to ask, and the failed save must remove it so that the old user does not come back.
    files.record.replaceWithText (R"({"userId":"someone-else","email":"eve@example.test","displayName":"Eve","tokenExpiresAt":1})");

    AuthManager auth (files, createSecretServiceSecrets (5000));
    EXPECT_TRUE (auth.getStoredAuth()["secretsUnavailable"]);
    EXPECT_EQ (auth.saveAuth (signIn ("refresh-canary-NB", "id-canary-NB"))["error"].toString(), "keyring_unavailable");
    EXPECT_FALSE (files.record.exists()) << "the older sign-in is gone too";
    EXPECT_TRUE (filesHolding ("canary-NB").isEmpty());
}
