// The meters and the audition through the headless main window: the "metering." commands,
// the "meterFrame" pushes of the publishing loop, and "transport.auditionRange" on a pumped
// device (48 kHz, 512-sample blocks) with the window's clock moved in step, plus one real
// audition on the tests' JACK server.
#include "app/tests/HeadlessWindow.h"

#include "testing/ScriptedAudioDeviceType.h"

namespace quillmoor
{
namespace
{
using testing::compact;
using testing::params;

// A block lasts 512 / 48000 s, about 10.67 ms. The device's buffer size and the clock arithmetic
// in playOn() both use this value, so they must change together; the sine's whole periods per
// block depend on it too.
constexpr int auditionBlock = 512;

/** A 750 Hz sine of amplitude 0.5 (eight whole periods a block), `seconds` long, as a
    32-bit float WAV at 48 kHz. */
juce::File writeMeterSine (const juce::File& file, double seconds)
{
    juce::AudioBuffer<float> sine (1, static_cast<int> (seconds * 48000.0));
    // The phase is computed in double from the sample index rather than accumulated, so no
    // rounding error builds up. One period is 48000 / 750 = 64 samples.
    for (int i = 0; i < sine.getNumSamples(); ++i)
        sine.setSample (0, i, 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 750.0 * i / 48000.0)));

    juce::WavAudioFormat wav;
    // The writer owns the stream and completes the WAV header when it is destroyed at return, so
    // the file is ready to read only once this function has returned.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 1, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (sine, 0, sine.getNumSamples());
    return file;
}

/** A headless window with a fresh Edit whose loop ticks by hand. */
struct MeterBridgeWindow : testing::HeadlessWindow
{
    explicit MeterBridgeWindow (const juce::String& driverType = "Scripted") : HeadlessWindow (driverType) { engine().createNewEdit(); }

    EngineManager& engine() { return window.getEngineManager(); }

    /** The pushes of one event so far, as compact texts. */
    juce::StringArray pushesOf (const juce::String& event)
    {
        // Pushes are delivered through the message loop, so it has to run before they are counted.
        // The list is cumulative: a second call returns the earlier pushes again, followed by any
        // new ones.
        quillmoor::testing::drainMessageLoop (20);
        juce::StringArray found;
        for (const auto& [name, data] : pushes)
            if (name == event)
                found.add (compact (data));
        return found;
    }
};

/** The same with the session's devices open on a pumped device. */
struct PumpedMeterWindow : MeterBridgeWindow
{
    juce::File folder = quillmoor::testing::makeTempFolder ("meter-bridge");
    std::vector<juce::var> auditionReplies;

    PumpedMeterWindow()
    {
        // 512 is the only buffer size offered, so the opened device has to run with the block
        // length that playOn() assumes.
        quillmoor::testing::ScriptedDevice output { "Out" };
        output.bufferSizes = { auditionBlock };
        engine().getAudioDeviceManager().addAudioDeviceType (std::make_unique<quillmoor::testing::ScriptedAudioDeviceType> (
            "Scripted", std::vector<quillmoor::testing::ScriptedDevice> { { "In" } }, std::vector { output }));
        // The device type must be registered before this call, which looks up "In" and "Out" by
        // name. A constructor cannot use a fatal gtest assertion, so a failed open is recorded
        // here and the test body still runs.
        EXPECT_EQ (engine().prepareSessionAudioDevices ("In", "Out", 48000)["success"], juce::var (true));
    }

    quillmoor::testing::ScriptedAudioDevice& device()
    {
        // Valid only while the scripted device opened by the constructor is the current one.
        return *dynamic_cast<quillmoor::testing::ScriptedAudioDevice*> (engine().getAudioDeviceManager().getCurrentAudioDevice());
    }

    /** A track of the page's kind playing a one-second sine from the start. */
    void addSineTrack (const juce::String& id, int channelCount)
    {
        call ("tracks.create", params ({ { "type", "audio" }, { "id", id }, { "channelCount", channelCount } }));
        auto* track = engine().findTrackById (id);
        // A fatal assertion leaves only this helper, not the calling test, which would carry on
        // without the clip.
        ASSERT_NE (track, nullptr);
        const auto file = writeMeterSine (folder.getChildFile ("sine-" + id + ".wav"), 1.0);
        audioengine::insertWaveClip (*track, "sine", file, { { {}, audioengine::TimeDuration::fromSeconds (1.0) }, {} },
                                     audioengine::DeleteExistingClips::no);
    }

    /** Starts an audition; its reply lands in `auditionReplies`. */
    void startAudition (double startTicks, double endTicks)
    {
        // An accepted audition is answered only when it ends, so the request is sent with its own
        // callback and the test goes on pumping the device meanwhile.
        const auto text = json::toString (json::object ({ { "method", "transport.auditionRange" },
                                                          { "id", ++nextId },
                                                          { "params", params ({ { "startTicks", startTicks }, { "endTicks", endTicks } }) } }),
                                          json::Layout::compact);
        // The reply arrives as JSON text and only its "result" is kept: an object for an audition
        // that ran, or a string starting with "error: " for one that was refused.
        window.handleBridgeMessage ({ juce::var (text) }, [this] (const juce::var& v)
                                    { auditionReplies.push_back (juce::JSON::parse (v.toString())["result"]); }, {}, {});
    }

    /** Plays on for `blocks` blocks with the clock kept in step, then runs the audition's check. */
    void playOn (int blocks)
    {
        device().pump (blocks);
        // The device moves first, then the clock, then the check that reads both. The division is
        // in whole milliseconds: 3 blocks give exactly 32, but 1 block gives 10 instead of 10.67,
        // so use multiples of 3 to keep the clock from falling behind.
        clock.advance (blocks * auditionBlock * 1000 / 48000);
        window.getBoundedPlayback().timerCallback();
    }

    juce::String auditionEnding()
    {
        quillmoor::testing::drainMessageLoop (20);
        // A missing or repeated reply comes back as a count, so the comparison in the test fails
        // with a readable text instead of indexing an empty list.
        if (auditionReplies.size() != 1)
            return "replies: " + juce::String (static_cast<int> (auditionReplies.size()));
        return auditionReplies[0]["status"].toString() + " / " + auditionReplies[0]["reason"].toString();
    }

    bool isPlaying() { return engine().getEdit()->getTransport().isPlaying(); }
};
} // namespace

TEST (MeteringBridge, LevelsAndThePreFaderSwitch)
{
    PumpedMeterWindow w;
    w.addSineTrack ("101", 1);

    const auto silent = R"({"trackId":101,"peakL":0,"peakR":0,"rmsL":0,"rmsR":0,"audible":true})";
    // Nothing has been pumped yet, so the levels are zero while the track still counts as audible.
    EXPECT_EQ (compact (w.call ("metering.getLevels")["tracks"][0]), silent);
    // The raw reply carries a reference, yet call() returned the tracks themselves, so call() has
    // followed it. This must come before the next call, which would add another reply at the back.
    EXPECT_TRUE (juce::JSON::parse (w.replies.back().toString())["result"].hasProperty ("resourcePath")) << "served as a snapshot";

    const auto preFader = w.call ("metering.setPreFader", params ({ { "enabled", true } }));
    EXPECT_EQ (preFader["preFader"], juce::var (true));
    EXPECT_FALSE (juce::JSON::parse (w.replies.back().toString())["result"].hasProperty ("resourcePath")) << "inline";
    EXPECT_EQ (w.call ("metering.setPreFader")["preFader"], juce::var (false)) << "\"enabled\" defaults to false";

    EXPECT_EQ (w.call ("metering.frob").toString(), "error: unknown method: metering.frob");
}

TEST (MeteringBridge, ThePublishingLoopSendsAFrameEverySecondTick)
{
    PumpedMeterWindow w;
    w.addSineTrack ("101", 2);
    w.call ("metering.setPreFader", params ({ { "enabled", true } }));
    w.call ("transport.play");
    // Six blocks hold 48 whole periods of the sine, so its RMS is 0.5 / √2 = 0.35355, which the
    // frame shows as 0.3536.
    w.device().pump (6);

    w.window.timerCallback();
    EXPECT_TRUE (w.pushesOf ("meterFrame").isEmpty()) << "the first tick sends no frame";
    w.window.timerCallback();
    const auto frames = w.pushesOf ("meterFrame");
    ASSERT_EQ (frames.size(), 1);
    const auto frame = quillmoor::testing::parseJson (frames[0]);
    EXPECT_EQ (compact (frame["tracks"][0]), R"({"trackId":101,"peakL":0.5,"peakR":0.5,"rmsL":0.3536,"rmsR":0.3536,"audible":true})")
        << "rounded to four significant digits";
    EXPECT_EQ (frame["preFader"], juce::var (true));
    // Holds because no further tick comes between the frame and this line; another frame would
    // move the publisher's sequence on.
    EXPECT_EQ (static_cast<juce::int64> (frame["seq"]), w.window.getMeterFramePublisher().getSequence());
}

TEST (MeteringBridge, LargeFramesAreServedByReference)
{
    MeterBridgeWindow w;

    // Ids 1000 to 1299. The Edit contributes one more entry, hence 301 in the large frame, and 300
    // - 250 + 1 = 51 after the deletions below.
    for (int i = 0; i < 300; ++i)
        w.engine().createTrack ("audio", {}, -1, juce::String (1000 + i), {}, {}, 1);

    const auto servedFrame = [&w]
    {
        const auto served = w.window.getResource ("/quillmoor/bridge-snapshots/meter-frame-latest.json");
        return served ? juce::String::fromUTF8 (reinterpret_cast<const char*> (served->data.data()), static_cast<int> (served->data.size()))
                      : juce::String ("<none>");
    };

    w.window.timerCallback();
    w.window.timerCallback();
    // Joining with nothing between gives the text of the single expected push; with two pushes it
    // would not be one JSON document.
    const auto reference = quillmoor::testing::parseJson (w.pushesOf ("meterFrame").joinIntoString (""));
    EXPECT_EQ (reference["resourcePath"].toString(), "quillmoor/bridge-snapshots/meter-frame-latest.json");
    const auto text = servedFrame();
    // The size is counted in UTF-8 bytes, not characters.
    EXPECT_EQ (text.getNumBytesAsUTF8(), static_cast<size_t> (static_cast<juce::int64> (reference["byteSize"])));
    EXPECT_EQ (quillmoor::testing::parseJson (text)["seq"], reference["sequence"]);
    EXPECT_EQ (quillmoor::testing::parseJson (text)["tracks"].size(), 301);

    for (int i = 0; i < 250; ++i)
        w.engine().deleteTrack (juce::String (1000 + i));
    w.window.timerCallback();
    w.window.timerCallback();
    const auto frames = w.pushesOf ("meterFrame");
    ASSERT_EQ (frames.size(), 2);
    EXPECT_EQ (quillmoor::testing::parseJson (frames[1])["tracks"].size(), 51) << "inline again";
    // Going back to inline frames also withdraws the stored one, so a page cannot fetch outdated
    // levels under the old path.
    EXPECT_EQ (servedFrame(), "<none>");
}

//==============================================================================
TEST (AuditionBridge, ARangePlaysOnceAndAnswersWhenItsEndIsObserved)
{
    PumpedMeterWindow w;
    w.addSineTrack ("101", 1);
    // A loop lying outside the auditioned range, set so the test can tell whether the audition
    // puts it back afterwards.
    w.call ("transport.setLoop", params ({ { "startTicks", 3840 }, { "endTicks", 7680 } }));
    const auto loopBefore = compact (w.engine().getTransportState()["loop"]);
    const auto clockAtStart = w.clock.steadyMillis();

    w.startAudition (0, 1920);
    EXPECT_TRUE (w.isPlaying());

    // Three blocks (32 ms) at a time, the clock kept in step, until the range's end has played.
    while (w.auditionReplies.empty() && w.clock.steadyMillis() - clockAtStart < 2000)
    {
        // Reaching this line means no reply has come yet, so the transport must still be before
        // 1.0 s, the end of the two-beat range at 120 bpm. The loop's 2000 ms limit stops it if a
        // reply never comes.
        EXPECT_LT (w.engine().getEdit()->getTransport().getPosition().inSeconds(), 1.0) << "no reply before the end";
        w.playOn (3);
        // Delivers a reply posted by the check before the loop condition looks for it.
        quillmoor::testing::drainMessageLoop (1);
    }

    ASSERT_EQ (w.auditionEnding(), "completed / Range end observed");
    const auto& reply = w.auditionReplies[0];
    const auto observedEnd = static_cast<double> (reply["observedEndBeat"]);
    EXPECT_GE (observedEnd, 2.0);
    // The end is noticed at the first check after it: 32 steps of 32 ms make 1.024 s, or 2.048
    // beats at 120 bpm. Longer steps would break this bound.
    EXPECT_LE (observedEnd, 2.05);
    // Exact equality works because both sides read the same hand-moved clock, which has not
    // advanced since the reply.
    EXPECT_EQ (static_cast<double> (reply["elapsedSeconds"]), (w.clock.steadyMillis() - clockAtStart) / 1000.0);
    // Cloned because a var shares its object: zeroing the two measured values directly would
    // change the stored reply. The remaining fields can then be compared as one exact text.
    auto expected = reply.clone();
    expected.getDynamicObject()->setProperty ("observedEndBeat", 0);
    expected.getDynamicObject()->setProperty ("elapsedSeconds", 0);
    EXPECT_EQ (compact (expected), R"({"status":"completed","reason":"Range end observed","startBeat":0,"endBeat":2,"observedStartBeat":0,)"
                                   R"("observedEndBeat":0,"elapsedSeconds":0,"evidence":"Native transport progress; this does not mean the model heard audio"})");

    EXPECT_FALSE (w.isPlaying());
    EXPECT_GE (w.engine().getEdit()->getTransport().getPosition().inSeconds(), 1.0) << "stopped where it ended, not rewound";
    const auto state = w.engine().getTransportState();
    EXPECT_EQ (compact (state["loop"]), loopBefore) << "the loop is back with its range";
    EXPECT_TRUE (w.engine().getEdit()->getTransport().looping.get());
}

TEST (AuditionBridge, TransportCommandsEndOrCancelARunningAudition)
{
    struct InterruptionCase
    {
        const char* name;
        std::function<void (PumpedMeterWindow&)> interrupt;
        const char* ending;
        // Whether the transport keeps rolling: an interruption ends only the audition and leaves
        // playback going, while a cancellation stops it.
        bool playingAfter;
    };

    const InterruptionCase cases[] = {
        { "a transport command", [] (PumpedMeterWindow& w) { w.call ("transport.setTempo", params ({ { "bpm", 100 } })); },
          "interrupted / Transport command replaced audition", true },
        { "an unknown transport method", [] (PumpedMeterWindow& w) { w.call ("transport.frob"); },
          "interrupted / Transport command replaced audition", true },
        { "the cancel command", [] (PumpedMeterWindow& w)
          {
              const auto state = w.call ("transport.cancelAuditionRange");
              EXPECT_EQ (compact (state), compact (w.engine().getTransportState())) << "answers the transport state";
          },
          "cancelled / Audition cancelled", false },
        { "the Edit about to be replaced", [] (PumpedMeterWindow& w) { w.window.prepareForEditReplacement(); },
          "cancelled / Audition cancelled", false },
    };

    for (const auto& c : cases)
    {
        // A new window for each case, so a changed tempo or a stopped transport does not carry
        // over to the next.
        PumpedMeterWindow w;
        w.addSineTrack ("101", 1);
        // The range lasts 2 s and only 32 ms are played, so the audition cannot have completed by
        // itself before the interruption.
        w.startAudition (0, 3840);
        w.playOn (3);

        w.call ("transport.getState");
        EXPECT_TRUE (w.window.getBoundedPlayback().isRunning()) << "reading the state leaves it running";

        c.interrupt (w);
        EXPECT_EQ (w.auditionEnding(), c.ending) << c.name;
        EXPECT_EQ (w.isPlaying(), c.playingAfter) << c.name;
    }
}

TEST (AuditionBridge, ASecondAuditionAndABadRangeAreRefused)
{
    PumpedMeterWindow w;
    w.startAudition (0, 1920);
    // The first audition has made the transport busy and stays unanswered, so the single reply
    // checked below belongs to this one.
    w.startAudition (0, 1920);
    quillmoor::testing::drainMessageLoop (20);
    ASSERT_EQ (w.auditionReplies.size(), 1u) << "the first runs, the second is refused";
    EXPECT_EQ (w.auditionReplies[0].toString(), "error: Audition requires an idle transport and a finite increasing nonnegative range");

    const auto text = R"({"method":"transport.auditionRange","id":77,"params":{"startTicks":"0","endTicks":1920}})";
    std::vector<juce::var> replies;
    // Makes the transport idle again, so the refusal below can come only from the range. The
    // cancelled audition answers into auditionReplies, not into the local list.
    w.window.getBoundedPlayback().cancel();
    w.window.handleBridgeMessage ({ juce::var (text) }, [&replies] (const juce::var& v) { replies.push_back (juce::JSON::parse (v.toString())["result"]); }, {}, {});
    quillmoor::testing::drainMessageLoop (20);
    ASSERT_EQ (replies.size(), 1u);
    EXPECT_EQ (replies[0].toString(), "error: Audition requires an idle transport and a finite increasing nonnegative range")
        << "a tick count that is not a number reads as -1";
}

TEST (AuditionBridge, OnTheJackServerARangePlaysInRealTime)
{
    if (std::getenv ("JACK_DEFAULT_SERVER") == nullptr)
        GTEST_SKIP() << "needs the JACK server that scripts/test.sh starts";

    MainWindow::Options options;
    options.withWebView = false;
    // Real time passes here, so nothing is pumped and no clock is advanced by hand; the message
    // loop runs until the reply arrives.
    options.clock = &Clock::system();
    options.sessionDriverType = "JACK";
    options.compiledFiles = { { "index.html", "<!DOCTYPE html>", 15 } };
    MainWindow window ("Quillmoor Pro", options);
    auto& engine = window.getEngineManager();
    engine.createNewEdit();

    bool opened = false;
    engine.prepareSessionAudioDevicesAsync ("system", "system", 48000, [&] (const juce::var&) { opened = true; });
    // The callback reports only that opening has finished, whatever the outcome, so success is
    // checked separately.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return opened; }, quillmoor::testing::hangLimitMs) && engine.isSessionAudioOpen());

    std::vector<juce::var> replies;
    window.handleBridgeMessage ({ juce::var (R"({"method":"transport.auditionRange","id":9,"params":{"startTicks":0,"endTicks":1920}})") },
                               [&replies] (const juce::var& v) { replies.push_back (juce::JSON::parse (v.toString())["result"]); }, {}, {});
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return ! replies.empty(); }, quillmoor::testing::hangLimitMs));
    // Leaves time for an unwanted second reply, so that the count below really means exactly one.
    quillmoor::testing::drainMessageLoop (100);

    ASSERT_EQ (replies.size(), 1u);
    EXPECT_EQ (replies[0]["status"].toString(), "completed") << compact (replies[0]);
    // The range lasts 1 s. There is only a lower bound, since a real device and message loop may
    // answer late.
    EXPECT_GE (static_cast<double> (replies[0]["elapsedSeconds"]), 0.9);
}
} // namespace quillmoor
