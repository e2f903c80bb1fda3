/*
 * Builds the addresses an update check asks for, checks the signature of what comes back, and
 * turns the signed JSON into an Offer. The steps have an order: signatureUrl takes the result of
 * feedRequestUrl, and verifySignature must pass on the raw bytes before readOffer parses them.
 * isNumericVersion limits what readOffer accepts to what compareVersions can compare. The
 * functions keep no state between calls and report failure through their results.
 */
#include "services/update/UpdateFeed.h"

#include "foundation/Base64.h"
#include "foundation/Json.h"

#include <openssl/evp.h>
#include <sys/random.h>

namespace quillmoor::updatefeed
{
namespace
{
// Passing true escapes the text as a parameter, so an "&", "=" or "+" in a value cannot split or
// alter the query.
juce::String encodedQueryValue (const juce::String& value)
{
    return juce::URL::addEscapeChars (value, true);
}
} // namespace

juce::String feedRequestUrl (const juce::String& url, const juce::String& version, const juce::String& installId)
{
    auto query = "v=" + encodedQueryValue (version) + "&os=linux&arch=x86_64";
    if (installId.isNotEmpty())
        query << "&iid=" << encodedQueryValue (installId);

    // The fragment goes first, since anything appended after "#" would not be sent. An address
    // ending in "feed.json?c=beta#top" with version 1.2.0 and no id ends in
    // "feed.json?c=beta&v=1.2.0&os=linux&arch=x86_64".
    const auto base = url.upToFirstOccurrenceOf ("#", false, false);
    return base + (base.containsChar ('?') ? "&" : "?") + query;
}

juce::String signatureUrl (const juce::String& requestUrl)
{
    const auto path = requestUrl.upToFirstOccurrenceOf ("?", false, false);
    // The "?" stays with the query, and without one this is empty: "feed.json?v=1" gives
    // "feed.json.sig?v=1", and "feed.json" gives "feed.json.sig".
    const auto query = requestUrl.fromFirstOccurrenceOf ("?", true, false);
    return path + ".sig" + query;
}

bool verifySignature (const std::string& feed, const std::string& signature, const juce::String& publicKeyBase64)
{
    const auto key = base64::decode (publicKeyBase64.trim());
    if (! key.has_value() || key->getSize() != 32)
        return false;

    std::string raw = signature;
    // Exactly 64 bytes are taken as the raw signature. The two forms cannot be confused, because
    // 64 bytes in base64 take 88 characters.
    if (raw.size() != 64)
    {
        const auto decoded = base64::decode (juce::String (signature).trim());
        if (! decoded.has_value())
            return false;
        raw.assign (static_cast<const char*> (decoded->getData()), decoded->getSize());
    }
    if (raw.size() != 64)
        return false;

    auto* publicKey = EVP_PKEY_new_raw_public_key (EVP_PKEY_ED25519, nullptr, static_cast<const unsigned char*> (key->getData()), key->getSize());
    if (publicKey == nullptr)
        return false;

    auto* context = EVP_MD_CTX_new();
    // No digest is named because Ed25519 hashes the message itself, which is also why the whole
    // feed goes in with one call. EVP_DigestVerify can return 0 or a negative number on failure,
    // so only 1 counts. Both free functions below accept null, so a failed allocation takes the
    // same way out.
    const bool valid = context != nullptr && EVP_DigestVerifyInit (context, nullptr, nullptr, nullptr, publicKey) == 1
                       && EVP_DigestVerify (context, reinterpret_cast<const unsigned char*> (raw.data()), raw.size(),
                                            reinterpret_cast<const unsigned char*> (feed.data()), feed.size())
                              == 1;
    EVP_MD_CTX_free (context);
    EVP_PKEY_free (publicKey);
    return valid;
}

std::optional<Offer> readOffer (const std::string& feed, juce::String& error)
{
    const auto parsed = json::parse (juce::String::fromUTF8 (feed.data(), static_cast<int> (feed.size())), { 16, 10000 });
    if (! parsed.ok() || parsed.value.getDynamicObject() == nullptr)
    {
        error = "The update feed is not a JSON object.";
        return std::nullopt;
    }

    const auto& value = parsed.value;
    const auto& package = value["package"];
    // Missing members read as void values and become empty texts, which the checks below refuse.
    // The digest is lower-cased here so that it can later be compared as plain text.
    Offer offer { value["version"].toString(), value["notes"].isString() ? value["notes"].toString() : juce::String(),
                  package["url"].toString(), 0, package["sha256"].toString().toLowerCase() };

    const auto size = package["size"];
    // JSON may deliver the size as a double, so 1000.0 passes as 1000. A size of 1000.5 or a text
    // becomes 0, which the range check rejects.
    const bool wholeSize = (size.isInt() || size.isInt64() || size.isDouble()) && std::floor (static_cast<double> (size)) == static_cast<double> (size);
    offer.packageSize = wholeSize ? static_cast<juce::int64> (size) : 0;

    if (! isNumericVersion (offer.version))
        error = "The update feed names no version.";
    else if (! offer.packageUrl.startsWithIgnoreCase ("https://"))
        error = "The update feed's package address is not https.";
    else if (offer.packageSize < 1 || offer.packageSize > maxPackageBytes)
        error = "The update feed's package size is not between 1 byte and 1 GiB.";
    else if (offer.packageSha256.length() != 64 || ! offer.packageSha256.containsOnly ("0123456789abcdef"))
        error = "The update feed's package digest is not a SHA-256.";
    else
        return offer;

    return std::nullopt;
}

// At most nine digits a part keeps each number at or below 999999999, which fits the int
// compareVersions reads it into. "1..2" fails on its empty part.
bool isNumericVersion (const juce::String& version)
{
    if (version.isEmpty() || version.length() > 64)
        return false;
    for (const auto& part : juce::StringArray::fromTokens (version, ".", {}))
        if (part.isEmpty() || part.length() > 9 || ! part.containsOnly ("0123456789"))
            return false;
    return ! version.startsWithChar ('.') && ! version.endsWithChar ('.');
}

int compareVersions (const juce::String& a, const juce::String& b)
{
    const auto left = juce::StringArray::fromTokens (a, ".", {}), right = juce::StringArray::fromTokens (b, ".", {});
    for (int i = 0; i < juce::jmax (left.size(), right.size()); ++i)
    {
        // Indexing past the end of a StringArray gives an empty string, whose value is 0, so "1.2"
        // equals "1.2.0".
        const auto l = left[i].getIntValue(), r = right[i].getIntValue();
        if (l != r)
            return l < r ? -1 : 1;
    }
    return 0;
}

// Checks the shape only: dashes at 8, 13, 18 and 23 and lower-case digits elsewhere. The version
// and variant digits are not looked at, and upper case is refused.
bool isValidInstallId (const juce::String& id)
{
    if (id.length() != 36)
        return false;
    for (int i = 0; i < 36; ++i)
    {
        const auto c = id[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : ! juce::String ("0123456789abcdef").containsChar (c))
            return false;
    }
    return true;
}

juce::String newInstallId()
{
    std::uint8_t bytes[16] {};
    // getrandom may deliver fewer bytes than asked or fail when a signal interrupts it, so the
    // loop goes on until all 16 are filled.
    for (size_t filled = 0; filled < sizeof (bytes);)
    {
        const auto got = ::getrandom (bytes + filled, sizeof (bytes) - filled, 0);
        if (got > 0)
            filled += static_cast<size_t> (got);
    }
    // Only the top bits are replaced: 0xa7 becomes 0x47 here, and 0xff in byte 8 becomes 0xbf.
    bytes[6] = static_cast<std::uint8_t> ((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t> ((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant

    const auto hex = juce::String::toHexString (bytes, sizeof (bytes), 0).toLowerCase();
    return hex.substring (0, 8) + "-" + hex.substring (8, 12) + "-" + hex.substring (12, 16) + "-" + hex.substring (16, 20) + "-" + hex.substring (20);
}
} // namespace quillmoor::updatefeed
