#pragma once

#include "foundation/Json.h"

#include <juce_core/juce_core.h>

#include <string_view>

namespace quillmoor::bridge
{
/** Byte budgets of the bridge, counted in UTF-8 bytes of the JSON text. */
inline constexpr int requestBudgetBytes = 16384;
inline constexpr juce::int64 bulkRequestBudgetBytes = 268435456;
inline constexpr int replyBudgetBytes = 16384;

/** The error value every road of the bridge answers with: {"error": {"code", "message"}}. */
juce::var bridgeError (const juce::String& code, const juce::String& message);

/** The value itself, or for a void or undefined one the error "NOT_FOUND" with
    `subject` + " not found" ("Track" gives "Track not found"). */
juce::var orNotFound (const juce::var& value, const juce::String& subject);

/** The reply text {"id", "result"} in the multi-line layout; a text over the reply budget
    is replaced by a PAYLOAD_TOO_LARGE error carrying the same id. */
juce::String serializeBridgeResponseWithinBudget (const juce::String& id, const juce::var& result);

/** True when the text starts with one of the two bulk-write openings, exactly as the page
    writes them: an opening brace directly followed by the "method" member. */
bool beginsWithBulkWritePrefix (const juce::String& requestText);

/** The method a bulk-write opening names ("fs.writeFileAtomic" or
    "bridge.writeRequestResource"); empty for any other text. */
juce::String bulkWriteMethodOf (const juce::String& requestText);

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

/** How the request text is read: the strict reader, at most 512 levels deep and 65536
    values. A text beyond these, or not JSON, gives an empty request. */
inline constexpr json::Limits requestParseLimits { 512, 65536 };

BridgeRequest parseBridgeRequest (const juce::String& requestText);

/** A request id as text: strings stay as they are, integers are written without a decimal
    point ("42", not "42.0"); a number a double cannot hold exactly is answered with
    `textAsSent`, its text as the page wrote it. */
juce::String idToText (const juce::var& id, std::string_view textAsSent = {});
} // namespace quillmoor::bridge
