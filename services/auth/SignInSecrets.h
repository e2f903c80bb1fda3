#pragma once

#include <memory>
#include <string>

namespace quillmoor
{
/** Where the two tokens of a sign-in are kept: one item of the desktop's keyring, never a
    file. Implementations may block (a keyring unlock prompt) but give up after their
    time-out. Any one thread at a time (the "Quillmoor IO" lane). */
class SignInSecrets
{
public:
    enum class Status
    {
        ok,
        missing,     ///< a lookup found no item
        unavailable  ///< no keyring answered (no bus, no Secret Service, locked, time-out)
    };

    struct Lookup
    {
        Status status = Status::missing;
        std::string secret;
    };

    virtual ~SignInSecrets() = default;

    /** Stores `secret` in place of any earlier one: ok or unavailable. */
    virtual Status store (const std::string& secret) = 0;

    virtual Lookup lookup() = 0;

    /** Removes the item: ok (also when there was none) or unavailable. */
    virtual Status clear() = 0;
};

/** The Secret Service (libsecret) of the session bus: schema "org.quillmoor.Pro.SignIn",
    attributes "application" = "quillmoor-pro" and "item" = "sign-in", one item labelled
    "Quillmoor Pro sign-in" in the default collection. Each call is cancelled after
    `timeoutMs` (an unanswered unlock prompt then counts as unavailable). */
std::unique_ptr<SignInSecrets> createSecretServiceSecrets (int timeoutMs = 10000);
} // namespace quillmoor
