#include "render/MeasurementPlugins.h"

#include "diagnostics/DiagnosticManager.h"
#include "pluginscan/MeasurementPluginGuard.h"

namespace quillmoor::loudness
{
namespace
{
void collect (const juce::ValueTree& node, std::vector<measurementguard::PluginEntry>& entries)
{
    if (node.hasType ("PLUGIN") && node["type"].toString() == "vst")
    {
        const auto identifier = node["filename"].toString().trim();
        if (identifier.isNotEmpty()
            && std::none_of (entries.begin(), entries.end(), [&identifier] (const auto& e) { return e.identifier == identifier; }))
            entries.push_back ({ identifier, node["name"].toString(), measurementguard::formatFromIdentifier (identifier) });
    }

    for (const auto& child : node)
        collect (child, entries);
}
} // namespace

std::vector<measurementguard::PluginEntry> externalPluginsIn (const juce::ValueTree& state)
{
    std::vector<measurementguard::PluginEntry> entries;
    collect (state, entries);
    return entries;
}

juce::String blocklistRefusal (const measurementguard::MeasurementPluginGuard& guard, const std::vector<measurementguard::PluginEntry>& plugins)
{
    std::vector<measurementguard::PluginEntry> blocked;
    for (const auto& entry : plugins)
    {
        const auto& list = guard.getBlocked();
        if (std::any_of (list.begin(), list.end(), [&entry] (const auto& b) { return b.identifier == entry.identifier; })
            && std::none_of (blocked.begin(), blocked.end(), [&entry] (const auto& b) { return b.identifier == entry.identifier; }))
            blocked.push_back (entry);
    }

    if (blocked.empty())
        return {};

    const auto many = blocked.size() >= 2;
    const juce::String x = many ? "them" : "it", y = many ? "these plug-ins" : "this plug-in", z = many ? "They still play" : "It still plays";
    return "error: " + measurementguard::describe (blocked) + " can't be measured. "
           + "Quillmoor Pro closed while it was measuring loudness or tone with a copy of " + x + " earlier, so measurements no longer load "
           + y + ". " + z + " in the session. Measure a track that doesn't use " + x + ", or allow " + x
           + " again in Settings > Plug-ins (Crash-Blocked Plugins).";
}

void noteCopyBreadcrumb (const std::vector<measurementguard::PluginEntry>& plugins, bool spectrum)
{
    if (plugins.empty())
        return;

    juce::StringArray names, formats, identifiers;
    juce::Array<juce::var> list;
    for (const auto& entry : plugins)
    {
        names.add (entry.name);
        formats.add (entry.format);
        identifiers.add (DiagnosticManager::diagnosticPluginIdentifier (entry.identifier));
        list.add (DiagnosticManager::pluginBreadcrumbDetails (entry.name, entry.format, entry.identifier, {}));
    }

    auto details = DiagnosticManager::pluginBreadcrumbDetails (names.joinIntoString (", "), formats.joinIntoString (", "), {}, {});
    if (auto* object = details.getDynamicObject())
    {
        object->setProperty ("pluginIdentifier", identifiers.joinIntoString (", "));
        object->setProperty ("plugins", list);
    }

    DiagnosticManager::instance().notePluginAction (spectrum ? "native.measurement.spectrum.loadCopy" : "native.measurement.loudness.loadCopy", details);
}
} // namespace quillmoor::loudness
