/*
 * Mirrors the PLUGIN children of one parent element as an array of plug-in objects. The tree is
 * the source of truth: inserting changes the tree, and the listener callbacks rebuild the array
 * from it. The cache returns the same object for the same state, so plug-ins keep their identity
 * through moves and rebuilds.
 */
#include "audioengine/model/PluginList.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

namespace audioengine
{
PluginList::PluginList (Edit& e, Track* owner, bool master) : edit (e), ownerTrack (owner), isMaster (master) {}

PluginList::~PluginList()
{
    parent.removeListener (this);

    // The plug-ins of a deleted track are released once nothing else holds them.
    if (plugins.size() > 0 && edit.hasPluginCache())
        edit.getPluginCache().releaseUnusedPluginsSoon();
}

void PluginList::initialise (const juce::ValueTree& parentState)
{
    // Detaches from the former parent before switching, so the list follows one parent at a time.
    parent.removeListener (this);
    parent = parentState;
    parent.addListener (this);
    refresh();
}

void PluginList::refresh()
{
    juce::ReferenceCountedArray<Plugin> newList;

    // A PLUGIN child for which no plug-in can be created is left out, so list positions and child
    // positions can differ.
    for (auto child : parent)
        if (child.hasType (IDs::PLUGIN))
            if (auto p = edit.getPluginCache().getOrCreatePluginFor (child))
                newList.add (p);

    const bool membershipChanged = newList != plugins;
    // newList now holds the former members until this function returns. The clean-up runs later
    // from the message loop, when those references are gone and no longer hide an unused plug-in.
    plugins.swapWith (newList);

    if (membershipChanged)
        edit.getPluginCache().releaseUnusedPluginsSoon();
}

static bool isEngineOwnedMasterPlugin (Plugin& p)
{
    auto type = p.getPluginType();
    return type == "volume" || type == "level";
}

int PluginList::getNumCountedPlugins() const
{
    // On a track every plug-in counts. With "volume", "level" and three others, a track gives 5
    // and the master 3.
    if (! isMaster)
        return plugins.size();

    int n = 0;
    for (auto* p : plugins)
        if (! isEngineOwnedMasterPlugin (*p))
            ++n;
    return n;
}

bool PluginList::canInsertPlugin() const
{
    auto limits = edit.engine.getEngineBehaviour().getEditLimits();
    return getNumCountedPlugins() < (isMaster ? limits.maxNumMasterPlugins : limits.maxPluginsOnTrack);
}

Plugin::Ptr PluginList::insertPlugin (const Plugin::Ptr& plugin, int index, SelectionManager*)
{
    if (plugin == nullptr || ! parent.isValid())
        return {};

    if (contains (plugin.get()))
        return plugin;

    const bool counts = ! (isMaster && isEngineOwnedMasterPlugin (*plugin));

    // Checked before the tree is touched, so a refused plug-in stays where it was.
    if (counts && ! canInsertPlugin())
        return {};

    auto pluginState = plugin->state;

    // A tree node can have only one parent, so a plug-in in another list is taken out of it first;
    // that list refreshes through its own listener.
    if (pluginState.getParent().isValid())
        pluginState.getParent().removeChild (pluginState, edit.getUndoManagerIfEnabled());

    // `index` counts plug-ins; other children keep their places.
    int childIndex = -1;
    // Translates a plug-in index into a child index. With children plug-in, other, plug-in, index
    // 1 becomes child 2, while index 2 or -1 leaves -1, which appends after all children.
    if (index >= 0 && index < plugins.size())
        childIndex = parent.indexOf (plugins[index]->state);

    parent.addChild (pluginState, childIndex, edit.getUndoManagerIfEnabled());
    refresh();
    // Null if the cache maps this state to a different object than the one passed in.
    return contains (plugin.get()) ? plugin : Plugin::Ptr();
}

Plugin::Ptr PluginList::insertPlugin (const juce::ValueTree& pluginState, int index)
{
    // A state that already has a plug-in yields that one, so this call can also move it. If the
    // insert is refused, a newly made plug-in is left to the cache's scheduled clean-up.
    if (auto p = edit.getPluginCache().createNewPlugin (pluginState))
        return insertPlugin (p, index, nullptr);

    return {};
}

void PluginList::valueTreeChildAdded (juce::ValueTree& p, juce::ValueTree& child)
{
    // Callbacks also arrive for deeper descendants; only direct PLUGIN children matter.
    if (p == parent && child.hasType (IDs::PLUGIN))
        refresh();
}

void PluginList::valueTreeChildRemoved (juce::ValueTree& p, juce::ValueTree& child, int)
{
    if (p == parent && child.hasType (IDs::PLUGIN))
        refresh();
}

void PluginList::valueTreeChildOrderChanged (juce::ValueTree& p, int, int)
{
    // The callback does not say which type moved, so any reorder rebuilds the list.
    if (p == parent)
        refresh();
}
} // namespace audioengine
