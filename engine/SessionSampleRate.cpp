// The sample-rate block (play and record refused while the device runs at another rate
// than the session) and the device action that changes the session's rate.
#include "engine/EngineManager.h"

#include "diagnostics/ProgramLog.h"

namespace quillmoor
{
// The reason has two values, taken from changedByAnotherApp alone. The returned var shares
// ownership of the object by reference count, so nobody deletes it by hand.
juce::var SampleRateBlock::toJson() const
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("sessionSampleRate", sessionSampleRate);
    o->setProperty ("deviceSampleRate", deviceSampleRate);
    o->setProperty ("deviceName", deviceName);
    o->setProperty ("recordingStopped", recordingStopped);
    o->setProperty ("reason", changedByAnotherApp ? "changedByAnotherApp" : "deviceCannotRunSessionRate");
    return juce::var (o);
}

juce::String SampleRateBlock::describe() const
{
    if (changedByAnotherApp)
        return "Another app changed " + deviceName + " to " + juce::String (deviceSampleRate) + " Hz; this session runs at "
               + juce::String (sessionSampleRate) + " Hz. Switch the device back, or change the session's sample rate.";

    return "This session is " + juce::String (sessionSampleRate) + " Hz but " + deviceName + " is running at "
           + juce::String (deviceSampleRate) + " Hz. Choose a device that supports the session's rate, or change the session's sample rate.";
}

// A void var stands for no block; replies carry it as "sampleRateMismatch".
juce::var EngineManager::serializeSampleRateBlock() const
{
    return sampleRateBlock ? sampleRateBlock->toJson() : juce::var();
}

juce::String EngineManager::describeSampleRateBlock() const
{
    return sampleRateBlock ? sampleRateBlock->describe() : juce::String();
}

// Compares the open device's rate with the session's and sets, updates or clears the block. Pass
// true after an open or a rate change, when a block caused by another application may be judged
// afresh; with false such a block stays, even if the rates agree again.
void EngineManager::updateSampleRateBlock (bool reevaluateOtherAppBlock)
{
    if (! reevaluateOtherAppBlock && sampleRateBlock && sampleRateBlock->changedByAnotherApp)
        return;

    auto* device = getAudioDeviceManager().getCurrentAudioDevice();
    // No session rate, no device or a closed device counts as a match, so an existing block is
    // cleared then too. The tolerance is 1 Hz: 47999.5 matches 48000, while 44100 does not.
    const bool ratesMatch = sessionSampleRate <= 0 || device == nullptr || ! device->isOpen()
                            || std::abs (device->getCurrentSampleRate() - sessionSampleRate) < 1.0;

    if (ratesMatch)
    {
        if (sampleRateBlock)
        {
            logLine ("[session-audio] The audio device runs at the session's sample rate again; play and record are available");
            sampleRateBlock.reset();
        }
        return;
    }

    // The candidate is an ordinary mismatch, not one caused by another application. It takes over
    // recordingStopped, so replacing the block does not lose the fact that a recording was ended.
    SampleRateBlock candidate { false, sessionSampleRate, device->getCurrentSampleRate(), device->getName(),
                                sampleRateBlock ? sampleRateBlock->recordingStopped : false };

    const auto logMismatch = [&]
    {
        logLine ("[session-audio] Sample-rate mismatch: session " + juce::String (candidate.sessionSampleRate) + " Hz, '" + candidate.deviceName
                 + "' runs at " + juce::String (candidate.deviceSampleRate) + " Hz; play and record are refused");
    };

    if (! sampleRateBlock)
    {
        // The block is in place before the transport is stopped. Only a new block stops the
        // transport; the update of an existing one below does not.
        sampleRateBlock = candidate;
        logMismatch();
        stopTransportForSampleRateBlock();
        return;
    }

    // A block that changes from another application's doing to an ordinary mismatch counts as
    // different, and is logged even when both rates are the same.
    const bool sameMismatch = ! sampleRateBlock->changedByAnotherApp
                              && std::abs (sampleRateBlock->sessionSampleRate - candidate.sessionSampleRate) < 1.0
                              && std::abs (sampleRateBlock->deviceSampleRate - candidate.deviceSampleRate) < 1.0;
    const bool nameChanged = sampleRateBlock->deviceName != candidate.deviceName;
    // Stored even when nothing is logged; sameMismatch and nameChanged had to be worked out from
    // the old block first.
    sampleRateBlock = candidate;

    if (! sameMismatch || nameChanged)
        logMismatch();
}

// True when the open device has to be reopened for the rate: it runs at another one and lists the
// wanted one. At 48000 with 44100 listed, a request for 44100 needs a reopen; a request for 96000
// that is not listed does not.
bool EngineManager::sessionRateNeedsReopen (double rate) const
{
    auto* device = const_cast<EngineManager*> (this)->getAudioDeviceManager().getCurrentAudioDevice();
    if (device == nullptr || ! sessionAudioOpen || rate <= 0 || edit == nullptr)
        return false;

    // Comes before the rate comparison, so a device changed by another application is reopened
    // even if its rate happens to match.
    if (sampleRateBlock && sampleRateBlock->changedByAnotherApp)
        return true;

    if (std::abs (device->getCurrentSampleRate() - rate) <= 1.0)
        return false;

    for (auto offered : device->getAvailableSampleRates())
        if (std::abs (offered - rate) < 1.0)
            return true;

    return false;
}

void EngineManager::setSessionSampleRateAsync (double sampleRate, DeviceActionReply done)
{
    // Zero and negative rates become 0, which means no particular rate and never needs a reopen.
    const auto rate = sampleRate > 0 ? sampleRate : 0.0;

    DeviceActionOptions rateOptions;
    rateOptions.sessionScoped = true;
    rateOptions.sameSessionOnly = true;
    // Evaluated when asked, not when queued, so a recording refuses the change only if the device
    // would have to be reopened at that moment.
    rateOptions.refusesWhileRecording = [this, rate] { return sessionRateNeedsReopen (rate); };

    runDeviceActionAsync (
        "sessionSampleRate", {}, {}, rate,
        [this, rate]() -> std::optional<DeviceCreationPlan>
        {
            // No plan means no device has to be created for this change.
            if (! sessionRateNeedsReopen (rate))
                return std::nullopt;

            const auto setup = getAudioDeviceManager().getAudioDeviceSetup();
            DeviceCreationPlan plan;
            plan.type = currentDeviceType();
            plan.inputDevice = setup.inputDeviceName;
            plan.outputDevice = setup.outputDeviceName;
            // The plan names the devices that are open now, since only the rate changes.
            plan.deviceLabel = setup.outputDeviceName;
            return plan;
        },
        [this, rate]
        {
            sessionSampleRate = rate;
            juce::String error;

            // Checked again when the action runs, because the device may have changed since the
            // plan was built.
            if (sessionRateNeedsReopen (rate))
            {
                logLine ("[session-audio] Session sample rate is now " + juce::String (rate) + " Hz; reopening the audio device at it");
                error = reopenAudioDevice (sessionSampleRate, "session sample rate set to " + juce::String (rate) + " Hz");
            }
            else
            {
                // Without a reopen the device keeps its rate, so the block is judged against the
                // new session rate: it is cleared if they now agree, or set if the device cannot
                // run it.
                updateSampleRateBlock (true);
            }

            auto* device = getAudioDeviceManager().getCurrentAudioDevice();
            auto* result = new juce::DynamicObject();
            // Success means only that no reopen failed. A rate the device does not offer also
            // gives true, with the difference reported in "sampleRateMismatch".
            result->setProperty ("success", error.isEmpty());
            result->setProperty ("sampleRate", device != nullptr ? device->getCurrentSampleRate() : 0.0);
            result->setProperty ("sampleRateMismatch", serializeSampleRateBlock());
            result->setProperty ("error", error);
            return juce::var (result);
        },
        std::move (done), std::move (rateOptions));
}
} // namespace quillmoor
