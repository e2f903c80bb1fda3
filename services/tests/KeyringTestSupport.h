#pragma once

#include "testing/ChildProcess.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace quillmoor::services::testing
{
/** A private session bus in the test's home, without service activation (nothing starts
    on demand), which this process uses from now on instead of any other bus; programs the
    test starts inherit it. With a keyring, gnome-keyring's Secret Service runs on it,
    unlocked, keeping its files in the test's home. Never the user's keyring. */
class PrivateSessionBus
{
public:
    enum class Keyring
    {
        none,
        unlocked
    };

    explicit PrivateSessionBus (Keyring keyring);
    ~PrivateSessionBus();

    /** The bus (and the keyring, when asked for) is up. */
    bool ready() const noexcept { return isReady; }

    juce::String address() const { return busAddress; }

    /** `secret-tool lookup application quillmoor-pro item sign-in` on this bus: the stored
        sign-in secret, or empty. */
    juce::String lookupSignInSecret() const;

    /** Stops the keyring (the bus stays): a Secret Service that went away. */
    void stopKeyring();

private:
    std::unique_ptr<quillmoor::testing::ChildProcess> bus, keyring;
    juce::String busAddress;
    bool isReady = false;
};

/** Every regular file below `folder` (links not followed; sockets and FIFOs, such as a
    harness's control pipe, are skipped) that holds `text`: where a token must never be. */
juce::StringArray filesHolding (const juce::File& folder, const juce::String& text);
} // namespace quillmoor::services::testing
