/*
 * Stands in for the window side of the bridge and drives a real intake against it. A request text
 * goes through handleBridgeMessage, comes back through the fake host's router or dispatch
 * function, and its reply lands in `replies`. Lane threads can enter the host too, so the list of
 * dispatched methods sits behind a mutex.
 */
#include "BridgeHarness.h"

#include "foundation/Json.h"
#include "testing/TestSupport.h"

namespace quillmoor::bridge::testing
{
juce::var FakeBridgeHost::dispatchCommand (const juce::String& method, const juce::var& params, const juce::String& source)
{
    {
        // The lock ends before the test's function runs. Tests block inside that function, and
        // holding the lock there would stall the other lanes and dispatchedMethods().
        std::lock_guard lock (mutex);
        dispatched.add (method);
    }

    if (dispatch != nullptr)
        return dispatch (method, params, source);

    return "error: unknown method: " + method;
}

juce::var FakeBridgeHost::prepareBridgeResult (const juce::String&, const juce::var& result)
{
    return result;
}

bool FakeBridgeHost::tryDispatchAsync (const juce::String& method, const juce::var& params, Completion reply, const juce::String& source)
{
    return router != nullptr && router (method, params, std::move (reply), source);
}

bool FakeBridgeHost::deferWhileExternalEditorCallIsActive (std::function<void()> task)
{
    return editorCalls.deferWhileExternalEditorCallIsActive (std::move (task));
}

void FakeBridgeHost::pushToJS (const juce::String& event, const juce::var& data)
{
    pushes.emplace_back (event, data);
}

juce::StringArray FakeBridgeHost::dispatchedMethods() const
{
    std::lock_guard lock (mutex);
    return dispatched;
}

BridgeHarness::BridgeHarness()
    : registry ("/Users/user", Platform::macOS, BridgeIntake::timeSourceOf (clock)),
      intake (host, lanes, registry, clock)
{
}

BridgeHarness::~BridgeHarness()
{
    // Set before any member is destroyed, so jobs still queued when the lanes drain do not enter
    // the host.
    host.teardownStarted = true;
}

void BridgeHarness::send (const juce::String& text, const juce::String& source, Origin origin)
{
    sendArgs ({ juce::var (text) }, source, origin);
}

void BridgeHarness::sendArgs (const juce::Array<juce::var>& args, const juce::String& source, Origin origin)
{
    intake.handleBridgeMessage (args, [this] (const juce::var& value) { replies.push_back (value); }, source, origin);
}

bool BridgeHarness::waitForReplies (size_t count, int timeoutMs)
{
    return quillmoor::testing::runMessageLoopUntil ([&] { return replies.size() >= count; }, timeoutMs);
}

juce::var BridgeHarness::reply (size_t index) const
{
    if (index >= replies.size())
        return {};

    // Plain-text replies such as "error: no message" are no JSON and parse to void; read those
    // from `replies` directly.
    return juce::JSON::parse (replies[index].toString());
}

juce::String request (const juce::String& method, const juce::var& id, const juce::var& params)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("method", method);
    // A void id leaves the key out altogether, which makes a request the registry does not record.
    if (! id.isVoid())
        o->setProperty ("id", id);
    if (! params.isVoid())
        o->setProperty ("params", params);
    return json::toString (juce::var (o), json::Layout::compact);
}
} // namespace quillmoor::bridge::testing
