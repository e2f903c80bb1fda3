// Aux sends, as the page's mixer makes and edits them.
#include "commands/SendCommands.h"

#include "bridge/BridgeReply.h"
#include "commands/CommandHost.h"
#include "foundation/Json.h"
#include "mix/SendManager.h"

#include <cmath>

namespace quillmoor::commands
{
namespace
{
/** The parameters of one send command, with the family's defaults. */
struct SendParams
{
    const juce::var& params;

    juce::String text (const char* name) const { return params.getProperty (name, {}).toString(); }

    bool flag (const char* name) const { return static_cast<bool> (params.getProperty (name, false)); }

    bool isNumber (const char* name) const
    {
        const auto value = params.getProperty (name, {});
        return value.isInt() || value.isInt64() || value.isDouble();
    }

    double number (const char* name, double fallback) const
    {
        return isNumber (name) ? static_cast<double> (params[name]) : fallback;
    }

    /** Whole numbers far beyond any slot or channel are held at ±1e6. */
    int integer (const char* name, int fallback) const
    {
        return static_cast<int> (juce::jlimit (-1.0e6, 1.0e6, number (name, fallback)));
    }

    /** A list of pans; anything that is not an array gives none. */
    std::vector<double> pans (const char* name) const
    {
        std::vector<double> values;
        if (const auto* list = params.getProperty (name, {}).getArray())
            for (const auto& value : *list)
                values.push_back (static_cast<double> (value));
        return values;
    }

    juce::String sendId() const { return text ("sendId"); }
};

juce::var createSend (SendManager& sends, const SendParams& p)
{
    SendManager::NewSend request;
    request.sourceTrackId = p.text ("sourceTrackId");
    request.destinationTrackId = p.text ("destinationTrackId");
    request.slotIndex = p.integer ("slotIndex", p.integer ("busNumber", 0));
    request.levelDb = p.number ("levelDb", 0.0);
    request.preFader = p.flag ("preFader");
    request.pan = p.number ("pan", 0.0);
    request.followMainPan = p.flag ("followMainPan");
    request.sendId = p.sendId();
    request.channelPans = p.pans ("channelPans");

    return bridge::orNotFound (sends.createSend (request), "Send source/destination track");
}

/** The setters whose reply is the send's JSON or "Send not found". */
std::optional<juce::var> setSend (SendManager& sends, const juce::String& method, const SendParams& p)
{
    const auto id = p.sendId();

    if (method == "sends.setLevel")
        return sends.setSendLevel (id, p.number ("levelDb", 0.0));
    if (method == "sends.setBypass")
        return sends.setSendBypass (id, p.flag ("bypassed"));
    if (method == "sends.setPan")
        return sends.setSendPan (id, p.integer ("channelIndex", -1), p.number ("pan", 0.0));
    if (method == "sends.setChannelPans")
        return sends.setSendChannelPans (id, p.pans ("channelPans"));
    if (method == "sends.setPreFader")
        return sends.setSendPreFader (id, p.flag ("preFader"));
    if (method == "sends.setFollowMainPan")
        return sends.setFollowMainPan (id, p.flag ("followMainPan"));
    if (method == "sends.move")
        return sends.moveSend (id, p.integer ("newSlotIndex", 0));

    return std::nullopt;
}
} // namespace

std::optional<juce::var> dispatchSendCommand (SendManager& sends, CommandHost& host, const juce::String& method, const juce::var& params)
{
    const SendParams p { params };

    if (method == "sends.getAll")
        return sends.getAllSends();

    if (method == "sends.delete")
    {
        const auto id = p.sendId();
        if (! sends.deleteSend (id))
            return bridge::bridgeError ("NOT_FOUND", "Send not found");

        host.pushSendListIfChanged();
        return json::object ({ { "success", true }, { "sendId", id } });
    }

    juce::var reply;

    if (method == "sends.create")
        reply = createSend (sends, p);
    else if (method == "sends.transfer")
        reply = bridge::orNotFound (sends.transferSend (p.sendId(), p.text ("newSourceTrackId"), p.integer ("newSlotIndex", 0)),
                                    "Send or target track");
    else if (auto result = setSend (sends, method, p))
        reply = bridge::orNotFound (*result, "Send");
    else
        return std::nullopt;

    host.pushSendListIfChanged();
    return reply;
}
} // namespace quillmoor::commands
