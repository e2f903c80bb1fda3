/*
 * Decides which installed copies of an external product are tried, and with which saved state. The
 * attempt list comes first; each attempt then takes the state read ahead of time or falls back to
 * the loader, and a state saved by one copy can be rewritten to name another. The functions share
 * no state and change none of their arguments.
 */
#include "inserts/ExternalCopyAttempts.h"

#include "inserts/PluginCatalog.h"
#include "inserts/PluginCatalogKeys.h"

#include <unordered_set>

namespace quillmoor::hydration
{
juce::Array<juce::PluginDescription> copyAttemptList (const juce::PluginDescription& found, bool requestNamesFound,
                                                      const juce::Array<juce::PluginDescription>& ordered)
{
    juce::Array<juce::PluginDescription> attempts;
    std::unordered_set<juce::String> seen;

    const auto append = [&] (const juce::PluginDescription& d)
    {
        if (seen.insert (d.createIdentifierString()).second)
            attempts.add (d);
    };

    // With a found AudioUnit copy and a VST3 copy of the same product, the list is AudioUnit, VST3
    // when the request names the found copy, and VST3, AudioUnit when it does not.
    if (requestNamesFound || found.pluginFormatName == "VST")
        append (found);

    const auto key = catalog::pluginProductKey (found);

    for (const auto& format : catalog::preferredFormatOrder())
    {
        // Puts the found copy ahead of others of its format, and keeps it in the list even when
        // the scanned list lacks it.
        if (found.pluginFormatName == format)
            append (found);

        for (const auto& d : ordered)
            if (d.pluginFormatName == format && catalog::pluginProductKey (d) == key)
                append (d);
    }

    return attempts;
}

std::optional<juce::ValueTree> savedStateForAttempt (const PreparedExternalPluginState* prepared, const juce::var& externalStateRef,
                                                    const juce::File& projectFile,
                                                    const std::function<std::optional<juce::ValueTree>()>& loader)
{
    // A state prepared for another folder is passed over, as the project may have moved since. The
    // copy keeps an attempt's edits out of the shared prepared tree.
    if (prepared != nullptr && externalStateRef.isObject() && projectFile.getFullPathName().isNotEmpty()
        && prepared->projectFolder.getFullPathName() == projectFile.getParentDirectory().getFullPathName())
        return prepared->state ? std::optional<juce::ValueTree> (prepared->state->createCopy()) : std::nullopt;

    return loader ? loader() : std::nullopt;
}

std::optional<juce::ValueTree> retargetedState (const juce::ValueTree& saved, const juce::PluginDescription& copy)
{
    if (! saved.isValid() || saved.getType().toString() != "PLUGIN" || saved["type"].toString() != "vst")
        return std::nullopt;

    auto state = saved.createCopy();

    state.removeProperty ("id", nullptr);
    state.setProperty ("uniqueId", catalog::stateHexId (copy.uniqueId), nullptr);
    state.setProperty ("uid", catalog::stateHexId (copy.deprecatedUid), nullptr);
    state.setProperty ("filename", copy.fileOrIdentifier, nullptr);
    state.setProperty ("name", copy.name, nullptr);
    state.setProperty ("manufacturer", copy.manufacturerName, nullptr);
    return state;
}
} // namespace quillmoor::hydration
