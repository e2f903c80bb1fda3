// The "quillmoorFx." family of the synchronous dispatch.
#include "commands/FxDesignerCommands.h"

#include "commands/CommandHost.h"
#include "commands/RequestParams.h"
#include "foundation/Json.h"
#include "foundation/NumberText.h"
#include "inserts/InsertManager.h"

namespace quillmoor::commands
{
std::optional<juce::var> dispatchFxDesignerCommand (InsertManager& inserts, CommandHost& host, const juce::String& method,
                                                    const juce::var& params)
{
    if (! method.startsWith ("quillmoorFx."))
        return std::nullopt;

    const RequestParams p { params };
    const auto trackId = p.text ("trackId");
    const auto insertId = p.text ("insertId");

    // Pushes one event about the insert. The track id goes out as a whole number read from the
    // start of the text: "12" gives 12, "12.5" gives 12 and "abc" gives 0.
    const auto pushed = [&] (const char* event, const char* key, const juce::var& value)
    {
        host.pushToJS (event, json::object ({ { "trackId", static_cast<juce::int64> (text::parseLeadingDecimal (trackId)) },
                                              { "insertId", insertId },
                                              { key, value } }));
    };

    if (method == "quillmoorFx.getChain")
        return inserts.getQuillmoorFxChain (insertId);

    if (method == "quillmoorFx.setChain")
    {
        // The reply is pushed rather than the chain that was sent, so views show what the designer
        // made of it, or its error.
        const auto reply = inserts.setQuillmoorFxChain (insertId, p.value ("chain"));
        pushed ("quillmoorFxChain", "chain", reply);
        return reply;
    }

    if (method == "quillmoorFx.getChat")
        return inserts.getQuillmoorFxChat (insertId);

    if (method == "quillmoorFx.setChat")
    {
        const auto messages = p.value ("messages");
        // Stored first and pushed second. The event carries the messages as sent, even when
        // storing them failed; only the direct reply tells the page that.
        const auto stored = inserts.setQuillmoorFxChat (insertId, messages);
        pushed ("quillmoorFxChat", "messages", messages);
        return stored;
    }

    // Reached for an unknown name of this family, which has caused no push.
    return std::nullopt;
}
} // namespace quillmoor::commands
