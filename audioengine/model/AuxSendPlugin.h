#pragma once

#include "audioengine/live/SeqLockedValue.h"

#include "audioengine/model/Plugin.h"
#include "audioengine/model/VolumeFaderLaw.h"

#include <atomic>

namespace audioengine
{
/** Sends its input to the aux bus of its number and passes the input on unchanged.
    Besides the level it carries a send pan stage: two pans, a mute, a law with a
    centre depth and a follow-the-track-fader switch. */
class AuxSendPlugin : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AuxSendPlugin>;

    explicit AuxSendPlugin (const PluginCreationInfo&);
    ~AuxSendPlugin() override;

    static constexpr const char* xmlTypeName = "auxsend";
    static const char* getPluginName() { return NEEDS_TRANS ("Aux Send"); }
    static juce::ValueTree create (int busNumber);

    juce::String getName() const override;
    juce::String getPluginType() override { return xmlTypeName; }
    juce::String getShortName (int) override { return "Send"; }
    bool canBeAddedToClip() override { return false; }

    void initialise (const PluginInitialisationInfo&) override;
    void deinitialise() override;
    /** Passes the input through; the graph adds the staged signal into the bus. */
    void applyToBuffer (const PluginRenderContext&) override;

    int getBusNumber() const { return busNumber.get(); }
    void setBusNumber (int);

    float getGainDb() const { return volumeFaderPositionToDB (gainParam->getCurrentValue()); }
    void setGainDb (float dB);

    bool isPhaseInverted() const noexcept { return getAudioSettings().invertPhase; }
    void setPhaseInverted (bool);

    /** 0: both pans (left from "Send pan L", right from "Send pan R"); 1: sine law
        from the left pan only; 2: constant-power cos/sin from the left pan. */
    enum class PanLaw { stereoPair = 0, sinLaw = 1, constantPower = 2 };

    /** Writes law, depth (and nothing else) only when they change or are missing; a
        NaN depth counts as a change. Refreshes the copies the audio side reads. */
    void setPanLaw (PanLaw, float depthDb);
    PanLaw getPanLaw() const noexcept { return static_cast<PanLaw> (getAudioSettings().panLaw); }
    float getPanDepthDb() const noexcept { return getAudioSettings().panDepthDb; }
    void setFollowsTrackFader (bool);
    bool followsTrackFader() const noexcept { return getAudioSettings().followsFader; }

    /** The send's settings as the audio side reads them: published together, so a block never
        sees half of a change. Any thread. */
    struct AudioSettings
    {
        int panLaw = 0;
        float panDepthDb = -3.0f;
        bool followsFader = false, invertPhase = false;
    };

    AudioSettings getAudioSettings() const noexcept { return audioSettings.read(); }

    /** Re-reads the law, depth and follows flag from the state into the audio copies. */
    void refreshAudioCopies();

    juce::CachedValue<int> busNumber;
    juce::CachedValue<float> sendLevel, sendPanL, sendPanR, sendMute;
    juce::CachedValue<bool> invertPhase;

    AutomatableParameter::Ptr gainParam;      // "Send level", fader position 0..1
    AutomatableParameter::Ptr panLParam;      // "Send pan L", -1..1, default -1
    AutomatableParameter::Ptr panRParam;      // "Send pan R", -1..1, default 1
    AutomatableParameter::Ptr muteParam;      // "Send mute", 0..1 step 1, default 0

private:
    SeqLockedValue<AudioSettings> audioSettings;   // written on the message thread

    void valueTreeChanged() override;
};

/** Adds the sum of the aux bus of its number into its track's chain at its place. */
class AuxReturnPlugin : public Plugin
{
public:
    using Ptr = juce::ReferenceCountedObjectPtr<AuxReturnPlugin>;

    explicit AuxReturnPlugin (const PluginCreationInfo&);
    ~AuxReturnPlugin() override;

    static constexpr const char* xmlTypeName = "auxreturn";
    static const char* getPluginName() { return NEEDS_TRANS ("Aux Return"); }
    static juce::ValueTree create (int busNumber);

    juce::String getName() const override;
    juce::String getPluginType() override { return xmlTypeName; }
    juce::String getShortName (int) override { return "Return"; }
    bool canBeAddedToClip() override { return false; }

    void initialise (const PluginInitialisationInfo&) override;
    void deinitialise() override;
    /** The graph adds the bus sum; the plug-in itself leaves the buffer as it is. */
    void applyToBuffer (const PluginRenderContext&) override;

    int getBusNumber() const { return busNumber.get(); }
    void setBusNumber (int);

    juce::CachedValue<int> busNumber;
};
} // namespace audioengine
