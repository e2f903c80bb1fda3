#pragma once

#include "LiveTestSupport.h"

#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/live/WaveInputDeviceInstance.h"

#include <testing/TestSupport.h>

namespace livetests
{
/** A value exactly representable in a 24-bit file: a ramp over the device's sample counter,
    different for every channel. */
inline float rampValue (juce::int64 deviceSample, int channel)
{
    const auto step = (deviceSample * (channel + 1) + channel * 1000) % 8388608;
    return (float) (step - 4194304) / 8388608.0f;
}

inline void fillRamp (juce::AudioBuffer<float>& inputs, juce::int64 firstSample)
{
    for (int ch = 0; ch < inputs.getNumChannels(); ++ch)
        for (int i = 0; i < inputs.getNumSamples(); ++i)
            inputs.setSample (ch, i, rampValue (firstSample + i, ch));
}

/** The warnings the engine raised. */
struct CapturingUI : public ae::UIBehaviour
{
    juce::StringArray warnings;
    std::mutex lock;   // write failures warn from the writer thread

    void showWarningMessage (const juce::String& m) override
    {
        const std::lock_guard<std::mutex> l (lock);
        warnings.add (m);
    }

    juce::StringArray take()
    {
        const std::lock_guard<std::mutex> l (lock);
        auto w = warnings;
        warnings.clear();
        return w;
    }
};

/** Keeps the engine's data folder inside the test's folder. */
struct FolderStorage : public ae::PropertyStorage
{
    explicit FolderStorage (juce::File f) : PropertyStorage ("Quillmoor Recording Tests"), folder (std::move (f)) {}
    juce::File getAppDataFolder() override { return folder.getChildFile ("data"); }
    juce::File folder;
};

/** An engine whose warnings are kept, an Edit saved as "Song.qmedit" in a fresh folder, and
    the pumped device at 48 kHz with ramps on its inputs. */
struct RecordingRig
{
    static ae::testing::PumpedDeviceSettings defaultSettings (int numInputs = 2, int inputLatency = 37, int outputLatency = 91)
    {
        ae::testing::PumpedDeviceSettings s;
        s.numInputChannels = numInputs;
        s.inputLatencySamples = inputLatency;
        s.outputLatencySamples = outputLatency;
        s.inputGenerator = fillRamp;
        return s;
    }

    /** Without a device: the test opens one itself. */
    struct NoDevice {};

    explicit RecordingRig (NoDevice) : folder (quillmoor::testing::makeTempFolder ("recording")) { makeEngine(); }

    explicit RecordingRig (ae::testing::PumpedDeviceSettings settings = defaultSettings(), int blockSize = 256, double rate = 48000.0)
        : folder (quillmoor::testing::makeTempFolder ("recording"))
    {
        makeEngine();
        juce::String error;
        device = ae::testing::openPumpedDevice (engine->getDeviceManager().deviceManager, settings, rate, blockSize, &error);
        EXPECT_NE (device, nullptr) << error;
        engine->getDeviceManager().dispatchPendingUpdates();
    }

    void makeEngine()
    {
        auto capturing = std::make_unique<CapturingUI>();
        ui = capturing.get();
        engine = std::make_unique<ae::Engine> (std::make_unique<FolderStorage> (folder), std::move (capturing),
                                               std::make_unique<ae::EngineBehaviour>());
        engine->initialise();
        engine->getPluginManager().createBuiltInType<LatencyPlugin>();
        engine->getPluginManager().createBuiltInType<SineInstrument>();
        edit = ae::createEmptyEdit (*engine, {});
        edit->setCountInMode (ae::Edit::CountIn::none);   // an engine setting: tests must not inherit it
        edit->editFileRetriever = [f = folder] { return f.getChildFile ("Song.qmedit"); };
    }

    ~RecordingRig()
    {
        // `device` dangles once a test has closed or reopened the device: ask the framework.
        if (auto* open = ae::testing::currentPumpedDevice (engine->getDeviceManager().deviceManager))
            open->stopFreeRunning();

        edit->getTransport().stop (true, false);
        edit.reset();
        engine.reset();
        folder.deleteRecursively();
    }

    ae::TransportControl& transport() { return edit->getTransport(); }

    ae::AudioTrack* addTrack (const juce::String& name = {})
    {
        auto* t = edit->insertNewAudioTrack (ae::TrackInsertPoint::getEndOfTracks (*edit), nullptr).get();

        if (name.isNotEmpty())
            t->setName (name);

        return t;
    }

    /** The hardware input over the given device channels (0-based). */
    std::shared_ptr<ae::WaveInputDevice> input (std::vector<int> channels)
    {
        return engine->getDeviceManager().findWaveInputDeviceForID (ae::DeviceManager::waveInputDeviceID ("Pumped/Pumped Device", channels));
    }

    /** Assigns the input to the track, record-enabled. */
    ae::WaveInputDeviceInstance& arm (ae::WaveInputDevice& device, ae::AudioTrack& track, bool armed = true)
    {
        auto& instance = dynamic_cast<ae::WaveInputDeviceInstance&> (edit->getEditInputDevices().getInputInstance (device));
        EXPECT_TRUE (instance.setTarget (track.itemID, false, nullptr).wasOk());
        instance.setRecordingEnabled (track.itemID, armed);
        return instance;
    }

    /** Pumps exactly `samples` samples in device blocks (the last one shorter). */
    void pumpSamples (juce::int64 samples)
    {
        const auto block = device->getCurrentBufferSizeSamples();

        if (const auto whole = (int) (samples / block); whole > 0)
            device->pump (whole, block);

        if (const auto rest = (int) (samples % block); rest > 0)
            device->pump (1, rest);

        devicePosition += samples;
    }

    juce::int64 devicePosition = 0;   // samples pumped through pumpSamples
    juce::File folder;
    CapturingUI* ui = nullptr;
    std::unique_ptr<ae::Engine> engine;
    std::unique_ptr<ae::Edit> edit;
    ae::testing::PumpedAudioIODevice* device = nullptr;
};

inline juce::Array<ae::WaveAudioClip*> waveClipsOf (ae::AudioTrack& track)
{
    juce::Array<ae::WaveAudioClip*> clips;

    for (auto* c : track.getClips())
        if (auto* w = dynamic_cast<ae::WaveAudioClip*> (c))
            clips.add (w);

    return clips;
}

inline juce::Array<juce::File> wavFilesIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, true, "*.wav");
}

/** The bit depth and float flag of a WAV file. */
inline std::pair<int, bool> wavFormat (const juce::File& file)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    return reader != nullptr ? std::pair { (int) reader->bitsPerSample, reader->usesFloatingPointData } : std::pair { 0, false };
}
} // namespace livetests
