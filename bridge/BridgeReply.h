#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor::bridge
{
/** Byte budgets of the bridge, counted in UTF-8 bytes of the JSON text. */
inline constexpr int requestBudgetBytes = 16384;
inline constexpr juce::int64 bulkRequestBudgetBytes = 268435456;
inline constexpr int replyBudgetBytes = 16384;

/** The error value every road of the bridge answers with: {"error": {"code", "message"}}. */
juce::var bridgeError (const juce::String& code, const juce::String& message);

/** The reply text {"id", "result"} in the multi-line layout; a text over the reply budget
    is replaced by a PAYLOAD_TOO_LARGE error carrying the same id. */
juce::String serializeBridgeResponseWithinBudget (const juce::String& id, const juce::var& result);

/** True when the text starts with one of the two bulk-write openings, exactly as the page
    writes them: an opening brace directly followed by the "method" member. */
bool beginsWithBulkWritePrefix (const juce::String& requestText);

/** Whether a request text fits its budget (16384 bytes, or 256 MiB for a bulk write). */
bool fitsRequestBudget (const juce::String& requestText);

/** The reply given to a request text that is over its budget (never parsed). */
juce::String oversizedRequestReply();

/** The three members of a request. A text that is not a JSON object gives empty texts
    and a void params. */
struct BridgeRequest
{
    juce::String method;
    juce::String id;
    juce::var params;
};

/** Requests nested deeper than this are not parsed (they give an empty request). */
inline constexpr int maxRequestNestingDepth = 512;

/** The deepest nesting of objects and arrays in a JSON text (strings skipped). */
int nestingDepth (const juce::String& jsonText);

BridgeRequest parseBridgeRequest (const juce::String& requestText);

/** A request id as text: strings stay as they are, integral numbers are written without
    a decimal point ("42", not "42.0"). */
juce::String idToText (const juce::var& id);
} // namespace quillmoor::bridge
