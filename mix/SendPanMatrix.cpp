// A send's pans into the engine's send stage: its pan law and depth, whether its gain
// follows the track fader, and its two pan parameters. The stage itself (the matrix and
// the gain ramps on the audio thread) is the engine's.
#include "audioengine/model/AuxSendPlugin.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "engine/EngineManager.h"
#include "mix/SendManager.h"
#include "mix/SendState.h"

namespace quillmoor
{
void SendManager::applyPanMatrix (audioengine::AuxSendPlugin& send, audioengine::AudioTrack& source) const
{
    using PanLaw = audioengine::AuxSendPlugin::PanLaw;

    const auto pans = effectivePansFor (send, source);
    const auto depthDb = static_cast<float> (engine.getPanDepth());
    const bool monoAudio = EngineManager::isMonoAudioTrack (source);

    // Exactly the post-fader sends that sit in front of a mono track's fader apply its gain.
    const bool preFader = send.state.getProperty (sendstate::qmSendPreFader, false);
    send.setFollowsTrackFader (! preFader && monoAudio);

    if (pans.size() < 2)
    {
        // One pan: the depth's sine law on a mono audio track, plain constant power on a
        // mono bus. "Send pan R" is not used and keeps its value.
        send.setPanLaw (monoAudio ? PanLaw::sinLaw : PanLaw::constantPower, depthDb);
        send.panLParam->setParameter (static_cast<float> (pans.empty() ? 0.0 : pans.front()), juce::sendNotification);
        return;
    }

    send.setPanLaw (PanLaw::stereoPair, depthDb);
    send.panLParam->setParameter (static_cast<float> (pans[0]), juce::sendNotification);
    send.panRParam->setParameter (static_cast<float> (pans[1]), juce::sendNotification);
}

void SendManager::reapplyAllPanMatrices() const
{
    if (const auto* edit = engine.getEdit())
        for (auto* track : audioengine::getAudioTracks (*edit))
            for (auto* plugin : track->pluginList)
                if (auto* send = dynamic_cast<audioengine::AuxSendPlugin*> (plugin))
                    applyPanMatrix (*send, *track);
}

void SendManager::onSourceTrackPanChanged (const juce::String& trackId) const
{
    auto* track = engine.findTrackById (trackId);
    if (track == nullptr)
        return;

    for (auto* plugin : track->pluginList)
        if (auto* send = dynamic_cast<audioengine::AuxSendPlugin*> (plugin))
            if (static_cast<bool> (send->state.getProperty (sendstate::qmSendFollowMainPan, false)))
                applyPanMatrix (*send, *track);
}
} // namespace quillmoor
