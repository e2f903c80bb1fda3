// The chain and the chat of FX Designer inserts: what the page reads and replaces through
// the "quillmoorFx." commands, and the chain written as the "chainJson" parameter.
#include "inserts/InsertManager.h"

#include "bridge/BridgeReply.h"
#include "foundation/Json.h"
#include "plugins/fxdesigner/QuillmoorFxDesigner.h"

#include <iostream>

namespace quillmoor
{
namespace
{
juce::var emptyJsonArray()
{
    return juce::var (juce::Array<juce::var>());
}

/** A text the designer keeps (its chain as written, or a chat as stored here) as the value
    it holds; an empty array should it not read. */
juce::var valueOfStoredText (const juce::String& text)
{
    auto parsed = json::parse (text);
    return parsed.ok() ? parsed.value : emptyJsonArray();
}

juce::var refusal (const juce::String& error)
{
    return json::object ({ { "ok", false }, { "error", error } });
}
} // namespace

QuillmoorFxDesigner* InsertManager::findFxDesigner (const juce::String& insertId) const
{
    return dynamic_cast<QuillmoorFxDesigner*> (findPluginById (insertId));
}

juce::var InsertManager::getQuillmoorFxChain (const juce::String& insertId) const
{
    auto* designer = findFxDesigner (insertId);
    return designer != nullptr ? valueOfStoredText (designer->getChainJson()) : emptyJsonArray();
}

juce::var InsertManager::setQuillmoorFxChain (const juce::String& insertId, const juce::var& chain)
{
    auto* designer = findFxDesigner (insertId);
    if (designer == nullptr)
        return refusal ("FX Designer insert not found");

    juce::String error;
    if (! designer->applyChainJson (json::toString (chain, json::Layout::compact), error, false))
        return refusal (error);

    return valueOfStoredText (designer->getChainJson());
}

juce::var InsertManager::getQuillmoorFxChat (const juce::String& insertId) const
{
    auto* designer = findFxDesigner (insertId);
    return designer != nullptr ? valueOfStoredText (designer->getChatJson()) : emptyJsonArray();
}

bool InsertManager::setQuillmoorFxChat (const juce::String& insertId, const juce::var& messages)
{
    auto* designer = findFxDesigner (insertId);
    if (designer == nullptr)
        return false;

    // The designer keeps the chat for the life of the insert and refuses one too large.
    return designer->setChatJson (json::toString (messages, json::Layout::compact));
}

std::optional<juce::var> InsertManager::setFxDesignerChainParameter (audioengine::Plugin& plugin, const juce::String& paramId,
                                                                     const juce::var& value)
{
    auto* designer = dynamic_cast<QuillmoorFxDesigner*> (&plugin);
    if (designer == nullptr || paramId != "chainJson")
        return std::nullopt;

    // The chain goes through the reader like any other, so that what the session saves is
    // what plays; a text is the chain's text, any other value stands for its JSON text.
    const auto text = value.isString() ? value.toString() : json::toString (value, json::Layout::compact);

    // Sessions put their saved chains back this way: a refusal is said in the log too.
    juce::String error;
    if (! designer->applyChainJson (text, error, false))
    {
        std::cout << "[FX Designer] saved chain of " << plugin.state[insertprops::appInsertId].toString() << " not used: " << error << std::endl;
        return bridge::bridgeError ("VALIDATION", error);
    }

    auto* host = findHostOf (plugin);
    return host != nullptr ? serializeInsert (plugin, *host) : juce::var();
}
} // namespace quillmoor
