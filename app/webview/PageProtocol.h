#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <utility>
#include <vector>

namespace quillmoor::webview
{
/** The page side of native integration and the texts that travel between the page and
    the native side.

    The backend script gives the page window.__JUCE__: `backend` with emitEvent,
    addEventListener, removeEventListener and emitByBackend, and `initialisationData`
    (native function names under "__juce__functions", the platform under
    "__juce__platform", then the options' own entries). It is installed only in the top
    frame and only while that frame's address lies under the resource-provider root.

    Page to native: the script posts token + JSON {"documentId", "eventId", "payload"} to
    the message handler. The token (random per web view) is known only to the script, so
    a frame of another origin, which can reach the message handler but not the script's
    closure, cannot be heard. The documentId is random per document; each document first
    posts "__quillmoor_document__", and the native side hears only the document that did so
    last (a replaced document may still run script for a while).

    Native to page: the answer to a call ("__juce__invoke") is the reply of the call's own
    post, the JSON text of the "__juce__complete" payload, which the script hands to
    backend.emitByBackend; it reaches only the document that asked. Other events travel as
    a script that calls backend.emitByBackend(eventId, payload) when the page's documentId
    still matches (or on any page, without a documentId). */
namespace pageprotocol
{
/** Name of the script message handler the backend script posts to. */
inline constexpr const char* messageHandlerName = "__quillmoor_backend__";

/** The event a page sends to call a native function: {"name", "params", "resultId"}. */
inline constexpr const char* invokeEventId = "__juce__invoke";

/** The first event of every document: it makes its documentId the current one. */
inline constexpr const char* documentStartedEventId = "__quillmoor_document__";

/** The event that answers a call: {"promiseId", "result"}. */
inline constexpr const char* completeEventId = "__juce__complete";

/** 32 lower-case hexadecimal digits from the system's random source. */
juce::String makeToken();

/** The script that installs window.__JUCE__ (see above). */
juce::String buildBackendScript (const juce::String& token,
                                 const juce::StringArray& nativeFunctionNames,
                                 const std::vector<std::pair<juce::String, juce::var>>& initialisationData);

/** One event the page emitted. */
struct PageEvent
{
    juce::String documentId;
    juce::String eventId;
    juce::var payload;
};

/** Reads a posted text; nothing when the token is wrong, or the text is not strict JSON
    within the page's bounds (520 levels, 65536 values). */
std::optional<PageEvent> parsePageMessage (const juce::String& text, const juce::String& token,
                                           juce::String* problem = nullptr);

/** The answer to a post that carries the right token but cannot be read (`problem` from
    parsePageMessage): a "__juce__complete" payload with a null promiseId, which the script
    fills in from the call it sent, and the result "error: the call could not be read (...)".
    So a call the page makes is answered exactly once, however malformed. */
juce::String unreadableCallReply (const juce::String& problem);

/** A call of a native function read from an invoke event's payload. */
struct InvokeCall
{
    juce::String name;
    juce::Array<juce::var> params;
    juce::var resultId;
};

/** Reads an invoke payload; nothing when it has no function name or no result id. */
std::optional<InvokeCall> parseInvoke (const juce::var& payload);

/** The script that delivers an event to the page's listeners. With a documentId it is
    delivered only while that document is the page; with an empty one to any page that
    has the backend. The script evaluates to undefined and never throws. */
juce::String buildEmitScript (const juce::String& documentId, const juce::String& eventId, const juce::var& payload);

/** The payload of the answer to a call. */
juce::var makeCompletePayload (const juce::var& resultId, const juce::var& result);
} // namespace pageprotocol
} // namespace quillmoor::webview
