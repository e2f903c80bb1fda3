// What the insert operations ask of an external insert's hosted plug-in.
#include "inserts/InsertManager.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "foundation/Json.h"

namespace quillmoor
{
bool InsertManager::isExternalInsert (const audioengine::Plugin& plugin)
{
    return const_cast<audioengine::Plugin&> (plugin).getPluginType() == "vst";
}

bool InsertManager::isStillInitialising (const juce::String&) const
{
    return false;
}

int InsertManager::getInitialisingExternalPluginCount() const
{
    return 0;
}

InsertManager::StateReading InsertManager::readPluginState (const juce::String&) const
{
    return {};
}

juce::var InsertManager::getInsertParameterSchema (const juce::String&, const juce::String&, const juce::StringArray&, int, int, bool) const
{
    return {};
}

juce::var InsertManager::getInsertNoteNames (const juce::String&) const
{
    return {};
}

juce::var InsertManager::refreshExternalPluginProcessors (const juce::var& insertIds)
{
    juce::Array<juce::var> results;
    const auto* requested = insertIds.getArray();
    if (requested == nullptr)
        return results;

    juce::StringArray ids;
    for (const auto& element : *requested)
    {
        if (ids.size() >= 32)
            break;

        const auto id = element.toString().trim();
        if (id.isEmpty())
            continue;

        markStateChanged (id);
        ids.addIfNotAlreadyThere (id);
    }

    for (const auto& id : ids)
    {
        auto* plugin = findPluginById (id);
        const auto error = plugin == nullptr || ! isExternalInsert (*plugin) ? "External insert not found" : "Hosted processor is unavailable";

        results.add (json::object ({ { "insertId", id.substring (0, 160) },
                                     { "success", false },
                                     { "error", catalog::sanitizeForUi (error, 160) } }));
    }

    return results;
}
} // namespace quillmoor
