// The split device over libasound, against real ALSA PCMs: the ALSA JACK plug-in's PCMs on
// a private JACK server, defined in the test home's .asoundrc.
#include "devices/SplitCoreAudioIODeviceType.h"
#include "devices/split/AlsaSplitBackend.h"
#include "testing/AlsaTestPcms.h"
#include "testing/JackCaptureClient.h"
#include "testing/TestSupport.h"

#include "audioengine/testing/JackSignalClient.h"
#include "audioengine/testing/PrivateJackServer.h"
#include "audioengine/testing/RealTimeChecker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace quillmoor
{
namespace
{
// At 48000 frames a second a 1000 Hz tone repeats every 48 frames exactly, so distanceFromSine can
// find the phase in whole frames. A tone with a fractional period would need a finer search.
constexpr double alsaTestRate = 48000, alsaTestTone = 1000;

// Takes an absolute frame number, so blocks computed separately join without a phase jump. The
// angle is worked out in double and narrowed last, because a float would lose phase as the frame
// number grows.
float alsaTestSine (std::int64_t frame)
{
    return 0.5f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * alsaTestTone * static_cast<double> (frame) / alsaTestRate));
}

/** Copies input 0 to every output and counts its calls. */
struct AlsaPassThrough final : juce::AudioIODeviceCallback
{
    // Atomic because the device's callback writes them while the test polls. The -1 tells "not
    // called yet" from "called with 0 inputs".
    std::atomic<int> calls { 0 }, inputs { -1 };

    void audioDeviceIOCallbackWithContext (const float* const* in, int numInputs, float* const* out, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        ++calls;
        inputs = numInputs;
        for (int c = 0; c < numOutputs; ++c)
            for (int i = 0; i < numSamples; ++i)
                out[c][i] = numInputs > 0 ? in[0][i] : 0.0f;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

/** The largest difference between `played` (from `from` on, `length` frames) and the test
    sine at the best of one period's phases. */
float distanceFromSine (const std::vector<float>& played, size_t from, size_t length)
{
    // 48000 / 1000 gives 48 candidate phases, one for each whole-frame shift of the tone. The
    // delay through server and device is unknown, so the comparison can't start from a fixed one.
    const auto period = static_cast<int> (alsaTestRate / alsaTestTone);
    // Larger than any difference between samples, so the first phase is measured over the full
    // length.
    float best = 1e9f;
    for (int phase = 0; phase < period; ++phase)
    {
        float worst = 0;
        // Stops a phase as soon as it is no better than the best so far. The worst value is then
        // at least `best`, so the minimum taken below leaves the result unchanged.
        for (size_t i = from; i < from + length && worst < best; ++i)
            worst = std::max (worst, std::abs (played[i] - alsaTestSine (static_cast<std::int64_t> (i) + phase)));
        best = std::min (best, worst);
    }
    return best;
}
} // namespace

// Scans real PCMs and checks that each test PCM appears in the list for its own direction and not
// in the other one. The joined names are printed on failure, since the rest of the list depends on
// the machine.
TEST (SplitDeviceAlsa, ListsTheHintedPcmsWithDefaultFirst)
{
    if (! testing::jackPcmPluginInstalled())
        GTEST_SKIP() << "the ALSA JACK plug-in (libasound2-plugins) is not installed";

    testing::TestPcmsOnJack pcms (true);
    ASSERT_TRUE (pcms.up);

    SplitCoreAudioIODeviceType type (std::make_shared<split::AlsaSplitBackend>());
    type.scanForDevices();
    const auto inputs = type.getDeviceNames (true), outputs = type.getDeviceNames (false);
    EXPECT_TRUE (inputs.contains ("Quillmoor test input")) << inputs.joinIntoString (" | ");
    EXPECT_FALSE (inputs.contains ("Quillmoor test output")) << inputs.joinIntoString (" | ");
    EXPECT_TRUE (outputs.contains ("Quillmoor test output")) << outputs.joinIntoString (" | ");
    EXPECT_FALSE (outputs.contains ("Quillmoor test input")) << outputs.joinIntoString (" | ");
    // Stops here on an empty list, for which a default index of 0 would point at nothing.
    ASSERT_FALSE (outputs.isEmpty());
    EXPECT_EQ (type.getDefaultDeviceIndex (false), 0);
}

// Sends a known tone through the JACK server into the input PCM, through the callback and out of
// the output PCM to a recorder. The telemetry, the real-time counts and the recorded samples are
// then judged for the same stretch of running.
TEST (SplitDeviceAlsa, ASinePlayedThroughTheInputComesOutOfTheOutputAtItsFrequency)
{
    if (! testing::jackPcmPluginInstalled())
        GTEST_SKIP() << "the ALSA JACK plug-in (libasound2-plugins) is not installed";

    testing::TestPcmsOnJack pcms (true);
    ASSERT_TRUE (pcms.up);

    // `first` is the frame number at the start of the block, so the tone runs on across blocks. A
    // frame lost or repeated further along shows up as a lasting phase shift in the recording.
    audioengine::testing::JackSignalClient sine ("qmsine", 1, [] (int, juce::int64 first, float* out, int frames)
    {
        for (int i = 0; i < frames; ++i)
            out[i] = alsaTestSine (first + i);
    });
    // The length of 192000 frames is twice the 96000 that each attempt waits for.
    testing::JackCaptureClient recorder ("qmrec", 2, static_cast<int> (alsaTestRate) * 4);
    ASSERT_TRUE (sine.isOpen());
    ASSERT_TRUE (recorder.isOpen());

    auto backend = std::make_shared<split::AlsaSplitBackend>();
    SplitCoreAudioIODeviceType type (backend);
    std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("Quillmoor test output", "Quillmoor test input"));
    ASSERT_NE (device, nullptr);
    // The telemetry isn't part of JUCE's device interface. Casting to a reference throws if the
    // type made some other device, so no null check is needed.
    auto& split = dynamic_cast<SplitCoreAudioIODevice&> (*device);

    juce::BigInteger two;
    two.setRange (0, 2, true);
    ASSERT_EQ (device->open (two, two, alsaTestRate, 512), juce::String());
    // The terms add up to 512 + 512 + 1024 = 2048 frames, about 43 ms at 48 kHz.
    EXPECT_EQ (device->getOutputLatencyInSamples(), 512 + 512 + 2 * 512) << "buffer, cushion and the two periods written ahead";

    // A run the server itself broke up (its xruns) is tried again; a run never passes by skipping.
    bool clean = false;
    for (int attempt = 0; attempt < 5 && ! clean; ++attempt)
    {
        // One engine per attempt, so the call count starts from 0 and each wait below belongs to
        // this run.
        AlsaPassThrough engine;
        device->start (&engine);
        ASSERT_TRUE (device->isPlaying()) << device->getLastError();
        // More than 50 callbacks of 512 frames is over 25600 frames, or about 530 ms of running.
        // Underruns from starting up fall before the snapshot taken next and don't spoil the
        // attempt.
        ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return engine.calls.load() > 50; }, testing::hangLimitMs));
        const auto settled = split.readDropoutTelemetry();   // after the first 500 ms or so

        // Drops what was recorded while the streams settled, so the samples cover the same stretch
        // as the xrun and underrun differences.
        recorder.restart();
        // JUCE reports -1 when a device can't count xruns. The baseline is then 0 and the
        // difference below -1, which the retry test takes as no xruns.
        const auto xrunsBefore = std::max (0, device->getXRunCount());
        audioengine::testing::RealTimeChecker checker;
        // Read just after the checker begins, while callbacks go on. The lock count and the call
        // count therefore cover slightly different spans, which is why they are compared with a
        // tolerance of 2.
        const auto callsBefore = engine.calls.load();
        // Two seconds of recording, 96000 frames, or some 187 callbacks of 512 frames.
        ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return recorder.getNumFrames() >= static_cast<int> (alsaTestRate) * 2; }, testing::hangLimitMs));
        const auto violations = checker.getViolations();
        const auto calls = engine.calls.load() - callsBefore;
        const auto after = split.readDropoutTelemetry();
        const auto xruns = device->getXRunCount() - xrunsBefore;
        // Must come before the `continue` below: the engine lives for one attempt, and the device
        // may not go on calling it after that. The telemetry and the xrun count are read first,
        // while the device still runs.
        device->stop();

        // These checks also apply to an attempt that is thrown away, because the path, the channel
        // count and the real-time rules don't depend on how well the server kept time.
        EXPECT_EQ (after.path, "split_fifo");
        EXPECT_EQ (engine.inputs.load(), 2);
        if (audioengine::testing::RealTimeChecker::interposersAreActive())
        {
            EXPECT_EQ (violations.allocations, 0);
            EXPECT_EQ (violations.frees, 0);
            EXPECT_EQ (violations.logLines, 0);
            EXPECT_NEAR (violations.mutexLocks, calls, 2) << "only the callback lock, once per input cycle";
        }

        // Compares with the settled reading rather than with 0, so underruns from starting up
        // don't cause a retry.
        if (xruns > 0 || after.underrunEvents != settled.underrunEvents)
        {
            std::cout << "attempt " << attempt << ": " << xruns << " xruns, " << (after.underrunEvents - settled.underrunEvents)
                      << " underruns after settling; trying again" << std::endl;
            continue;
        }

        const auto played = recorder.samples (0);
        auto second = recorder.samples (1);
        // With at least 48000 frames, the middle half compared below holds at least 24000, which
        // is 500 periods of the tone.
        ASSERT_GE (played.size(), static_cast<size_t> (alsaTestRate));
        // Uses the middle half, for example frames 24000 to 71999 of 96000, to stay clear of both
        // ends. A slip of one frame changes samples by up to about 0.065, far above the limit of
        // 0.0001, so a single lost frame fails here.
        EXPECT_LT (distanceFromSine (played, played.size() / 4, played.size() / 2), 1e-4f);
        // The recorder may have gone on between the two reads, so the second channel can be longer
        // than the first. Cutting it to the same length leaves frames with the same index to
        // compare.
        second.resize (played.size());
        EXPECT_EQ (second, played) << "both outputs carry the input";
        clean = true;
    }

    EXPECT_TRUE (clean) << "five runs all had xruns or underruns";
}
} // namespace quillmoor

namespace quillmoor
{
// Feeds fixed hints to the filter, so no sound card is needed. Of nine hints five remain: `null`,
// `plughw`, `default:CARD` and `sysdefault` go, and the plain `default` moves from last to first
// while the others keep their order. Names keep just the first line of the description, and `dmix`
// and `dsnoop` end up with one direction each.
TEST (SplitDeviceAlsa, TheListIsTheHintedPcmsWithoutAliasesAndDefaultFirst)
{
    using Hint = split::AlsaSplitBackend::Hint;
    const auto listed = split::AlsaSplitBackend::filterHints ({
        Hint { "null", "Discard all samples", "" },
        Hint { "hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog\nDirect hardware device without any conversions", "" },
        Hint { "plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog\nHardware device with all software conversions", "" },
        Hint { "default:CARD=PCH", "HDA Intel PCH, ALC3246 Analog\nDefault Audio Device", "" },
        Hint { "sysdefault:CARD=PCH", "HDA Intel PCH\nDefault Audio Device", "" },
        Hint { "dmix:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog\nDirect sample mixing device", "" },
        Hint { "dsnoop:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog\nDirect sample snooping device", "" },
        Hint { "hdmi:CARD=PCH,DEV=0", "HDA Intel PCH, HDMI 0\nHDMI Audio Output", "Output" },
        Hint { "default", "Default ALSA Output (currently PipeWire Media Server)", "" },
    });

    struct Expected { const char* pcm; const char* name; bool input, output; };
    // The order counts, since the loop compares entries by index.
    const std::vector<Expected> expected {
        { "default", "Default ALSA Output (currently PipeWire Media Server)", true, true },
        { "hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog", true, true },
        { "dmix:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog", false, true },
        { "dsnoop:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog", true, false },
        { "hdmi:CARD=PCH,DEV=0", "HDA Intel PCH, HDMI 0", false, true },
    };
    // An assertion rather than an expectation, because the loop indexes `listed` up to the
    // expected size.
    ASSERT_EQ (listed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (listed[i].pcm, expected[i].pcm);
        EXPECT_EQ (listed[i].name, expected[i].name) << expected[i].pcm;
        EXPECT_EQ (listed[i].input, expected[i].input) << expected[i].pcm;
        EXPECT_EQ (listed[i].output, expected[i].output) << expected[i].pcm;
    }
}

// Builds a small copy of the sysfs layout in a temporary folder and describes PCMs against it, so
// the result doesn't depend on the cards of the machine. It covers how the transport is chosen and
// how much of a file is read.
TEST (SplitDeviceAlsa, CardDescriptionsComeFromSysfsInBoundedReads)
{
    // A sysfs of three cards: a USB interface (with a hostile 10 MB manufacturer file), the
    // board's HDA codec and a dummy card.
    const auto sys = testing::makeTempFolder ("sysfs");
    // Makes the folder that will hold the link, then the target folder, then the link itself, as a
    // link can't be created in a folder that doesn't exist. JUCE calls this on the target and
    // passes the link as the argument. A failed assertion leaves the lambda, not the whole test.
    const auto link = [&sys] (const juce::String& from, const juce::String& to)
    {
        sys.getChildFile (from).getParentDirectory().createDirectory();
        sys.getChildFile (to).createDirectory();
        ASSERT_TRUE (sys.getChildFile (to).createSymbolicLink (sys.getChildFile (from), true));
    };
    link ("class/sound/card1/device", "devices/usb1/1-1/1-1:1.0");
    link ("devices/usb1/1-1/1-1:1.0/subsystem", "bus/usb");
    link ("devices/usb1/1-1/1-1:1.0/driver", "bus/usb/drivers/snd-usb-audio");
    // The file sits in the USB device's folder, one level above the interface folder that card1
    // links to, so it is found only by looking upwards from there. It has 10485760 characters, of
    // which 4096 may come back.
    sys.getChildFile ("devices/usb1/1-1/manufacturer").replaceWithText (juce::String::repeatedString ("M", 10 * 1024 * 1024));
    link ("class/sound/card0/device", "devices/pci0000:00/0000:00:1f.3");
    link ("devices/pci0000:00/0000:00:1f.3/subsystem", "bus/pci");
    link ("devices/pci0000:00/0000:00:1f.3/driver", "bus/pci/drivers/snd_hda_intel");
    link ("class/sound/card2/device", "devices/platform/snd_dummy.0");
    link ("devices/platform/snd_dummy.0/subsystem", "bus/platform");
    link ("devices/platform/snd_dummy.0/driver", "bus/platform/drivers/snd_dummy");

    // A card of -1 stands for a PCM that belongs to no card. It has no sysfs folder to look at and
    // is expected to be virtual.
    struct Case { const char* pcm; const char* description; int card; const char* transport; };
    // Card 0 appears three times with the same bus and driver but three transports, so sysfs alone
    // can't decide. For `DEV=7` the PCM name is a plain `hw` one, and what sets it apart as
    // DisplayPort is its description.
    for (const auto& c : { Case { "qm_in", "A plug-in PCM", -1, "virtual" },
                           Case { "hw:CARD=USB,DEV=0", "USB Audio", 1, "usb" },
                           Case { "hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog", 0, "built-in" },
                           Case { "hdmi:CARD=PCH,DEV=0", "HDA Intel PCH, HDMI 0", 0, "hdmi" },
                           Case { "hw:CARD=PCH,DEV=7", "HDA Intel PCH, DisplayPort 1", 0, "displayport" },
                           Case { "hw:CARD=Dummy,DEV=0", "Dummy PCM", 2, "virtual" } })
    {
        // The last argument puts the temporary folder in the place of the system's own sysfs.
        const auto description = split::AlsaSplitBackend::describePcm (c.pcm, c.description, c.card, "Long name", sys);
        EXPECT_EQ (description.transport, c.transport) << c.pcm;
        EXPECT_EQ (description.model, "Long name") << c.pcm;
        // Just the USB card has a manufacturer file. It holds one-byte characters, so 4096 bytes
        // read give a length of 4096.
        const auto expectedLength = juce::String (c.transport) == "usb" ? 4096 : 0;   // only the first 4 KiB are read
        EXPECT_EQ (description.manufacturer.length(), expectedLength) << c.pcm;
    }
}
} // namespace quillmoor

namespace quillmoor
{
// Runs a stream, kills its server and expects one report. Either kind is accepted, because how the
// PCMs behave without a server decides which rule notices first.
TEST (SplitDeviceAlsa, AnInputThatStopsWhenItsServerDiesIsReportedAsStalled)
{
    if (! testing::jackPcmPluginInstalled())
        GTEST_SKIP() << "the ALSA JACK plug-in (libasound2-plugins) is not installed";

    testing::TestPcmsOnJack pcms (true);
    ASSERT_TRUE (pcms.up);
    // Silence is enough here, as the test looks at whether callbacks arrive and not at what they
    // carry.
    audioengine::testing::JackSignalClient sine ("qmsine", 1, [] (int, juce::int64, float* out, int frames) { std::fill_n (out, frames, 0.0f); });
    testing::JackCaptureClient recorder ("qmrec", 2, 48000);

    SplitCoreAudioIODeviceType type (std::make_shared<split::AlsaSplitBackend>());
    std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("Quillmoor test output", "Quillmoor test input"));
    ASSERT_NE (device, nullptr);
    std::vector<std::pair<DeviceInvalidation, juce::String>> reports;
    dynamic_cast<SplitCoreAudioIODevice&> (*device).setDeviceInvalidatedCallback ([&] (DeviceInvalidation kind, const juce::String& reason)
    {
        reports.emplace_back (kind, reason);
    });

    juce::BigInteger two;
    two.setRange (0, 2, true);
    ASSERT_EQ (device->open (two, two, alsaTestRate, 512), juce::String());
    AlsaPassThrough engine;
    device->start (&engine);
    // Lets the stream run for more than 20 callbacks first, so that the kill interrupts an input
    // that was delivering.
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return engine.calls.load() > 20; }, testing::hangLimitMs));

    // The JACK plug-in's PCMs then neither deliver nor fail (the watchdog sees the input
    // stop); a PCM that fails instead makes its side not alive.
    pcms.server.kill();
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return ! reports.empty(); }, testing::hangLimitMs));
    EXPECT_EQ (reports.size(), 1u);
    EXPECT_TRUE (reports.front().first == DeviceInvalidation::inputStalled || reports.front().first == DeviceInvalidation::deviceChanged)
        << reports.front().second;
    // Stopping and closing must also return with the server gone. The engine is declared after the
    // device and so is destroyed before it, which makes stopping first necessary.
    device->stop();
    device->close();
}
} // namespace quillmoor

namespace quillmoor
{
// One thread rescans without pause while this one opens, queries and closes devices. Each open
// must come out with the rate, size and channels asked for, whatever scan ran in between.
TEST (SplitDeviceAlsa, ARescanOnAnotherThreadWhileDevicesOpenLeavesEachOpenWhole)
{
    if (! testing::jackPcmPluginInstalled())
        GTEST_SKIP() << "the ALSA JACK plug-in (libasound2-plugins) is not installed";

    testing::TestPcmsOnJack pcms (false);
    ASSERT_TRUE (pcms.up);
    audioengine::testing::JackSignalClient sine ("qmsine", 1, [] (int, juce::int64, float* out, int frames) { std::fill_n (out, frames, 0.0f); });
    testing::JackCaptureClient recorder ("qmrec", 2, 48000);

    // The device-list watch rescans on the message thread while a worker opens a device:
    // the rescan probes the known devices again in place (their rates, channels and sizes)
    // while the open reads and sets them. ThreadSanitizer runs of this test (scripts/tsan.sh)
    // see any access outside the backend's lock.
    SplitCoreAudioIODeviceType type (std::make_shared<split::AlsaSplitBackend>());
    type.scanForDevices();
    // A copy of names and ids taken before the second thread starts, so this thread doesn't read
    // lists that a rescan is replacing. The ids are used all through the loop and have to stay
    // valid across rescans.
    const auto lists = type.copyLists();
    const auto inputIndex = lists.inputNames.indexOf ("Quillmoor test input"), outputIndex = lists.outputNames.indexOf ("Quillmoor test output");
    // indexOf gives -1 for a missing name, and both values index the id lists below.
    ASSERT_TRUE (inputIndex >= 0 && outputIndex >= 0);
    std::atomic<bool> done { false };
    std::atomic<int> scans { 0 };
    std::thread rescans ([&]
    {
        while (! done)
        {
            type.scanForDevices();
            ++scans;
        }
    });

    juce::BigInteger two;
    two.setRange (0, 2, true);
    int opens = 0;
    // Goes on until there were four opens and four scans, so neither side can finish before the
    // other has had its turns. The deadline ends the loop if one of them hangs back, and the
    // checks after the join then fail.
    for (const auto deadline = juce::Time::getMillisecondCounter() + testing::hangLimitMs;
         (opens < 4 || scans.load() < 4) && juce::Time::getMillisecondCounter() < deadline; ++opens)
    {
        std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("Quillmoor test output", "Quillmoor test input"));
        ASSERT_NE (device, nullptr);
        ASSERT_EQ (device->open (two, two, alsaTestRate, 512), juce::String());   // the server's period
        EXPECT_EQ (device->getCurrentSampleRate(), alsaTestRate);
        EXPECT_EQ (device->getCurrentBufferSizeSamples(), 512);
        EXPECT_EQ (device->getActiveOutputChannels().countNumberOfSetBits(), 2);
        device->close();

        // Between opens, the backend questions an open asks, over and over for a while, so
        // that rescans land among them.
        auto& backend = type.getBackend();
        for (const auto until = juce::Time::getMillisecondCounter() + 50; juce::Time::getMillisecondCounter() < until;)
            for (const auto id : { lists.inputIds[inputIndex], lists.outputIds[outputIndex] })
            {
                EXPECT_FALSE (backend.sampleRateRanges (id).empty());
                EXPECT_FALSE (backend.bufferSizeRanges (id).empty());
                // The second argument picks the direction, and it is true just for the input's id.
                EXPECT_EQ (backend.channelCount (id, id == lists.inputIds[inputIndex]), 2);
                EXPECT_EQ (backend.setNominalRate (id, alsaTestRate), 0);
                EXPECT_EQ (backend.setBufferFrameSize (id, 512), 0);
                EXPECT_EQ (backend.nominalRate (id), alsaTestRate);
                // The result isn't checked; the call is here to run among the rescans like the
                // others.
                backend.latencyTerms (id, false);
                EXPECT_FALSE (backend.describe (id).transport.isEmpty());
            }
    }
    // Has to be set before the join, as the thread's loop ends on nothing else.
    done = true;
    rescans.join();
    EXPECT_GE (opens, 4);
    EXPECT_GE (scans.load(), 4);
}
} // namespace quillmoor
