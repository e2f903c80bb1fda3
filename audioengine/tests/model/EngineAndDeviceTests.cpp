/*
 * Exercises the engine's device manager and its settings store without real audio hardware. Two
 * fake juce device types take the place of hardware: one whose device fails to open, and one whose
 * device opens at the rate and block size it is given. A test registers a fake type, stores a
 * device setup naming it, and then calls initialise, which has to come last because it acts on
 * both. Device updates are triggered first and run later, so the tests dispatch them by hand
 * before reading any counter. The settings test uses only the property storage.
 */
#include "ModelTestSupport.h"

#include "testing/TestSupport.h"

#include <thread>

namespace audioengine
{
/** Collects log lines while it lives. */
struct LogCapture : public juce::Logger
{
    // juce keeps one current logger for the whole process, so the earlier one is remembered here
    // and put back by the destructor. Nested captures must therefore end in reverse order, which
    // stack scope gives.
    LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }
    void logMessage (const juce::String& m) override { lines.add (m); }

    // Not owned. It is null when no logger was installed, and juce accepts null when it is put
    // back.
    juce::Logger* previous;
    juce::StringArray lines;
};

/** A device type whose only device refuses to open. */
struct FailingDeviceType : public juce::AudioIODeviceType
{
    // Reports ordinary rates, sizes and channel names, so that setup gets as far as open() and
    // fails there rather than earlier.
    struct Device : public juce::AudioIODevice
    {
        Device() : AudioIODevice ("Broken", "Failing") {}
        juce::StringArray getOutputChannelNames() override { return { "L", "R" }; }
        juce::StringArray getInputChannelNames() override { return {}; }
        juce::Array<double> getAvailableSampleRates() override { return { 44100.0 }; }
        juce::Array<int> getAvailableBufferSizes() override { return { 256 }; }
        int getDefaultBufferSize() override { return 256; }
        // In juce a non-empty string from open() means failure. FailedInitialisationIsLogged
        // searches the log for this text, so the two must change together.
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double, int) override { return "device refused to open"; }
        void close() override {}
        bool isOpen() override { return false; }
        void start (juce::AudioIODeviceCallback*) override {}
        void stop() override {}
        bool isPlaying() override { return false; }
        juce::String getLastError() override { return "device refused to open"; }
        int getCurrentBufferSizeSamples() override { return 256; }
        double getCurrentSampleRate() override { return 44100.0; }
        int getCurrentBitDepth() override { return 32; }
        juce::BigInteger getActiveOutputChannels() const override { return {}; }
        juce::BigInteger getActiveInputChannels() const override { return {}; }
        int getOutputLatencyInSamples() override { return 0; }
        int getInputLatencyInSamples() override { return 0; }
    };

    FailingDeviceType() : AudioIODeviceType ("Failing") {}
    void scanForDevices() override {}
    // Must match the audioOutputDeviceName that the test stores.
    juce::StringArray getDeviceNames (bool) const override { return { "Broken" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return 0; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    // Ignores the names passed in. The caller takes ownership of the new device, as juce expects.
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return new Device(); }
};

/** A device type whose device opens at whatever it is asked and never calls back. */
struct QuietDeviceType : public juce::AudioIODeviceType
{
    // Inherits the inert overrides and replaces only what depends on being open. The inherited
    // start() ignores its callback, so no audio thread ever runs.
    struct Device : public FailingDeviceType::Device
    {
        // Keeps positive values and falls back to 44100 and 256 otherwise, so 48000 and 128 are
        // kept as they are. The empty string returned signals success.
        juce::String open (const juce::BigInteger&, const juce::BigInteger&, double rate, int block) override
        {
            sampleRate = rate > 0.0 ? rate : 44100.0;
            blockSize = block > 0 ? block : 256;
            opened = true;
            return {};
        }
        void close() override { opened = false; }
        bool isOpen() override { return opened; }
        juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
        // juce keeps a requested buffer size only if the device lists it, so the 128 and 512 used
        // by the test have to be here.
        juce::Array<int> getAvailableBufferSizes() override { return { 128, 256, 512 }; }
        juce::String getLastError() override { return {}; }
        int getCurrentBufferSizeSamples() override { return blockSize; }
        double getCurrentSampleRate() override { return sampleRate; }

        double sampleRate = 44100.0;
        int blockSize = 256;
        bool opened = false;
    };

    QuietDeviceType() : AudioIODeviceType ("Quiet") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return { "Quiet Out" }; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice*, bool) const override { return 0; }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override { return new Device(); }
};

// Follows one playback context through a device change. The graph is built once on allocation, a
// second time when the block size goes from 128 to 512, and not again when a prepare arrives with
// nothing changed.
TEST (EngineDeviceManager, DeviceChangesRebuildLiveContexts)
{
    auto engine = testing::makeEngine();
    auto& dm = engine->getDeviceManager();
    dm.deviceManager.addAudioDeviceType (std::make_unique<QuietDeviceType>());

    // The element and attribute names are those that juce's AudioDeviceManager uses for its own
    // saved state.
    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "Quiet");
    setup.setAttribute ("audioOutputDeviceName", "Quiet Out");
    setup.setAttribute ("audioDeviceRate", 48000.0);
    setup.setAttribute ("audioDeviceBufferSize", 128);
    engine->getPropertyStorage().setXmlProperty (SettingID::audio_device_setup, setup);
    dm.initialise (0, 2);
    ASSERT_NE (dm.deviceManager.getCurrentAudioDevice(), nullptr);
    // Runs whatever opening the device queued, so that it cannot add a rebuild to the counts
    // below.
    dm.dispatchPendingUpdates();

    auto edit = createEmptyEdit (*engine, {});
    auto& transport = edit->getTransport();
    transport.ensureContextAllocated();
    // The same pointer is read again after the device change, so the context has to be updated in
    // place and not replaced.
    auto* context = transport.getCurrentPlaybackContext();
    EXPECT_EQ (context->getSampleRate(), 48000.0);
    EXPECT_EQ (context->getBlockSize(), 128);
    EXPECT_EQ (transport.getGraphRebuildCount(), 1);

    auto deviceSetup = dm.deviceManager.getAudioDeviceSetup();
    deviceSetup.bufferSize = 512;
    // juce returns an error message here, so an empty string means the new setup was accepted.
    EXPECT_TRUE (dm.deviceManager.setAudioDeviceSetup (deviceSetup, true).isEmpty());
    dm.dispatchPendingUpdates();
    EXPECT_EQ (context->getBlockSize(), 512);
    EXPECT_EQ (transport.getGraphRebuildCount(), 2);

    dm.triggerPrepareToStart();   // nothing changed: no rebuild
    dm.dispatchPendingUpdates();
    EXPECT_EQ (transport.getGraphRebuildCount(), 2);

    // The edit was created on this engine, so it goes before the devices are closed and the engine
    // is destroyed.
    edit.reset();
    dm.closeDevices();
}

TEST (EngineDeviceManager, FailedInitialisationIsLogged)
{
    auto engine = testing::makeEngine();
    auto& dm = engine->getDeviceManager();
    dm.deviceManager.addAudioDeviceType (std::make_unique<FailingDeviceType>());

    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("deviceType", "Failing");
    setup.setAttribute ("audioOutputDeviceName", "Broken");
    engine->getPropertyStorage().setXmlProperty (SettingID::audio_device_setup, setup);

    // Has to exist before initialise runs, or the message would go to the previous logger.
    LogCapture log;
    dm.initialise (0, 2);

    // Counts matches instead of stopping at the first, so a failure reported twice is caught too.
    // Both fragments must be in the same line.
    int matching = 0;
    for (auto& line : log.lines)
        if (line.contains ("AudioDeviceManager init: ") && line.contains ("device refused to open"))
            ++matching;

    EXPECT_EQ (matching, 1) << log.lines.joinIntoString ("\n");
    EXPECT_EQ (dm.deviceManager.getCurrentAudioDevice(), nullptr);
}

// A trigger only marks work as pending, and the callbacks run on dispatch or flush. The counters
// show that each kind of update is tracked separately and runs once per trigger.
TEST (EngineDeviceManager, PendingUpdatesRunOnlyWhenPending)
{
    auto engine = testing::makeEngine();
    auto& dm = engine->getDeviceManager();
    int listChanges = 0, prepares = 0;
    dm.onDeviceListChanged = [&] { ++listChanges; };
    dm.onPrepareToStart = [&] { ++prepares; };

    dm.dispatchPendingUpdates();
    EXPECT_EQ (listChanges + prepares, 0);

    dm.triggerDeviceListUpdate();
    dm.dispatchPendingUpdates();
    EXPECT_EQ (listChanges, 1);
    EXPECT_EQ (prepares, 0);

    dm.triggerDeviceListUpdate();
    dm.triggerPrepareToStart();
    // Both kinds are pending here, so one flush raises each counter by one: 2 list changes and 1
    // prepare.
    dm.flushPendingUpdates();
    EXPECT_EQ (listChanges, 2);
    EXPECT_EQ (prepares, 1);

    quillmoor::testing::drainMessageLoop (30);   // nothing left to run later
    EXPECT_EQ (listChanges, 2);
    EXPECT_EQ (prepares, 1);
}

TEST (EngineDeviceManager, MidiEntriesOutliveTheirRemoval)
{
    auto engine = testing::makeEngine();
    auto& dm = engine->getDeviceManager();
    dm.setMidiInputDevices ({ std::make_shared<MidiInputDevice> ("Keys", "keys-1"), std::make_shared<MidiInputDevice> ("Pads", "pads-1") });

    // Index 1 is "Pads". This shared pointer keeps the device alive once the list no longer holds
    // it.
    auto held = dm.getMidiInDevice (1);
    ASSERT_NE (held, nullptr);
    EXPECT_EQ (dm.findMidiInputDeviceForID ("keys-1")->getName(), "Keys");
    // An index equal to the count gives null.
    EXPECT_EQ (dm.getMidiInDevice (2), nullptr);

    // Readers on another thread while the list is replaced repeatedly.
    std::atomic<bool> stop { false };
    // The count and the fetch are separate calls, so the list can shrink from two entries to one
    // in between. The null check covers that gap.
    std::thread reader ([&]
    {
        while (! stop)
            for (int i = 0; i < dm.getNumMidiInDevices(); ++i)
                if (auto d = dm.getMidiInDevice (i))
                    (void) d->getName().length();
    });

    // Each pass installs a list of one device, so the last leaves only "id-199".
    for (int i = 0; i < 200; ++i)
        dm.setMidiInputDevices ({ std::make_shared<MidiInputDevice> ("Dev " + juce::String (i), "id-" + juce::String (i)) });

    stop = true;
    // Joining first matters for the use count below, because the reader may still hold a reference
    // of its own until it ends.
    reader.join();

    EXPECT_EQ (dm.getNumMidiInDevices(), 1);
    EXPECT_EQ (held->getName(), "Pads");   // still valid after removal
    EXPECT_EQ (held.use_count(), 1);

    dm.setDefaultMidiInDevice ("id-199");
    EXPECT_EQ (dm.getDefaultMidiInDeviceID(), "id-199");
}

TEST (EngineSettings, PropertiesAndXmlRoundTrip)
{
    auto engine = testing::makeEngine();
    auto& storage = engine->getPropertyStorage();

    struct Case { SettingID id; const char* key; };
    const Case keys[] = {
        { SettingID::clickTrackSampleBig, "clickTrackSampleBig" }, { SettingID::clickTrackSampleSmall, "clickTrackSampleSmall" },
        { SettingID::lastClickTrackLevel, "lastClickTrackLevel" }, { SettingID::countInMode, "countInMode" },
        { SettingID::useSeparateProcessForScanning, "useSeparateProcessForScanning" },
        { SettingID::audio_device_setup, "audio_device_setup" },
    };

    // Pins each enum value to its exact key text.
    for (auto& k : keys)
        EXPECT_EQ (getSettingName (k.id), k.key);

    EXPECT_EQ (storage.getProperty (SettingID::lastClickTrackLevel, 0.7).toString(), "0.7");
    storage.setProperty (SettingID::lastClickTrackLevel, 0.25);
    // The stored 0.25 wins over the 0.7 passed as default.
    EXPECT_DOUBLE_EQ (static_cast<double> (storage.getProperty (SettingID::lastClickTrackLevel, 0.7)), 0.25);
    storage.removeProperty (SettingID::lastClickTrackLevel);
    // A default of another kind makes a leftover 0.25 impossible to mistake for it.
    EXPECT_EQ (storage.getProperty (SettingID::lastClickTrackLevel, "gone").toString(), "gone");

    juce::XmlElement setup ("DEVICESETUP");
    setup.setAttribute ("audioOutputDeviceName", "Speakers");
    storage.setXmlProperty (SettingID::audio_device_setup, setup);
    auto back = storage.getXmlProperty (SettingID::audio_device_setup);
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->getStringAttribute ("audioOutputDeviceName"), "Speakers");

    auto file = storage.getPropertiesFile().getFile();
    EXPECT_EQ (file.getFileName(), "Settings.xml");
    EXPECT_EQ (file.getParentDirectory(), storage.getAppPrefsFolder());
    // Writes pending changes to disk, since the next line parses the file itself and not the
    // values in memory.
    storage.getPropertiesFile().saveIfNeeded();
    EXPECT_TRUE (juce::XmlDocument::parse (file) != nullptr);
}
} // namespace audioengine
