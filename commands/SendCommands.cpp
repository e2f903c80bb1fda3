// Aux sends, as the page's mixer makes and edits them.
#include "commands/SendCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandHost.h"
#include "commands/RequestParams.h"
#include "foundation/Json.h"
#include "mix/SendManager.h"

namespace quillmoor::commands
{
namespace
{
juce::var createSend (SendManager& sends, const RequestParams& p)
{
    SendManager::NewSend request;
    request.sourceTrackId = p.text ("sourceTrackId");
    request.destinationTrackId = p.text ("destinationTrackId");
    // slotIndex wins, busNumber is the second choice and 0 the last: {"busNumber": 3} alone gives
    // 3. The inner call is an argument, so busNumber is read even when slotIndex is present.
    request.slotIndex = p.integer ("slotIndex", p.integer ("busNumber", 0));
    request.levelDb = p.number ("levelDb", 0.0);
    request.preFader = p.flag ("preFader");
    request.pan = p.number ("pan", 0.0);
    request.followMainPan = p.flag ("followMainPan");
    request.sendId = p.text ("sendId");
    request.channelPans = p.numbers ("channelPans");

    return bridge::orNotFound (sends.createSend (request), "Send source/destination track");
}

/** The setters whose reply is the send's JSON or "Send not found". */
std::optional<juce::var> setSend (SendManager& sends, const juce::String& method, const RequestParams& p)
{
    const auto id = p.text ("sendId");

    if (method == "sends.setLevel")
        return sends.setSendLevel (id, p.number ("levelDb", 0.0));
    if (method == "sends.setBypass")
        return sends.setSendBypass (id, p.flag ("bypassed"));
    // Without channelIndex the call gets -1, which keeps it distinct from a request for index 0.
    if (method == "sends.setPan")
        return sends.setSendPan (id, p.integer ("channelIndex", -1), p.number ("pan", 0.0));
    if (method == "sends.setChannelPans")
        return sends.setSendChannelPans (id, p.numbers ("channelPans"));
    if (method == "sends.setPreFader")
        return sends.setSendPreFader (id, p.flag ("preFader"));
    if (method == "sends.setFollowMainPan")
        return sends.setFollowMainPan (id, p.flag ("followMainPan"));
    if (method == "sends.move")
        return sends.moveSend (id, p.integer ("newSlotIndex", 0));

    // An empty optional says the method is not one of these setters, which differs from a setter
    // that returned a void var.
    return std::nullopt;
}
} // namespace

std::optional<juce::var> dispatchSendCommand (SendManager& sends, CommandHost& host, const juce::String& method, const juce::var& params)
{
    const RequestParams p { params };

    if (method == "sends.getAll")
        return sends.getAllSends();

    if (method == "sends.delete")
    {
        const auto id = p.text ("sendId");
        // Unlike the other changing methods, a failed delete returns before the push, and a
        // successful one is answered with a small object instead of the send's JSON.
        if (! sends.deleteSend (id))
            return bridge::bridgeError ("NOT_FOUND", "Send not found");

        host.pushSendListIfChanged();
        return json::object ({ { "success", true }, { "sendId", id } });
    }

    juce::var reply;

    // Create and transfer are matched by name before setSend() is tried. Its optional, not the var
    // inside, decides whether the method is served, so a void result still goes through
    // orNotFound.
    if (method == "sends.create")
        reply = createSend (sends, p);
    else if (method == "sends.transfer")
        reply = bridge::orNotFound (sends.transferSend (p.text ("sendId"), p.text ("newSourceTrackId"), p.integer ("newSlotIndex", 0)),
                                    "Send or target track");
    else if (auto result = setSend (sends, method, p))
        reply = bridge::orNotFound (*result, "Send");
    else
        return std::nullopt;

    // Refused calls come through here too, with an error already in reply. A method that is not
    // served has returned earlier and causes no push.
    host.pushSendListIfChanged();
    return reply;
}
} // namespace quillmoor::commands
