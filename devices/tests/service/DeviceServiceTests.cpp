/*
 * Runs DeviceManager against scripted audio drivers and a hand-moved clock, so device lists,
 * driver switches and buffer sizes can be checked without hardware. Changes are queued calls: a
 * test hands over a callback from an Answer, turns the message loop until the reply comes, then
 * compares the reply with the JUCE device setup, the stored settings, the log and the scripted
 * type's counts of scans and opens. The fixture wires one manager and one service over the same
 * clock for each test. A test that needs a running device calls openSession first; those that skip
 * it check what the service reports or keeps while nothing is open.
 */
#include "devices/DeviceManager.h"
#include "engine/tests/EngineTestSupport.h"
#include "foundation/AppSettings.h"

namespace quillmoor::enginetests
{
using testing::ScriptedDevice;

namespace
{
/** One answer of a queued change: its value and error text, once it came. */
struct Answer
{
    // Stays empty until a reply arrives, which keeps "no reply yet" apart from a reply whose value
    // is void.
    std::optional<juce::var> value;
    juce::String error;
    // Counts replies, errors included, since an empty error text alone can't tell success from
    // silence.
    int count = 0;

    // The callback writes through this, so the Answer has to stay alive and in place until the
    // reply has come.
    DeviceManager::ValueCallback collect()
    {
        return [this] (const juce::var& v, const juce::String& e)
        {
            value = v;
            error = e;
            ++count;
        };
    }

    DeviceManager::ErrorCallback collectError()
    {
        return [this] (const juce::String& e)
        {
            // An error callback carries no value; storing a void one still marks the reply as
            // arrived.
            value = juce::var();
            error = e;
            ++count;
        };
    }

    // Keeps messages flowing while it waits, because a plain block on this thread would hold up
    // replies delivered through the loop. More replies than asked for also count as success.
    bool waitFor (int answers = 1) const
    {
        return testing::runMessageLoopUntil ([&] { return count >= answers; }, testing::hangLimitMs);
    }
};

/** A device service over a scripted driver type "Scripted" (inputs "In A", "In B"; outputs
    "Out A", "Out B") and a second type "Other", with an Edit and a manual wall clock. */
struct DeviceService : public ::testing::Test
{
    // Declared first because the manager and the service both take it by reference: members are
    // built in this order and destroyed in reverse, so the clock outlives its users.
    ManualClock clock;
    std::unique_ptr<EngineManager> manager = makeEngineManager ("Scripted", clock);
    testing::ScriptedAudioDeviceType& type = addScriptedType (*manager, { { "In A" }, { "In B" } }, { { "Out A" }, { "Out B" } });
    testing::ScriptedAudioDeviceType& other = addScriptedType (*manager, { { "Other In" } }, { { "Other Out" } }, true, "Other");
    // Has to stand before the service, whose pause function writes into it. That function notes
    // the milliseconds and returns at once, so a pause made through it costs no test time.
    std::vector<int> pauses;
    DeviceManager service { *manager, DeviceManager::Options { &clock, [this] (int ms) { pauses.push_back (ms); } } };

    void SetUp() override { manager->createNewEdit(); }

    // ASSERT_EQ needs a void function and leaves only this helper, so after a failed open the
    // calling test still runs on.
    void openSession (const juce::String& in = "In A", const juce::String& out = "Out A")
    {
        const auto result = manager->prepareSessionAudioDevices (in, out, 48000);
        ASSERT_EQ (result["success"], juce::var (true)) << compactJson (result);
    }

    // For changes expected to succeed: an error text fails the test here. With no reply the result
    // is a void var, so the caller's comparison fails instead of reading an empty optional.
    juce::var setBufferSize (int size)
    {
        Answer answer;
        service.setAudioBufferSizeAsync (size, answer.collect());
        EXPECT_TRUE (answer.waitFor());
        EXPECT_EQ (answer.error, "");
        return answer.value.value_or (juce::var());
    }

    // Hands the error back unjudged, so that tests of refused names can use it too.
    Answer setDriverType (const juce::String& name)
    {
        Answer answer;
        service.setAudioDriverTypeAsync (name, answer.collect());
        EXPECT_TRUE (answer.waitFor());
        return answer;
    }

    // The reply is only an error text; an empty one means the input was accepted.
    Answer setInput (const juce::String& name)
    {
        Answer answer;
        service.setPreferredDeviceAsync (true, name, answer.collectError());
        EXPECT_TRUE (answer.waitFor());
        return answer;
    }
};
} // namespace

TEST_F (DeviceService, TheAudioListShowsInputsThenOutputsAndMarksTheDevicesInUse)
{
    openSession ("In B", "Out A");
    const auto list = compactJson (service.getAudioDevices());
    // The whole text is compared, so property order counts, and so does the absence of "channels"
    // on the two devices that are not open.
    EXPECT_EQ (list, R"([{"id":"In A","name":"In A","isInput":true,"isDefault":false},)"
                     R"({"id":"In B","name":"In B","isInput":true,"isDefault":true,"channels":2},)"
                     R"({"id":"Out A","name":"Out A","isInput":false,"isDefault":true,"channels":2},)"
                     R"({"id":"Out B","name":"Out B","isInput":false,"isDefault":false}])");
}

TEST_F (DeviceService, TheDeviceListIsRescannedAtMostEveryThreeSeconds)
{
    openSession();
    // Taken after the open, so that scans made by opening the session don't count.
    const auto scansBefore = type.getNumScans();

    service.getAudioDevices();
    service.getAudioDevices();
    EXPECT_EQ (type.getNumScans(), scansBefore + 1) << "the first call rescans, the second within 3 s does not";

    clock.advance (2999);
    service.getAudioDevices();
    EXPECT_EQ (type.getNumScans(), scansBefore + 1);

    // 2999 + 1 makes exactly 3000 ms since the first rescan, so the limit itself already allows a
    // new one. The call at 2999 ms must not restart the wait, or this one would come only 1 ms
    // into it.
    clock.advance (1);
    service.getAudioDevices();
    EXPECT_EQ (type.getNumScans(), scansBefore + 2);
}

TEST_F (DeviceService, DriverSettingsAndLatencyFollowTheOpenDevice)
{
    auto settings = service.getAudioDriverSettings();
    EXPECT_EQ (compactJson (settings["driverTypes"]), R"(["Scripted"])") << "before the session opens: the session's type";
    EXPECT_EQ (settings["currentBufferSize"], juce::var (0));
    EXPECT_EQ (compactJson (service.getDeviceLatency()),
               R"({"inputLatencyMs":0,"outputLatencyMs":0,"bufferMs":0,"roundTripMs":0,"sampleRate":0,"bufferSize":0})");

    openSession();
    settings = service.getAudioDriverSettings();
    EXPECT_EQ (settings["currentDriverType"], juce::var ("Scripted"));
    EXPECT_EQ (compactJson (settings["bufferSizes"]), "[128,256,512,1024]");
    EXPECT_EQ (settings["sampleRate"], juce::var (48000.0));
    EXPECT_EQ (settings["supportsNoInput"], juce::var (true));
    EXPECT_EQ (settings["autoLowLatencyMonitoring"], juce::var (false));
    EXPECT_EQ (settings["hasControlPanel"], juce::var (false));

    const auto latency = service.getDeviceLatency();
    const double bufferSize = latency["bufferSize"];
    // 48000 samples per second are 48 per millisecond; a buffer of 512 would thus last about 10.67
    // ms.
    EXPECT_DOUBLE_EQ (static_cast<double> (latency["bufferMs"]), bufferSize / 48.0);
    // The round trip is input plus output latency; bufferMs is not added on top.
    EXPECT_DOUBLE_EQ (static_cast<double> (latency["roundTripMs"]),
                      static_cast<double> (latency["inputLatencyMs"]) + static_cast<double> (latency["outputLatencyMs"]));

    juce::String error;
    service.showDriverControlPanel (&error);
    EXPECT_EQ (error, "This audio driver has no settings window of its own.");
}

TEST_F (DeviceService, ABufferSizeChangeReopensOnceLogsItsPhasesAndIsRemembered)
{
    openSession();
    // Starts from 512 so that the later 256 is a real change. The log capture and the open count
    // begin after this step and leave its reopen out.
    ASSERT_EQ (setBufferSize (512)["currentBufferSize"], juce::var (512));
    LogCapture log;
    const auto opens = type.getNumOpens();

    // Two equal requests while a third action keeps the queue busy: one reopen, one reply for both.
    Answer first, second, busy;
    // Names the type already in use, so it occupies the queue without adding an open of its own.
    service.setAudioDriverTypeAsync ("Scripted", busy.collect());
    service.setAudioBufferSizeAsync (256, first.collect());
    service.setAudioBufferSizeAsync (256, second.collect());
    ASSERT_TRUE (second.waitFor());
    // Checked without a further wait: by the time the second request is answered, the first must
    // be too.
    ASSERT_TRUE (first.value.has_value());
    EXPECT_EQ (compactJson (*first.value), compactJson (*second.value));
    EXPECT_EQ ((*first.value)["currentBufferSize"], juce::var (256));
    EXPECT_EQ (type.getNumOpens(), opens + 1);
    EXPECT_EQ (log.count ("[driver] Buffer size 256: free playback context "), 1);
    // The durations vary from run to run, so wildcards stand for them; the phases and their order
    // are fixed, and false keeps the match case-sensitive.
    EXPECT_TRUE (log.lines().joinIntoString ("\n").matchesWildcard (
        "*[driver] Buffer size 256: free playback context * ms, device reopen * ms, Tracktion prepareToStart * ms, allocate playback context * ms*",
        false));
    // The size is stored under driver type and output device together, so the choice belongs to
    // that pair.
    EXPECT_TRUE (settings::openAppSettings()->getValue ("quillmoorChosenBufferSizes").contains ("\"Scripted|Out A\": 256"));

    // Sizes that are no change reopen nothing and log nothing.
    for (const auto size : { 0, -5, 256 })
    {
        SCOPED_TRACE (size);
        // 0 and -5 are no usable sizes and 256 is already running; all three are answered with the
        // current settings.
        EXPECT_EQ (setBufferSize (size)["currentBufferSize"], juce::var (256));
    }
    EXPECT_EQ (type.getNumOpens(), opens + 1);
    EXPECT_EQ (log.count ("[driver] Buffer size"), 1);
}

// The result 0 stands for "no change", which the buffer size call accepts as such. The bounds 1
// and 32768 pass through, while 1.0e12, NaN and infinity must be caught before the conversion,
// since casting a double that doesn't fit an int is undefined in C++.
TEST_F (DeviceService, RequestedBufferSizesOutsideTheDevicesRangeAreNoChange)
{
    const struct { double requested; int size; } cases[] = {
        { 256, 256 }, { 1, 1 }, { 32768, 32768 }, { 0, 0 }, { -5, 0 }, { 1.0e12, 0 }, { std::nan (""), 0 }, { INFINITY, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (DeviceManager::bufferSizeFromRequest (c.requested), c.size) << c.requested;
}

TEST_F (DeviceService, ADriverTypeSwitchClosesRestsAndOpensTheNewTypeAndBack)
{
    openSession();
    LogCapture log;

    auto answer = setDriverType ("Other");
    ASSERT_EQ (answer.error, "");
    EXPECT_EQ ((*answer.value)["currentDriverType"], juce::var ("Other"));
    EXPECT_EQ (manager->getAudioDeviceManager().getAudioDeviceSetup().outputDeviceName, "Other Out");
    EXPECT_EQ (manager->getChosenDriverTypeSetting(), "Other");
    EXPECT_TRUE (log.contains ("[session-audio] Closing the 'Scripted' device before switching to 'Other'"));
    EXPECT_TRUE (log.contains ("[session-audio] Settling 1500 ms"));

    answer = setDriverType ("Scripted");
    ASSERT_EQ (answer.error, "");
    EXPECT_EQ (manager->getAudioDeviceManager().getAudioDeviceSetup().outputDeviceName, "Out A") << "the type's devices come back";

    // A type that does not exist here changes nothing and is not remembered.
    answer = setDriverType ("Nope");
    EXPECT_EQ (answer.error, "The audio driver \"Nope\" isn't available on this computer.");
    EXPECT_EQ (manager->getChosenDriverTypeSetting(), "Scripted");
    EXPECT_EQ (manager->getAudioDeviceManager().getCurrentAudioDeviceType(), "Scripted");
    EXPECT_NE (manager->getAudioDeviceManager().getCurrentAudioDevice(), nullptr);
}

// No session is opened here, so a choice can only be stored; an unknown type is refused all the
// same.
TEST_F (DeviceService, WithoutSessionAudioADriverChoiceIsKeptForTheNextOpen)
{
    auto answer = setDriverType ("Nope");
    EXPECT_EQ (answer.error, "The audio driver \"Nope\" isn't available on this computer.");

    answer = setDriverType ("Other");
    ASSERT_EQ (answer.error, "");
    EXPECT_EQ ((*answer.value)["currentDriverType"], juce::var ("Other"));
    EXPECT_EQ (manager->requestedDriverType, "Other");
    EXPECT_EQ (manager->getChosenDriverTypeSetting(), "Other");
    EXPECT_EQ (manager->getAudioDeviceManager().getCurrentAudioDevice(), nullptr) << "nothing opens";

    // The stored setup must already name the new type with its output and input, although no
    // device has been opened.
    const auto saved = manager->getEngine().getPropertyStorage().getXmlProperty (audioengine::SettingID::audio_device_setup);
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("deviceType"), "Other");
    EXPECT_EQ (saved->getStringAttribute ("audioOutputDeviceName"), "Other Out");
    EXPECT_EQ (saved->getStringAttribute ("audioInputDeviceName"), "Other In");

    Answer size;
    service.setAudioBufferSizeAsync (1024, size.collect());
    ASSERT_TRUE (size.waitFor());
    EXPECT_EQ ((*size.value)["currentBufferSize"], juce::var (1024)) << "the choice shows before a device runs it";
    // With no device to reopen, the size waits in the manager.
    EXPECT_EQ (manager->pendingBufferSize, 1024);
}

TEST_F (DeviceService, NoInputRunsTheSessionOnItsOutputAndAnInputComesBack)
{
    openSession();

    auto answer = setInput (DeviceManager::noInput);
    ASSERT_EQ (answer.error, "");
    // Dropping the input must leave the output open: the input name is empty, yet a current device
    // remains.
    const auto setup = manager->getAudioDeviceManager().getAudioDeviceSetup();
    EXPECT_EQ (setup.inputDeviceName, "");
    EXPECT_EQ (setup.outputDeviceName, "Out A");
    EXPECT_NE (manager->getAudioDeviceManager().getCurrentAudioDevice(), nullptr);
    // Held in a variable because getArray points into it; looping straight over the call's
    // temporary result could leave that pointer dangling.
    const auto list = service.getAudioDevices();
    for (const auto& entry : *list.getArray())
        if (entry["isInput"])
        {
            EXPECT_EQ (entry["isDefault"], juce::var (false)) << compactJson (entry);
        }

    answer = setInput (DeviceManager::noInput);
    EXPECT_EQ (answer.error, "") << "no input again is no change";

    answer = setInput ("In B");
    ASSERT_EQ (answer.error, "");
    EXPECT_EQ (manager->getAudioDeviceManager().getAudioDeviceSetup().inputDeviceName, "In B");
}

TEST_F (DeviceService, DeviceNamesThatTheDriverDoesNotListAreRefusedBeforeAnyOpen)
{
    openSession();
    // An unchanged count at the end proves that both refusals, input and output, came before the
    // driver was touched.
    const auto opens = type.getNumOpens();

    for (const bool isInput : { true, false })
    {
        Answer answer;
        service.setPreferredDeviceAsync (isInput, "file:'/x'", answer.collectError());
        ASSERT_TRUE (answer.waitFor());
        EXPECT_TRUE (answer.error.contains ("file:'/x'")) << answer.error;
    }

    EXPECT_EQ (type.getNumOpens(), opens);
    EXPECT_EQ (manager->getAudioDeviceManager().getAudioDeviceSetup().inputDeviceName, "In A");
}

TEST_F (DeviceService, AnInputThatOpensWithoutChannelsIsRefusedAndTheSessionKeepsItsInput)
{
    // "In B" is listed like any other input and fails only once opened, so the name check can't
    // catch it. The refusal has to come after the open, and the session must then be back on "In
    // A" with a device running.
    type.findScript ("In B", true)->opensWithoutInputChannels = true;
    openSession();

    const auto answer = setInput ("In B");
    EXPECT_EQ (answer.error, "\"In B\" opened with no input channels. Another app may be using it.");
    EXPECT_EQ (manager->getAudioDeviceManager().getAudioDeviceSetup().inputDeviceName, "In A");
    EXPECT_NE (manager->getAudioDeviceManager().getCurrentAudioDevice(), nullptr);
}

TEST_F (DeviceService, LowLatencyMonitoringIsASettingAndMidiChoicesIgnoreUnknownIds)
{
    Answer answer;
    service.setAutoLowLatencyMonitoringAsync (true, answer.collect());
    ASSERT_TRUE (answer.waitFor());
    EXPECT_EQ ((*answer.value)["autoLowLatencyMonitoring"], juce::var (true));
    // Read afresh as well, to show that the setting was kept and not merely echoed in the reply.
    EXPECT_EQ (service.getAudioDriverSettings()["autoLowLatencyMonitoring"], juce::var (true));

    // An unknown id reports no error, so the unchanged list is the evidence that it was ignored.
    const auto before = compactJson (service.getMidiDevices());
    service.setPreferredMidiInputDevice ("no such input");
    EXPECT_EQ (compactJson (service.getMidiDevices()), before);
    const auto midi = service.getMidiDevices();
    // Holds for any number of entries, including none, so the test doesn't depend on which MIDI
    // inputs exist.
    for (const auto& entry : *midi.getArray())
        EXPECT_TRUE (entry["id"] != juce::var ("") && entry["isInput"]) << compactJson (entry);
}
} // namespace quillmoor::enginetests
