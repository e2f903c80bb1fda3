#pragma once

#include "audioengine/model/Plugin.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace audioengine
{
class Engine;

/** The registry of plug-in types and the known external plug-ins. */
class PluginManager
{
public:
    explicit PluginManager (Engine&);
    ~PluginManager();

    /** Registers the engine's own types (first call only). */
    void initialise();

    /** A factory for one plug-in type string. */
    struct BuiltInType
    {
        explicit BuiltInType (const juce::String& t) : type (t) {}
        virtual ~BuiltInType() = default;
        virtual Plugin::Ptr create (PluginCreationInfo) = 0;
        const juce::String type;
    };

    template <typename PluginType>
    struct BuiltInTypeBase : public BuiltInType
    {
        BuiltInTypeBase() : BuiltInType (PluginType::xmlTypeName) {}
        Plugin::Ptr create (PluginCreationInfo info) override { return new PluginType (info); }
    };

    /** Adds a type; a later registration of the same type string replaces it. */
    void registerBuiltInType (std::unique_ptr<BuiltInType>);

    template <typename PluginType>
    void createBuiltInType() { registerBuiltInType (std::make_unique<BuiltInTypeBase<PluginType>>()); }

    /** Type strings are case-sensitive. */
    bool isTypeRegistered (const juce::String& type) const { return findType (type) != nullptr; }
    juce::StringArray getRegisteredTypes() const;

    /** A plug-in for the state's "type", or null for an unknown type. */
    Plugin::Ptr createPlugin (Edit&, const juce::ValueTree& state, bool isNew);

    /** Type strings reserved for unsupported kinds (never instantiated). */
    static bool isReservedType (const juce::String& type);

    juce::KnownPluginList knownPluginList;
    juce::AudioPluginFormatManager pluginFormatManager;

    /** Makes the out-of-process examination in progress give up at its next check (it then
        counts as cancelled). Empty until the out-of-process scanner sets it; the plug-in
        scanner calls it when a scan is stopped or cancelled. Message thread. */
    std::function<void()> abortCurrentScan;

private:
    Engine& engine;
    std::vector<std::unique_ptr<BuiltInType>> types;
    bool initialised = false;

    BuiltInType* findType (const juce::String&) const;

    JUCE_DECLARE_NON_COPYABLE (PluginManager)
};
} // namespace audioengine
