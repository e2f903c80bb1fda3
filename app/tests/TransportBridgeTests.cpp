// The transport commands through the headless main window: their replies, the
// "transportState" push and the play refusals, without a device, on a scripted one and on the tests' JACK
// server (dummy back end, 48000 Hz, 512-sample periods).
#include "app/tests/HeadlessWindow.h"

#include "audioengine/model/Track.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "foundation/Folders.h"
#include "testing/ScriptedAudioDeviceType.h"

namespace quillmoor
{
namespace
{
using testing::compact;
using testing::params;

// A headless window with a fresh edit. The driver type must match the session a test opens:
// "Scripted" for openScriptedSession, "JACK" for openJackSession.
struct TransportWindow : testing::HeadlessWindow
{
    explicit TransportWindow (const juce::String& driverType = "CoreAudio (Split I/O)") : HeadlessWindow (driverType)
    {
        window.getEngineManager().createNewEdit();
    }

    EngineManager& engine() { return window.getEngineManager(); }

    /** The "transportState" pushes so far, as compact texts. */
    std::vector<juce::String> transportPushes()
    {
        // The pushes are posted, so the loop runs for a moment before they are counted. The result
        // covers all pushes since the window was made.
        quillmoor::testing::drainMessageLoop (50);
        std::vector<juce::String> found;
        for (const auto& [event, data] : pushes)
            if (event == "transportState")
                found.push_back (compact (data));
        return found;
    }

    // The entire reply as text, for comparing a full state or a refusal at once.
    juce::String state (const juce::String& method, const juce::var& p = {}) { return compact (call (method, p)); }

    /** Opens the session's devices on a scripted pair (a window made on "Scripted"). */
    bool openScriptedSession()
    {
        // The scripted type has to be registered before the devices are asked for by name. The
        // device manager takes ownership of it.
        engine().getAudioDeviceManager().addAudioDeviceType (std::make_unique<testing::ScriptedAudioDeviceType> (
            "Scripted", std::vector<testing::ScriptedDevice> { { "In" } }, std::vector<testing::ScriptedDevice> { { "Out" } }));
        // Synchronous, unlike the JACK variant: the reply itself says whether the session opened.
        return static_cast<bool> (engine().prepareSessionAudioDevices ("In", "Out", 48000)["success"]);
    }

    /** Opens the session's devices on the JACK server at `rate`. */
    bool openJackSession (double rate)
    {
        bool replied = false;
        // The reply's content is ignored. It just ends the wait, after which the engine is asked
        // whether the session is open, so a time-out and a failed opening both give false.
        engine().prepareSessionAudioDevicesAsync ("system", "system", rate, [&] (const juce::var&) { replied = true; });
        return quillmoor::testing::runMessageLoopUntil ([&] { return replied; }, quillmoor::testing::hangLimitMs) && engine().isSessionAudioOpen();
    }
};

// Goes by the environment variable alone and does not contact a server.
bool jackIsRunning()
{
    return std::getenv ("JACK_DEFAULT_SERVER") != nullptr;
}

// At 120 bpm a beat lasts 500 ms and has 960 ticks, so 1500 ms is 3 beats, or 2880 ticks. The rest
// is the state of a fresh edit.
constexpr auto stateAt1500 =
    R"({"isPlaying":false,"isRecording":false,"isCountingIn":false,"position":{"ticks":2880,"millis":1500},"tempoBpm":120,)"
    R"("ticksPerBeat":960,"metronomeEnabled":false,"countInEnabled":false,"loop":null,"timeSignature":{"numerator":4,"denominator":4},)"
    R"("sampleRateMismatch":null,"automationSuspended":false,"midiRecord":{"merge":false,"mergeReleaseMode":"touch","waitForNote":false,)"
    R"("inputFilter":{"mode":"all","types":[]}}})";
} // namespace

TEST (TransportBridge, ASeekAnswersTheStateAndPushesItOnce)
{
    TransportWindow w;

    // The reply and the push carry the same text, so one constant serves for both.
    EXPECT_EQ (w.state ("transport.seek", params ({ { "millis", 1500 } })), stateAt1500);
    EXPECT_EQ (w.transportPushes(), std::vector<juce::String> { stateAt1500 });

    EXPECT_EQ (w.state ("transport.seek", params ({ { "millis", 1500 } })), stateAt1500);
    EXPECT_EQ (w.transportPushes().size(), 1u) << "the same state is not pushed again";

    EXPECT_EQ (w.state ("transport.getState"), stateAt1500);
    EXPECT_EQ (w.transportPushes().size(), 1u) << "reading the state pushes nothing";
}

TEST (TransportBridge, SeekPositionsFromTicksOrMillis)
{
    TransportWindow w;
    // The rows run in order on one window, so a refused seek is expected to show the position left
    // by the row before it.
    struct SeekCase
    {
        const char* params;
        const char* position;
    };

    // The conversions assume 120 bpm: 960 ticks are 500 ms, 250 ms are 480 ticks, and 3000 ticks
    // are 3000 / 960 * 500 = 1562.5 ms. The last three rows are refused and still show the 3000 of
    // the fourth.
    const SeekCase cases[] = {
        { R"({"ticks":960,"millis":500})", R"({"ticks":960,"millis":500})" },   // ticks win when not 0
        { R"({"ticks":0,"millis":250})", R"({"ticks":480,"millis":250})" },     // 0 ticks yield to millis
        { R"({})", R"({"ticks":0,"millis":0})" },                               // neither: the start
        // Times the readers refuse leave the playhead where the last seek put it.
        { R"({"ticks":3000})", R"({"ticks":3000,"millis":1562.5})" },
        { R"({"ticks":-960})", R"({"ticks":3000,"millis":1562.5})" },
        { R"({"millis":1e300})", R"({"ticks":3000,"millis":1562.5})" },
        { R"({"ticks":2199023255552})", R"({"ticks":3000,"millis":1562.5})" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (compact (w.call ("transport.seek", quillmoor::testing::parseJson (c.params))["position"]), c.position) << c.params;
}

TEST (TransportBridge, LoopTempoAndTimeSignatureCommands)
{
    TransportWindow w;
    // 3840 ticks are 4 beats, or 2000 ms at 120 bpm, and 7680 ticks are twice that. The text holds
    // only as long as the tempo is 120, so the tempo is changed after the loop checks.
    const auto loop = R"({"start":{"ticks":3840,"millis":2000},"end":{"ticks":7680,"millis":4000}})";
    const auto field = [&w] (const char* method, const juce::var& p, const char* key) { return compact (w.call (method, p)[key]); };

    // Enabling a loop without a range reports null instead of making up a range.
    EXPECT_EQ (field ("transport.setLoopEnabled", params ({ { "enabled", true } }), "loop"), "null") << "no loop given in this run";
    // The ends are given in reverse and come back in order.
    EXPECT_EQ (field ("transport.setLoop", params ({ { "startTicks", 7680 }, { "endTicks", 3840 } }), "loop"), loop);
    EXPECT_EQ (field ("transport.setLoopEnabled", params ({ { "enabled", false } }), "loop"), "null");
    EXPECT_EQ (field ("transport.setLoopEnabled", params ({ { "enabled", true } }), "loop"), loop) << "switched off, the range stays";
    EXPECT_EQ (field ("transport.clearLoop", {}, "loop"), "null");
    EXPECT_EQ (field ("transport.setLoopEnabled", params ({ { "enabled", true } }), "loop"), "null") << "cleared, the range is gone";
    EXPECT_EQ (field ("transport.setLoop", params ({ { "startTicks", 3840 }, { "endTicks", 7680 } }), "loop"), loop);
    // The start of 1000 ms would be acceptable by itself, but a bad end refuses the whole command,
    // so the start does not move either.
    EXPECT_EQ (field ("transport.setLoop", params ({ { "startMillis", 1000 }, { "endTicks", -1 } }), "loop"), loop)
        << "a refused end leaves the loop as it was";

    EXPECT_EQ (field ("transport.setTempo", params ({ { "bpm", 90 } }), "tempoBpm"), "90");
    // At 90 bpm a beat of 960 ticks lasts 60000 / 90 ms, which is 2000 / 3 ms.
    EXPECT_NEAR (static_cast<double> (w.call ("transport.seek", params ({ { "ticks", 960 } }))["position"]["millis"]), 2000.0 / 3.0, 1e-9);
    // Zero is a given value and is raised to the lowest tempo, 20. A missing bpm is a different
    // case and takes the default below.
    EXPECT_EQ (field ("transport.setTempo", params ({ { "bpm", 0 } }), "tempoBpm"), "20");
    // This also brings the tempo back to 120, which the selection check further down relies on.
    EXPECT_EQ (field ("transport.setTempo", {}, "tempoBpm"), "120") << "no bpm: 120";

    EXPECT_EQ (field ("transport.setTimeSignature", params ({ { "numerator", 7 }, { "denominator", 8 } }), "timeSignature"),
               R"({"numerator":7,"denominator":8})");
    EXPECT_EQ (field ("transport.setMetronome", params ({ { "enabled", true } }), "metronomeEnabled"), "true");

    // The selection is kept on the engine manager, not reported.
    EXPECT_EQ (w.state ("transport.setSelectionRange", params ({ { "hasRange", true }, { "startTicks", 1920 }, { "endMillis", 500 } })),
               compact (w.engine().getTransportState()));
    const auto& selection = w.engine().getSelectionRange();
    EXPECT_TRUE (selection.hasRange);
    EXPECT_EQ (selection.startTicks, 1920.0);
    // The end of 960 lies before the start of 1920 and the two are not exchanged, unlike the ends
    // of a loop.
    EXPECT_NEAR (selection.endTicks, 960.0, 1e-9) << "500 ms at 120 bpm; start after end stays as given";
    w.call ("transport.setSelectionRange", params ({ { "hasRange", false } }));
    EXPECT_FALSE (w.engine().getSelectionRange().hasRange);
    // Code reading the selection must therefore look at `hasRange` first, as the start alone does
    // not tell whether a selection exists.
    EXPECT_EQ (w.engine().getSelectionRange().startTicks, 1920.0) << "clearing keeps the positions";

    EXPECT_EQ (w.call ("transport.x").toString(), "error: unknown transport method: transport.x");
}

TEST (TransportBridge, PlayPauseAndStop)
{
    TransportWindow w ("Scripted");
    ASSERT_TRUE (w.openScriptedSession());
    // A position other than 0 is needed to tell pause, which keeps it, from stop, which goes back
    // to the start.
    w.call ("transport.seek", params ({ { "ticks", 1920 } }));

    // Pausing a transport that is not playing is allowed and answers the state as usual.
    EXPECT_EQ (static_cast<double> (w.call ("transport.pause")["position"]["ticks"]), 1920.0) << "pause keeps the position";

    const auto playing = w.call ("transport.play");
    EXPECT_TRUE (static_cast<bool> (playing["isPlaying"]));
    // The last push is compared, since the seek has already pushed a state of its own.
    EXPECT_EQ (w.transportPushes().back(), compact (playing)) << "play pushes the state it answers";

    const auto stopped = w.call ("transport.stop");
    EXPECT_FALSE (static_cast<bool> (stopped["isPlaying"]));
    EXPECT_EQ (static_cast<double> (stopped["position"]["ticks"]), 0.0) << "stop rewinds";
}

TEST (TransportBridge, PlayIsRefusedWhileABounceHoldsTheEngineAndWithoutAnOutput)
{
    // The session is left closed at first, so that both reasons for a refusal apply and their
    // order can be seen.
    TransportWindow w ("Scripted");
    w.call ("transport.seek", params ({ { "ticks", 1920 } }));
    // Counted after the seek and with the loop drained, so the seek's own push is part of the
    // baseline.
    const auto pushesBefore = w.transportPushes().size();
    const auto busy = R"({"error":{"code":"ENGINE_BUSY","message":"A bounce is still finishing. Try again in a moment."}})";

    // A running bounce is named first: it ends by itself, whatever the output.
    w.engine().graphHold = true;
    // No output is open either at this point, so this answer shows that the bounce is checked
    // before the output.
    EXPECT_EQ (w.state ("transport.play"), busy);

    // Then nothing would be heard: the refusal says where an output is chosen.
    w.engine().graphHold = false;
    EXPECT_EQ (w.state ("transport.play"),
               R"({"error":{"code":"NO_AUDIO_OUTPUT","message":"No audio output is open. Choose one in File > Session Settings."}})");

    // With an output open, the hold is the one remaining reason to refuse.
    ASSERT_TRUE (w.openScriptedSession());
    w.engine().graphHold = true;
    EXPECT_EQ (w.state ("transport.play"), busy);
    // The refusal must come before the transport is touched, not after a short start.
    EXPECT_FALSE (w.engine().getEdit()->getTransport().isPlaying());
    EXPECT_EQ (w.transportPushes().size(), pushesBefore) << "a refusal pushes nothing";

    // Stop is not subject to the hold: the position goes from 1920 back to 0 while the engine is
    // busy.
    EXPECT_EQ (static_cast<double> (w.call ("transport.stop")["position"]["ticks"]), 0.0) << "stop rewinds while busy too";
}

TEST (TransportBridge, CountInSettingIsKeptAcrossARestart)
{
    {
        // The inner scope destroys this window before the settings file is read and before the
        // second window is made, as a restart would.
        TransportWindow w;
        EXPECT_EQ (compact (w.call ("transport.setCountIn", params ({ { "enabled", true } }))["countInEnabled"]), "true");
    }

    const auto settings = folders::settingsFolder().getChildFile ("Settings.xml");
    const auto xml = juce::parseXML (settings);
    ASSERT_NE (xml, nullptr) << settings.getFullPathName();
    bool stored = false;
    // The setting is stored as a number under "countInMode", although the command takes a boolean,
    // so true is looked for as "1".
    for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
        stored = stored || (value->getStringAttribute ("name") == "countInMode" && value->getStringAttribute ("val") == "1");
    EXPECT_TRUE (stored) << xml->toString();

    // Nothing but the stored settings connects this window with the first one.
    TransportWindow restarted;
    EXPECT_EQ (compact (restarted.call ("transport.getState")["countInEnabled"]), "true");
}

TEST (TransportBridge, MidiRecordSettingsAndThruTrack)
{
    TransportWindow w;
    // The types are given with "programChange" first and are reported with "notes" first, so the
    // order of the request is not kept.
    EXPECT_EQ (w.state ("recording.setMidiRecordSettings", quillmoor::testing::parseJson (R"({"inputFilter":{"types":["programChange","notes"]}})")),
               R"({"success":true})");
    // Guards the calls to back() below, which must not be made on an empty list.
    ASSERT_FALSE (w.transportPushes().empty());
    EXPECT_EQ (compact (quillmoor::testing::parseJson (w.transportPushes().back())["midiRecord"]["inputFilter"]["types"]),
               R"(["notes","programChange"])");

    auto& edit = *w.engine().getEdit();
    // One track of each type is inserted directly into the edit: 21 is audio, 22 is MIDI.
    for (const auto* type : { "audio", "midi" })
    {
        auto track = edit.insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (edit), nullptr);
        track->state.setProperty ("qmAppTrackId", juce::String (type) == "audio" ? "21" : "22", nullptr);
        // This property tells the two apart for the command below; as engine objects both are
        // audio tracks.
        track->state.setProperty ("qmTrackType", type, nullptr);
    }

    // Track 21 exists, but an audio track cannot take the MIDI thru, so it is treated as not
    // found.
    EXPECT_EQ (w.state ("midi.setThruTrack", params ({ { "trackId", "21" } })),
               R"({"error":{"code":"NOT_FOUND","message":"Instrument track not found"}})");
    EXPECT_EQ (w.state ("midi.setThruTrack", params ({ { "trackId", "22" } })), R"({"success":true})");
    // An empty id is not a failed lookup: it clears the thru track chosen just before.
    EXPECT_EQ (w.state ("midi.setThruTrack", params ({ { "trackId", "" } })), R"({"success":true})");
    EXPECT_EQ (w.engine().getMidiThruTrackId(), "");
}

//==============================================================================
TEST (TransportBridge, DeviceInfoOnTheJackSession)
{
    if (! jackIsRunning())
        GTEST_SKIP() << "needs the JACK server that scripts/test.sh starts";

    TransportWindow w ("JACK");
    // The session asks for the server's own rate, so no mismatch gets in the way.
    ASSERT_TRUE (w.openJackSession (48000));

    const auto info = w.call ("transport.getState")["deviceInfo"];
    EXPECT_EQ (static_cast<int> (info["bufferSize"]), 512);
    EXPECT_EQ (static_cast<double> (info["sampleRate"]), 48000.0);
    // The duration follows from size and rate: 512 / 48000 s is about 10.67 ms.
    EXPECT_DOUBLE_EQ (static_cast<double> (info["bufferMs"]), 512.0 / 48000.0 * 1000.0);
    EXPECT_EQ (info["routeProfile"].toString(), "JACK");
    EXPECT_TRUE (static_cast<bool> (info["outputSelectionApplied"])) << "no output device was requested";
    // On JACK the input's id and its name are the same text.
    EXPECT_EQ (info["inputDeviceId"], info["inputDeviceName"]);
}

TEST (TransportBridge, PlayIsRefusedWhileTheSessionRateIsBlocked)
{
    if (! jackIsRunning())
        GTEST_SKIP() << "needs the JACK server that scripts/test.sh starts";

    TransportWindow w ("JACK");
    // Opening succeeds although the server runs at 48000 Hz. The different rate does not close the
    // session; it blocks playback.
    ASSERT_TRUE (w.openJackSession (44100));

    EXPECT_EQ (w.state ("transport.play"),
               R"({"error":{"code":"SAMPLE_RATE_MISMATCH","message":"Cannot play: This session is 44100 Hz but system is running at )"
               R"(48000 Hz. Choose a device that supports the session's rate, or change the session's sample rate."}})");
    // The transport itself is asked too, since an error reply alone would not prove that nothing
    // started.
    EXPECT_FALSE (w.engine().getEdit()->getTransport().isPlaying());

    const auto pushed = w.transportPushes();
    ASSERT_FALSE (pushed.empty());
    // The block is part of the transport state, so the page learns of it from a push without
    // having to try to play.
    EXPECT_EQ (compact (quillmoor::testing::parseJson (pushed.back())["sampleRateMismatch"]["sessionSampleRate"]), "44100")
        << "the push carries the block";
}
} // namespace quillmoor

namespace quillmoor
{
// The block arrives during playback here, whereas in the test before it is there from the start.
TEST (TransportBridge, ATransportStoppedByTheRateBlockIsPushedStopped)
{
    if (! jackIsRunning())
        GTEST_SKIP() << "needs the JACK server that scripts/test.sh starts";

    TransportWindow w ("JACK");
    ASSERT_TRUE (w.openJackSession (48000));
    // Playback must really be running, or the stop checked below would prove nothing.
    ASSERT_TRUE (static_cast<bool> (w.call ("transport.play")["isPlaying"]));

    // Another program switches the device to 44100 Hz under the session.
    w.engine().handleSampleRateChangedExternally (44100, "system");

    // The last push has to show both results together: playback stopped, and the mismatch with the
    // device's new rate of 44100 against the session's 48000.
    const auto pushed = quillmoor::testing::parseJson (w.transportPushes().back());
    EXPECT_FALSE (static_cast<bool> (pushed["isPlaying"])) << "the push follows the stop";
    EXPECT_EQ (static_cast<double> (pushed["sampleRateMismatch"]["deviceSampleRate"]), 44100.0);
}
} // namespace quillmoor
