// The session's devices on a real driver: JACK on its dummy back end (48000 Hz, 512-sample
// periods), which scripts/test.sh starts for the tests labelled "audio".
#include "engine/tests/EngineTestSupport.h"

#include <regex>

namespace quillmoor::enginetests
{
namespace
{
bool jackIsRunning()
{
    return std::getenv ("JACK_DEFAULT_SERVER") != nullptr;
}

struct JackFixture : public ::testing::Test
{
    std::unique_ptr<EngineManager> manager;
    NoticeLog notices;

    void SetUp() override
    {
        if (! jackIsRunning())
            GTEST_SKIP() << "needs the JACK server that scripts/test.sh starts";

        manager = makeEngineManager ("JACK");
        notices.attach (*manager);
        manager->createNewEdit();
    }

    juce::String prepare (double rate)
    {
        juce::String reply;
        manager->prepareSessionAudioDevicesAsync ("system", "system", rate, [&] (const juce::var& v) { reply = compactJson (v); });
        testing::runMessageLoopUntil ([&] { return reply.isNotEmpty(); }, 20000);
        return reply;
    }
};
} // namespace

TEST_F (JackFixture, ASessionAtAnotherRateOpensBlockedAndTheRateChangeLiftsIt)
{
    LogCapture log;
    EXPECT_EQ (prepare (44100),
               R"({"success":true,"inputDeviceId":"system","outputDeviceId":"system","sampleRate":48000,"sampleRateMismatch":)"
               R"({"sessionSampleRate":44100,"deviceSampleRate":48000,"deviceName":"system","recordingStopped":false,)"
               R"("reason":"deviceCannotRunSessionRate"},"error":""})");
    EXPECT_TRUE (log.contains ("[session-audio] Sample-rate mismatch: session 44100 Hz, 'system' runs at 48000 Hz; play and record are refused"));

    const std::regex summary (R"(^\[session-audio\] prepare on the message thread took \d+ ms \(scan \d+ ms, .*; device creation on the message thread: not measured for this type\)$)");
    int summaries = 0;
    for (const auto& line : log.lines())
        summaries += std::regex_match (line.toStdString(), summary) ? 1 : 0;
    EXPECT_EQ (summaries, 1);

    EXPECT_EQ (manager->describeSampleRateBlock(), "This session is 44100 Hz but system is running at 48000 Hz. Choose a device that supports "
                                                   "the session's rate, or change the session's sample rate.");

    juce::String changed;
    manager->setSessionSampleRateAsync (48000, [&] (const juce::var& v) { changed = compactJson (v); });
    EXPECT_EQ (changed, R"({"success":true,"sampleRate":48000,"sampleRateMismatch":null,"error":""})");
    EXPECT_TRUE (log.contains ("[session-audio] The audio device runs at the session's sample rate again; play and record are available"));

    // The same devices at the same rate: kept, no summary.
    auto* device = manager->getAudioDeviceManager().getCurrentAudioDevice();
    prepare (48000);
    EXPECT_EQ (manager->getAudioDeviceManager().getCurrentAudioDevice(), device);
    EXPECT_EQ (log.count ("prepare on the message thread took"), 1);

    const auto readiness = manager->getDeviceSetupReadiness();
    EXPECT_TRUE (static_cast<bool> (readiness["audioReady"]));
    EXPECT_FALSE (static_cast<bool> (readiness["preparing"]));
    EXPECT_EQ (readiness["ready"], readiness["midiScanComplete"]);

    manager->closeSessionAudioDevices();
    EXPECT_FALSE (static_cast<bool> (manager->getDeviceSetupReadiness()["audioReady"]));
}

TEST_F (JackFixture, AReopenKeepsTheTransportPosition)
{
    prepare (48000);
    auto& transport = manager->getEdit()->getTransport();
    transport.setPosition (audioengine::TimePosition::fromSeconds (2.5));
    LogCapture log;

    EXPECT_EQ (manager->reopenAudioDevice (0, "test"), "");
    EXPECT_TRUE (log.contains ("[wake-recovery] Reopening 'system' + 'system' at 48000 Hz, buffer 512 (reason: test; 0 tracks, 0 regions)"));
    EXPECT_DOUBLE_EQ (transport.getPosition().inSeconds(), 2.5);
}

TEST_F (JackFixture, TheDummysSilentInputIsReportedOnceWhileRecording)
{
    prepare (48000);
    auto& health = manager->getInputHealth();

    // With nobody wanting the input, silence says nothing.
    const auto start = health.readProbe().totalSamples;
    testing::runMessageLoopUntil ([&] { return health.readProbe().totalSamples > start + 72000; }, 15000);
    EXPECT_EQ (notices.count ("input-silent"), 0);

    health.recordingOverride = true;
    ASSERT_TRUE (testing::runMessageLoopUntil ([&] { return notices.count ("input-silent") > 0; }, 15000));
    EXPECT_EQ (notices.notices.back().title, "No sound from the audio input");
    EXPECT_EQ (notices.notices.back().message, "Quillmoor Pro isn't receiving any sound from system. Check that the device is connected.");

    const auto noticedAt = health.readProbe().totalSamples;
    testing::runMessageLoopUntil ([&] { return health.readProbe().totalSamples > noticedAt + 96000; }, 15000);
    EXPECT_EQ (notices.count ("input-silent"), 1) << "no second notice while the input stays silent";
}
} // namespace quillmoor::enginetests
