/*
 * Turns one fuzz input into one bridge request, sends it through the intake and the dispatcher,
 * and aborts when a reply rule is broken. run() decodes the bytes, while the reply callback counts
 * the answers and checks the first. settleLanes() waits for worker jobs and runs the message loop
 * so that their replies can arrive. The members live on between inputs, so state left by one
 * request is there for the next.
 */
#include "commands/fuzz/BridgeFuzzHarness.h"

#include "foundation/Json.h"

#include <cstdlib>
#include <memory>

namespace quillmoor::commands::testing
{
namespace
{
void fail (const char* why)
{
    // The reason is printed before abort(), which ends the process in a way the fuzzer records as
    // a crash for this input.
    std::fprintf (stderr, "bridge rule broken: %s\n", why);
    std::abort();
}
} // namespace

BridgeFuzzHarness::BridgeFuzzHarness()
    : registry ("/home/user", bridge::Platform::macOS, bridge::BridgeIntake::timeSourceOf (Clock::system())),
      intake (*this, lanes, registry, Clock::system())
{
}

BridgeFuzzHarness::~BridgeFuzzHarness()
{
    settleLanes();
}

juce::var BridgeFuzzHarness::dispatchCommand (const juce::String& method, const juce::var& params, const juce::String& source)
{
    // Offloaded methods have no file service here: they answer like any unknown command.
    return dispatcher.dispatchCommand (method, params, source);
}

juce::var BridgeFuzzHarness::prepareBridgeResult (const juce::String& method, const juce::var& result)
{
    return dispatcher.prepareBridgeResult (method, result);
}

void BridgeFuzzHarness::check (const juce::var& reply)
{
    if (! reply.isString())
        fail ("a reply that is not text");

    const auto text = reply.toString();
    if (text == "error: no message")
        return;

    // Strictly JSON, and so valid UTF-8: the page drops anything else.
    const auto parsed = json::parse (text);
    // Null for JSON that is not an object, such as a list or a number, so the null test below must
    // stay ahead of the property reads. For "result" only its presence is tested.
    auto* object = parsed.value.getDynamicObject();
    if (! parsed.ok() || object == nullptr || ! object->getProperty ("id").isString() || ! object->hasProperty ("result"))
        fail ("a reply that is not JSON, or without its id as text or without a result");

    // Counted in UTF-8 bytes, not characters: 16384 bytes pass and 16385 abort.
    if (text.getNumBytesAsUTF8() > static_cast<size_t> (16384))
        fail ("a reply over the budget");
}

void BridgeFuzzHarness::settleLanes()
{
    bool queued = false;
    for (auto lane : { BridgeWorkerPools::localIo, BridgeWorkerPools::network, BridgeWorkerPools::longJobs })
        if (lanes.getNumJobs (lane) > 0)
        {
            queued = true;
            lanes.pool (lane).waitForIdle (5000);
        }

    // Finished jobs may have posted replies to this thread, which only a running message loop
    // delivers; with no job queued the loop is skipped.
    if (queued)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
}

void BridgeFuzzHarness::run (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;

    const auto selector = data[0];
    const auto* text = reinterpret_cast<const char*> (data + 1);
    const auto length = size - 1;

    // The page's text always arrives as valid UTF-8.
    if (! juce::CharPointer_UTF8::isValidString (text, static_cast<int> (length)))
        return;

    const auto request = juce::String::fromUTF8 (text, static_cast<int> (length));

    // One byte makes both choices: 8 gives source 8 % 6 = 2, the event list window, and shape (8 /
    // 6) % 4 = 1, an empty argument array. The 24 combinations repeat from byte 24 on.
    static const char* const sources[] = { "", "#midi-editor-window", "#midi-tool-window:eventList", "#automation-window", "ins-1", "" };
    const juce::String source = sources[selector % 6];

    juce::Array<juce::var> args;
    switch ((selector / 6) % 4)
    {
        case 0: args.add (request); break;
        case 1: break;
        case 2: args.add (static_cast<int> (length)); break;
        default: args.add (request); args.add (juce::var()); break;
    }

    // Shared with the callback, which may outlive this call: a late second reply still finds the
    // count and aborts.
    auto replies = std::make_shared<int> (0);
    intake.handleBridgeMessage (args,
                                [replies] (const juce::var& reply)
                                {
                                    if (++*replies > 1)
                                        fail ("a second reply to one request");
                                    check (reply);
                                },
                                source, source.isEmpty() ? bridge::Origin() : bridge::Origin (&sideWindow));
    settleLanes();

    // Every window here stays open and nothing shuts down, so every request is answered:
    // lane replies arrive through the message loop.
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    while (*replies == 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    if (*replies == 0)
        fail ("a request without a reply");
}
} // namespace quillmoor::commands::testing
