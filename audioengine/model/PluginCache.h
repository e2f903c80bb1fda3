#pragma once

#include "audioengine/model/Plugin.h"

#include <juce_events/juce_events.h>

namespace juce
{
class PluginDescription; // juce_audio_processors, included by the sources that make plug-ins
}

namespace audioengine
{
class Edit;

/** Every plug-in object of one Edit, keyed by its state. Creates plug-ins from new
    types or from PLUGIN trees, and releases the ones that are in no list and held by
    nobody else. */
class PluginCache : private juce::AsyncUpdater
{
public:
    explicit PluginCache (Edit&);
    ~PluginCache() override;

    /** A new plug-in of a registered type (null, no throw, for an unknown one). */
    Plugin::Ptr createNewPlugin (const juce::String& type, const juce::PluginDescription&);

    /** A plug-in from a PLUGIN tree. The tree gets a fresh id when it has none or one
        already used in the Edit (a copied tree still carries its original's id). */
    Plugin::Ptr createNewPlugin (const juce::ValueTree& pluginState);

    /** The plug-in viewing this exact state, creating it when none does yet. */
    Plugin::Ptr getOrCreatePluginFor (const juce::ValueTree& pluginState);

    Plugin::Ptr getPluginFor (const juce::ValueTree& pluginState) const;
    Plugin::Ptr getPluginFor (EditItemID) const;

    juce::ReferenceCountedArray<Plugin> getPlugins() const { return activePlugins; }
    Plugin* const* begin() const { return activePlugins.begin(); }
    Plugin* const* end() const { return activePlugins.end(); }

    /** Releases plug-ins in no list and not referenced elsewhere (message thread). */
    void releaseUnusedPlugins();
    /** Schedules releaseUnusedPlugins for the next message-loop turn. */
    void releaseUnusedPluginsSoon() { triggerAsyncUpdate(); }

private:
    Edit& edit;
    juce::ReferenceCountedArray<Plugin> activePlugins;

    Plugin::Ptr createFromState (const juce::ValueTree&, bool isNew);
    void handleAsyncUpdate() override { releaseUnusedPlugins(); }

    JUCE_DECLARE_NON_COPYABLE (PluginCache)
};
} // namespace audioengine
