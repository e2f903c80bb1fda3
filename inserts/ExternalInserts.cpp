// What the insert operations ask of an external insert's hosted plug-in.
#include "inserts/InsertManager.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "foundation/Json.h"
#include "pluginscan/PluginScanner.h"

namespace quillmoor
{
bool InsertManager::isExternalInsert (const audioengine::Plugin& plugin)
{
    return const_cast<audioengine::Plugin&> (plugin).getPluginType() == "vst";
}

juce::PluginDescription InsertManager::externalDescriptionOf (audioengine::Plugin& plugin) const
{
    const auto file = plugin.state["filename"].toString();
    const auto uniqueId = plugin.state["uniqueId"].toString();

    for (const auto& d : scanner.getPluginTypesSnapshot())
        if (d.fileOrIdentifier == file && catalog::stateHexId (d.uniqueId) == uniqueId)
            return d;

    // A copy a later scan no longer lists: what the state says (VST3 bundles by their
    // extension, every other identifier is an LV2 URI).
    juce::PluginDescription d;
    d.name = plugin.state["name"].toString();
    d.manufacturerName = plugin.state["manufacturer"].toString();
    d.fileOrIdentifier = file;
    d.uniqueId = static_cast<int> (static_cast<juce::uint32> (uniqueId.getHexValue64()));
    d.deprecatedUid = static_cast<int> (static_cast<juce::uint32> (plugin.state["uid"].toString().getHexValue64()));
    d.pluginFormatName = file.trimCharactersAtEnd ("/").endsWith (".vst3") ? "VST3" : "LV2";
    return d;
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
