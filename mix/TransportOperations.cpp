// The engine manager's transport operations: play, stop and seek, tempo and time
// signature, the loop range and its switch, the metronome, the count-in setting and the
// page's selection range.
#include "engine/EngineManager.h"
#include "mix/TrackRules.h"
#include "mix/TrackState.h"

#include <cmath>

namespace quillmoor
{
bool EngineManager::isEngineBusy() const
{
    return graphHold || (edit != nullptr && edit->isRendering());
}

//==============================================================================
bool EngineManager::play()
{
    if (edit == nullptr || isEngineBusy() || sampleRateBlock)
        return false;

    pendingDevicePositionSet = false;
    const juce::ScopedValueSetter<bool> starting (playbackStartInProgress, true);
    auto& transport = edit->getTransport();

    if (transport.isRecording())
        transport.stop (false, false, true);

    updateLowLatencyMonitoringState();

    // From standstill the graph is built again from the current routing.
    if (! transport.isPlaying())
    {
        transport.freePlaybackContext();
        allocatePlaybackContextUnlessRendering();
    }

    transport.play (false);
    syncTrackInputAssignments (false);
    return true;
}

void EngineManager::stop()
{
    if (edit == nullptr)
        return;

    pendingDevicePositionSet = false;
    endCountInDisplay();

    auto& transport = edit->getTransport();
    if (! isEngineBusy())
        transport.stop (false, false, true);

    panicAllInstrumentTracks();
    transport.setPosition (audioengine::TimePosition());
    syncTrackInputAssignments (false);
}

void EngineManager::seekToTicks (double ticks)
{
    if (edit == nullptr || ! std::isfinite (ticks) || ticks < 0)
        return;

    pendingDevicePositionSet = false;
    auto& transport = edit->getTransport();
    const auto time = ticksToTime (ticks);

    if (transport.isRecording())
    {
        // The recorder may take the seek (during a count-in it moves the record start).
        if (recordingSeekCallback && recordingSeekCallback (time))
            return;
    }

    if (! transport.isRecording())
    {
        transport.setPosition (time);
        return;
    }

    // A seek during a recording ends it and plays on from the new position.
    if (recordingStopCallback)
        recordingStopCallback();

    endCountInDisplay();

    if (transport.isRecording() || transport.isPlaying())
        transport.stop (false, false, true);

    syncTrackInputAssignments (false);
    transport.setPosition (time);

    if (! sampleRateBlock)
    {
        const juce::ScopedValueSetter<bool> starting (playbackStartInProgress, true);
        updateLowLatencyMonitoringState();
        transport.play (false);
        syncTrackInputAssignments (false);
    }
}

//==============================================================================
void EngineManager::setTempo (double bpm)
{
    if (edit == nullptr || ! std::isfinite (bpm))
        return;

    // The tempo setting keeps every clip on its beats. Tracks on the linear time base
    // (audio tracks and buses) keep their clips in seconds instead, so audio plays where it
    // was and takes recorded together stay together; their ticks change.
    std::vector<std::pair<audioengine::Clip::Ptr, audioengine::ClipPosition>> linear;
    for (auto* track : audioengine::getAudioTracks (*edit))
        if (trackrules::normalizeTimeBase (track->state[trackstate::qmTimeBase].toString(), track->state[trackstate::qmTrackType].toString()) == "linear")
            for (auto* clip : track->getClips())
                linear.emplace_back (clip, clip->getPosition());

    if (auto* first = edit->tempoSequence.getTempo (0))
        first->setBpm (bpm);

    for (const auto& [clip, position] : linear)
        if (clip->getPosition() != position)
            clip->setPosition (position);

    // The engine keeps curve points at their seconds, so lanes given in ticks are written
    // again at their new times; lanes given in milliseconds come out unchanged.
    reapplyAllAutomationLanes();
}

void EngineManager::setTimeSignature (int numerator, int denominator)
{
    if (edit == nullptr)
        return;

    // The setter parses and limits the text; a form it cannot read changes nothing.
    if (auto* first = edit->tempoSequence.getTimeSig (0))
        first->setStringTimeSig (juce::String (numerator) + "/" + juce::String (denominator));
}

void EngineManager::setLoopRange (double startTicks, double endTicks)
{
    if (edit == nullptr || ! std::isfinite (startTicks) || ! std::isfinite (endTicks))
        return;

    loopRangeTicks = std::make_pair (startTicks, endTicks);

    auto& transport = edit->getTransport();
    transport.setLoopRange (audioengine::TimeRange::between (ticksToTime (startTicks), ticksToTime (endTicks)));
    transport.looping = true;
}

void EngineManager::setLoopEnabled (bool enabled)
{
    if (edit == nullptr)
        return;

    auto& transport = edit->getTransport();

    if (! enabled)
    {
        transport.looping = false;
        return;
    }

    // The remembered range is converted again: the tempo may have changed since.
    if (loopRangeTicks)
    {
        transport.setLoopRange (audioengine::TimeRange::between (ticksToTime (loopRangeTicks->first), ticksToTime (loopRangeTicks->second)));
        transport.looping = true;
    }
}

void EngineManager::clearLoop()
{
    // The range goes with the loop: switching looping on later has nothing to loop until a
    // new range is set. (Switching looping off keeps the range.)
    loopRangeTicks.reset();
    if (edit != nullptr)
        edit->getTransport().looping = false;
}

void EngineManager::setMetronomeEnabled (bool enabled)
{
    if (edit != nullptr)
        edit->setClickTrackEnabled (enabled);
}

void EngineManager::setCountInEnabled (bool enabled)
{
    if (edit == nullptr)
        return;

    if (! enabled)
        endCountInDisplay();

    // The Edit's count-in follows the engine setting, which outlives the run.
    edit->setCountInMode (enabled ? audioengine::Edit::CountIn::oneBar : audioengine::Edit::CountIn::none);
}

void EngineManager::setSelectionRange (double startTicks, double endTicks)
{
    selectionRange = { true, startTicks, endTicks };
}
} // namespace quillmoor
