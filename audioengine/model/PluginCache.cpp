/*
 * Holds one reference to each plug-in made here, so that a state leads back to the same object.
 * Both creation by type and creation from a tree end in createFromState, which stores the result
 * and schedules a clean-up. The clean-up drops plug-ins whose only remaining reference is the
 * cache's own.
 */
#include "audioengine/model/PluginCache.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

namespace audioengine
{
PluginCache::PluginCache (Edit& e) : edit (e) {}

PluginCache::~PluginCache()
{
    // Cancelled first, so no clean-up callback can reach a destroyed cache.
    cancelPendingUpdate();
    activePlugins.clear();
}

Plugin::Ptr PluginCache::createNewPlugin (const juce::String& type, const juce::PluginDescription&)
{
    juce::ValueTree v (IDs::PLUGIN);
    v.setProperty (IDs::type, type, nullptr);
    return createFromState (v, true);
}

Plugin::Ptr PluginCache::createNewPlugin (const juce::ValueTree& pluginState)
{
    if (! pluginState.hasType (IDs::PLUGIN))
        return {};

    // Must come before the id check: the state of a live plug-in may hold an id in use, and would
    // otherwise be given a new one.
    if (auto existing = getPluginFor (pluginState))
        return existing;

    // Copies the handle, not the data, so a new id lands in the caller's tree.
    auto v = pluginState;
    auto id = EditItemID::fromID (v);

    if (! id.isValid() || edit.isItemIDInUse (id))
        edit.createNewItemID().writeID (v, nullptr);

    return createFromState (v, false);
}

Plugin::Ptr PluginCache::getOrCreatePluginFor (const juce::ValueTree& pluginState)
{
    if (auto existing = getPluginFor (pluginState))
        return existing;

    return createFromState (pluginState, false);
}

Plugin::Ptr PluginCache::getPluginFor (const juce::ValueTree& pluginState) const
{
    // Tree equality means the same underlying node; a copy with identical content does not match.
    for (auto* p : activePlugins)
        if (p->state == pluginState)
            return p;

    return {};
}

Plugin::Ptr PluginCache::getPluginFor (EditItemID id) const
{
    for (auto* p : activePlugins)
        if (p->itemID == id)
            return p;

    return {};
}

Plugin::Ptr PluginCache::createFromState (const juce::ValueTree& v, bool isNew)
{
    auto p = edit.engine.getPluginManager().createPlugin (edit, v, isNew);

    if (p != nullptr)
    {
        activePlugins.add (p);
        releaseUnusedPluginsSoon();
    }

    return p;
}

void PluginCache::releaseUnusedPlugins()
{
    JUCE_ASSERT_MESSAGE_THREAD

    for (int i = activePlugins.size(); --i >= 0;)
    {
        // A raw pointer on purpose: a Plugin::Ptr would raise the count to 2 and nothing would be
        // released. Going backwards, a removal shifts only entries already checked.
        auto* p = activePlugins.getObjectPointerUnchecked (i);

        // Held only by this cache: in no list and referenced by nobody else.
        if (p->getReferenceCount() == 1)
            activePlugins.remove (i);
    }
}
} // namespace audioengine
