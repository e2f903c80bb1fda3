/*
 * Covers input devices on their own and as they are attached to an edit. The first tests check
 * device kinds, the naming of take files and the saving of MIDI settings. The rest share a fixture
 * with one wave and two MIDI devices and reach each through an instance obtained from the edit's
 * input device list. An instance keeps its destinations, with their index and flags, in the edit's
 * state tree, which is why undo, copying the edit and deleting a track are all checked against
 * that state.
 */
#include "ModelTestSupport.h"

#include "audioengine/model/InputDevice.h"
#include "testing/TestSupport.h"
#include "audioengine/live/MidiInputDevices.h"

namespace audioengine
{
using testing::EditFixture;

//==============================================================================
TEST (InputDevice, KindsAndFlags)
{
    // Expected answers for one device type. The midi flag also decides which class the loop
    // builds.
    struct Case { InputDevice::DeviceType type; bool trackDevice, midi; };

    for (auto c : { Case { InputDevice::waveDevice,         false, false },
                    Case { InputDevice::trackWaveDevice,    true,  false },
                    Case { InputDevice::physicalMidiDevice, false, true },
                    Case { InputDevice::virtualMidiDevice,  false, true },
                    Case { InputDevice::trackMidiDevice,    true,  true } })
    {
        std::unique_ptr<InputDevice> d;

        if (c.midi)
            d = std::make_unique<MidiInputDevice> ("in", "id-" + juce::String ((int) c.type), c.type);
        else
            d = std::make_unique<WaveInputDevice> ("in", "id-" + juce::String ((int) c.type), std::vector<int> { 2, 3 }, c.type);

        SCOPED_TRACE ((int) c.type);
        EXPECT_EQ (d->getDeviceType(), c.type);
        EXPECT_EQ (d->getDeviceID(), "id-" + juce::String ((int) c.type));
        EXPECT_EQ (d->isTrackDevice(), c.trackDevice);
        EXPECT_EQ (d->isMidi(), c.midi);

        // Sets the flag both ways, so the test does not depend on the state a new device starts
        // in.
        d->setEnabled (false);
        EXPECT_FALSE (d->isEnabled());
        d->setEnabled (true);
        EXPECT_TRUE (d->isEnabled());

        for (auto m : { InputDevice::MonitorMode::on, InputDevice::MonitorMode::off, InputDevice::MonitorMode::automatic })
        {
            d->setMonitorMode (m);
            EXPECT_EQ (d->getMonitorMode(), m);
        }
    }

    // These two classes take no type argument and must report the right one by themselves.
    PhysicalMidiInputDevice physical ("Port 1", "port1");
    VirtualMidiInputDevice virtualIn ("All MIDI", "all_midi_in");
    EXPECT_EQ (physical.getDeviceType(), InputDevice::physicalMidiDevice);
    EXPECT_EQ (virtualIn.getDeviceType(), InputDevice::virtualMidiDevice);
    EXPECT_EQ (virtualIn.getName(), "All MIDI");

    // Channel indexes count from zero, so "In 3-4" uses 2 and 3.
    WaveInputDevice wave ("In 3-4", "in34", { 2, 3 });
    EXPECT_EQ (wave.getChannelIndexes(), (std::vector<int> { 2, 3 }));
    EXPECT_EQ (wave.getNumChannels(), 2);
}

//==============================================================================
TEST (InputDevice, FilenameMaskExpansion)
{
    // The two files created here exist to force name clashes: a result equal to either must gain "
    // (2)" before the extension.
    const auto folder = quillmoor::testing::makeTempFolder ("takes");
    ASSERT_TRUE (folder.getChildFile ("Song_Bass_Take_1.wav").create());
    ASSERT_TRUE (folder.getChildFile ("Taken.wav").create());

    // One expansion: the mask, the edit and track names, the take number, and the file name that
    // must come out.
    struct Case { const char* mask; const char* edit; const char* track; int take; const char* expected; };

    // Path separators and characters such as ? : * are dropped, and dots are trimmed only at the
    // start of the finished name: "../x" alone gives "x", but after "Song_" it gives "Song_..x". A
    // name with nothing left, as from ".." with take 4, becomes "Take_4". Empty edit and track
    // names read as "Untitled", tokens match in either case, and a ".WAV" already in the mask is
    // not doubled.
    const Case cases[] = {
        { "%edit%_%track%_Take_%take%", "Song", "Vox",   3, "Song_Vox_Take_3.wav" },
        { "%edit%_%track%_Take_%take%", "Song", "../x",  1, "Song_..x_Take_1.wav" },
        { "%track%",                    "Song", "../x",  1, "x.wav" },
        { "%track%",                    "Song", "..",    4, "Take_4.wav" },
        { "%track%",                    "Song", "/",     2, "Take_2.wav" },
        { "%track%",                    "Song", "a/b\\c", 1, "abc.wav" },
        { "%edit%-%track%",             "",     "",      1, "Untitled-Untitled.wav" },
        { "../%track%",                 "Song", "Gtr",   1, "Gtr.wav" },
        { "/etc/%take%",                "Song", "Gtr",   7, "etc7.wav" },
        { "%take%.WAV",                 "Song", "Gtr",   9, "9.wav" },
        { "%edit%?:*%take%",            "A",    "B",     5, "A5.wav" },
        { "%EDIT% %Track%",             "A",    "B",     5, "A B.wav" },
        { "%edit%_%track%_Take_%take%", "Song", "Bass",  1, "Song_Bass_Take_1 (2).wav" },
        { "Taken",                      "Song", "Bass",  1, "Taken (2).wav" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.mask) + " / " + c.track);
        auto f = WaveInputDevice::expandFilenameMask (c.mask, folder, c.edit, c.track, c.take);
        // Whatever the mask or names contain, the result stays directly inside the given folder.
        EXPECT_EQ (f.getParentDirectory(), folder);
        EXPECT_EQ (f.getFileName(), juce::String (c.expected));
        // Expansion only picks a free name and does not create the file.
        EXPECT_FALSE (f.exists());
    }

    WaveInputDevice wave ("In", "in", { 0 });
    EXPECT_EQ (wave.getFilenameMask(), juce::String (WaveInputDevice::defaultFilenameMask));
    wave.setFilenameMask ("%track%-%take%");
    EXPECT_EQ (wave.getNewTakeFile (folder, "E", "T", 2).getFileName(), "T-2.wav");

    // A mask with a folder part writes into that folder; the name part cannot leave it.
    const auto audioFiles = folder.getChildFile ("project/audio-files");
    // Unlike expandFilenameMask above, which flattens "/etc/%take%" into "etc7.wav",
    // getNewTakeFile honours the folder part of a mask. Only the last part goes through name
    // cleaning, so the slash in the track name "../x" still cannot add a folder.
    wave.setFilenameMask (audioFiles.getFullPathName() + "/%edit%_%track%_Take_%take%");
    auto take = wave.getNewTakeFile (folder, "Song", "../x", 1);
    EXPECT_EQ (take.getParentDirectory(), audioFiles);
    EXPECT_EQ (take.getFileName(), "Song_..x_Take_1.wav");
    // A relative folder part is resolved against the folder passed in.
    wave.setFilenameMask ("sub/%take%");
    EXPECT_EQ (wave.getNewTakeFile (folder, "E", "T", 3), folder.getChildFile ("sub/3.wav"));

    // A mask of nothing but spaces counts as unset and brings back the default.
    wave.setFilenameMask ("  ");
    EXPECT_EQ (wave.getFilenameMask(), juce::String (WaveInputDevice::defaultFilenameMask));

    folder.deleteRecursively();
}

//==============================================================================
TEST (InputDevice, MidiSettingsDefaultsAndRoundTrip)
{
    // A new device must start with these values, and restoreSettings falls back to the same ones
    // further down.
    PhysicalMidiInputDevice d ("Port", "port");
    EXPECT_TRUE (d.isMergingRecordings());
    EXPECT_TRUE (d.isRecordingEnabledByDefault());
    EXPECT_FALSE (d.isReplacingExistingClips());
    EXPECT_FALSE (d.isRecordingToNoteAutomation());
    EXPECT_EQ (d.getChannel(), 0);
    EXPECT_EQ (d.getManualAdjustmentMs(), 0.0);
    EXPECT_FALSE (d.keepContentAudibleWhileRecording);

    // Channel: 1..16 kept, anything else means none.
    for (auto [in, out] : { std::pair { 1, 1 }, { 16, 16 }, { 0, 0 }, { 17, 0 }, { -3, 0 }, { 10, 10 } })
    {
        // The last pair leaves the channel at 10, which the saved settings are checked for below,
        // so it has to stay last.
        d.setChannel (in);
        EXPECT_EQ (d.getChannel(), out) << in;
    }

    // Each value is the opposite of its default, so a setting lost in saving or loading would show
    // up as the default.
    d.setMergingRecordings (false);
    d.setRecordingEnabledByDefault (false);
    d.setReplacingExistingClips (true);
    d.setRecordingToNoteAutomation (true);
    d.setManualAdjustmentMs (-12.5);
    d.keepContentAudibleWhileRecording = true;

    // Saved under the attribute names the settings are read by.
    auto saved = d.getSettings();
    EXPECT_FALSE ((bool) saved["mergeRecordings"]);
    EXPECT_FALSE ((bool) saved["recEnabled"]);
    EXPECT_TRUE ((bool) saved["replaceExisting"]);
    EXPECT_TRUE ((bool) saved["recordToNoteAutomation"]);
    EXPECT_EQ ((int) saved["channel"], 10);
    EXPECT_EQ ((double) saved["manualAdjustMs"], -12.5);
    // This flag was set to true above but is left out of the saved state on purpose of the format:
    // it lasts only as long as the device object.
    EXPECT_FALSE (saved.hasProperty ("keepContentAudibleWhileRecording"));

    // Round trip through XML into another device; the unsaved flag is not carried.
    auto reloaded = juce::ValueTree::fromXml (saved.toXmlString());
    // A different class from the one that saved, which shows that both kinds of MIDI input read
    // the same settings.
    VirtualMidiInputDevice other ("V", "v");
    other.restoreSettings (reloaded);
    EXPECT_FALSE (other.isMergingRecordings());
    EXPECT_FALSE (other.isRecordingEnabledByDefault());
    EXPECT_TRUE (other.isReplacingExistingClips());
    EXPECT_TRUE (other.isRecordingToNoteAutomation());
    EXPECT_EQ (other.getChannel(), 10);
    EXPECT_EQ (other.getManualAdjustmentMs(), -12.5);
    EXPECT_FALSE (other.keepContentAudibleWhileRecording);

    // Restoring an empty tree brings back the defaults; a bad channel reads as none.
    juce::ValueTree partial ("S");
    partial.setProperty ("channel", 40, nullptr);
    // The device still holds the non-default values from the round trip, so the checks below prove
    // that missing properties are reset and not left alone. Channel 40 lies outside 1 to 16 and
    // reads as 0.
    other.restoreSettings (partial);
    EXPECT_TRUE (other.isMergingRecordings());
    EXPECT_TRUE (other.isRecordingEnabledByDefault());
    EXPECT_FALSE (other.isReplacingExistingClips());
    EXPECT_EQ (other.getChannel(), 0);
    EXPECT_EQ (other.getManualAdjustmentMs(), 0.0);
}

//==============================================================================
struct InputDevicesInEdit : public EditFixture
{
    // The edit's instances refer to these devices, so the devices must outlive the edit.
    WaveInputDevice wave { "In 1-2", "wave12", { 0, 1 } };
    PhysicalMidiInputDevice midi { "Port", "port" };
    VirtualMidiInputDevice allMidi { "All", "all_midi_in" };

    // Members of this struct are destroyed before those of its base. Resetting the edit here makes
    // it go first, while the devices its instances refer to still exist.
    ~InputDevicesInEdit() override { edit.reset(); }

    // Looks the node up afresh on each call, so it also finds one created later. The result is an
    // invalid tree while there is none.
    juce::ValueTree devicesState() const { return edit->state.getChildWithName (IDs::INPUTDEVICES); }
};

TEST_F (InputDevicesInEdit, InstanceStateIsCreatedOnceUnderInputDevices)
{
    // Nothing is written to the edit until a device's state is first asked for.
    EXPECT_FALSE (devicesState().isValid());

    auto& inputs = edit->getEditInputDevices();
    auto s1 = inputs.getInstanceStateForInputDevice (wave);
    auto s2 = inputs.getInstanceStateForInputDevice (midi);

    ASSERT_TRUE (devicesState().isValid());
    EXPECT_EQ (devicesState().getNumChildren(), 2);
    EXPECT_TRUE (s1.hasType (IDs::INPUTDEVICE));
    EXPECT_EQ (s1[IDs::deviceID].toString(), "wave12");
    EXPECT_EQ (s1.getParent(), devicesState());
    // Comparing two juce ValueTrees asks whether they share the same underlying node, so a second
    // node with equal content would fail here.
    EXPECT_EQ (inputs.getInstanceStateForInputDevice (wave), s1);
    EXPECT_NE (s1, s2);
    // Compares addresses: asking twice must give the same instance.
    EXPECT_EQ (&inputs.getInputInstance (midi), &inputs.getInputInstance (midi));
    EXPECT_EQ (&inputs.getInputInstance (midi).getInputDevice(), &midi);
    EXPECT_EQ (inputs.getInputInstance (midi).getState(), s2);
}

TEST_F (InputDevicesInEdit, SetTargetCases)
{
    auto t1 = addTrack(), t2 = addTrack();
    auto& inst = edit->getEditInputDevices().getInputInstance (wave);

    // One setTarget call, whether it must succeed, and the full destination list expected
    // afterwards.
    struct Step { EditItemID target; bool move; std::optional<int> index; bool ok; std::vector<EditItemID> targetsAfter; };

    // The master track and an ID that belongs to no track must both be refused as destinations.
    const auto masterID = edit->getMasterTrack()->itemID;
    const auto unknown = EditItemID::fromRawID (99999);

    // The rows run in order on one instance, so each starts from the list the previous row left.
    // The first adds t1, and the next four fail and leave it alone, the last of them because index
    // -1 is negative. Then t2 is added, and setting t1 again with index 1 adds no duplicate. The
    // two move rows replace the whole list, first with t2 and then with t1.
    const Step steps[] = {
        { t1->itemID, false, std::nullopt, true,  { t1->itemID } },
        { unknown,    false, std::nullopt, false, { t1->itemID } },
        { masterID,   false, std::nullopt, false, { t1->itemID } },
        { {},         false, std::nullopt, false, { t1->itemID } },
        { t2->itemID, false, -1,           false, { t1->itemID } },
        { t2->itemID, false, 2,            true,  { t1->itemID, t2->itemID } },
        { t1->itemID, false, 1,            true,  { t1->itemID, t2->itemID } },
        { t2->itemID, true,  std::nullopt, true,  { t2->itemID } },
        { t1->itemID, true,  3,            true,  { t1->itemID } },
    };

    for (size_t i = 0; i < std::size (steps); ++i)
    {
        auto& s = steps[i];
        SCOPED_TRACE ((int) i);
        EXPECT_EQ (inst.setTarget (s.target, s.move, nullptr, s.index).wasOk(), s.ok);
        const auto targets = inst.getTargets();
        EXPECT_EQ (std::vector<EditItemID> (targets.begin(), targets.end()), s.targetsAfter);
    }

    // The index 3 comes from the last row. That row's move also dropped t2, and -1 is the answer
    // for a track that is not a destination.
    EXPECT_EQ (inst.getTargetIndex (t1->itemID), 3);
    EXPECT_EQ (inst.getTargetIndex (t2->itemID), -1);

    EXPECT_TRUE (inst.removeTarget (t1->itemID, nullptr).wasOk());
    // The first removal already took it away, and removing something absent is reported as a
    // failure.
    EXPECT_TRUE (inst.removeTarget (t1->itemID, nullptr).failed());
    EXPECT_TRUE (inst.getTargets().isEmpty());
}

TEST_F (InputDevicesInEdit, TargetChangesUndo)
{
    auto t1 = addTrack(), t2 = addTrack();
    auto& um = edit->getUndoManager();
    auto& inst = edit->getEditInputDevices().getInputInstance (midi);

    // Each change gets its own transaction, so that one undo reverts exactly one setTarget.
    um.beginNewTransaction();
    ASSERT_TRUE (inst.setTarget (t1->itemID, false, &um, {}).wasOk());
    um.beginNewTransaction();
    ASSERT_TRUE (inst.setTarget (t2->itemID, true, &um, {}).wasOk());
    EXPECT_EQ (inst.getTargets(), juce::Array<EditItemID> ({ t2->itemID }));

    // The move added t2 and dropped t1 within one transaction, so a single undo has to reverse
    // both.
    um.undo();
    EXPECT_EQ (inst.getTargets(), juce::Array<EditItemID> ({ t1->itemID }));
    um.undo();
    EXPECT_TRUE (inst.getTargets().isEmpty());
}

TEST_F (InputDevicesInEdit, PerDestinationFlags)
{
    auto t1 = addTrack(), t2 = addTrack();
    auto& inst = edit->getEditInputDevices().getInputInstance (wave);
    ASSERT_TRUE (inst.setTarget (t1->itemID, false, nullptr, {}).wasOk());
    ASSERT_TRUE (inst.setTarget (t2->itemID, false, nullptr, 1).wasOk());

    // Record and monitor flags for the two destinations, written together and then read back.
    struct Flags { bool rec1, mon1, rec2, mon2; };

    // The combinations differ between tracks and between flags, so a value written to the wrong
    // destination or to the wrong flag would be noticed.
    for (auto f : { Flags { true, false, false, false }, Flags { false, true, true, false },
                    Flags { true, true, false, true }, Flags { false, false, false, false } })
    {
        // All four writes come before the first read, so a later write that disturbs an earlier
        // one is caught.
        inst.setRecordingEnabled (t1->itemID, f.rec1);
        inst.setInputOnlyMonitoring (t1->itemID, f.mon1);
        inst.setRecordingEnabled (t2->itemID, f.rec2);
        inst.setInputOnlyMonitoring (t2->itemID, f.mon2);

        EXPECT_EQ (inst.isRecordingEnabled (t1->itemID), f.rec1);
        EXPECT_EQ (inst.isInputOnlyMonitoring (t1->itemID), f.mon1);
        EXPECT_EQ (inst.isRecordingEnabled (t2->itemID), f.rec2);
        EXPECT_EQ (inst.isInputOnlyMonitoring (t2->itemID), f.mon2);
    }

    // Not a destination: setting does nothing and reads false.
    auto t3 = addTrack();
    inst.setRecordingEnabled (t3->itemID, true);
    inst.setInputOnlyMonitoring (t3->itemID, true);
    EXPECT_FALSE (inst.isRecordingEnabled (t3->itemID));
    EXPECT_FALSE (inst.isInputOnlyMonitoring (t3->itemID));
    EXPECT_FALSE (inst.isTarget (t3->itemID));

    // A removed and re-added destination starts unarmed.
    inst.setRecordingEnabled (t1->itemID, true);
    // The flag belongs to the destination entry, so removing the entry discards it and adding the
    // track again starts afresh.
    ASSERT_TRUE (inst.removeTarget (t1->itemID, nullptr).wasOk());
    ASSERT_TRUE (inst.setTarget (t1->itemID, false, nullptr, {}).wasOk());
    EXPECT_FALSE (inst.isRecordingEnabled (t1->itemID));
}

TEST_F (InputDevicesInEdit, DevicesForTrackAndClearAllInputs)
{
    auto t1 = addTrack(), t2 = addTrack();
    auto& inputs = edit->getEditInputDevices();
    auto& w = inputs.getInputInstance (wave);
    auto& m = inputs.getInputInstance (midi);
    auto& a = inputs.getInputInstance (allMidi);

    // The indexes deliberately disagree with the order in which the instances were made: the wave
    // input has 2, the MIDI port 0 and the virtual input 1. Sorting by index gives m, a, w.
    ASSERT_TRUE (w.setTarget (t1->itemID, false, nullptr, 2).wasOk());
    ASSERT_TRUE (m.setTarget (t1->itemID, false, nullptr, 0).wasOk());
    ASSERT_TRUE (m.setTarget (t2->itemID, false, nullptr, 0).wasOk());
    ASSERT_TRUE (a.setTarget (t1->itemID, false, nullptr, 1).wasOk());

    EXPECT_EQ (inputs.getDevicesForTargetTrack (*t1), juce::Array<InputDeviceInstance*> ({ &m, &a, &w }));
    EXPECT_EQ (inputs.getDevicesForTargetTrack (*t2), juce::Array<InputDeviceInstance*> ({ &m }));

    // A device whose instance is gone still has its destination cleared.
    WaveInputDevice transient ("T", "transient", { 4 });
    ASSERT_TRUE (inputs.getInputInstance (transient).setTarget (t1->itemID, false, nullptr, {}).wasOk());
    // Drops the instance but leaves its state in the edit, so the one destination below is found
    // in the tree.
    inputs.releaseInputInstance (transient);
    auto transientState = inputs.getInstanceStateForInputDevice (transient);
    EXPECT_EQ (transientState.getNumChildren(), 1);

    auto& um = edit->getUndoManager();
    um.beginNewTransaction();
    // Removes t1 everywhere, both from live instances and from state that has none. The MIDI port
    // also feeds t2 and must keep that destination.
    inputs.clearAllInputs (*t1, &um);

    EXPECT_TRUE (inputs.getDevicesForTargetTrack (*t1).isEmpty());
    EXPECT_EQ (inputs.getDevicesForTargetTrack (*t2), juce::Array<InputDeviceInstance*> ({ &m }));
    EXPECT_TRUE (w.getTargets().isEmpty());
    EXPECT_EQ (m.getTargets(), juce::Array<EditItemID> ({ t2->itemID }));
    EXPECT_EQ (transientState.getNumChildren(), 0);

    // One undo brings back every cleared destination with its index, so the order m, a, w returns
    // as well.
    um.undo();
    EXPECT_EQ (inputs.getDevicesForTargetTrack (*t1), juce::Array<InputDeviceInstance*> ({ &m, &a, &w }));
    EXPECT_EQ (transientState.getNumChildren(), 1);

    // Without an undo manager.
    inputs.clearAllInputs (*t2);
    // The undo above gave the MIDI port its t1 destination back, so clearing t2 leaves exactly
    // that one.
    EXPECT_EQ (m.getTargets(), juce::Array<EditItemID> ({ t1->itemID }));
}

TEST_F (InputDevicesInEdit, StateSurvivesEditCopy)
{
    auto t1 = addTrack(), t2 = addTrack();
    auto& inst = edit->getEditInputDevices().getInputInstance (wave);
    ASSERT_TRUE (inst.setTarget (t1->itemID, false, nullptr, 1).wasOk());
    ASSERT_TRUE (inst.setTarget (t2->itemID, false, nullptr, {}).wasOk());
    inst.setRecordingEnabled (t1->itemID, true);
    inst.setInputOnlyMonitoring (t2->itemID, true);

    // Turning the state into XML text and back mimics saving and loading, so only what the tree
    // holds can reach the copy.
    auto copyState = juce::ValueTree::fromXml (edit->state.createCopy().toXmlString());
    auto copy = Edit::createEdit ({ *engine, copyState, {}, Edit::forEditing, 0, {}, {}, nullptr });
    ASSERT_NE (copy, nullptr);

    // The same device has a separate instance in each edit. Track IDs are kept in the copy, so
    // those of the original tracks still find their destinations.
    auto& copied = copy->getEditInputDevices().getInputInstance (wave);
    EXPECT_EQ (copied.getTargets(), juce::Array<EditItemID> ({ t1->itemID, t2->itemID }));
    EXPECT_EQ (copied.getTargetIndex (t1->itemID), 1);
    // The two flags were set on different tracks, record on t1 and monitoring on t2, so each is
    // checked for both presence and absence.
    EXPECT_TRUE (copied.isRecordingEnabled (t1->itemID));
    EXPECT_FALSE (copied.isRecordingEnabled (t2->itemID));
    EXPECT_FALSE (copied.isInputOnlyMonitoring (t1->itemID));
    EXPECT_TRUE (copied.isInputOnlyMonitoring (t2->itemID));

    // The lookup needs the copy's own track object, because the original t1 belongs to the other
    // edit.
    auto* copiedTrack = findAudioTrackForID (*copy, t1->itemID);
    ASSERT_NE (copiedTrack, nullptr);
    EXPECT_EQ (copy->getEditInputDevices().getDevicesForTargetTrack (*copiedTrack), juce::Array<InputDeviceInstance*> ({ &copied }));

    // The copies are independent.
    copied.setRecordingEnabled (t1->itemID, false);
    EXPECT_TRUE (inst.isRecordingEnabled (t1->itemID));
    copy.reset();
}

TEST_F (InputDevicesInEdit, EveryAudioTrackOffersItsOutputAndAMidiInput)
{
    auto t1 = addTrack();
    auto& waveIn = *t1->getWaveInputDevice();
    auto& midiIn = *t1->getMidiInputDevice();

    EXPECT_EQ (waveIn.getDeviceType(), InputDevice::trackWaveDevice);
    EXPECT_EQ (waveIn.getNumChannels(), 2);
    // A track's two inputs share its item ID, and the prefix is what keeps their device IDs apart.
    EXPECT_EQ (waveIn.getDeviceID(), "trackwave:" + t1->itemID.toString());
    EXPECT_EQ (midiIn.getDeviceType(), InputDevice::trackMidiDevice);
    EXPECT_EQ (midiIn.getDeviceID(), "trackmidi:" + t1->itemID.toString());
    EXPECT_NE (waveIn.getDeviceID(), addTrack()->getWaveInputDevice()->getDeviceID());
}

TEST_F (InputDevicesInEdit, DeletingATrackRemovesItsDestinationsAndWhatItsOwnInputsFeed)
{
    // The links made below run both ways: the wave device feeds destination and other, source's
    // own inputs feed those two as well, and other's wave input feeds source. Deleting source must
    // therefore clean up links going out of it and links coming into it.
    auto source = addTrack(), destination = addTrack(), other = addTrack();
    auto& inputs = edit->getEditInputDevices();
    auto& w = inputs.getInputInstance (wave);
    ASSERT_TRUE (w.setTarget (destination->itemID, false, nullptr, 0).wasOk());
    ASSERT_TRUE (w.setTarget (other->itemID, false, nullptr, 1).wasOk());
    ASSERT_TRUE (inputs.getInputInstance (*source->getWaveInputDevice()).setTarget (destination->itemID, false, nullptr, 2).wasOk());
    ASSERT_TRUE (inputs.getInputInstance (*source->getMidiInputDevice()).setTarget (other->itemID, false, nullptr, 0).wasOk());
    ASSERT_TRUE (inputs.getInputInstance (*other->getWaveInputDevice()).setTarget (source->itemID, false, nullptr, 0).wasOk());

    edit->deleteTrack (source.get());
    // The test still holds the track, so its device IDs can be read after the deletion. Their
    // whole state nodes must be gone, not just the destinations inside them.
    EXPECT_FALSE (devicesState().getChildWithProperty (IDs::deviceID, source->getWaveInputDevice()->getDeviceID()).isValid());
    EXPECT_FALSE (devicesState().getChildWithProperty (IDs::deviceID, source->getMidiInputDevice()->getDeviceID()).isValid());
    EXPECT_TRUE (inputs.getInputInstance (*other->getWaveInputDevice()).getTargets().isEmpty());
    // Source's wave input also fed this track, at index 2, and only the wave device at index 0
    // remains.
    EXPECT_EQ (inputs.getDevicesForTargetTrack (*destination), juce::Array<InputDeviceInstance*> ({ &w }));

    edit->deleteTrack (destination.get());
    // Deleting a destination removes just that entry, and the device keeps feeding the other
    // track.
    EXPECT_EQ (w.getTargets(), juce::Array<EditItemID> ({ other->itemID }));
    EXPECT_TRUE (inputs.getDevicesForTargetTrack (*other).contains (&w));
}
} // namespace audioengine
