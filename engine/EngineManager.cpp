/*
 * Brings the audio engine up in a fixed order and takes it down again in another. Construction
 * lists MIDI devices, builds the engine, then attaches driver types, the preview synth, the
 * dropout watch and input health to its device manager. While session audio is open, device
 * changes restart a short timer whose callback refreshes the inputs. Shutdown first cuts the
 * callbacks that lead back here, then releases the Edit, then closes the devices. Tick conversion
 * and the notice helpers read the live Edit or the open device and cope with neither being there.
 */
#include "engine/EngineManager.h"

#include "devices/SplitCoreAudioIODeviceType.h"

#include "devices/AudioDropoutMonitor.h"
#include "devices/AudioDropoutPoller.h"
#include "devices/VirtualInputTest.h"
#include "diagnostics/DiagnosticManager.h"
#include "diagnostics/ProgramLog.h"
#include "engine/AudioFormats.h"
#include "engine/BuiltInPluginTypes.h"
#include "engine/MetronomeClicks.h"
#include "engine/MidiPreviewSynth.h"
#include "engine/QuillmoorEngineBehaviour.h"
#include "engine/TransportAppStateFollower.h"
#include "foundation/BootPhase.h"
#include "foundation/Folders.h"

#include <iostream>

namespace quillmoor
{
namespace
{
void startupLine (const juce::String& text)
{
    // `std::endl` flushes, so the last line printed still shows how far start-up got if the next
    // step hangs or crashes.
    std::cout << "[Quillmoor][startup] " << text << std::endl;
}

/** The framework's first MIDI device listing, timed (it opens the MIDI system). */
double listMidiDevicesTimed()
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto inputs = juce::MidiInput::getAvailableDevices().size();
    const auto outputs = juce::MidiOutput::getAvailableDevices().size();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;

    startupLine ("MIDI device list (JUCE's first use, message thread) took " + juce::String (juce::roundToInt (elapsed)) + "ms ("
                 + juce::String (inputs) + " in, " + juce::String (outputs) + " out)");
    return elapsed;
}

/** The engine's two behaviours, made just before the engine itself. */
std::unique_ptr<audioengine::EngineBehaviour> announceEngineConstruction (const juce::File& scanWorker)
{
    // Runs while the engine's constructor arguments are evaluated, which opens the boot phase
    // before any engine code. The constructor body closes the phase once the engine is initialised
    // and the built-in plug-in types are registered.
    startupLine ("te::Engine construction starting");
    bootphase::mark ("te::Engine construction", true);
    return std::make_unique<QuillmoorEngineBehaviour> (scanWorker);
}
} // namespace

EngineManager::EngineManager (std::unique_ptr<audioengine::PropertyStorage> storage) : EngineManager (std::move (storage), Options {}) {}

// Members initialise in declaration order: `options` must precede `clock`, which refers to the
// object behind `options.clock`, so that pointer may not be null and its clock must outlive the
// manager. The MIDI listing precedes `engine`, so its time is measured apart from the engine's own
// construction.
EngineManager::EngineManager (std::unique_ptr<audioengine::PropertyStorage> storage, Options o)
    : options (std::move (o)),
      clock (*options.clock),
      sessionDriverType (options.sessionDriverType),
      midiDeviceListingMs (listMidiDevicesTimed()),
      engine (std::move (storage), std::make_unique<QuillmoorUIBehaviour>(), announceEngineConstruction (options.scanWorkerProgram))
{
    engine.initialise();
    engine.getPluginManager().setOutOfProcessScanTiming (clock, 50);
    registerBuiltInPluginTypes (engine.getPluginManager());
    transportFollower = std::make_unique<TransportAppStateFollower> (DiagnosticManager::instance());

    startupLine ("te::Engine constructed");
    bootphase::mark ("te::Engine construction", false);
    bootphase::mark ("engine manager setup", true);

    writeClickSounds();
    registerQuillmoorAudioFormats (formatManager);

    auto& devices = getAudioDeviceManager();
    registerDeviceTypes();
    previewSynth = std::make_unique<MidiPreviewSynth>();
    // The device manager keeps a plain pointer, so shutdown has to remove the synth before
    // `previewSynth` is destroyed.
    devices.addAudioCallback (previewSynth.get());
    devices.addChangeListener (this);

    // The monitor is a shared instance that does not belong to this manager. The weak reference
    // turns a late report into a no-op once the manager is gone.
    AudioDropoutMonitor::instance().setRepeatedDropoutsCallback (
        [weak = juce::WeakReference<EngineManager> (this)] (AudioDropoutMonitor::Transport transport)
        {
            if (auto* self = weak.get())
                self->suggestLargerBuffer (static_cast<int> (transport));
        });

    // The dropout watch looks at the device once a second of the manager's clock.
    dropoutPoller = std::make_unique<AudioDropoutPoller> (engine, [this] { return edit.get(); }, clock);
    // The poller gets the Edit through a lambda that reads `edit` at each call, so replacing the
    // live Edit needs no rewiring here.
    dropoutPoller->start (AudioDropoutPoller::tickPeriodMs);

    // Both hooks are set before `attachTo`, so input health has them from its first device
    // callback.
    inputHealth.contextProvider = [this] { return inputHealthContext(); };
    inputHealth.isVirtualDevice = [this] (const juce::String& name) { return isVirtualInputDevice (name); };
    inputHealth.attachTo (devices);

    startupLine ("EngineManager ctor complete");
    bootphase::mark ("engine manager setup", false);
}

EngineManager::~EngineManager()
{
    // Does nothing if shutdown was already prepared. Otherwise it must run in the destructor body,
    // while the members it unhooks still exist.
    prepareToShutdown();
    masterReference.clear();
}

void EngineManager::registerDeviceTypes()
{
    if (! options.splitBackend)
        return;

    auto backend = options.splitBackend();
    if (backend == nullptr)
        return;

    // The framework's own types first, without scanning them (the start-up pre-scan is the
    // first scan): a type added to an empty list would keep the framework from ever making
    // its own.
    auto& devices = getAudioDeviceManager();
    if (devices.getCurrentDeviceTypeObject() == nullptr)   // the list is empty (asking for it would scan)
    {
        juce::OwnedArray<juce::AudioIODeviceType> own;
        devices.createAudioDeviceTypes (own);
        for (auto* type : own)
            devices.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (type));
        // Each type now belongs to the device manager. Clearing with `false` forgets the pointers
        // without deleting them; otherwise both owners would delete the same objects.
        own.clear (false);
    }

    auto split = std::make_unique<SplitCoreAudioIODeviceType> (std::move (backend));

    // A list change that leaves both devices of the open split device listed reaches the
    // engine and the page without the framework closing and reopening the device.
    split->setListChangeKeepingDevice ([&devices] { devices.sendChangeMessage(); });
    devices.addAudioDeviceType (std::move (split));
}

void EngineManager::writeClickSounds()
{
    const auto folder = folders::productDataFolder().getChildFile ("click");
    auto& storage = engine.getPropertyStorage();

    // The setting changes only when the file exists, so a failed write leaves the previously
    // stored click path in place.
    if (const auto big = clicks::writeMetronomeClickWav (folder, "click-big.wav", 880.0); big.existsAsFile())
        storage.setProperty (audioengine::SettingID::clickTrackSampleBig, big.getFullPathName());

    if (const auto little = clicks::writeMetronomeClickWav (folder, "click-little.wav", 660.0); little.existsAsFile())
        storage.setProperty (audioengine::SettingID::clickTrackSampleSmall, little.getFullPathName());
}

//==============================================================================
void EngineManager::prepareToShutdown()
{
    if (shuttingDown)
        return;

    // Set before any teardown step, so a call that comes back in from one of them returns at once.
    shuttingDown = true;
    AudioDropoutMonitor::instance().setRepeatedDropoutsCallback ({});
    dropoutPoller->stop();
    abandonSessionAudioPrepares();

    auto& devices = getAudioDeviceManager();
    stopTimer();
    // Closing the devices below can broadcast further changes. With the listener gone, none of
    // them can restart the timer just stopped.
    devices.removeChangeListener (this);

    stopActiveMidiPreview();
    devices.removeAudioCallback (previewSynth.get());

    // Device reports still on their way find no callbacks to arrive through.
    if (auto* reporter = dynamic_cast<DeviceChangeReporter*> (devices.getCurrentAudioDevice()))
    {
        reporter->setDeviceInvalidatedCallback ({});
        reporter->setSampleRateChangedExternallyCallback ({});
    }

    inputHealth.detach();

    // No hardware MIDI reaches the tap once shutdown has begun.
    auto& engineDevices = engine.getDeviceManager();

    for (int i = 0; i < engineDevices.getNumMidiInDevices(); ++i)
        if (auto device = engineDevices.getMidiInDevice (i))
            device->removeListener (&hardwareMidiListener);

    if (edit != nullptr)
        releaseLiveEdit ("shutdown");

    transportFollower->detach();

    if (sessionAudioOpen)
    {
        engine.getDeviceManager().closeDevices();
        devices.closeAudioDevice();
        sessionAudioOpen = false;
        midiInputsReady = false;
    }
}

//==============================================================================
void EngineManager::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Restarting the timer resets its countdown, so a burst of changes gives one refresh: changes
    // at 0, 40 and 90 ms lead to a single callback at about 190 ms.
    if (sessionAudioOpen)
        startTimer (100);
}

void EngineManager::timerCallback()
{
    // Makes the timer one-shot; only the branch without MIDI inputs starts it again.
    stopTimer();
    if (! sessionAudioOpen || edit == nullptr)
        return;

    if (hasMidiInputDevices())
    {
        refreshInputDevicesAndAssignments();
        midiInputsReady = true;
    }
    else
    {
        // The refresh waits for a MIDI input to be listed, looking again every 25 ms until one
        // appears, session audio closes or the Edit goes.
        midiInputsReady = false;
        startTimer (25);
    }
}

//==============================================================================
audioengine::TimePosition EngineManager::ticksToTime (double ticks) const
{
    if (edit == nullptr)
        return {};

    // Brings the tempo data up to date first, so a tempo change just made counts in the
    // conversion.
    edit->tempoSequence.updateTempoDataIfNeeded();
    // At 960 ticks a beat, 1440 ticks are 1.5 beats, which is 0.75 s at a steady 120 beats a
    // minute.
    return edit->tempoSequence.toTime (audioengine::BeatPosition::fromBeats (ticks / 960.0));
}

double EngineManager::timeToTicks (audioengine::TimePosition time) const
{
    if (edit == nullptr)
        return 0;

    edit->tempoSequence.updateTempoDataIfNeeded();
    return edit->tempoSequence.toBeats (time).inBeats() * 960.0;
}

juce::String EngineManager::takeLastEngineWarning()
{
    if (auto* ui = dynamic_cast<QuillmoorUIBehaviour*> (&engine.getUIBehaviour()))
        return ui->takeLastWarning();

    return {};
}

//==============================================================================
void EngineManager::suggestLargerBuffer (int transportState)
{
    auto* device = getAudioDeviceManager().getCurrentAudioDevice();
    const bool recording = edit != nullptr && edit->getTransport().isRecording();

    // Checks both the transport state sent with the report and the transport now, since either may
    // say recording. Returning before the flag is set means a report skipped here does not use up
    // the suggestion.
    if (transportState == static_cast<int> (AudioDropoutMonitor::Transport::Recording) || bufferSuggestionShown || ! sessionAudioOpen
        || recording || device == nullptr)
        return;

    bufferSuggestionShown = true;
    const auto bufferSize = device->getCurrentBufferSizeSamples();
    const auto rate = device->getCurrentSampleRate();

    logLine ("[dropouts] Repeated dropouts at a " + juce::String (bufferSize) + "-sample buffer: suggesting a larger one");

    // The milliseconds come from samples divided by rate: 128 samples at 48000 Hz read "2.7 ms". A
    // device that reports no rate gets the sentence without them.
    if (noticeCallback)
        noticeCallback ("audio-dropouts", "Audio is breaking up",
                        "Quillmoor Pro can't keep up with the audio device at a buffer of " + juce::String (bufferSize) + " samples"
                            + (rate > 0 ? " (" + juce::String (bufferSize / rate * 1000.0, 1) + " ms)" : juce::String())
                            + ", so playback and recording are dropping out. Choose a larger Buffer Size in File > Session Settings > "
                              "Audio Driver or in Settings > Audio (256 or 512 samples is a good start), or turn off plug-ins you don't "
                              "need while you record.");
}

AudioInputHealth::Context EngineManager::inputHealthContext()
{
    AudioInputHealth::Context context;
    context.inputWanted = isHardwareInputWanted (true);

    auto& devices = getAudioDeviceManager();
    // With no device open, the name and the no-input fields keep their defaults, which keeps "no
    // device" distinct from "a device opened without an input".
    if (devices.getCurrentAudioDevice() != nullptr)
    {
        context.inputDeviceName = devices.getAudioDeviceSetup().inputDeviceName;
        context.noInputDevice = context.inputDeviceName.isEmpty();

        if (context.noInputDevice)
        {
            // Passing `false` leaves monitoring out, so this covers armed tracks alone, while the
            // next line also counts tracks that only monitor.
            context.armedWithoutInput = isHardwareInputWanted (false);
            context.wantedWithoutInput = isHardwareInputWanted (true);
        }
    }

    return context;
}

bool EngineManager::isVirtualInputDevice (const juce::String& deviceName)
{
    // The `devices::` qualifier is needed: the bare name would find this method instead of the
    // free function. The name is judged together with the driver type current at the time of the
    // call.
    return devices::isVirtualInputDevice (deviceName, getAudioDeviceManager().getCurrentAudioDeviceType());
}
} // namespace quillmoor
