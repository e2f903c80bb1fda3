/*
 * Applies fader and pan gains to a block of audio. Volume and pan live in the state tree and are
 * attached to two parameters, which the setters write and the gain code reads. The pan law is
 * stored in the tree too, but is mirrored into an atomic so that rendering need not read the tree.
 */
#include "audioengine/model/VolumeAndPanPlugin.h"

#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

namespace audioengine
{
VolumeAndPanPlugin::VolumeAndPanPlugin (const PluginCreationInfo& info) : Plugin (info)
{
    auto* um = getUndoManager();
    // The cached values must refer to the state before the parameters are attached to them.
    volume.referTo (state, IDs::volume, um, unityVolumeFaderPosition);
    pan.referTo (state, IDs::pan, um, 0.0f);

    volParam = addParam ("volume", TRANS ("Volume"), { 0.0f, 1.0f });
    panParam = addParam ("pan", TRANS ("Pan"), { -1.0f, 1.0f });
    volParam->attachToCurrentValue (volume);
    panParam->attachToCurrentValue (pan);
    refreshPanLaw();
}

VolumeAndPanPlugin::~VolumeAndPanPlugin()
{
    notifyListenersOfDeletion();
    // Parameters are reference-counted and may outlive the plugin, so they must let go of its
    // cached values here.
    volParam->detachFromCurrentValue();
    panParam->detachFromCurrentValue();
}

juce::ValueTree VolumeAndPanPlugin::create()
{
    juce::ValueTree v (IDs::PLUGIN);
    v.setProperty (IDs::type, xmlTypeName, nullptr);
    return v;
}

void VolumeAndPanPlugin::initialise (const PluginInitialisationInfo&) {}
void VolumeAndPanPlugin::deinitialise() {}

void VolumeAndPanPlugin::setVolumeDb (float dB)   { setSliderPos (decibelsToVolumeFaderPosition (dB)); }
void VolumeAndPanPlugin::setSliderPos (float p)   { volParam->setParameter (juce::jlimit (0.0f, 1.0f, p), juce::sendNotification); }
void VolumeAndPanPlugin::setPan (float p)         { panParam->setParameter (juce::jlimit (-1.0f, 1.0f, p), juce::sendNotification); }

std::optional<int> VolumeAndPanPlugin::getStoredPanLaw() const
{
    if (! state.hasProperty (IDs::panLaw))
        return std::nullopt;

    return static_cast<int> (state[IDs::panLaw]);
}

void VolumeAndPanPlugin::setPanLaw (int law)
{
    law = juce::jlimit (1, 4, law);

    if (getStoredPanLaw() != law)
        state.setProperty (IDs::panLaw, law, nullptr);

    refreshPanLaw();
}

PanLaw VolumeAndPanPlugin::getPanLaw() const
{
    auto stored = getStoredPanLaw();
    // A stored 9 becomes 4 and a stored 0 becomes 1, so the linear balance law is never returned.
    return stored.has_value() ? static_cast<PanLaw> (juce::jlimit (1, 4, *stored)) : PanLaw::sincos3dB;
}

void VolumeAndPanPlugin::refreshPanLaw()
{
    panLawForAudio.store (static_cast<int> (getPanLaw()));
}

void VolumeAndPanPlugin::valueTreeChanged()
{
    refreshPanLaw();
}

std::pair<float, float> VolumeAndPanPlugin::getChannelGains (int numInputChannels) const noexcept
{
    // Stereo inputs are balanced (unity at centre); mono inputs follow the pan law.
    auto law = numInputChannels >= 2 ? PanLaw::linear : static_cast<PanLaw> (panLawForAudio.load (std::memory_order_relaxed));
    // At centre, mono under the -3 dB law gets sin(pi/4), about 0.707, on each side. Stereo at pan
    // 0.5 gets 0.5 left and 1 right. The fader gain then scales both.
    auto gains = panGains (law, panParam->getCurrentValue());
    auto gain = volumeFaderPositionToGain (volParam->getCurrentValue());
    return { gains.first * gain, gains.second * gain };
}

void VolumeAndPanPlugin::applyToBuffer (const PluginRenderContext& rc)
{
    auto* buffer = rc.destBuffer;

    if (buffer == nullptr || rc.bufferNumSamples <= 0)
        return;

    const int numChannels = buffer->getNumChannels();
    // Without a channel set, the buffer's own channel count stands for the input's.
    const int inputChannels = rc.destBufferChannels.size() > 0 ? rc.destBufferChannels.size() : numChannels;
    auto [left, right] = getChannelGains (inputChannels);

    if (numChannels == 1)
    {
        // A single channel has no sides to pan between, so only the fader applies.
        buffer->applyGain (0, rc.bufferStartSample, rc.bufferNumSamples, volumeFaderPositionToGain (volParam->getCurrentValue()));
        return;
    }

    // The copy must precede the gains, or the right side would carry the left gain as well.
    if (inputChannels == 1)
        buffer->copyFrom (1, rc.bufferStartSample, *buffer, 0, rc.bufferStartSample, rc.bufferNumSamples);

    buffer->applyGain (0, rc.bufferStartSample, rc.bufferNumSamples, left);
    buffer->applyGain (1, rc.bufferStartSample, rc.bufferNumSamples, right);
}
} // namespace audioengine
