#pragma once

#include "audioengine/model/Plugin.h"

#include <juce_data_structures/juce_data_structures.h>

namespace audioengine
{
class Edit;
class Track;

/** The plug-ins of a track (or the master) in the order of their PLUGIN elements.
    The list follows its tree synchronously: PLUGIN children added, removed or moved
    by anyone show up here before the call that changed the tree returns. */
class PluginList : private juce::ValueTree::Listener
{
public:
    PluginList (Edit&, Track* ownerTrack, bool isMasterList);
    ~PluginList() override;

    /** Starts following the given parent element (TRACK or MASTERPLUGINS). */
    void initialise (const juce::ValueTree& parentState);

    Edit& getEdit() const { return edit; }
    Track* getOwnerTrack() const { return ownerTrack; }
    juce::ValueTree getState() const { return parent; }

    int size() const { return plugins.size(); }
    Plugin* operator[] (int index) const { return plugins[index].get(); }
    int indexOf (const Plugin* p) const { return plugins.indexOf (const_cast<Plugin*> (p)); }
    bool contains (const Plugin* p) const { return indexOf (p) >= 0; }
    Plugin* const* begin() const { return plugins.begin(); }
    Plugin* const* end() const { return plugins.end(); }
    juce::ReferenceCountedArray<Plugin> getPlugins() const { return plugins; }

    /** The first plug-in of the given class, or null. */
    template <typename Type>
    Type* findFirstPluginOfType() const
    {
        for (auto* p : plugins)
            if (auto* t = dynamic_cast<Type*> (p))
                return t;
        return nullptr;
    }

    /** Inserts at `index` (-1 or past the end = append). Returns the plug-in now in
        the list, or null when refused (the limit is reached or the type is unknown). */
    Plugin::Ptr insertPlugin (const Plugin::Ptr&, int index, SelectionManager* = nullptr);
    Plugin::Ptr insertPlugin (const juce::ValueTree& pluginState, int index);

    /** False when one more plug-in would pass the Edit's limit for this list. Engine
        plug-ins ("volume", "level") of the master are not counted. */
    bool canInsertPlugin() const;

    /** The number of plug-ins that count against the limit. */
    int getNumCountedPlugins() const;

private:
    Edit& edit;
    Track* ownerTrack;
    const bool isMaster;
    juce::ValueTree parent;
    juce::ReferenceCountedArray<Plugin> plugins;

    void refresh();
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;

    JUCE_DECLARE_NON_COPYABLE (PluginList)
};
} // namespace audioengine
