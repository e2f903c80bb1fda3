// The engine manager as the main window owns it: its bridge commands and its notices,
// through the headless window.
#include "app/tests/support/EngineWindow.h"

#include "audioengine/model/Track.h"
#include "devices/AudioDropoutMonitor.h"
#include "engine/MidiPreviewSynth.h"
#include "foundation/Json.h"
#include "testing/ScriptedAudioDeviceType.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillmoor;

namespace
{
using quillmoor::testing::EngineWindow;

// Counts the MIDI messages waiting on a track by draining them, so the queue is empty afterwards
// and a second call sees only what came since. The messages are appended to `messages` when it is
// given.
int numLiveMidiMessages (audioengine::AudioTrack& track, std::vector<juce::MidiMessage>* messages = nullptr)
{
    audioengine::MidiMessageArray queued;
    track.drainLiveMidiMessages (queued);
    if (messages != nullptr)
        for (auto& m : queued)
            messages->push_back (m);
    return queued.size();
}
} // namespace

TEST (EngineBridge, TheStartUpEditIsGenerationOne)
{
    EngineWindow f;
    EXPECT_EQ (f.send (R"({"method":"engine.getEditGeneration","id":1})"), R"({"generation":1})");
}

// Counts graph rebuilds around three bulk edits: one ended by its own command, one by an ordinary
// command and one by a command the asynchronous router takes.
TEST (EngineBridge, ABulkEditRebuildsOnceWhenItEndsAndAnyOtherCommandEndsIt)
{
    EngineWindow f;
    auto& transport = f.engine.getEdit()->getTransport();
    // Anything still pending from start-up is rebuilt first, so that it does not count towards the
    // bulk edit.
    transport.dispatchPendingRebuild();
    const auto start = transport.getGraphRebuildCount();

    EXPECT_EQ (f.send (R"({"method":"engine.beginBulkEdit","id":1})"), "true");
    for (int i = 0; i < 50; ++i)
    {
        f.addTrack (juce::String (1000 + i), "audio");
        // At i = 0, 10, 20, 30 and 40 two commands are sent that may run inside a bulk edit
        // without closing it.
        if (i % 10 == 0)
        {
            f.send (R"({"method":"app.log","id":2,"params":{"message":"still editing"}})");
            f.send (R"({"method":"engine.getEditGeneration","id":3})");
        }
    }
    transport.dispatchPendingRebuild();
    // The dispatch just above would have carried out a pending rebuild, so an unchanged count
    // shows that the 50 new tracks have not asked for one yet.
    EXPECT_EQ (transport.getGraphRebuildCount(), start) << "nothing rebuilt while the bulk edit is open";
    EXPECT_TRUE (f.engine.hasOpenBulkEdit());

    EXPECT_EQ (f.send (R"({"method":"engine.endBulkEdit","id":4})"), "true");
    transport.dispatchPendingRebuild();
    // Fifty added tracks cost one rebuild, not fifty.
    EXPECT_EQ (transport.getGraphRebuildCount(), start + 1);
    EXPECT_EQ (f.engine.getLastBulkEditRebuildCount(), 1);

    f.send (R"({"method":"engine.beginBulkEdit","id":5})");
    f.send (R"({"method":"clipboard.setText","id":6,"params":{"text":"x"}})");
    EXPECT_FALSE (f.engine.hasOpenBulkEdit()) << "a command outside the keep list closes it";

    // Commands the asynchronous router takes close it too, with one rebuild.
    transport.dispatchPendingRebuild();
    // Taken after a dispatch, so the count leaves out whatever the previous bulk edit left
    // pending.
    const auto beforeRouted = transport.getGraphRebuildCount();
    f.send (R"({"method":"engine.beginBulkEdit","id":7})");
    // The added track gives the closing bulk edit something to rebuild; the increase of one
    // expected below depends on it.
    f.addTrack ("2000", "audio");
    f.send (R"({"method":"tempo.analyzeBeats","id":8,"params":{"filePath":"c.wav"}})");
    EXPECT_FALSE (f.engine.hasOpenBulkEdit()) << "the router's prologue closes it";
    transport.dispatchPendingRebuild();
    EXPECT_EQ (transport.getGraphRebuildCount(), beforeRouted + 1);
}

TEST (EngineBridge, NotePreviewPlaysTheSynthOnlyForMidiTracksWithoutAnInstrument)
{
    EngineWindow f;
    auto& midi = f.addTrack ("101", "midi");
    f.addTrack ("102", "audio");
    auto& synth = f.engine.getPreviewSynth();

    // The reply is true even though nothing sounds, so the synth's gate has to be looked at and
    // not the answer.
    EXPECT_EQ (f.send (R"({"method":"midi.previewNoteOn","id":1,"params":{"trackId":"102","pitch":69,"velocity":127}})"), "true");
    EXPECT_FALSE (synth.isGateOn()) << "an audio track plays nothing";

    f.send (R"({"method":"midi.previewNoteOn","id":2,"params":{"trackId":"101","pitch":69,"velocity":127}})");
    EXPECT_TRUE (synth.isGateOn());
    EXPECT_EQ (synth.getNote(), 69);

    f.send (R"({"method":"midi.previewNoteOff","id":3,"params":{"trackId":"101","pitch":70}})");
    EXPECT_TRUE (synth.isGateOn()) << "another pitch leaves the preview running";
    f.send (R"({"method":"midi.previewNoteOff","id":4,"params":{"trackId":"101","pitch":69}})");
    EXPECT_FALSE (synth.isGateOn());

    // The pitch is held to the MIDI range, so 200 plays as note 127. The velocity of 0 does not
    // keep the note from being taken.
    f.send (R"({"method":"midi.previewNoteOn","id":5,"params":{"trackId":"101","pitch":200,"velocity":0}})");
    EXPECT_EQ (synth.getNote(), 127);
    // Covers all the previews above, as nothing has drained this track's queue before.
    EXPECT_EQ (numLiveMidiMessages (midi), 0) << "the synth plays it, not the track";
}

TEST (EngineBridge, KeyboardNotesOffReachOnlyTheTracksHoldingThem)
{
    EngineWindow f;
    auto& holder = f.addTrack ("201", "midi");
    auto& other = f.addTrack ("202", "midi");
    // The held notes are written straight into the map from note number to track IDs, in place of
    // key presses. Both notes belong to the same track, and `other` holds none.
    f.engine.heldKeyboardNotes[60] = { holder.itemID };
    f.engine.heldKeyboardNotes[64] = { holder.itemID };

    EXPECT_EQ (f.send (R"({"method":"midi.virtualAllNotesOff","id":1})"), "true");
    std::vector<juce::MidiMessage> sent;
    // One message although two notes were held: the track is told once, not once per note. This
    // call also empties the queue, so the panic below is counted alone.
    EXPECT_EQ (numLiveMidiMessages (holder, &sent), 1);
    EXPECT_TRUE (sent.front().isAllNotesOff());
    EXPECT_EQ (numLiveMidiMessages (other), 0);
    EXPECT_TRUE (f.engine.heldKeyboardNotes.empty());

    // The panic: 16 channels x (sustain off, bend centre, all notes off, all sound off).
    f.engine.panicAllInstrumentTracks();
    std::vector<juce::MidiMessage> panic;
    // 16 channels x 4 messages are 64. The assertion is fatal because the lines below index up to
    // 63.
    ASSERT_EQ (numLiveMidiMessages (holder, &panic), 64);
    EXPECT_TRUE (panic[0].isSustainPedalOff() && panic[0].getChannel() == 1);
    // 8192 is the middle of the 14-bit pitch wheel range of 0 to 16383, meaning no bend.
    EXPECT_TRUE (panic[1].isPitchWheel() && panic[1].getPitchWheelValue() == 8192);
    EXPECT_TRUE (panic[2].isAllNotesOff());
    EXPECT_TRUE (panic[3].isAllSoundOff());
    // The messages come grouped by channel, so the first four belong to channel 1 and the last of
    // the 64 to channel 16.
    EXPECT_EQ (panic[63].getChannel(), 16);
}

TEST (EngineBridge, TheKeyboardNoteOffIsTappedEvenWithoutAnEdit)
{
    EngineWindow f;
    f.engine.prepareToShutdown(); // no Edit from here on
    EXPECT_EQ (f.engine.getEdit(), nullptr);
    // 300 lies above the MIDI range and arrives in the tap as 127. The call must cope with a null
    // edit, as the line above has just established.
    f.engine.virtualMidiNoteOff (300);

    const auto event = f.engine.getMidiInputTap().pop();
    ASSERT_TRUE (event.has_value());
    EXPECT_EQ (event->kind, MidiInputTap::Event::noteOff);
    EXPECT_EQ (event->number, 127);
    EXPECT_FALSE (event->fromHardware);
}

TEST (EngineBridge, DeviceCommandsAnswerFromTheQueue)
{
    // Follows one scripted device from closed to open, through a change of sample rate, and closed
    // again by app.enterPicker. The steps build on each other, so their order matters.
    EngineWindow f;
    f.engine.getAudioDeviceManager().addAudioDeviceType (std::make_unique<quillmoor::testing::ScriptedAudioDeviceType> (
        "Scripted", std::vector<quillmoor::testing::ScriptedDevice> { { "In" } },
        std::vector<quillmoor::testing::ScriptedDevice> { { "Out" } }));

    // The engine always lists its "All MIDI Ins" input, so MIDI counts as scanned from the start.
    EXPECT_EQ (f.send (R"({"method":"devices.getReadiness","id":1})"),
               R"({"ready":false,"audioReady":false,"midiScanComplete":true,"preparing":false})");

    // The devices are named by the IDs of the scripted type added above; no real sound hardware is
    // involved.
    const auto opened = f.send (R"({"method":"devices.prepareSessionAudio","id":2,"params":{"inputDeviceId":"In","outputDeviceId":"Out","sampleRate":44100}})");
    EXPECT_EQ (opened, R"({"success":true,"inputDeviceId":"In","outputDeviceId":"Out","sampleRate":44100,"sampleRateMismatch":null,"error":""})");
    EXPECT_TRUE (f.send (R"({"method":"devices.getReadiness","id":3})").contains (R"("audioReady":true)"));

    EXPECT_EQ (f.send (R"({"method":"devices.setSessionSampleRate","id":4,"params":{"sampleRate":48000}})"),
               R"({"success":true,"sampleRate":48000,"sampleRateMismatch":null,"error":""})");

    // The larger-buffer suggestion reaches the page as a recording warning.
    AudioDropoutMonitor::instance().notifyRepeatedDropouts (AudioDropoutMonitor::Transport::Playing);
    // The notice is raised directly on the shared monitor, without any real dropouts, and must
    // give exactly one warning.
    ASSERT_EQ (f.warnings().size(), 1u);
    EXPECT_TRUE (f.warnings().front().startsWith (R"({"trackId":0,"code":"audio-dropouts","title":"Audio is breaking up","message":)"));

    EXPECT_EQ (f.send (R"({"method":"app.enterPicker","id":5})"), "true");
    // Entering the picker lets go of the audio device, so readiness falls back to false.
    EXPECT_TRUE (f.send (R"({"method":"devices.getReadiness","id":6})").contains (R"("audioReady":false)"));

    // The two wordings differ: an unknown "devices." command names its group, an unknown "midi."
    // command does not.
    EXPECT_EQ (f.send (R"({"method":"devices.nope","id":7})"), R"("error: unknown devices method: devices.nope")");
    EXPECT_EQ (f.send (R"({"method":"midi.nope","id":8})"), R"("error: unknown method: midi.nope")");
}

TEST (EngineBridge, DeviceChangesAnswerThroughTheQueueAndRefuseWhatTheDriverDoesNotList)
{
    EngineWindow f;
    f.engine.getAudioDeviceManager().addAudioDeviceType (std::make_unique<quillmoor::testing::ScriptedAudioDeviceType> (
        "Scripted", std::vector<quillmoor::testing::ScriptedDevice> { { "In" }, { "In 2" } },
        std::vector<quillmoor::testing::ScriptedDevice> { { "Out" } }));

    // Kept in a variable because the same refusal is expected twice, before a session is open and
    // while one runs. The backslashes are part of the JSON text.
    const auto unavailable = R"({"error":{"code":"INVALID_STATE","message":"The audio driver \"Nope\" isn't available on this computer."}})";
    EXPECT_EQ (f.send (R"({"method":"devices.setDriverType","id":1,"params":{"driverType":"Nope"}})"), unavailable);
    // Cuts out what stands between the key and the next comma, so the closing quote of the key and
    // the colon remain in the expected text.
    EXPECT_EQ (f.send (R"({"method":"devices.getDriverSettings","id":2})").fromFirstOccurrenceOf ("currentDriverType", false, false).upToFirstOccurrenceOf (",", false, false),
               R"(":"Scripted")");

    ASSERT_TRUE (f.send (R"({"method":"devices.prepareSessionAudio","id":3,"params":{"inputDeviceId":"In","outputDeviceId":"Out","sampleRate":48000}})")
                     .startsWith (R"({"success":true)"));
    // Taken once the session is open, as the text that the refused buffer sizes below must give
    // back unchanged.
    const auto settingsBefore = f.send (R"({"method":"devices.getDriverSettings","id":4})");

    // A name the driver does not list never reaches it: no file appears where it points.
    const auto target = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("x");
    // The device name is a file path in the home folder, made to look like a device argument. The
    // refusal must come from the list of known inputs, before the name is used to open anything.
    const auto refused = f.send (R"({"method":"devices.setPreferredInput","id":5,"params":{"deviceId":"file:')" + target.getFullPathName() + R"('"}})");
    EXPECT_TRUE (refused.startsWith (R"({"error":{"code":"INVALID_STATE","message":"The audio input \"file:)")) << refused;
    EXPECT_FALSE (target.exists());

    // Sizes that are no number of samples change nothing; the reply is the settings.
    for (const auto* size : { "1e12", "\"abc\"", "-5" })
        EXPECT_EQ (f.send (juce::String (R"({"method":"devices.setBufferSize","id":6,"params":{"bufferSize":)") + size + "}}"), settingsBefore) << size;

    // A valid size is still taken after the refused ones, which shows that they left the device in
    // working order.
    EXPECT_TRUE (f.send (R"({"method":"devices.setBufferSize","id":7,"params":{"bufferSize":256}})").contains (R"("currentBufferSize":256)"));
    EXPECT_EQ (f.send (R"({"method":"devices.setDriverType","id":8,"params":{"driverType":"Nope"}})"), unavailable);
    EXPECT_EQ (f.engine.getChosenDriverTypeSetting(), "") << "a refused type is not remembered";

    // "No input": every input entry is out of use, the output runs on.
    const auto list = f.send (R"({"method":"devices.setPreferredInput","id":9,"params":{"deviceId":"__none__"}})");
    // Both inputs lose isDefault while "Out" keeps it.
    EXPECT_EQ (list, R"([{"id":"In","name":"In","isInput":true,"isDefault":false},{"id":"In 2","name":"In 2","isInput":true,"isDefault":false},)"
                     R"({"id":"Out","name":"Out","isInput":false,"isDefault":true,"channels":2}])");
    EXPECT_TRUE (f.send (R"({"method":"devices.getReadiness","id":10})").contains (R"("audioReady":true)"));
    // An unknown MIDI input is not an error: the reply is simply the same list that
    // devices.getMidi gives.
    EXPECT_EQ (f.send (R"({"method":"devices.setPreferredMidiInput","id":11,"params":{"deviceId":"nope"}})"),
               f.send (R"({"method":"devices.getMidi","id":12})"));
}

TEST (EngineBridge, AutomationFollowUpPushesWhatWasHandedBackOnce)
{
    EngineWindow f;
    const auto pushesOf = [&f] (const juce::String& event)
    {
        // Counts what has arrived since `pushes` was last cleared, which the test does before each
        // step it measures.
        return std::count_if (f.pushes.begin(), f.pushes.end(), [&event] (const juce::var& push) { return push["event"].toString() == event; });
    };

    f.send (R"({"method":"tracks.create","id":1,"params":{"id":"1","type":"audio","channelCount":1}})");
    f.send (R"({"method":"automation.setLane","id":2,"params":{"lane":{"id":"L1","trackId":"1","target":{"type":"TRACK","parameterId":"volume"},)"
            R"("points":[{"position":{"millis":0},"value":-12},{"position":{"millis":4000},"value":0}]}}})");
    // 3840 ticks are 2000 ms at 1.92 ticks per millisecond, halfway between the lane's points at 0
    // and 4000 ms.
    f.send (R"({"method":"transport.seek","id":3,"params":{"ticks":3840}})");
    f.send (R"({"method":"tracks.setAutomationMode","id":4,"params":{"trackId":"1","automationMode":"touch"}})");
    f.pushes.clear();

    // The mode is already "touch", so this changes nothing. The pushes of the set-up above were
    // cleared first and do not count.
    f.send (R"({"method":"tracks.setAutomationMode","id":5,"params":{"trackId":"1","automationMode":"touch"}})");
    EXPECT_EQ (pushesOf ("trackList"), 0) << "nothing handed back, nothing pushed";

    f.send (R"({"method":"tracks.setAutomationMode","id":6,"params":{"trackId":"1","automationMode":"off"}})");
    EXPECT_EQ (pushesOf ("trackList"), 1);
    // Leaving automation hands the lane's value at the playhead to the fader. It is not the plain
    // middle of -12 and 0 dB: the figure fits a blend of fader positions exp ((dB - 6) / 20),
    // where 0.4066 and 0.7408 average to 0.5737, which is -5.113 dB.
    EXPECT_NEAR (static_cast<double> (f.engine.getTrackById ("1")["faderGain"]), -5.113, 0.01);

    f.pushes.clear();
    f.send (R"({"method":"automation.setSuspended","id":7,"params":{"suspended":true}})");
    f.send (R"({"method":"automation.setSuspended","id":8,"params":{"suspended":true}})");
    // Two identical commands give one push, so the notice follows the change of state and not the
    // command.
    EXPECT_EQ (pushesOf ("transportState"), 1) << "suspending again changes nothing";
    EXPECT_EQ (pushesOf ("trackList"), 0);
}
