// Recovery from device trouble: reports from the device (stalled input, restart requested,
// rate changed by another application), the reopen in its fixed order, the soft stop and
// the carrying of the transport position across a device change.
#include "engine/EngineManager.h"

#include "devices/SplitCoreAudioIODevice.h"

#include "diagnostics/ProgramLog.h"

namespace quillmoor
{
namespace
{
/** Posts a device report to the message thread; dropped when there is no message loop
    or it is quitting, and harmless when the engine manager is gone by then. */
void postToMessageThread (juce::WeakReference<EngineManager> target, std::function<void (EngineManager&)> report)
{
    // Looked up without creating, so that a late report during exit doesn't bring a new message
    // manager to life.
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || messages->hasStopMessageBeenSent())
        return;

    juce::MessageManager::callAsync ([target, report = std::move (report)]
    {
        if (auto* manager = target.get())
            report (*manager);
    });
}

juce::String deviceOrInput (const juce::String& name)
{
    return name.isNotEmpty() ? name : juce::String ("the audio input");
}
} // namespace

bool EngineManager::hasRecentAudioOutputCallback (juce::AudioIODevice* device) const
{
    // A null device or one of another kind counts as recent, because the callback times are read
    // from the split device alone.
    const auto* split = dynamic_cast<const SplitCoreAudioIODevice*> (device);
    if (split == nullptr)
        return true;

    constexpr std::uint32_t recentMs = 750;
    const auto now = split->millisecondCounter();
    // A time of 0 means no callback yet. The unsigned difference survives the counter's wrap: now
    // 100 and at 4294967290 give 106 ms, which is recent. 750 ms still counts, 751 doesn't.
    const auto recent = [now] (std::uint32_t at) { return at != 0 && static_cast<std::uint32_t> (now - at) < recentMs + 1; };

    if (! split->runsWithoutInput() && ! recent (split->getLastInputCallbackMs()))
        return false;

    return recent (split->getLastOutputCallbackMs());
}

void EngineManager::wireDeviceChangeReporting()
{
    // The callbacks are set on the current device object, so they have to be set again after a
    // reopen, which may have made a new one.
    auto* reporter = dynamic_cast<DeviceChangeReporter*> (getAudioDeviceManager().getCurrentAudioDevice());
    if (reporter == nullptr)
        return;

    const juce::WeakReference<EngineManager> self (this);

    reporter->setDeviceInvalidatedCallback ([self] (DeviceInvalidation kind, const juce::String& reason)
    {
        // Handed over to the message thread, because the handler stops the transport and closes
        // the very device that is reporting.
        postToMessageThread (self, [kind, reason] (EngineManager& manager) { manager.handleDeviceInvalidated (kind, reason); });
    });

    reporter->setSampleRateChangedExternallyCallback ([self] (double newRate, const juce::String& deviceName)
    {
        postToMessageThread (self, [newRate, deviceName] (EngineManager& manager)
        {
            manager.handleSampleRateChangedExternally (newRate, deviceName);
        });
    });
}

void EngineManager::handleDeviceInvalidated (DeviceInvalidation kind, const juce::String& reason)
{
    if (shuttingDown)
        return;

    if (kind == DeviceInvalidation::inputStalled)
    {
        auto& devices = getAudioDeviceManager();
        const auto name = devices.getCurrentAudioDevice() != nullptr ? devices.getAudioDeviceSetup().inputDeviceName : juce::String();
        const bool transportRecording = edit != nullptr && edit->getTransport().isRecording();
        bool recordingStopped = false;

        // Recording is stopped before the decision about reopening, so the take ends even when the
        // stall handling has already given up.
        if (inputHealth.recordingOverride.value_or (false) || transportRecording)
        {
            if (inputStallStopCallback)
                inputStallStopCallback();
            // The callback may have stopped the transport already; pause covers the case where it
            // is unset or left recording on.
            if (edit != nullptr && edit->getTransport().isRecording())
                pause();
            recordingStopped = true;
        }

        const auto reading = inputHealth.readProbe();
        inputHealth.forgetStallsIfInputRecovered (reading);
        inputHealth.stalls.lastReportReading = reading;

        if (! inputHealth.stalls.gaveUp)
        {
            const auto nowMs = clock.steadyMillis();
            auto& times = inputHealth.stalls.reopenTimesMs;
            // Only reopens of the last 30 s count. Stalls at 0, 5 and 10 s each reopen the device
            // and one at 15 s finds three entries and gives up; had that one come at 31 s, it
            // would have found two and reopened.
            times.erase (std::remove_if (times.begin(), times.end(), [nowMs] (auto t) { return t < nowMs - 30000; }), times.end());
            inputHealth.stalls.sampleCountAtStall = reading.totalSamples;

            if (times.size() <= 2)
            {
                times.push_back (nowMs);

                if (recordingStopped)
                    inputHealth.emit ("recording-stopped-input-stalled", "Recording stopped",
                                      deviceOrInput (name)
                                          + " stopped responding, so recording stopped and the take was kept. Quillmoor Pro is reopening the "
                                            "device; if this keeps happening, choose another input in File > Session Settings, or "
                                            "disconnect and reconnect the device.");
            }
            else
            {
                inputHealth.stalls.gaveUp = true;
                inputHealth.stalls.gaveUpDeviceName = name;
                logLine ("[input-health] '" + name + "' still stalled after 3 reopens; not reopening again");
                inputHealth.emit ("input-not-responding", "Audio input stopped responding",
                                  deviceOrInput (name) + " stopped responding, so Quillmoor Pro can't play or record with it. "
                                      + (recordingStopped ? "Recording stopped and the take was kept. " : "")
                                      + "Choose another input in File > Session Settings, or disconnect and reconnect the device.");
            }
        }

        // True for the stall that has just given up and for later ones while the flag stays set.
        // Reports of another kind skip this whole block and are still reopened.
        if (inputHealth.stalls.gaveUp)
        {
            logLine ("[wake-recovery] Not reopening '" + name + "' again (" + reason + ")");
            return;
        }
    }

    logLine ("[wake-recovery] The audio device asked for a restart: " + reason);
    // A rate of 0 leaves the choice of rate to reopenAudioDevice.
    const auto error = reopenAudioDevice (0, "device: " + reason);
    if (error.isNotEmpty())
        logLine ("[wake-recovery] Device-requested restart failed: " + error);
}

void EngineManager::handleSampleRateChangedExternally (double newRate, const juce::String& reportedName)
{
    auto* device = getAudioDeviceManager().getCurrentAudioDevice();
    if (shuttingDown || device == nullptr || ! sessionAudioOpen)
        return;

    // Without a session rate, the rate the device object reports stands in for it. Differences
    // under 1 Hz are ignored, so 44100.4 against 44100 blocks nothing.
    const auto sessionRate = sessionSampleRate > 0 ? sessionSampleRate : device->getCurrentSampleRate();
    if (std::abs (newRate - sessionRate) < 1.0)
        return;

    const auto name = reportedName.isNotEmpty() ? reportedName : device->getName();
    // Set before the transport is stopped, because stopTransportForSampleRateBlock does nothing
    // without a block and notes in it whether a recording was cut off.
    sampleRateBlock = SampleRateBlock { true, sessionRate, newRate, name, false };

    logLine ("[session-audio] Another app changed '" + name + "' to " + juce::String (newRate) + " Hz; the session runs at "
             + juce::String (sessionRate)
             + " Hz. Transport stopped, play and record refused until the user chooses; the device is not switched back automatically");
    stopTransportForSampleRateBlock();
}

juce::String EngineManager::reopenAudioDevice (double sampleRate, const juce::String& reason)
{
    if (! sessionAudioOpen || edit == nullptr)
        return "No active session audio device to recover";

    auto& devices = getAudioDeviceManager();
    if (devices.getCurrentAudioDevice() == nullptr)
        return "The active audio device is unavailable";

    auto setup = devices.getAudioDeviceSetup();
    // The rate comes from the caller if given, else from the other application's change, else from
    // the session. With a session at 48000 Hz and a device moved to 44100, a call with 0 reopens
    // at 44100 and so doesn't undo that change.
    const bool keepsOtherAppRate = sampleRate <= 0 && sampleRateBlock && sampleRateBlock->changedByAnotherApp;
    if (sampleRate > 0)
        setup.sampleRate = sampleRate;
    else if (keepsOtherAppRate)
        setup.sampleRate = sampleRateBlock->deviceSampleRate;
    else if (sessionSampleRate > 0)
        setup.sampleRate = sessionSampleRate;

    auto& transport = edit->getTransport();
    // Position and playing state are read before the stop and the freeing of the context, as both
    // are put back after the reopen.
    const auto position = transport.getPosition();
    const bool wasPlaying = transport.isPlaying();

    int numTracks = 0, numRegions = 0;
    for (auto* track : audioengine::getTracksOfType<audioengine::AudioTrack> (*edit, true))
    {
        ++numTracks;
        numRegions += track->getClips().size();
    }

    logLine ("[wake-recovery] Reopening '" + setup.inputDeviceName + "' + '" + setup.outputDeviceName + "' at "
             + juce::String (setup.sampleRate) + " Hz, buffer " + juce::String (setup.bufferSize) + " (reason: "
             + (reason.isNotEmpty() ? reason : juce::String ("unspecified")) + "; " + juce::String (numTracks) + " tracks, "
             + juce::String (numRegions) + " regions)");

    if (wasPlaying)
        transport.stop (false, false, true);
    // Must come before the device is closed, so that no playback context is left on a device that
    // is going away.
    transport.freePlaybackContext();

    devices.closeAudioDevice();
    auto result = devices.setAudioDeviceSetup (setup, false);

    // An empty error text isn't taken as success: the device must also exist, be open and be
    // playing.
    if (result.isEmpty())
    {
        auto* device = devices.getCurrentAudioDevice();
        if (device == nullptr)
            result = "CoreAudio did not recreate the device";
        else if (! device->isOpen() || ! device->isPlaying())
            result = device->getLastError().isNotEmpty() ? device->getLastError()
                                                         : juce::String ("CoreAudio recreated the device but did not start it");
    }

    // After a failure the session counts as closed, so a further call here returns at its first
    // test; position, playback and callbacks are not restored either.
    sessionAudioOpen = result.isEmpty();
    midiInputsReady = false;
    if (! sessionAudioOpen)
        return result;

    refreshInputsAfterDeviceOpen();
    transport.setPosition (position);
    updateSampleRateBlock (! keepsOtherAppRate);

    // Comes after updateSampleRateBlock, since a block that remains must keep the transport
    // stopped. Only playback resumes; recording is not started again.
    if (wasPlaying && ! sampleRateBlock)
        transport.play (false);

    wireDeviceChangeReporting();
    startTimer (100);
    return {};
}

void EngineManager::stopTransportForSampleRateBlock()
{
    if (edit == nullptr || ! sampleRateBlock)
        return;

    auto& transport = edit->getTransport();
    if (! transport.isPlaying() && ! transport.isRecording())
        return;

    // Read before the callback, which may end the recording and so hide that there was one.
    sampleRateBlock->recordingStopped = transport.isRecording();

    if (sampleRateBlockStopCallback)
        sampleRateBlockStopCallback();

    if (transport.isPlaying() || transport.isRecording())
        pause();
}

void EngineManager::pause()
{
    if (edit == nullptr)
        return;

    // Drops a position still waiting from a device change, so that it can't move the transport
    // after the user has paused.
    pendingDevicePositionSet = false;
    endCountInDisplay();

    // During a render the transport is left alone; the notes are still silenced and the inputs
    // synced below.
    if (! edit->isRendering())
        edit->getTransport().stop (false, false, true);

    panicAllInstrumentTracks();
    syncTrackInputAssignments (false);
}

void EngineManager::preserveTransportPositionAfterDeviceChange (audioengine::TimePosition position)
{
    // The position is set at once and also kept, so that restorePendingDeviceTransportPosition can
    // set it again if the device change moves the transport meanwhile. A second call before then
    // replaces the kept position.
    pendingDevicePosition = position;
    pendingDevicePositionSet = true;
    midiInputsReady = false;

    if (edit != nullptr)
        edit->getTransport().setPosition (position);

    startTimer (100);
}

void EngineManager::restorePendingDeviceTransportPosition()
{
    // Works once for each kept position. Without an edit the flag stays set, so the position waits
    // for a later call.
    if (edit != nullptr && pendingDevicePositionSet)
    {
        edit->getTransport().setPosition (pendingDevicePosition);
        pendingDevicePositionSet = false;
    }
}
} // namespace quillmoor
