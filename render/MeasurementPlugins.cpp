/*
 * Lists the external plug-ins of a session state and keeps track of them while a measurement's
 * copy is loaded and torn down. externalPluginsIn makes the entries that the refusal, the
 * breadcrumb and the loading check take. Each watch swaps one callback of the plug-in manager for
 * its own and restores the old one, so nested watches of one kind must end in reverse order.
 * releaseCopy uses such a watch to catch the instances the copy lets go, then deletes them one by
 * one under the marker.
 */
#include "render/MeasurementPlugins.h"

#include "diagnostics/DiagnosticManager.h"
#include "pluginscan/MeasurementPluginGuard.h"
#include "render/MeasurementJob.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace quillmoor::loudness
{
namespace
{
void collect (const juce::ValueTree& node, std::vector<measurementguard::PluginEntry>& entries)
{
    if (node.hasType ("PLUGIN") && node["type"].toString() == "vst")
    {
        const auto identifier = node["filename"].toString().trim();
        // The first element with an identifier wins: two tracks using the same file under the
        // names A and B give one entry, named A.
        if (identifier.isNotEmpty()
            && std::none_of (entries.begin(), entries.end(), [&identifier] (const auto& e) { return e.identifier == identifier; }))
            entries.push_back ({ identifier, node["name"].toString(), measurementguard::formatFromIdentifier (identifier) });
    }

    // Recursion goes on below PLUGIN elements too, so a plug-in nested inside another's state is
    // found.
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
        // The result keeps the order of `plugins` and holds each identifier once, even if the list
        // passed in repeats it.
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
        // These identifiers went through diagnosticPluginIdentifier one by one, so the joined text
        // is set directly.
        object->setProperty ("pluginIdentifier", identifiers.joinIntoString (", "));
        object->setProperty ("plugins", list);
    }

    DiagnosticManager::instance().notePluginAction (spectrum ? "native.measurement.spectrum.loadCopy" : "native.measurement.loudness.loadCopy", details);
}
measurementguard::PluginEntry plannedEntryFor (const juce::PluginDescription& description, const std::vector<measurementguard::PluginEntry>& plugins)
{
    for (const auto& entry : plugins)
        if (entry.identifier == description.fileOrIdentifier)
            return entry;

    // A second pass, so that an identifier match anywhere beats an earlier name match: for entries
    // (a, Verb) and (b, Verb), a description with file b and name Verb gives the second.
    for (const auto& entry : plugins)
        if (entry.name.isNotEmpty() && entry.name == description.name)
            return entry;

    return { description.fileOrIdentifier, description.name, measurementguard::formatFromIdentifier (description.fileOrIdentifier) };
}

bool marksWholeListWhileLoading (audioengine::PluginManager& manager, const std::vector<measurementguard::PluginEntry>& plugins)
{
    const auto known = manager.knownPluginList.getTypes();
    auto& formats = manager.getFormatManager();

    // One match is enough. A listed plug-in that the known list lacks, by identifier and by name,
    // adds nothing to the answer.
    for (const auto& entry : plugins)
        for (const auto& description : known)
        {
            if (description.fileOrIdentifier != entry.identifier && (entry.name.isEmpty() || entry.name != description.name))
                continue;

            for (auto* format : formats.getFormats())
                if (format->getName() == description.pluginFormatName && format->fileMightContainThisPluginType (description.fileOrIdentifier)
                    && format->requiresUnblockedMessageThreadDuringCreation (description))
                    return true;
        }

    return false;
}

ScopedPluginCreationWatch::ScopedPluginCreationWatch (audioengine::PluginManager& m, std::function<void (const juce::PluginDescription&)> onCreate)
    : manager (m), previous (m.instanceCreationHook)
{
    // The lambda holds its own copy of the old hook to pass creations on, while `previous` is kept
    // for the destructor.
    manager.instanceCreationHook = [&m, before = previous, onCreate = std::move (onCreate)] (const juce::PluginDescription& description,
                                                                                          double sampleRate, int blockSize, juce::String& error)
    {
        // A creation on another thread is not the copy's: it is made without a word.
        if (juce::MessageManager::existsAndIsCurrentThread())
            onCreate (description);

        // On the message thread onCreate has returned by now, so what it recorded is already in
        // place should the creation bring the process down.
        return before ? before (description, sampleRate, blockSize, error) : m.createInstanceFromFormats (description, sampleRate, blockSize, error);
    };
}

ScopedPluginCreationWatch::~ScopedPluginCreationWatch()
{
    manager.instanceCreationHook = std::move (previous);
}

ScopedReleasedInstanceWatch::ScopedReleasedInstanceWatch (audioengine::PluginManager& m,
                                                          std::vector<std::unique_ptr<juce::AudioPluginInstance>>& collected)
    : manager (m), previous (m.releasedInstanceCallback)
{
    // The earlier callback is not called while this one is installed, and `collected` is held by
    // reference, so it must outlive the watch.
    manager.releasedInstanceCallback = [&collected] (std::unique_ptr<juce::AudioPluginInstance> instance)
    {
        if (instance != nullptr)
            collected.push_back (std::move (instance));
    };
}

ScopedReleasedInstanceWatch::~ScopedReleasedInstanceWatch()
{
    manager.releasedInstanceCallback = std::move (previous);
}
} // namespace quillmoor::loudness

namespace quillmoor
{
void LoudnessRenderer::Job::releaseCopy()
{
    if (guard == nullptr || pluginManager == nullptr || plannedPlugins.empty())
    {
        copy.reset();
        return;
    }

    // The marker is written before the copy goes, so that it is there if a plug-in crashes during
    // its teardown.
    guard->setMarkerPlugins (plannedPlugins);
    guard->writeMarkerFile (false, std::nullopt, "teardown");

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> released;
    {
        // The inner scope puts the manager's previous callback back before the loop deletes the
        // collected instances.
        const loudness::ScopedReleasedInstanceWatch watch (*pluginManager, released);
        copy.reset();
    }

    for (auto& instance : released)
    {
        if (perPluginMarkers)
            guard->writeMarkerFile (true, loudness::plannedEntryFor (instance->getPluginDescription(), plannedPlugins), "teardown");

        // While the instance goes, user input is kept from the program's windows.
        juce::Component blocker;
        // The last false stops the modal manager from deleting the blocker, which lives on the
        // stack.
        blocker.enterModalState (false, nullptr, false);
        instance.reset();
        blocker.exitModalState (0);
    }

    // Armed only after the last instance is gone, and even when none was collected; the cast drops
    // fractions, so 1500.7 becomes 1500.
    guard->armGracePhase (static_cast<int> (graceMs));
}
} // namespace quillmoor
