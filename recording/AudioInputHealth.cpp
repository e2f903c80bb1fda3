/*
 * Warns the user when a recording would be silent, and gives the reason to refuse a take that
 * could not record anything. Once attachTo has registered the probe with a device manager, a timer
 * compares the probe's sample counts with the context supplied from outside and reports an input
 * that stays silent for a second. Requests for input and for recording also check for a missing
 * device and for microphone permission. The three paths share the record of stalls and the
 * remembered notices, so a lasting problem is reported once and again only after it has cleared or
 * changed.
 */
#include "recording/AudioInputHealth.h"

#include "diagnostics/ProgramLog.h"

namespace quillmoor
{
namespace
{
// Device names are placed inside sentences for the user, so an empty one needs wording that still
// reads properly.
juce::String deviceOrInput (const juce::String& name)
{
    return name.isNotEmpty() ? name : juce::String ("the audio input");
}

constexpr const char* accessOffTitle = "Microphone access is off";
} // namespace

AudioInputHealth::AudioInputHealth() = default;

AudioInputHealth::~AudioInputHealth()
{
    // Takes the probe out of the device manager and stops the timer first, while all members still
    // exist.
    detach();
    // From here on a permission answer that arrives late finds a null reference and returns
    // without touching this object.
    masterReference.clear();
}

// Attaching to the same manager again changes nothing, which keeps the probe from being registered
// twice. The manager is kept as a plain pointer and used again in detach(), so it must stay alive
// until then.
void AudioInputHealth::attachTo (juce::AudioDeviceManager& manager)
{
    if (attachedManager == &manager)
        return;

    detach();
    manager.addAudioCallback (&probe);
    attachedManager = &manager;
    // Four looks per second, so a full second of silence is noticed at most about a quarter of a
    // second late.
    startTimer (250);
}

void AudioInputHealth::detach()
{
    stopTimer();

    // The pointer is cleared as it is taken, so a second call, such as the one from the
    // destructor, does nothing.
    if (auto* manager = std::exchange (attachedManager, nullptr))
        manager->removeAudioCallback (&probe);
}

AudioInputHealth::Context AudioInputHealth::askContext() const
{
    return contextProvider ? contextProvider() : Context {};
}

// Writes to the log even when no sink is set, so a notice nobody displays still leaves a trace.
void AudioInputHealth::emit (const juce::String& code, const juce::String& title, const juce::String& message)
{
    logLine ("[input-health] " + code + ": " + message);

    if (noticeSink)
        noticeSink ({ code, title, message });
}

juce::String AudioInputHealth::silentTakeMessage (const juce::String& deviceName)
{
    return "The take you just recorded is silent: Quillmoor Pro received no sound from " + deviceOrInput (deviceName)
           + ". Check that the device is connected.";
}

// Lifts the refusal to record once the input has delivered two seconds of samples since the stall,
// at 48000 Hz 96000 of them. It counts samples instead of time, because time also passes while a
// hung device delivers nothing.
void AudioInputHealth::forgetStallsIfInputRecovered (const InputSignalProbe::Reading& reading)
{
    // Without a sample rate the two seconds would come to 0 samples and the input would count as
    // recovered at once.
    if (! stalls.isRecorded() || reading.sampleRate <= 0)
        return;

    if (reading.totalSamples - stalls.sampleCountAtStall < static_cast<std::int64_t> (2 * reading.sampleRate))
        return;

    if (stalls.gaveUp)
        logLine ("[input-health] '" + stalls.gaveUpDeviceName + "' delivers input again; recording allowed");

    stalls.reopenTimesMs.clear();
    stalls.gaveUp = false;
    stalls.gaveUpDeviceName = {};
}

// Remembers the answer for one name, because the timer asks several times a second. The caller
// must have made sure that isVirtualDevice is set.
bool AudioInputHealth::isVirtual (const juce::String& deviceName)
{
    // The separate flag is needed for the first call: an empty device name could otherwise match
    // the empty cache and return an answer that was never asked for.
    if (! virtualCacheValid || virtualCacheName != deviceName)
    {
        virtualCacheName = deviceName;
        virtualCacheResult = isVirtualDevice (deviceName);
        virtualCacheValid = true;
    }

    return virtualCacheResult;
}

void AudioInputHealth::timerCallback()
{
    const auto reading = probe.read();
    forgetStallsIfInputRecovered (reading);

    const auto context = askContext();
    // A recording override turns the watch on even when the context wants no input.
    const bool watching = context.inputWanted || recordingOverride.value_or (false);

    if (! context.noInputDevice)
        noInputNoticeGiven = false;

    // A new device starts with its own silence count and may get its own notice. Samples counted
    // for the previous device must not be held against it.
    if (context.inputDeviceName != watchedDeviceName)
    {
        watchedDeviceName = context.inputDeviceName;
        silenceNoticeGiven = false;
        hasBaseline = false;

        // The refusal belongs to the device that stopped responding, so choosing a different one
        // lifts it and clears the whole stall record.
        if (stalls.gaveUp && context.inputDeviceName != stalls.gaveUpDeviceName)
        {
            logLine ("[input-health] another input was chosen; recording allowed");
            stalls = {};
        }
    }

    // Signal came back after a notice: the watch is armed again.
    if (silenceNoticeGiven && reading.lastSignalMark > silenceNoticeSampleCount)
        silenceNoticeGiven = false;

    if (! watching)
    {
        // Forgotten while nobody listens, so the silence of that time doesn't count when watching
        // starts again.
        hasBaseline = false;
        return;
    }

    if (! hasBaseline)
    {
        baseline = reading.totalSamples;
        hasBaseline = true;
    }

    if (reading.numInputChannels <= 0 || silenceNoticeGiven || reading.sampleRate <= 0)
        return;

    if (isVirtualDevice && isVirtual (watchedDeviceName))
        return;

    // Silence is counted from the later of two points: the start of the watch or the last signal.
    // With a baseline of 480000, a last signal at 500000 and a total of 548000, 48000 samples were
    // silent, which at 48000 Hz is the full second that triggers the notice.
    const auto silentSamples = reading.totalSamples - std::max (baseline, reading.lastSignalMark);
    if (silentSamples < static_cast<std::int64_t> (reading.sampleRate))
        return;

    silenceNoticeGiven = true;
    // Only a signal after this point arms the watch again.
    silenceNoticeSampleCount = reading.totalSamples;
    emit ("input-silent", "No sound from the audio input",
          "Quillmoor Pro isn't receiving any sound from " + deviceOrInput (watchedDeviceName) + ". Check that the device is connected.");
}

// Both refusals share a code and a title. The texts differ because a restricted setting has to be
// changed by whoever manages the Mac.
void AudioInputHealth::emitRefusalNotice (MicrophoneAccess access)
{
    if (access == MicrophoneAccess::restricted)
        emit ("microphone-access-denied", accessOffTitle,
              "Microphone access for Quillmoor Pro is restricted on this Mac (for example by Screen Time or a management profile), so "
              "armed tracks can only record silence. Ask the person who manages this Mac to allow Quillmoor Pro in System Settings > "
              "Privacy & Security > Microphone.");
    else
        emit ("microphone-access-denied", accessOffTitle,
              "macOS is blocking Quillmoor Pro from using the microphone, so armed tracks can only record silence. To allow it, turn on "
              "Quillmoor Pro in System Settings > Privacy & Security > Microphone. If no sound arrives afterwards, quit and reopen "
              "Quillmoor Pro.");
}

void AudioInputHealth::audioInputRequested()
{
    const auto context = askContext();

    if (context.noInputDevice)
    {
        // Given once until a device is present again, however often input is requested in between.
        if (context.wantedWithoutInput && ! noInputNoticeGiven)
        {
            noInputNoticeGiven = true;
            emit ("audio-no-input-device", "No audio input",
                  "Quillmoor Pro has no audio input: Audio Input is None in File > Session Settings, or no input device is connected. "
                  "Tracks that record from an audio input can't be armed, and input monitoring is silent, until you choose an input "
                  "there.");
        }
        return;
    }

    noInputNoticeGiven = false;

    if (! microphoneAccessQuery)
    {
        rememberedRefusal.reset();
        return;
    }

    switch (const auto access = microphoneAccessQuery())
    {
        case MicrophoneAccess::denied:
        case MicrophoneAccess::restricted:
            // Nothing remembered compares as different, so the first refusal is always reported.
            // The same refusal stays quiet afterwards, while a change from denied to restricted is
            // reported again.
            if (rememberedRefusal != access)
            {
                rememberedRefusal = access;
                emitRefusalNotice (access);
            }
            break;
        case MicrophoneAccess::notDetermined:
            requestMicrophoneAccessOnce();
            break;
        case MicrophoneAccess::granted:
            // Forgotten on a grant, so that access withdrawn later leads to a new notice.
            rememberedRefusal.reset();
            break;
    }
}

void AudioInputHealth::requestMicrophoneAccessOnce()
{
    if (microphoneRequestOutstanding || ! microphoneAccessRequest)
        return;

    // Set before the request goes out, so the callback clears it properly even if it is called at
    // once.
    microphoneRequestOutstanding = true;
    logLine ("[input-health] asking macOS for microphone access");

    // The answer may come after this object is gone, so the callback holds a weak reference and
    // checks it first.
    microphoneAccessRequest ([weak = juce::WeakReference<AudioInputHealth> (this)] (bool granted)
    {
        auto* self = weak.get();
        if (self == nullptr)
            return;

        self->microphoneRequestOutstanding = false;
        logLine (juce::String ("[input-health] microphone access ") + (granted ? "granted" : "refused"));

        if (granted)
        {
            self->rememberedRefusal.reset();
            return;
        }

        // The answer is just yes or no, so the state is queried again to tell a restriction from a
        // denial; without a query it counts as denied.
        const auto refusal = self->microphoneAccessQuery && self->microphoneAccessQuery() == MicrophoneAccess::restricted
                                 ? MicrophoneAccess::restricted
                                 : MicrophoneAccess::denied;
        // Remembered as well, so the next request for input doesn't repeat the notice given here.
        self->rememberedRefusal = refusal;
        self->emitRefusalNotice (refusal);
    });
}

// Returns the sentence to show when recording must not start, or nothing when it may. The checks
// run in a fixed order, a device that gave up, then a missing device, then permission, and the
// first that applies decides.
std::optional<juce::String> AudioInputHealth::recordingInputRefusal (bool needsHardwareInput)
{
    const auto refuse = [] (const juce::String& sentence)
    {
        logLine ("[input-health] recording refused: " + sentence);
        return std::optional<juce::String> (sentence);
    };

    // Looks at the probe now instead of relying on the last timer tick, so a device that has just
    // recovered is not refused.
    forgetStallsIfInputRecovered (probe.read());

    if (stalls.gaveUp)
        return refuse (deviceOrInput (stalls.gaveUpDeviceName)
                       + " stopped responding, so this take would be silent. Choose another input in File > Session Settings, or "
                         "disconnect and reconnect the device, then press Record again.");

    const auto context = askContext();
    if (context.noInputDevice)
    {
        // Without a device only an armed track that needs one is a reason to refuse; other takes
        // go ahead and permission is not checked.
        if (context.armedWithoutInput)
            return refuse ("Quillmoor Pro has no audio input, so this take would be silent. Choose an input in File > Session Settings > "
                           "Audio Input, then press Record again.");
        return std::nullopt;
    }

    if (! needsHardwareInput || ! microphoneAccessQuery)
        return std::nullopt;

    switch (microphoneAccessQuery())
    {
        case MicrophoneAccess::notDetermined:
            // The answer comes later through the callback, so this take is refused and the user
            // has to press Record again. Pressing it while the question is still open doesn't ask
            // a second time.
            requestMicrophoneAccessOnce();
            return refuse ("macOS is asking whether Quillmoor Pro may use the microphone. Choose Allow, then press Record again.");
        case MicrophoneAccess::restricted:
            return refuse ("Microphone access for Quillmoor Pro is restricted on this Mac, so this take would be silent. Ask the person who "
                           "manages this Mac to allow it in System Settings > Privacy & Security > Microphone.");
        case MicrophoneAccess::denied:
            return refuse ("macOS is blocking Quillmoor Pro from using the microphone, so this take would be silent. Turn on Quillmoor "
                           "Pro in System Settings > Privacy & Security > Microphone, then press Record again.");
        case MicrophoneAccess::granted:
            break;
    }

    return std::nullopt;
}
} // namespace quillmoor
