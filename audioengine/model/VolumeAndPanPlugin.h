#pragma once

#include "audioengine/model/Plugin.h"
#include "audioengine/model/VolumeFaderLaw.h"

#include <atomic>
#include <optional>

namespace audioengine
{
/** The fader and pan of a track (and of the master, at MASTERVOLUME). */
class VolumeAndPanPlugin : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<VolumeAndPanPlugin>;

    explicit VolumeAndPanPlugin (const PluginCreationInfo&);
    ~VolumeAndPanPlugin() override;

    static constexpr const char* xmlTypeName = "volume";
    static const char* getPluginName() { return NEEDS_TRANS ("Volume & Pan Plugin"); }

    static juce::ValueTree create();

    juce::String getName() const override { return getPluginName(); }
    juce::String getPluginType() override { return xmlTypeName; }
    juce::String getShortName (int) override { return "VolPan"; }
    bool canBeAddedToClip() override { return false; }
    bool canBeDisabled() override { return false; }

    void initialise (const PluginInitialisationInfo&) override;
    void deinitialise() override;
    void applyToBuffer (const PluginRenderContext&) override;

    /** Fader position 0..1 (state "volume") and pan -1..1 (state "pan"). */
    juce::CachedValue<float> volume, pan;
    AutomatableParameter::Ptr volParam, panParam;

    float getVolumeDb() const { return volumeFaderPositionToDB (volParam->getCurrentValue()); }
    void setVolumeDb (float dB);
    float getSliderPos() const { return volParam->getCurrentValue(); }
    void setSliderPos (float position);
    float getPan() const { return panParam->getCurrentValue(); }
    void setPan (float);

    /** The stored pan law 1..4; empty while never stored. */
    std::optional<int> getStoredPanLaw() const;
    /** Writes the law (clamped to 1..4); writes even an equal value the first time. */
    void setPanLaw (int law);
    /** The law applied to a mono input: the stored one, else the -3 dB law. */
    PanLaw getPanLaw() const;

    /** Left/right gains for the given input channel count, from the current values. */
    std::pair<float, float> getChannelGains (int numInputChannels) const noexcept;

private:
    std::atomic<int> panLawForAudio { static_cast<int> (PanLaw::sincos3dB) };
    void refreshPanLaw();
    void valueTreeChanged() override;
};
} // namespace audioengine
