#pragma once

#include "audioengine/engine/PluginManager.h"
#include "audioengine/model/Plugin.h"
#include "plugins/QuillmoorPlugin.h"

#include <memory>

namespace quillmoor::insertstests
{
/** A built-in whose key input goes straight to its outputs: key routing made audible. */
class KeyProbePlugin final : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "qmTestKeyProbe";

    explicit KeyProbePlugin (const audioengine::PluginCreationInfo& info) : QuillmoorPlugin (info) { addExternalKeyParam(); }
    ~KeyProbePlugin() override = default;

    juce::String getName() const override { return "Key Probe"; }
    juce::String getPluginType() override { return xmlTypeName; }
    void prepareToPlay (double, int) override {}

    void processBlock (juce::AudioBuffer<float>& buffer, int numSamples) override
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        {
            const auto* key = getNumKeyChannels() > 0 ? getKeyChannel (juce::jmin (channel, getNumKeyChannels() - 1)) : nullptr;
            auto* out = buffer.getWritePointer (channel);
            for (int i = 0; i < numSamples; ++i)
                out[i] = key != nullptr ? key[i] : 0.0f;
        }
    }
};

/** Stands in for a hosted external plug-in in the copy attempts: the engine makes one from
    a "vst" state unless the state names a file ending in "fails". Silent: it passes its
    input through. */
class StandInExternalPlugin final : public audioengine::Plugin
{
public:
    static constexpr const char* xmlTypeName = "vst";

    explicit StandInExternalPlugin (const audioengine::PluginCreationInfo& info) : Plugin (info) {}

    juce::String getName() const override { return state["name"].toString(); }
    juce::String getPluginType() override { return xmlTypeName; }
    void initialise (const audioengine::PluginInitialisationInfo&) override {}
    void deinitialise() override {}
    void applyToBuffer (const audioengine::PluginRenderContext&) override {}

    /** The type to register in place of the engine's own "vst"; `attempts` counts every
        creation the engine asked of it, the failed ones included. */
    struct Type final : audioengine::PluginManager::BuiltInType
    {
        Type() : BuiltInType (xmlTypeName) {}

        audioengine::Plugin::Ptr create (audioengine::PluginCreationInfo info) override
        {
            ++*attempts;
            if (info.state["filename"].toString().endsWith ("fails"))
                return {};
            return new StandInExternalPlugin (info);
        }

        std::shared_ptr<int> attempts = std::make_shared<int> (0);
    };
};
} // namespace quillmoor::insertstests
