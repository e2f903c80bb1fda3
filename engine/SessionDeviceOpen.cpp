// Opening the session's audio devices: keep what is open as wanted, open the pair at the
// session's rate, retry at the device's own rate, and open the output alone when the input
// refuses. Every step is timed and the call ends with one summary line.
#include "engine/EngineManager.h"
#include "devices/DeviceChannels.h"

#include "diagnostics/ProgramLog.h"
#include "engine/DeviceInitErrorCapture.h"
#include "engine/SessionDeviceNames.h"
#include "foundation/AppSettings.h"

namespace quillmoor
{
namespace
{
juce::String errorOrNone (const juce::String& error)
{
    return error.isNotEmpty() ? error : juce::String ("no error text");
}

// Tells whether an error starts with one of two fixed texts. The output-only attempt uses this
// twice: such an error gets no second try at another rate, and it does not replace the error of
// the failed pair.
bool isPrefixedError (const juce::String& error)
{
    return error.startsWith ("Can't open the audio device!") || error.startsWith ("No such device: ");
}

juce::String ms (double elapsed)
{
    return juce::String (juce::roundToInt (elapsed)) + " ms";
}

double now()
{
    return juce::Time::getMillisecondCounterHiRes();
}

/** The timed steps of one open, in the order they ran. */
struct StepTimings
{
    juce::StringArray steps;

    // Runs the step at once and records its name with the rounded duration, so a scan of 12.4 ms
    // becomes "scan 12 ms". The result is held in a variable while the time is noted, so a step
    // must return a value; steps with nothing to report return 0.
    template <typename Step>
    auto time (const char* name, Step&& step)
    {
        const auto start = now();
        auto result = step();
        steps.add (juce::String (name) + " " + ms (now() - start));
        return result;
    }
};

/** Selects the default input channels when an input is wanted and the setup has none. */
void selectInputChannelsIfNone (juce::AudioDeviceManager::AudioDeviceSetup& setup, const juce::String& input)
{
    if (input.isNotEmpty() && setup.inputChannels.isZero())
    {
        // Bits 0 and 1 are set, the first two channels. A setup that already selects a channel
        // keeps its own selection.
        setup.useDefaultInputChannels = true;
        setup.inputChannels.setRange (0, 2, true);
    }
}
/** Scans the type's devices. JACK lists its ports through a client of its own, which a
    server busy enough may refuse ("Cannot open JuceJackDummy client"), and the session would
    then find no output on a running server: a JACK scan that lists no output is made twice
    more after a short rest. */
void scanListingOutputs (juce::AudioIODeviceType& type)
{
    type.scanForDevices();
    // The rests are 100 ms and then 200 ms, so a JACK server that lists no output costs at least
    // 300 ms on the calling thread. Other types are scanned once, even when they list nothing.
    for (int retry = 1; retry <= 2 && type.getTypeName() == "JACK" && type.getDeviceNames (false).isEmpty(); ++retry)
    {
        juce::Thread::sleep (100 * retry);
        type.scanForDevices();
    }
}
} // namespace

juce::String EngineManager::inputOpenedWithoutChannelsError (const juce::String& name)
{
    return "\"" + name + "\" opened with no input channels. Another app may be using it.";
}

bool EngineManager::hasMidiInputDevices() const
{
    return engine.getDeviceManager().getNumMidiInDevices() > 0;
}

// Does nothing when a MIDI input is already listed, so the wait below is paid only when the list
// is empty.
void EngineManager::rescanMidiInputsIfNoneListed()
{
    if (hasMidiInputDevices())
        return;

    engine.getDeviceManager().rescanMidiDeviceList();
    // The short sleep lets timers of a few milliseconds fall due, and the next call runs them
    // here. Without it, work the rescan leaves to such a timer would wait for the message loop,
    // and the caller's next look at the MIDI inputs would come too early.
    juce::Thread::sleep (6);
    juce::Timer::callPendingTimersSynchronously();
}

void EngineManager::refreshInputsAfterDeviceOpen()
{
    // Pending updates are carried out now instead of later from the message loop, ahead of the
    // steps that enable inputs. The playback context is allocated after the inputs are enabled,
    // and the track assignments are synchronised last.
    engine.getDeviceManager().dispatchPendingUpdates();
    removeLegacyVirtualKeyboardDevice();
    enableAllWaveInputDevices();
    enableAllMidiInputDevices();
    allocatePlaybackContextUnlessRendering();
    syncTrackInputAssignments (false);
}

// Builds the reply from the state at the moment of the call: the names come from the device
// manager's setup and the rate from the open device, 0 when there is none. Callers therefore
// settle the sample-rate block and the input fallback first.
juce::var EngineManager::openResult (bool success, const juce::String& error) const
{
    // The accessor is not const; the cast is used here only to read.
    auto& devices = const_cast<EngineManager*> (this)->getAudioDeviceManager();
    const auto setup = devices.getAudioDeviceSetup();
    auto* device = devices.getCurrentAudioDevice();

    auto* result = new juce::DynamicObject();
    result->setProperty ("success", success);
    result->setProperty ("inputDeviceId", setup.inputDeviceName);
    result->setProperty ("outputDeviceId", setup.outputDeviceName);
    result->setProperty ("sampleRate", device != nullptr ? device->getCurrentSampleRate() : 0.0);
    result->setProperty ("sampleRateMismatch", serializeSampleRateBlock());
    result->setProperty ("error", error);

    // The notice needs all four conditions. A remembered fallback alone is not enough: once the
    // setup names an input again, the session has one and the warning would be wrong.
    if (success && device != nullptr && inputOpenFallback && setup.inputDeviceName.isEmpty())
    {
        const auto& fallback = *inputOpenFallback;
        auto* notice = new juce::DynamicObject();
        notice->setProperty ("deviceName", fallback.inputDevice);
        notice->setProperty ("error", fallback.error);
        notice->setProperty ("title", "Audio input unavailable");
        notice->setProperty ("message", "Quillmoor Pro couldn't open "
                                            + (fallback.inputDevice.isNotEmpty() ? fallback.inputDevice : juce::String ("the audio input"))
                                            + " as the audio input, so this session is open without an audio input. Playback works; "
                                              "armed tracks can't record. Close any other app that is using the device. Then choose the "
                                              "input again in File > Session Settings > Audio Input.");
        result->setProperty ("inputUnavailable", juce::var (notice));
    }

    return juce::var (result);
}

// Opens the session's devices in stages, each tried only if the earlier ones left nothing usable:
// keep the open devices, open the pair at the session's rate, retry without a fixed rate, open the
// output alone, then try the type's other outputs. sessionAudioOpen and error carry the outcome
// from stage to stage, and a stage that succeeds clears the error. The device manager is changed
// along the way, so each stage starts from its current setup and fills in the names again.
juce::var EngineManager::prepareSessionAudioDevices (const juce::String& inputArgument, const juce::String& outputArgument, double rate)
{
    midiInputsReady = false;
    sessionAudioDeferred = false;
    // From here on 0 means that the session asks for no particular rate; the rate comparisons and
    // the retries test for it.
    sessionSampleRate = rate > 0 ? rate : 0.0;

    auto* type = findSessionAudioDeviceType();
    // Without a device type the reply is an empty object, with neither "success" nor "error".
    if (type == nullptr)
        return juce::var (new juce::DynamicObject());

    const auto typeName = type->getTypeName();
    // The request is used up once the type it names is the one being opened.
    if (requestedDriverType == typeName)
        requestedDriverType = {};

    auto& devices = getAudioDeviceManager();
    const auto callStart = now();
    StepTimings timings;
    // The scan comes before the names are read, since JUCE device types list only what their last
    // scan found.
    timings.time ("scan", [&] { scanListingOutputs (*type); return 0; });

    const auto inputNames = type->getDeviceNames (true);
    const auto outputNames = type->getDeviceNames (false);
    const auto in = resolveSessionDeviceName (*type, inputNames, inputArgument, true);
    const auto out = resolveSessionDeviceName (*type, outputNames, outputArgument, false);

    // The remembered fallback holds for one exact combination of type, input and output. Any
    // difference means another open is wanted, and its input deserves a new try.
    if (inputOpenFallback
        && (inputOpenFallback->driverType != typeName || inputOpenFallback->inputDevice != in || inputOpenFallback->outputDevice != out))
        inputOpenFallback.reset();

    // The buffer size: a choice made while no session was open, else the one saved for
    // this type and output.
    int bufferSize = 0;
    if (pendingBufferSize > 0 && pendingBufferDriverType == typeName && pendingBufferDevice == out)
    {
        bufferSize = pendingBufferSize;
    }
    else
    {
        // 0 means no saved size; the setups below then leave the buffer size as it is.
        bufferSize = getChosenBufferSize (typeName, out);

        // Logged only when no saved size takes the place of the dropped choice.
        if (pendingBufferSize > 0 && bufferSize == 0)
            logLine ("[session-audio] The buffer size chosen for '" + pendingBufferDevice + "' (" + pendingBufferDriverType
                     + ") is dropped: this session opens '" + out + "' (" + typeName + ")");
    }

    // The pending choice serves one open, whether it matched or not, so it cannot turn up later in
    // another session.
    pendingBufferSize = 0;
    pendingBufferDriverType = {};
    pendingBufferDevice = {};

    // Devices already open as wanted stay as they are.
    const bool closeFirst = sampleRateBlock && sampleRateBlock->changedByAnotherApp;
    // A device whose rate another application changed is never kept as it is; it goes through the
    // full reopen below.
    if (sessionAudioOpen && ! closeFirst)
        if (auto* device = devices.getCurrentAudioDevice())
        {
            const auto setup = devices.getAudioDeviceSetup();
            const auto deviceRate = device->getCurrentSampleRate();
            // Rates within 1 Hz count as equal, so a device listing 44100 offers 44100.5.
            const auto offersRate = [&]
            {
                for (auto r : device->getAvailableSampleRates())
                    if (std::abs (r - sessionSampleRate) < 1.0)
                        return true;
                return false;
            };

            // A device at the wrong rate still fits when it does not offer the session's rate, as
            // reopening could not help. With a session at 96000 Hz and a device running at 48000
            // that lists 44100 and 48000, the device stays open and the sample-rate block reports
            // the mismatch.
            const bool rateFits = sessionSampleRate <= 0 || std::abs (deviceRate - sessionSampleRate) < 1.0 || ! offersRate();
            // An empty input also fits when this same combination was opened on the output alone
            // before. Otherwise each prepare would close a working output to try the refusing
            // input again.
            const bool inputFits = setup.inputDeviceName == in
                                   || (setup.inputDeviceName.isEmpty() && inputOpenFallback
                                       && inputOpenFallback->driverType == devices.getCurrentAudioDeviceType()
                                       && inputOpenFallback->inputDevice == in && inputOpenFallback->outputDevice == out);

            if (inputFits && setup.outputDeviceName == out && rateFits)
            {
                rescanMidiInputsIfNoneListed();
                refreshInputDevicesAndAssignments();
                // Evaluated before the reply is built, because openResult includes the block.
                updateSampleRateBlock (true);
                midiInputsReady = hasMidiInputDevices();
                return openResult (true, {});
            }
        }

    // The playback context is released before the device under it is closed or replaced;
    // refreshInputsAfterDeviceOpen allocates one again after a successful open.
    if (edit != nullptr)
        edit->getTransport().freePlaybackContext();

    // Taken after the scan, so the times in the failure messages cover only the opening; callStart
    // also covers the scan.
    const auto openStart = now();
    const auto elapsed = [&] { return ms (now() - openStart); };
    const auto rateText = juce::String (sessionSampleRate);
    juce::String error;

    // The false tells JUCE not to treat the setup as the user's explicit choice.
    const auto apply = [&] (const juce::AudioDeviceManager::AudioDeviceSetup& setup) { return devices.setAudioDeviceSetup (setup, false); };
    const auto ownRateRetry = [&]
    {
        auto setup = devices.getAudioDeviceSetup();
        setup.inputDeviceName = in;
        setup.outputDeviceName = out;
        selectInputChannelsIfNone (setup, in);
        // With a rate of 0 JUCE picks one from the device's own list. A rate that differs from the
        // session's is then reported by updateSampleRateBlock.
        setup.sampleRate = 0;
        return apply (setup);
    };

    if (sessionAudioOpen)
    {
        auto setup = devices.getAudioDeviceSetup();
        setup.inputDeviceName = in;
        setup.outputDeviceName = out;
        selectInputChannelsIfNone (setup, in);
        if (sessionSampleRate > 0)
            setup.sampleRate = sessionSampleRate;
        if (bufferSize > 0)
            setup.bufferSize = bufferSize;

        // JUCE leaves an open device alone when the new setup equals the current one. Closing it
        // first makes the call below a real reopen, even if the names and the rate look the same.
        if (closeFirst)
            devices.closeAudioDevice();

        error = timings.time ("set-device-setup", [&] { return apply (setup); });

        // An empty error with no current device counts as a failure too. Without a session rate
        // there is no retry, as the first attempt did not force one.
        if ((error.isNotEmpty() || devices.getCurrentAudioDevice() == nullptr) && sessionSampleRate > 0)
        {
            logLine ("[session-audio] Opening '" + in + "' / '" + out + "' at " + rateText + " Hz failed after " + elapsed() + ": "
                     + errorOrNone (error));
            // Replaces the first error, so a retry that works leaves an empty error and the
            // session counts as open.
            error = timings.time ("retry-own-rate", ownRateRetry);
            if (error.isNotEmpty())
                logLine ("[session-audio] Opening '" + in + "' / '" + out + "' at the device's own rate failed after " + elapsed() + ": "
                         + error);
        }

        // Both conditions are needed here: a device may still be current although the setup call
        // reported an error.
        sessionAudioOpen = devices.getCurrentAudioDevice() != nullptr && error.isEmpty();
    }
    else
    {
        // The engine's first initialisation opens what its saved setup names: for its
        // duration that setup is the session's.
        auto& storage = engine.getPropertyStorage();
        // Keeps the stored setup, or null when there was none, so it can be put back after the
        // initialisation.
        const auto saved = storage.getXmlProperty (audioengine::SettingID::audio_device_setup);

        juce::XmlElement wanted ("DEVICESETUP");
        wanted.setAttribute ("deviceType", typeName);
        wanted.setAttribute ("audioInputDeviceName", in);
        wanted.setAttribute ("audioOutputDeviceName", out);
        if (sessionSampleRate > 0)
            wanted.setAttribute ("audioDeviceRate", sessionSampleRate); // the framework's exact double text
        if (bufferSize > 0)
            wanted.setAttribute ("audioDeviceBufferSize", bufferSize);
        storage.setXmlProperty (audioengine::SettingID::audio_device_setup, wanted);

        // The error comes from the capture object, which has to exist before initialise runs and
        // be read before it goes out of scope. The arguments ask for two input and two output
        // channels.
        error = timings.time ("te-initialise", [&]
        {
            ScopedDeviceInitErrorCapture capture;
            engine.getDeviceManager().initialise (2, 2);
            return capture.getCapturedError();
        });

        // Restored whether or not the device opened. A setup that did not exist before is removed
        // again, otherwise this session's devices would remain as the saved choice.
        if (saved != nullptr)
            storage.setXmlProperty (audioengine::SettingID::audio_device_setup, *saved);
        else
            storage.removeProperty (audioengine::SettingID::audio_device_setup);

        const auto opened = devices.getAudioDeviceSetup();
        // A device may be open and still be the wrong one, so the names are compared as well as
        // the pointer.
        if (sessionSampleRate > 0
            && (devices.getCurrentAudioDevice() == nullptr || opened.inputDeviceName != in || opened.outputDeviceName != out))
        {
            // Resolving an empty name gives the type's default, so this is true when the session
            // wants exactly the default input and output.
            const bool defaultsWanted = resolveSessionDeviceName (*type, inputNames, {}, true) == in
                                        && resolveSessionDeviceName (*type, outputNames, {}, false) == out;
            const bool frameworkChoseDevice = devices.getCurrentAudioDevice() != nullptr;

            logLine ("[session-audio] Opening '" + in + "' / '" + out + "' at " + rateText + " Hz failed after " + elapsed() + ": "
                     + errorOrNone (error)
                     + (frameworkChoseDevice ? "; JUCE opened '" + opened.inputDeviceName + "' / '" + opened.outputDeviceName + "' instead"
                                             : juce::String()));

            // The pair is retried when other devices were opened in its place, or when it is not
            // the default pair. With nothing open and the defaults wanted, control goes straight
            // on to the output-only stage.
            if (frameworkChoseDevice || ! defaultsWanted)
            {
                const auto retryError = timings.time ("retry-own-rate", ownRateRetry);
                if (retryError.isNotEmpty())
                {
                    logLine ("[session-audio] Opening '" + in + "' / '" + out + "' at the device's own rate failed after " + elapsed()
                             + ": " + retryError);
                    error = retryError;

                    // The failed retry may have closed the devices opened before it. Putting that
                    // setup back gives the session those devices instead of none.
                    if (frameworkChoseDevice)
                        apply (opened);
                }
            }
        }

        // Unlike the branch above, any open device is enough here, and an error left from an
        // earlier attempt is dropped.
        sessionAudioOpen = devices.getCurrentAudioDevice() != nullptr;
        if (sessionAudioOpen)
            error = {};
    }

    // An input that opened without any input channel counts as not opened.
    if (sessionAudioOpen && in.isNotEmpty())
        if (auto* device = devices.getCurrentAudioDevice(); device != nullptr && ! quillmoor::devices::hasInputChannels (*device))
        {
            logLine ("[session-audio] '" + in + "' opened with no input channel; treating it as not opened");
            error = inputOpenedWithoutChannelsError (in);
            // Closing the device and clearing the flag lets the output-only stage below run; the
            // error set here becomes the reason shown in its notice.
            devices.closeAudioDevice();
            sessionAudioOpen = false;
        }

    // The output alone, without an input.
    if (! sessionAudioOpen && in.isNotEmpty() && out.isNotEmpty() && type->hasSeparateInputsAndOutputs()
        && devices.getCurrentAudioDeviceType() == typeName)
    {
        // Saved before the next attempt can overwrite error; it ends up in the fallback and so in
        // the user's notice.
        const auto firstError = errorOrNone (error);
        logLine ("[session-audio] Opening '" + in + "' / '" + out + "' failed after " + elapsed() + ": " + firstError + "; opening '" + out
                 + "' without an audio input");

        auto outputError = timings.time ("output-only", [&]
        {
            auto setup = devices.getAudioDeviceSetup();
            setup.inputDeviceName = {};
            setup.outputDeviceName = out;
            if (sessionSampleRate > 0)
                setup.sampleRate = sessionSampleRate;
            if (bufferSize > 0)
                setup.bufferSize = bufferSize;

            auto result = apply (setup);
            // The second try, without a fixed rate, is made only when a session rate was asked for
            // and the error has neither of the known prefixes.
            if ((result.isNotEmpty() || devices.getCurrentAudioDevice() == nullptr) && sessionSampleRate > 0 && ! isPrefixedError (result))
            {
                logLine ("[session-audio] Opening '" + out + "' alone at " + rateText + " Hz failed after " + elapsed() + ": "
                         + errorOrNone (result));
                setup.sampleRate = 0;
                result = apply (setup);
            }
            return result;
        });

        if (outputError.isEmpty() && devices.getCurrentAudioDevice() != nullptr)
        {
            logLine ("[session-audio] Opened '" + out + "' without an audio input after " + elapsed() + " ('" + in + "' refused to open: "
                     + firstError + ")");
            // Read by the next prepare, which keeps this output open for the same combination, and
            // by openResult for its notice.
            inputOpenFallback = InputOpenFallback { typeName, in, out, firstError };
            sessionAudioOpen = true;
            error = {};
        }
        else
        {
            // No error text and no device is still a failure, so it gets a message of its own.
            if (outputError.isEmpty())
                outputError = "No audio device could be opened (output '" + out + "' without an input).";

            logLine ("[session-audio] Opening '" + out + "' without an audio input failed after " + elapsed() + ": " + outputError);
            // A prefixed error is left out, and the error from opening the pair stays as the one
            // reported.
            if (! isPrefixedError (outputError))
                error = outputError;
            inputOpenFallback.reset();
        }
    }

    // A session that names no listed output takes the first output of the type that opens
    // when the default one does not (an ALSA "default" with no sound server behind it).
    if (! sessionAudioOpen && out.isNotEmpty() && ! outputNames.contains (outputArgument))
    {
        if (devices.getCurrentAudioDeviceType() != typeName)
            devices.setCurrentAudioDeviceType (typeName, false);

        for (const auto& candidate : outputNames)
        {
            // The default output has already been tried in the stages above.
            if (candidate == out)
                continue;

            // Each candidate is tried at the session's rate and then without a fixed one. The
            // first that opens ends the search, so the order of the type's list decides.
            const auto opened = timings.time ("other-output", [&]
            {
                auto setup = devices.getAudioDeviceSetup();
                setup.inputDeviceName = {};
                setup.outputDeviceName = candidate;
                setup.sampleRate = sessionSampleRate;
                if (apply (setup).isNotEmpty() || devices.getCurrentAudioDevice() == nullptr)
                {
                    setup.sampleRate = 0;
                    apply (setup);
                }
                // The name is checked as well, so a device left current under another name does
                // not pass for this candidate.
                return devices.getCurrentAudioDevice() != nullptr && devices.getAudioDeviceSetup().outputDeviceName == candidate;
            });

            if (opened)
            {
                logLine ("[session-audio] '" + out + "' did not open (" + errorOrNone (error) + "); opened '" + candidate
                         + "' without an audio input after " + elapsed());
                sessionAudioOpen = true;
                error = {};
                break;
            }
        }
    }

    // An input is open after all, so a fallback remembered from an earlier open no longer applies.
    if (sessionAudioOpen && devices.getAudioDeviceSetup().inputDeviceName.isNotEmpty())
        inputOpenFallback.reset();

    if (! sessionAudioOpen)
    {
        // The message names what was tried and where to choose another, never empty quotes.
        if (out.isEmpty())
            error = "No audio output device was found on " + typeName + ". Choose one in File > Session Settings.";
        else if (error.isEmpty())
            error = "No audio device could be opened (input '" + (in.isNotEmpty() ? in : juce::String ("none")) + "', output '" + out
                    + "'). Choose another in File > Session Settings.";
        logLine ("[session-audio] Session audio devices did not open after " + elapsed() + ": " + error);
    }
    else
    {
        // MIDI inputs are looked for first, because the next step enables the ones that are
        // listed.
        timings.time ("midi-scan", [&] { rescanMidiInputsIfNoneListed(); return 0; });
        timings.time ("device-lists", [&] { refreshInputsAfterDeviceOpen(); return 0; });

        wireDeviceChangeReporting();
        // Compares the rate the device really took with the session's, which may differ after a
        // retry without a fixed rate.
        updateSampleRateBlock (true);

        midiInputsReady = hasMidiInputDevices();
        // With no MIDI input listed yet, midiInputsReady stays false and a 25 ms timer is started.
        if (! midiInputsReady)
            startTimer (25);
    }

    logLine ("[session-audio] prepare on the message thread took " + ms (now() - callStart) + " (" + timings.steps.joinIntoString (", ")
             + "; device creation on the message thread: not measured for this type)");

    // Comes last, since the reply reads the device, the block and the fallback as the stages left
    // them.
    return openResult (sessionAudioOpen, error);
}
} // namespace quillmoor
