#pragma once

#include "audioengine/model/LevelMeasurer.h"
#include "audioengine/model/Plugin.h"

namespace audioengine
{
/** A pass-through that measures the level at its place in the list (pre- or
    post-fader depending on where it sits). */
class LevelMeterPlugin : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<LevelMeterPlugin>;

    explicit LevelMeterPlugin (const PluginCreationInfo&);
    ~LevelMeterPlugin() override;

    static constexpr const char* xmlTypeName = "level";
    static const char* getPluginName() { return NEEDS_TRANS ("Level Meter"); }
    static juce::ValueTree create();

    juce::String getName() const override { return getPluginName(); }
    juce::String getPluginType() override { return xmlTypeName; }
    juce::String getShortName (int) override { return "Meter"; }
    bool canBeAddedToClip() override { return false; }

    void initialise (const PluginInitialisationInfo&) override;
    void deinitialise() override;
    void applyToBuffer (const PluginRenderContext&) override;

    LevelMeasurer measurer;
};
} // namespace audioengine
