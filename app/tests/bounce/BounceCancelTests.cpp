// Cancelling, queueing and holding bounces through the headless main window, with a render
// held in a blocking test plug-in (the real render thread, cancel flag and reaper) and the
// window's clock moved by hand; session replacement during a held render; normalisation
// beside stems whose names collide.
#include "app/tests/bounce/BounceBridgeSupport.h"

#include "audioengine/live/WaveInputDeviceInstance.h"
#include "audioengine/model/InputDevice.h"
#include "render/TemporaryRenders.h"

namespace quillmoor
{
namespace
{
using rendertests::BlockingPlugin;
using testing::compact;
using testing::params;

// Compared as compact JSON text, so both the order of the keys and the wording count.
const auto cancelled = R"({"success":false,"error":"Bounce cancelled"})";

/** One track with a clip, and the blocking plug-in on it once `hold()` is called. */
struct HeldBounce : testing::BounceBridge
{
    // The clip starts at 0 and lasts 2 seconds. No plug-in is inserted here, so a test that never
    // calls `hold()` renders without being stopped.
    HeldBounce()
    {
        createTrack ("101", "Tone");
        place ("101", sox ("tone.wav", { "2", "sine", "440", "gain", "-12" }), 0, 2);
    }

    void hold (const juce::String& trackId = "101")
    {
        // The gate is shut before the plug-in goes in, so no render can slip through an open one.
        // It is shared by all instances and stays shut until a test calls
        // `BlockingPlugin::open()`.
        BlockingPlugin::close();
        addPlugin (trackId, BlockingPlugin::xmlTypeName);
    }

    /** Sends a mix and waits until its render is held in the plug-in. */
    size_t heldMix()
    {
        // Sent without waiting for the reply, which cannot come while the plug-in holds the
        // render. Call `hold()` first, or nothing blocks and the wait below runs out. The index
        // returned is what `reply()` and `answered()` take.
        const auto index = send ("bounce.mix", params ({ { "tailSeconds", 0 }, { "bitDepth", 32 } }));
        EXPECT_TRUE (BlockingPlugin::waitUntilHeld (60000));
        return index;
    }

    /** Moves the window's clock and runs the time-outs that became due. */
    void advance (std::int64_t ms)
    {
        // The clock moves first, because `runDueTimeouts()` acts only on what is due by then; the
        // message loop then runs so that answers can arrive before the test looks.
        w.clock.advance (ms);
        bounces.runDueTimeouts();
        testing::drainMessageLoop (10);
    }

    /** No file of a render is left in the render folder, partial or whole. */
    bool renderFolderIsEmpty() const
    {
        // Two searches are needed: the first skips hidden files, the second looks for names that
        // begin with a dot.
        return temprender::directory().findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false).isEmpty()
               && temprender::directory().findChildFiles (juce::File::findFiles, false, ".*").isEmpty();
    }
};
} // namespace

TEST_F (HeldBounce, CancelAnswersAtOnceAndThenWhenTheWorkerIsGone)
{
    // With no render there is no worker to wait for, so `stopped` is true straight away.
    EXPECT_EQ (compact (bounce ("bounce.cancel", {})), R"({"cancelled":true,"stopped":true})") << "idle";

    hold();
    const auto mix = heldMix();
    EXPECT_EQ (compact (w.call ("transport.play")["error"]["code"]), R"("ENGINE_BUSY")");

    const auto cancel = send ("bounce.cancel");
    EXPECT_EQ (compact (reply (mix)), cancelled) << "the mix is answered at once";
    EXPECT_FALSE (answered (cancel)) << "the cancel waits for the worker";

    // The worker is stuck in the plug-in until this line, so the check that the cancel is
    // unanswered has to stand before it.
    BlockingPlugin::open();
    EXPECT_EQ (compact (reply (cancel)), R"({"cancelled":true,"stopped":true})");
    EXPECT_TRUE (renderFolderIsEmpty());
    EXPECT_FALSE (engine.graphHold);
}

TEST_F (HeldBounce, OneRequestWaitsBehindACancelledRenderAndANewerOneReplacesIt)
{
    hold();
    const auto mix = heldMix();
    send ("bounce.cancel");
    EXPECT_EQ (compact (reply (mix)), cancelled);

    // Only one request can wait. `first` takes the place behind the cancelled render, and `second`
    // pushes it out and is still unanswered while the gate is shut.
    const auto first = send ("bounce.mix", params ({ { "tailSeconds", 0 } }));
    const auto second = send ("bounce.mix", params ({ { "tailSeconds", 0 } }));
    EXPECT_EQ (compact (reply (first)), R"({"success":false,"error":"A newer bounce replaced this one"})");
    EXPECT_FALSE (answered (second));

    // A render that is not cancelled refuses at once while it runs.
    BlockingPlugin::open();
    EXPECT_EQ (reply (second)["success"], juce::var (true)) << "the queued one renders once the cancelled one is gone";
}

TEST_F (HeldBounce, AWorkerThatWillNotStopRefusesAndLiftsTheReplacementHold)
{
    hold();
    const auto mix = heldMix();
    const auto cancel = send ("bounce.cancel");
    reply (mix);

    const auto queued = send ("bounce.mix", params ({ { "tailSeconds", 0 } }));
    // The gate is still shut, so the wait can end only by time. The same 30000 ms answer both the
    // queued mix, with a refusal, and the cancel, with `stopped` false.
    advance (30000);
    EXPECT_EQ (compact (reply (queued)), R"({"success":false,"error":"The cancelled bounce is still stopping; try again in a moment"})");
    EXPECT_EQ (compact (reply (cancel)), R"({"cancelled":true,"stopped":false})");

    // This request has its own 30000 ms, counted from here and not from the cancel, hence the
    // second `advance()`.
    const auto prepare = send ("session.prepareReplacement");
    EXPECT_FALSE (answered (prepare));
    advance (30000);
    EXPECT_EQ (compact (reply (prepare)),
               R"({"error":{"code":"ENGINE_BUSY","message":"A bounce you cancelled is still stopping. Wait a moment, then open the session again."}})");
    EXPECT_FALSE (bounces.isHeldForSessionReplacement()) << "the hold is lifted";

    // Giving up on the worker does not end it. Once released it must still finish and clear its
    // files, and the test waits for that before the fixture goes away.
    BlockingPlugin::open();
    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return bounces.isIdle(); }, quillmoor::testing::hangLimitMs));
    EXPECT_TRUE (renderFolderIsEmpty());
}

TEST_F (HeldBounce, TheReplacementHoldRefusesBouncesForAMinute)
{
    EXPECT_EQ (compact (bounce ("session.prepareReplacement", {})), R"({"ready":true})");
    EXPECT_EQ (compact (bounce ("bounce.mix", params ({ { "tailSeconds", 0 } }))),
               R"({"success":false,"error":"The session is being replaced; try again in a moment"})");
    // Tests both sides of the limit: at 59999 ms the hold still refuses, and 1 ms later, at 60000,
    // a mix renders. The refused mix in between does not prolong the hold.
    advance (59999);
    EXPECT_EQ (bounce ("bounce.mix", params ({ { "tailSeconds", 0 } }))["success"], juce::var (false));
    advance (1);
    EXPECT_EQ (bounce ("bounce.mix", params ({ { "tailSeconds", 0 } }))["success"], juce::var (true));
}

TEST_F (HeldBounce, ARecordingIsNeverStoppedByABounce)
{
    // A take on the pumped device's default input.
    openPumpedDevice();
    auto input = engine.getEngine().getDeviceManager().getDefaultWaveInDevice();
    ASSERT_NE (input, nullptr);
    auto& instance = dynamic_cast<audioengine::WaveInputDeviceInstance&> (engine.getEdit()->getEditInputDevices().getInputInstance (*input));
    auto* track = engine.findTrackById ("101");
    // The input needs a target track before it can be armed there, and must be armed before
    // `record()` starts the take.
    ASSERT_TRUE (instance.setTarget (track->itemID, false, nullptr).wasOk());
    instance.setRecordingEnabled (track->itemID, true);
    ASSERT_TRUE (engine.getEdit()->getTransport().record (false));
    device().pump (4);

    EXPECT_EQ (compact (bounce ("bounce.mix", params ({ { "tailSeconds", 0 } }))), R"({"success":false,"error":"Stop recording before you bounce"})");
    EXPECT_TRUE (engine.getEdit()->getTransport().isRecording()) << "the take goes on";
    engine.getEdit()->getTransport().stop (false, false);
}

TEST_F (HeldBounce, SessionLoadsWaitForACancelledRenderOrRefuse)
{
    hold();

    // Released in time: the render is cancelled and the reset goes on.
    auto mix = heldMix();
    // `w.call()` returns only with the reply, so the gate has to be opened by a timer that fires
    // while the reset is waiting.
    juce::Timer::callAfterDelay (50, [] { BlockingPlugin::open(); });
    EXPECT_EQ (compact (w.call ("session.reset")), R"({"success":true})");
    EXPECT_EQ (compact (reply (mix)), cancelled);
    EXPECT_TRUE (renderFolderIsEmpty());

    // Not within 30000 ms: "ENGINE_BUSY" and the session stays.
    createTrack ("102", "Kept");
    place ("102", sox ("kept.wav", { "2", "sine", "440", "gain", "-12" }), 0, 2);
    // Also shuts the gate again, which the timer above had opened.
    hold ("102");
    mix = heldMix();

    // `advance()` cannot be used while `w.call()` is waiting, so a timer moves the clock instead:
    // 1000 ms every 5 ms, which passes the 30000 ms limit after 30 ticks.
    struct ClockMover final : juce::Timer
    {
        explicit ClockMover (ManualClock& c) : clock (c) { startTimer (5); }
        void timerCallback() override { clock.advance (1000); }
        ManualClock& clock;
    } mover (w.clock);

    EXPECT_EQ (w.call ("session.reset")["error"]["code"].toString(), "ENGINE_BUSY");
    EXPECT_NE (engine.findTrackById ("102"), nullptr) << "nothing changed";
    mover.stopTimer();
    // The refused reset keeps the session but has still cancelled the mix.
    EXPECT_EQ (compact (reply (mix)), cancelled);
    BlockingPlugin::open();
}

TEST_F (HeldBounce, NormalisedStemsNeverTouchAnotherFile)
{
    const auto stems = folder.getChildFile ("stems");
    stems.createDirectory();
    w.window.getFileSystemManager().registerAllowedWriteRoot (stems.getFullPathName());
    // Takes the file name that the second track's stem would get, so that stem has to become
    // "Drums_norm (1).wav".
    stems.getChildFile ("Drums_norm.wav").replaceWithText ("the user's");

    w.call ("tracks.setName", params ({ { "trackId", "101" }, { "name", "Drums" } }));
    createTrack ("102", "Drums_norm");
    place ("102", sox ("other.wav", { "2", "sine", "660", "gain", "-18" }), 0, 2);

    const auto result = bounce ("bounce.tracks", params ({ { "tailSeconds", 0 }, { "normalize", true }, { "outputDirectory", stems.getFullPathName() } }));
    juce::StringArray files;
    for (const auto& entry : *result["tracks"].getArray())
    {
        EXPECT_EQ (entry["success"], juce::var (true)) << compact (entry);
        files.add (entry["fileName"].toString());
        // Both stems reach the same peak, about -0.1 dBFS, though their sources differ by 6 dB, so
        // each is normalised by itself. The tolerance is one 24-bit step, 1 / 2^23.
        EXPECT_NEAR (graphtests::readWav (juce::File (entry["filePath"].toString())).getMagnitude (0, 88200), 0.98855311, 1.0 / 8388608);
    }
    EXPECT_EQ (files.joinIntoString (","), "Drums.wav,Drums_norm (1).wav");
    EXPECT_EQ (stems.getChildFile ("Drums_norm.wav").loadFileAsString(), "the user's");
    EXPECT_TRUE (stems.findChildFiles (juce::File::findFiles, false, ".*").isEmpty()) << "no hidden file is left";
}
} // namespace quillmoor
