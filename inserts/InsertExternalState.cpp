// The saved state of external inserts: what a save captures, the sidecar files it writes,
// what a load reads ahead, and the copy of sidecars when a project moves.
#include "inserts/InsertManager.h"

#include "audioengine/model/Identifiers.h"
#include "audioengine/model/Plugin.h"
#include "audioengine/model/Track.h"
#include "foundation/UntrustedValueTree.h"
#include "inserts/PluginStateSidecars.h"

namespace quillmoor
{
void InsertManager::setProjectFile (const juce::File& file)
{
    // References written for another folder name files the new one does not have.
    if (file.getParentDirectory() != projectFile.getParentDirectory())
        stateBook->forgetReferences();

    projectFile = file;
}

std::optional<InsertManager::ExternalPluginStateCapture> InsertManager::captureState (audioengine::Plugin& plugin, const juce::String& insertId) const
{
    if (! isExternalInsert (plugin))
        return std::nullopt;

    const auto changeCount = stateBook->entryFor (insertId).changeCount;
    plugin.flushPluginStateToValueTree();

    // The engine's item id is the Edit's own numbering: a reopened session gives the plug-in
    // a new one (a restore drops the saved id), so the saved bytes leave it out. Otherwise an
    // unchanged plug-in would be written again under a new name on every save after a reopen.
    auto saved = plugin.state.createCopy();
    saved.removeProperty (audioengine::IDs::id, nullptr);

    juce::MemoryOutputStream bytes;
    saved.writeToStream (bytes);
    return ExternalPluginStateCapture { insertId, bytes.getMemoryBlock(), changeCount };
}

juce::var InsertManager::captureAllInsertsForExternalState (std::vector<ExternalPluginStateCapture>& captures, bool captureEvery) const
{
    auto result = getAllInserts();
    auto* e = edit();
    if (e == nullptr)
        return result;

    const auto setReference = [&result] (const juce::String& id, const juce::var& reference)
    {
        for (auto& insert : *result.getArray())
            if (insert.getProperty ("id", {}).toString() == id)
                return insert.getDynamicObject()->setProperty ("externalStateRef", reference);
    };

    for (auto* host : InsertHost::allHosts (*e))
    {
        for (auto* plugin : host->pluginList)
        {
            if (! InsertHost::isInsertPlugin (*plugin) || ! isExternalInsert (*plugin))
                continue;

            const auto id = InsertHost::ensureInsertId (*plugin);

            if (! captureEvery)
            {
                const auto entry = stateBook->entryFor (id);
                const bool editorOpen = editorWindows != nullptr && editorWindows->isOpen (id);

                if (! editorOpen && ! entry.changed && entry.persistedReference)
                {
                    setReference (id, *entry.persistedReference);
                    continue;
                }
            }

            if (auto capture = captureState (*plugin, id))
                captures.push_back (std::move (*capture));
        }
    }

    return result;
}

juce::var InsertManager::captureInsertForExternalState (const juce::String& insertId, std::vector<ExternalPluginStateCapture>& captures) const
{
    auto* plugin = findPluginById (insertId);
    auto* host = plugin != nullptr ? findHostOf (*plugin) : nullptr;
    if (host == nullptr)
        return {};

    auto insert = serializeInsert (*plugin, *host);
    if (auto capture = captureState (*plugin, InsertHost::ensureInsertId (*plugin)))
        captures.push_back (std::move (*capture));

    return insert;
}

//==============================================================================
bool InsertManager::writeExternalPluginStateSidecar (const juce::MemoryBlock& bytes, const juce::File& file, juce::String& error)
{
    if (file.getFullPathName().isEmpty())
    {
        error = "No project file is selected for external plugin state.";
        return false;
    }

    return plugin_state::writeSidecar (bytes, file.getParentDirectory(), error);
}

hydration::PreparedExternalPluginState InsertManager::prepareExternalPluginState (const juce::File& file, const juce::var& reference)
{
    hydration::PreparedExternalPluginState prepared;
    if (file.getFullPathName().isEmpty())
        return prepared;

    prepared.projectFolder = file.getParentDirectory();

    if (const auto bytes = plugin_state::readVerifiedSidecar (prepared.projectFolder, reference))
        prepared.state = untrusted::parseValueTree (bytes->getData(), bytes->getSize());

    return prepared;
}

bool InsertManager::copyExternalPluginStateSidecars (const juce::File& sourceRoot, const juce::File& destinationRoot, const juce::var& references,
                                                     juce::String& error)
{
    return plugin_state::copySidecars (sourceRoot, destinationRoot, references, error);
}
} // namespace quillmoor
