// The catalog of what can go into an insert slot.
#include "inserts/InsertManager.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/engine/PluginManager.h"
#include "engine/EngineManager.h"
#include "inserts/PluginCatalogKeys.h"
#include "pluginscan/PluginReplacementIds.h"
#include "pluginscan/PluginScanner.h"

#include <unordered_set>

namespace quillmoor
{
// Lists the built-ins first, in table order, and then the external plug-ins that the catalog rules
// let through. The rules are callbacks into this method's locals, so they must not be kept beyond
// this call.
juce::var InsertManager::getAvailablePlugins() const
{
    juce::Array<juce::var> entries;

    // A built-in is offered once its type is registered: the page is never offered a type
    // that creation refuses.
    const auto& plugins = engine.getEngine().getPluginManager();
    for (const auto& row : catalog::builtInTable())
        if (plugins.isTypeRegistered (row.type))
            entries.add (catalog::builtInCatalogEntry (row));

    // Copied into a set because the hide rule looks an id up for the descriptions it is asked
    // about, and the list of failures can grow.
    const std::unordered_set<juce::String> failed (failedExternalPluginIds.begin(), failedExternalPluginIds.end());
    const auto replacements = scanner.getDeclaredReplacements();

    catalog::CatalogRules rules;
    rules.isHidden = [this, &failed] (const juce::PluginDescription& d)
    {
        return PluginScanner::isStandaloneQuillmoorFxDesigner (d) || PluginScanner::isRefusedByHost (d.pluginFormatName, d.fileOrIdentifier)
               || failed.count (d.createIdentifierString()) > 0 || scanner.isInstantiationBlocked (d);
    };
    // The pointer refers into the table held by the local replacements, which lives until the
    // choice below is done. Null covers a missing table, a file without an entry and an empty list
    // alike.
    rules.declaredReplacements = [&replacements] (const juce::PluginDescription& d) -> const juce::StringArray*
    {
        if (replacements == nullptr)
            return nullptr;

        // The table is searched by the scanned file first. If that file is the binary inside a
        // VST3 bundle, the bundle's root folder is tried as the key instead.
        auto found = replacements->find (d.fileOrIdentifier);
        if (found == replacements->end())
            if (const auto root = pluginscan::vst3BundleRootForBinary (d.fileOrIdentifier); root.isNotEmpty())
                found = replacements->find (root);

        return found != replacements->end() && ! found->second.isEmpty() ? &found->second : nullptr;
    };
    rules.replacementClassId = pluginscan::vst2ReplacementClassId;
    rules.isPreferredCopy = catalog::inFolders (PluginScanner::standardSearchFolders());

    for (const auto& description : catalog::chooseExternalCatalog (scanner.getPluginTypesSnapshot(), rules))
        if (auto entry = catalog::externalCatalogEntry (description); ! entry.isVoid())
            entries.add (entry);

    return entries;
}
} // namespace quillmoor
