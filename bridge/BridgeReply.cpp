#include "bridge/BridgeReply.h"

#include "foundation/Json.h"

#include <cmath>
#include <cstring>

namespace quillmoor::bridge
{
namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();
    for (const auto& [name, value] : members)
        o->setProperty (name, value);
    return juce::var (o);
}

juce::String replyText (const juce::String& id, const juce::var& result)
{
    return json::toString (object ({ { "id", id }, { "result", result } }), json::Layout::multiLine);
}

constexpr const char* bulkWritePrefixes[] = { "{\"method\":\"fs.writeFileAtomic\"",
                                              "{\"method\":\"bridge.writeRequestResource\"" };
} // namespace

juce::var bridgeError (const juce::String& code, const juce::String& message)
{
    return object ({ { "error", object ({ { "code", code }, { "message", message } }) } });
}

juce::String serializeBridgeResponseWithinBudget (const juce::String& id, const juce::var& result)
{
    auto text = replyText (id, result);

    if (text.getNumBytesAsUTF8() <= static_cast<size_t> (replyBudgetBytes))
        return text;

    return replyText (id, bridgeError ("PAYLOAD_TOO_LARGE",
                                       "Inline bridge response exceeded 16 KiB. Use a resource-provider read or native sidecar reference."));
}

bool beginsWithBulkWritePrefix (const juce::String& requestText)
{
    const auto* utf8 = requestText.toRawUTF8();
    for (const auto* prefix : bulkWritePrefixes)
        if (std::strncmp (utf8, prefix, std::strlen (prefix)) == 0)
            return true;

    return false;
}

bool fitsRequestBudget (const juce::String& requestText)
{
    const auto bytes = static_cast<juce::int64> (requestText.getNumBytesAsUTF8());

    if (bytes <= requestBudgetBytes)
        return true;

    return bytes <= bulkRequestBudgetBytes && beginsWithBulkWritePrefix (requestText);
}

juce::String oversizedRequestReply()
{
    return serializeBridgeResponseWithinBudget (
        {}, bridgeError ("PAYLOAD_TOO_LARGE", "Inline bridge request exceeded 16 KiB. Use a resource-provider read or native sidecar write."));
}

juce::String idToText (const juce::var& id)
{
    if (id.isDouble())
    {
        const auto d = static_cast<double> (id);
        if (std::isfinite (d) && d == std::floor (d) && std::abs (d) < 9.0e15)
            return juce::String (static_cast<juce::int64> (d));
    }

    if (id.isBool())
        return static_cast<bool> (id) ? "true" : "false";

    if (id.isObject() || id.isArray())
        return json::toString (id, json::Layout::compact);

    return id.toString();
}

int nestingDepth (const juce::String& text)
{
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;

    for (auto* p = text.toRawUTF8(); *p != 0; ++p)
    {
        const char c = *p;
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            deepest = std::max (deepest, ++depth);
        else if (c == '}' || c == ']')
            --depth;
    }

    return deepest;
}

BridgeRequest parseBridgeRequest (const juce::String& requestText)
{
    // The framework's parser recurses once per level; a pathological nesting would run
    // the message thread out of stack, so such a text is treated as not an object.
    if (nestingDepth (requestText) > maxRequestNestingDepth)
        return {};

    const auto parsed = juce::JSON::parse (requestText);
    auto* object = parsed.getDynamicObject();

    if (object == nullptr)
        return {};

    BridgeRequest request;
    const auto& method = object->getProperty ("method");
    request.method = method.isString() ? method.toString() : juce::String();
    request.id = idToText (object->getProperty ("id"));
    request.params = object->getProperty ("params");
    return request;
}
} // namespace quillmoor::bridge
