#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

/** The signed update feed: what it says, how its signature is checked, and how versions
    compare. Pure functions; any thread. */
namespace quillmoor::updatefeed
{
/** The most bytes the feed or its signature may have. */
inline constexpr size_t maxFeedBytes = 1 << 20;

/** The largest package a feed may offer. */
inline constexpr juce::int64 maxPackageBytes = juce::int64 (1) << 30;

/** Where the feed is and the key that signs it. */
struct Source
{
    juce::String url;
    juce::String publicKeyBase64; ///< the raw 32-byte Ed25519 public key, base64

    bool isConfigured() const { return url.isNotEmpty() && publicKeyBase64.isNotEmpty(); }
};

/** What a feed offers. */
struct Offer
{
    juce::String version, notes;
    juce::String packageUrl;
    juce::int64 packageSize = 0;
    juce::String packageSha256; ///< 64 lower-case hexadecimal digits
};

/** The feed request: `url` with "v", "os" = "linux", "arch" = "x86_64" and "iid" (left out
    when empty) added to its query. */
juce::String feedRequestUrl (const juce::String& url, const juce::String& version, const juce::String& installId);

/** The signature's address: ".sig" added to the path of `requestUrl` (before its query). */
juce::String signatureUrl (const juce::String& requestUrl);

/** True when `signature` (64 raw bytes, or their base64) is the Ed25519 signature of the
    exact `feed` bytes under the key (base64 of 32 raw bytes). */
bool verifySignature (const std::string& feed, const std::string& signature, const juce::String& publicKeyBase64);

/** Reads {"version", "notes", "package": {"url", "size", "sha256"}}; the error says what is
    wrong: a missing or non-numeric version, a package address that is not https, a size
    that is not a whole number from 1 to 1 GiB, a digest that is not 64 hexadecimal digits. */
std::optional<Offer> readOffer (const std::string& feed, juce::String& error);

/** Dotted numeric versions compared part by part ("1.10.0" > "1.9.2"; missing parts are
    0): negative, zero or positive. */
int compareVersions (const juce::String& a, const juce::String& b);

/** Whether a text is a version this comparison understands ("1.2.0"). */
bool isNumericVersion (const juce::String& version);

/** An install id: 36 characters 8-4-4-4-12 of lower-case hexadecimal digits. */
bool isValidInstallId (const juce::String& id);

/** A new random version 4 UUID in lower case. */
juce::String newInstallId();
} // namespace quillmoor::updatefeed
