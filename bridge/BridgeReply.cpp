/*
 * Converts bridge requests and replies between JSON text and values, and keeps both within their
 * byte budgets. A request text is measured by fitsRequestBudget, which admits a larger text when
 * it opens as a bulk write, and parseBridgeRequest then splits it into method, id and params. On
 * the way back, the result is serialized together with the id text that idToText produced, so the
 * page can match reply to request. The functions keep no state between calls.
 */
#include "bridge/BridgeReply.h"

#include "foundation/Json.h"

#include <cmath>
#include <cstring>

namespace quillmoor::bridge
{
namespace
{
using json::object;

juce::String replyText (const juce::String& id, const juce::var& result)
{
    return json::toString (object ({ { "id", id }, { "result", result } }), json::Layout::multiLine);
}

// The two arrays are read in parallel: prefix i names method i, so both need the same order and
// length.
constexpr const char* bulkWriteMethods[] = { "fs.writeFileAtomic", "bridge.writeRequestResource" };
constexpr const char* bulkWritePrefixes[] = { "{\"method\":\"fs.writeFileAtomic\"",
                                              "{\"method\":\"bridge.writeRequestResource\"" };
} // namespace

juce::var bridgeError (const juce::String& code, const juce::String& message)
{
    return object ({ { "error", object ({ { "code", code }, { "message", message } }) } });
}

juce::var orNotFound (const juce::var& value, const juce::String& subject)
{
    return value.isVoid() || value.isUndefined() ? bridgeError ("NOT_FOUND", subject + " not found") : value;
}

juce::String serializeBridgeResponseWithinBudget (const juce::String& id, const juce::var& result)
{
    // The size is known only after writing, and the layout's line breaks and indents count too. A
    // text of 16384 bytes goes out; one of 16385 is replaced.
    auto text = replyText (id, result);

    if (text.getNumBytesAsUTF8() <= static_cast<size_t> (replyBudgetBytes))
        return text;

    return replyText (id, bridgeError ("PAYLOAD_TOO_LARGE",
                                       "Inline bridge response exceeded 16 KiB. Use a resource-provider read or native sidecar reference."));
}

juce::String bulkWriteMethodOf (const juce::String& requestText)
{
    const auto* utf8 = requestText.toRawUTF8();
    // The bytes must match exactly, so a space after the brace or another member in front makes
    // the text an ordinary request. The closing quote inside each prefix keeps longer method names
    // from matching.
    for (size_t i = 0; i < std::size (bulkWritePrefixes); ++i)
        if (std::strncmp (utf8, bulkWritePrefixes[i], std::strlen (bulkWritePrefixes[i])) == 0)
            return bulkWriteMethods[i];

    return {};
}

bool beginsWithBulkWritePrefix (const juce::String& requestText)
{
    return bulkWriteMethodOf (requestText).isNotEmpty();
}

bool fitsRequestBudget (const juce::String& requestText)
{
    const auto bytes = static_cast<juce::int64> (requestText.getNumBytesAsUTF8());

    // The opening matters only above the small budget: a text of 20000 bytes passes as a bulk
    // write and is refused otherwise.
    if (bytes <= requestBudgetBytes)
        return true;

    return bytes <= bulkRequestBudgetBytes && beginsWithBulkWritePrefix (requestText);
}

juce::String oversizedRequestReply()
{
    // The id stays empty because it could only be learned by parsing the text.
    return serializeBridgeResponseWithinBudget (
        {}, bridgeError ("PAYLOAD_TOO_LARGE", "Inline bridge request exceeded 16 KiB. Use a resource-provider read or native sidecar write."));
}

juce::String idToText (const juce::var& id, std::string_view textAsSent)
{
    if (id.isDouble())
    {
        // A double holds integers exactly up to 2^53; any other number (a fraction, or an
        // integer too large even for 64 bits) is answered as the page wrote it.
        const auto d = static_cast<double> (id);
        // 42.0 becomes "42", while 0.5 fails the floor test. 2^53 itself is excluded because 2^53
        // + 1 rounds to the same double. The bound also keeps the cast within the range of int64.
        if (std::isfinite (d) && d == std::floor (d) && std::abs (d) < 9007199254740992.0)
            return juce::String (static_cast<juce::int64> (d));

        if (! textAsSent.empty())
            return juce::String::fromUTF8 (textAsSent.data(), static_cast<int> (textAsSent.size()));

        return json::toString (id, json::Layout::compact);
    }

    if (id.isBool())
        return static_cast<bool> (id) ? "true" : "false";

    if (id.isObject() || id.isArray())
        return json::toString (id, json::Layout::compact);

    return id.toString();
}

BridgeRequest parseBridgeRequest (const juce::String& requestText)
{
    // The view points into requestText's own buffer, and idAsSent is a slice of it, so both are
    // valid only while requestText lives; idToText copies what it needs.
    const std::string_view text (requestText.toRawUTF8(), requestText.getNumBytesAsUTF8());
    const auto parsed = json::parse (text, requestParseLimits);
    auto* object = parsed.value.getDynamicObject();

    if (object == nullptr)
        return {};

    std::string_view idAsSent;
    if (const auto span = parsed.memberSpan ("id"))
        idAsSent = text.substr (span->first, span->second - span->first);

    BridgeRequest request;
    const auto& method = object->getProperty ("method");
    // A method that is not a string becomes empty instead of being converted, so the number 5
    // never turns into a method named "5".
    request.method = method.isString() ? method.toString() : juce::String();
    request.id = idToText (object->getProperty ("id"), idAsSent);
    request.params = object->getProperty ("params");
    return request;
}
} // namespace quillmoor::bridge
