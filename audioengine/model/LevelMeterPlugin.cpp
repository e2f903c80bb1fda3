/*
 * Measures the buffer it is rendered with, leaves the audio unchanged, and keeps the levels in the
 * public measurer for that object's clients to take.
 */
#include "audioengine/model/LevelMeterPlugin.h"

#include "audioengine/model/Identifiers.h"

namespace audioengine
{
LevelMeterPlugin::LevelMeterPlugin (const PluginCreationInfo& info) : Plugin (info) {}

LevelMeterPlugin::~LevelMeterPlugin()
{
    notifyListenersOfDeletion();
}

juce::ValueTree LevelMeterPlugin::create()
{
    juce::ValueTree v (IDs::PLUGIN);
    v.setProperty (IDs::type, xmlTypeName, nullptr);
    return v;
}

void LevelMeterPlugin::initialise (const PluginInitialisationInfo&) { measurer.clear(); }
void LevelMeterPlugin::deinitialise() {}

void LevelMeterPlugin::applyToBuffer (const PluginRenderContext& rc)
{
    // A null destBuffer leaves nothing to measure, so the stored levels stay as they are.
    if (rc.destBuffer != nullptr)
        measurer.processBuffer (*rc.destBuffer, rc.bufferStartSample, rc.bufferNumSamples);
}
} // namespace audioengine
