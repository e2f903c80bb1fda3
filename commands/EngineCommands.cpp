/*
 * Holds a bulk edit open or ends it according to the method name, and answers the bulk-edit and
 * edit-generation commands, with nullopt for other names.
 */
#include "commands/EngineCommands.h"

#include "commands/CommandDispatcher.h"
#include "engine/EngineManager.h"
#include "foundation/Json.h"

namespace quillmoor::commands
{
void applyBulkEditStep (EngineManager& engine, const juce::String& method)
{
    if (! engine.hasOpenBulkEdit())
        return;

    // For example, "engine.getEditGeneration" counts as a read, so it notes activity and leaves
    // the edit open.
    if (bulkedit::keepsBulkEdit (method))
        engine.noteBulkEditActivity();
    else
        engine.endBulkEdit();
}

std::optional<juce::var> dispatchBulkEditGate (EngineManager* engine, const juce::String& method)
{
    if (method == "engine.beginBulkEdit")
    {
        if (engine != nullptr)
            engine->beginBulkEdit();
        return juce::var (true);
    }

    // The reply is true even with a null engine, so it does not show whether an edit was ended.
    if (method == "engine.endBulkEdit")
    {
        if (engine != nullptr)
            engine->endBulkEdit();
        return juce::var (true);
    }

    return std::nullopt;
}

std::optional<juce::var> dispatchEngineCommand (EngineManager& engine, const juce::String& method)
{
    if (method == "engine.getEditGeneration")
        return json::object ({ { "generation", engine.getEditGeneration() } });

    return std::nullopt;
}

} // namespace quillmoor::commands
