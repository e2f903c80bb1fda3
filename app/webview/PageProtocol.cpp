/*
 * Builds the scripts that run in the page and reads the texts the page posts back. The token from
 * makeToken is written into the script by buildBackendScript, and parsePageMessage reads a text
 * only when it opens with the token it is given; a call's payload then goes on to parseInvoke.
 * Answers come from makeCompletePayload and travel as the reply to a post or inside
 * buildEmitScript. The functions keep no state, so the caller holds the token and the current
 * documentId. Values put into a script pass through the JSON writer first, which turns them into
 * literals.
 */
#include "app/webview/PageProtocol.h"

#include "app/webview/NavigationRules.h"
#include "foundation/Json.h"

#include <sys/random.h>

namespace quillmoor::webview::pageprotocol
{
namespace
{
juce::String jsonText (const juce::var& value)
{
    return json::toString (value, json::Layout::compact);
}

juce::String quoted (const juce::String& text)
{
    // The JSON writer adds the quotes and the escapes, so the placeholders stand in the template
    // without quotes of their own: app becomes "app".
    return jsonText (juce::var (text));
}

// The page's half of the protocol. Placeholders, replaced in this order: $TOKEN$,
// $HANDLER$, $SCHEME$, $HOST$, $DOCUMENT$ (the document-started event), $COMPLETE_FOR$
// (the invoke event), $COMPLETE$ (the complete event) and last $INIT$ (an object literal
// that may hold any text).
constexpr const char* backendScriptTemplate = R"JS(
(function () {
  'use strict';
  if (window.top !== window) return;
  if (window.location.protocol !== $SCHEME$ + ':' || window.location.host.toLowerCase() !== $HOST$) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers[$HANDLER$];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var token = $TOKEN$;
  var documentId = (function () {
    var bytes = new Uint8Array(16);
    window.crypto.getRandomValues(bytes);
    return Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join('');
  })();

  function Backend() {
    this.listeners = new Map();
    this.nextListenerId = 0;
    Object.defineProperty(this, '__documentId', { value: documentId });
  }
  Backend.prototype.addEventListener = function (eventId, fn) {
    if (!this.listeners.has(eventId)) this.listeners.set(eventId, new Map());
    var id = this.nextListenerId++;
    this.listeners.get(eventId).set(id, fn);
    return [eventId, id];
  };
  Backend.prototype.removeEventListener = function (registration) {
    var forEvent = this.listeners.get(registration[0]);
    if (forEvent) forEvent.delete(registration[1]);
  };
  Backend.prototype.emitEvent = function (eventId, object) {
    var backend = this;
    var sent = post(token + JSON.stringify({ documentId: documentId, eventId: String(eventId), payload: object === undefined ? null : object }));
    // A call is answered through the post's own reply: the "__juce__complete" payload as JSON text.
    if (eventId === $COMPLETE_FOR$ && sent && typeof sent.then === 'function') {
      // A call the native side could not read comes back without its promise id.
      sent.then(function (reply) {
        if (typeof reply !== 'string') return;
        var complete = JSON.parse(reply);
        if (complete.promiseId === null && object !== null && typeof object === 'object') complete.promiseId = object.resultId;
        backend.emitByBackend($COMPLETE$, complete);
      }, function () {});
    }
  };
  Backend.prototype.emitByBackend = function (eventId, object) {
    var forEvent = this.listeners.get(eventId);
    if (!forEvent) return;
    Array.from(forEvent.values()).forEach(function (fn) {
      try { fn(object); } catch (error) { console.error(error); }
    });
  };

  if (typeof window.__JUCE__ !== 'object' || window.__JUCE__ === null) window.__JUCE__ = {};
  window.__JUCE__.initialisationData = $INIT$;
  window.__JUCE__.backend = new Backend();
  post(token + JSON.stringify({ documentId: documentId, eventId: $DOCUMENT$, payload: null }));
})();
)JS";
} // namespace

juce::String makeToken()
{
    std::uint8_t bytes[16] {};
    size_t filled = 0;

    // One call may deliver fewer bytes than asked for, so each round asks only for the rest. A
    // call interrupted by a signal is simply repeated.
    while (filled < sizeof (bytes))
    {
        const auto got = ::getrandom (bytes + filled, sizeof (bytes) - filled, 0);

        if (got > 0)
            filled += (size_t) got;
        else if (errno != EINTR)
            break;
    }

    // getrandom only fails on kernels older than 3.17; fall back to the framework's source.
    if (filled < sizeof (bytes))
    {
        juce::Random random (juce::Time::getHighResolutionTicks() ^ (juce::int64) juce::Time::currentTimeMillis());
        for (auto& b : bytes)
            b = (std::uint8_t) random.nextInt (256);
    }

    // A group size of 0 puts no spaces between the bytes, so 16 bytes give 32 digits.
    return juce::String::toHexString (bytes, (int) sizeof (bytes), 0);
}

juce::String buildBackendScript (const juce::String& token,
                                 const juce::StringArray& nativeFunctionNames,
                                 const std::vector<std::pair<juce::String, juce::var>>& initialisationData)
{
    auto* init = new juce::DynamicObject();
    // The var shares ownership of the object, so `init` stays valid as long as `initVar` lives.
    juce::var initVar (init);

    juce::Array<juce::var> functions;
    for (const auto& name : nativeFunctionNames)
        functions.add (name);

    init->setProperty ("__juce__functions", functions);
    init->setProperty ("__juce__platform", juce::Array<juce::var> { juce::var ("linux") });

    for (const auto& [name, value] : initialisationData)
    {
        // Entries of the same name gather in one array: "theme" given with 1 and then 2 reaches
        // the page as [1, 2], and a single entry as an array of one. An entry under
        // "__juce__functions" or "__juce__platform" is added to that list.
        auto existing = init->getProperty (name);

        if (! existing.isArray())
            existing = juce::Array<juce::var>();

        existing.append (value);
        init->setProperty (name, existing);
    }

    // $INIT$ has to stay last: if it were filled in earlier, an entry that happens to hold
    // "$TOKEN$" would have the token written into it by a later replacement.
    return juce::String (backendScriptTemplate)
        .replace ("$TOKEN$", quoted (token))
        .replace ("$HANDLER$", quoted (messageHandlerName))
        .replace ("$SCHEME$", quoted (resourceScheme))
        .replace ("$HOST$", quoted (resourceHost))
        .replace ("$DOCUMENT$", quoted (documentStartedEventId))
        .replace ("$COMPLETE_FOR$", quoted (invokeEventId))
        .replace ("$COMPLETE$", quoted (completeEventId))
        .replace ("$INIT$", jsonText (initVar));
}

// Fails in two ways that the caller tells apart by `problem`. It is filled in when the token
// matched but the body could not be read as an object, and left alone when the token is wrong or
// an id is missing.
std::optional<PageEvent> parsePageMessage (const juce::String& text, const juce::String& token, juce::String* problem)
{
    // Every text starts with an empty string, so an empty token needs its own test; the token is
    // empty when native integration is off.
    if (token.isEmpty() || ! text.startsWith (token))
        return std::nullopt;

    // Everything the page posts is read strictly and within bounds: the envelope and a
    // native call's arguments nest a few levels around the 512 a bridge request may use.
    const auto* body = text.toRawUTF8() + token.getNumBytesAsUTF8();
    // Both lengths are in UTF-8 bytes, not characters, because the view covers the raw bytes after
    // the token. It points into the text's own storage, which lasts through the parse.
    const auto read = json::parse (std::string_view (body, text.getNumBytesAsUTF8() - token.getNumBytesAsUTF8()),
                                   json::Limits { 520, 65536 });
    const auto& parsed = read.value;

    if (! read.ok() || ! parsed.isObject())
    {
        if (problem != nullptr)
            *problem = read.ok() ? juce::String ("the message is not an object") : read.error;
        return std::nullopt;
    }

    const auto eventId = parsed.getProperty ("eventId", {});
    const auto documentId = parsed.getProperty ("documentId", {});

    // A missing property reads as void and fails the string test. An empty documentId passes here
    // and is left to the caller to judge.
    if (! eventId.isString() || eventId.toString().isEmpty() || ! documentId.isString())
        return std::nullopt;

    return PageEvent { documentId.toString(), eventId.toString(), parsed.getProperty ("payload", {}) };
}

std::optional<InvokeCall> parseInvoke (const juce::var& payload)
{
    const auto name = payload.getProperty ("name", {});
    const auto resultId = payload.getProperty ("resultId", {});

    // Only an absent result id is turned away, so a resultId of 0 is valid. A payload that is not
    // an object has no properties and ends here too.
    if (! name.isString() || name.toString().isEmpty() || resultId.isVoid() || resultId.isUndefined())
        return std::nullopt;

    InvokeCall call { name.toString(), {}, resultId };

    // Without an array under "params" the call goes ahead with no arguments.
    if (const auto* params = payload.getProperty ("params", {}).getArray())
        call.params = *params;

    return call;
}

juce::String buildEmitScript (const juce::String& documentId, const juce::String& eventId, const juce::var& payload)
{
    // The check is one more term of the script's own condition, so the documents are compared when
    // the script runs and not when it is built.
    const auto documentCheck = documentId.isEmpty() ? juce::String()
                                                    : " && b.__documentId === " + quoted (documentId);

    return "(function(){var j=window.__JUCE__,b=j&&j.backend;if(b&&typeof b.emitByBackend==='function'"
           + documentCheck + ")b.emitByBackend(" + quoted (eventId) + "," + jsonText (payload) + ");})();";
}

juce::String unreadableCallReply (const juce::String& problem)
{
    // The void promise id is written as null, the value the backend script looks for before it
    // puts in the id of the call it sent.
    return json::toString (makeCompletePayload (juce::var(), "error: the call could not be read (" + problem + ")"),
                           json::Layout::compact);
}

juce::var makeCompletePayload (const juce::var& resultId, const juce::var& result)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("promiseId", resultId);
    object->setProperty ("result", result);
    // The var takes over the new object, so nothing else has to delete it.
    return juce::var (object);
}
} // namespace quillmoor::webview::pageprotocol
