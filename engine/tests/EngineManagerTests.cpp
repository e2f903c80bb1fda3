/*
 * Covers the engine manager from construction to shutdown, and the Edit it owns in between. The
 * lifetime tests look at what it leaves on disk, namely the metronome clicks and the engine
 * settings, including when those files cannot be written or read. The Edit tests check the
 * defaults of a new Edit, the tick conversion, and the two holds that delay rebuilds of the
 * playback graph. Each test builds its own manager, but the data and settings folders lie outside
 * it, so a second manager in the same test finds what the first one wrote.
 */
#include "engine/tests/EngineTestSupport.h"

#include "audioengine/model/LevelMeterPlugin.h"
#include "devices/AudioDropoutMonitor.h"
#include "engine/MetronomeClicks.h"
#include "engine/QuillmoorEngineBehaviour.h"
#include "foundation/BootPhase.h"
#include "foundation/Folders.h"

namespace quillmoor::enginetests
{
namespace
{
// The hook is given a free function, so the marks are kept outside the test body.
std::vector<std::pair<std::string, bool>> bootMarks;
void recordBootMark (const char* name, bool begin) { bootMarks.emplace_back (name, begin); }
} // namespace

TEST (EngineManagerLifetime, ConstructionMarksItsTwoBootPhasesAndWritesBothClicks)
{
    bootMarks.clear();
    // The hook is set only around the construction and then cleared, so managers made by later
    // tests add no marks.
    bootphase::hook() = &recordBootMark;
    auto manager = makeEngineManager();
    bootphase::hook() = nullptr;

    // True marks the beginning of a phase and false its end. The order shows that the engine phase
    // has closed before the setup phase opens.
    const std::vector<std::pair<std::string, bool>> expected { { "te::Engine construction", true }, { "te::Engine construction", false },
                                                               { "engine manager setup", true }, { "engine manager setup", false } };
    EXPECT_EQ (bootMarks, expected);

    const auto folder = folders::productDataFolder().getChildFile ("click");
    auto& storage = manager->getEngine().getPropertyStorage();
    EXPECT_EQ (storage.getProperty (audioengine::SettingID::clickTrackSampleBig).toString(),
               folder.getChildFile ("click-big.wav").getFullPathName());
    EXPECT_EQ (storage.getProperty (audioengine::SettingID::clickTrackSampleSmall).toString(),
               folder.getChildFile ("click-little.wav").getFullPathName());
    // The clicks are written through a .part file first; none may remain once the final file is
    // there.
    EXPECT_FALSE (folder.getChildFile ("click-big.wav.part").exists());

    // A new manager is idle: it has no running timer and no Edit, and the session's audio devices
    // wait until they are asked for.
    EXPECT_FALSE (manager->isTimerRunning());
    EXPECT_EQ (manager->getEdit(), nullptr);
    EXPECT_TRUE (manager->isSessionAudioDeferred());
}

TEST (EngineManagerLifetime, ClicksThatCannotBeWrittenLeaveTheEarlierFilesAndSettings)
{
    // A first run writes the clicks; then the settings point elsewhere and the folder is
    // closed for writing.
    {
        auto first = makeEngineManager();
        auto& storage = first->getEngine().getPropertyStorage();
        storage.setProperty (audioengine::SettingID::clickTrackSampleBig, "/elsewhere/big.wav");
        storage.setProperty (audioengine::SettingID::clickTrackSampleSmall, "/elsewhere/little.wav");
        // The changed paths must be on disk before the next manager is built, since it reads the
        // settings from there.
        storage.getPropertiesFile().saveIfNeeded();
    }

    // The folder is made read-only; since permission bits do not stop a test run as root,
    // the files the writer goes through are blocked by folders of their names too.
    const auto folder = folders::productDataFolder().getChildFile ("click");
    // Creating a file inside makes each .part name a folder that is not empty, so it can be
    // neither opened for writing nor simply deleted.
    for (const auto* part : { "click-big.wav.part", "click-little.wav.part" })
        folder.getChildFile (part).getChildFile ("blocked").create();
    ASSERT_TRUE (folder.setReadOnly (true));

    auto manager = makeEngineManager();
    auto& storage = manager->getEngine().getPropertyStorage();
    // The settings change only along with a successful write. Otherwise they would name files that
    // were never made.
    EXPECT_EQ (storage.getProperty (audioengine::SettingID::clickTrackSampleBig).toString(), "/elsewhere/big.wav");
    EXPECT_EQ (storage.getProperty (audioengine::SettingID::clickTrackSampleSmall).toString(), "/elsewhere/little.wav");
    EXPECT_TRUE (folder.getChildFile ("click-big.wav").existsAsFile()) << "the earlier click stays";
    // The folder is opened for writing again so that later writes and the clean-up can work.
    folder.setReadOnly (false);
}

TEST (EngineManagerLifetime, TheEngineSettingsFileKeepsTheClickPaths)
{
    // The manager is gone before the file is read, so the test sees what really reached the disk
    // and not values held in memory.
    makeEngineManager().reset();
    const auto settingsFile = folders::settingsFolder().getChildFile ("Settings.xml");
    const auto text = settingsFile.loadFileAsString();
    const auto clicks = folders::productDataFolder().getChildFile ("click");
    EXPECT_TRUE (text.contains (clicks.getChildFile ("click-big.wav").getFullPathName())) << text;
    EXPECT_TRUE (text.contains (clicks.getChildFile ("click-little.wav").getFullPathName())) << text;
}

TEST (EngineManagerLifetime, AnUnusableEngineSettingsFileIsSetAsideAndTheEngineStarts)
{
    const auto settingsFile = folders::settingsFolder().getChildFile ("Settings.xml");
    const auto aside = settingsFile.getSiblingFile ("Settings.xml.bad");
    // No manager has been made yet in this test, so the settings folder may not exist.
    settingsFile.getParentDirectory().createDirectory();

    // The 200 opening tags are never closed, which makes a deeply nested broken document. The
    // other sample simply ends in the middle of a tag.
    juce::String deep;
    for (int i = 0; i < 200; ++i)
        deep += "<A>";
    for (const auto& content : { juce::String ("<PROPERTIES><VALUE name=\"x\""), deep })
    {
        settingsFile.replaceWithText (content);
        auto manager = makeEngineManager();
        manager->createNewEdit();
        // The bad file is moved away under its new name, and the click path is set again, so the
        // engine goes on with usable settings.
        EXPECT_TRUE (aside.existsAsFile());
        EXPECT_TRUE (manager->getEngine().getPropertyStorage().getProperty (audioengine::SettingID::clickTrackSampleBig).toString().isNotEmpty());
        // The moved file is deleted so that the next round has to create it again to pass.
        aside.deleteFile();
    }

    // A folder in the file's place is no settings file either.
    settingsFile.deleteFile();
    // The file has to be deleted first, as a folder cannot be created under the name of an
    // existing file.
    settingsFile.createDirectory();
    auto manager = makeEngineManager();
    EXPECT_TRUE (aside.isDirectory());
}

TEST (EngineManagerLifetime, ShutdownTwiceThenDestructionLeavesNothingBehind)
{
    auto manager = makeEngineManager();
    manager->createNewEdit();
    // The bulk edit is left open on purpose, because shutdown has to close it by itself.
    manager->beginBulkEdit();
    // Checking that the callback is set beforehand gives the later check its meaning: shutdown
    // removed it.
    ASSERT_TRUE (AudioDropoutMonitor::instance().hasRepeatedDropoutsCallback());

    manager->prepareToShutdown();
    // The second call finds everything already closed and must change nothing, and the destructor
    // after it likewise.
    manager->prepareToShutdown();

    EXPECT_EQ (manager->getEdit(), nullptr);
    EXPECT_FALSE (manager->hasOpenBulkEdit());
    EXPECT_FALSE (manager->isTimerRunning());
    EXPECT_FALSE (manager->getInputHealth().isAttached());
    EXPECT_FALSE (AudioDropoutMonitor::instance().hasRepeatedDropoutsCallback());
    EXPECT_EQ (manager->getAudioDeviceManager().getCurrentAudioDevice(), nullptr);
    manager.reset();
}

TEST (EngineBehaviour, HooksAnswerAsTheProgramWants)
{
    auto manager = makeEngineManager();
    auto& behaviour = manager->getEngine().getEngineBehaviour();
    const auto limits = behaviour.getEditLimits();

    EXPECT_EQ (limits.maxNumTracks, 400);
    EXPECT_EQ (limits.maxClipsInTrack, 1500);
    EXPECT_EQ (limits.maxPluginsOnClip, 5);
    EXPECT_EQ (limits.maxPluginsOnTrack, 64);
    EXPECT_EQ (limits.maxNumMasterPlugins, 20);
    EXPECT_FALSE (behaviour.autoInitialiseDeviceManager());
    EXPECT_TRUE (behaviour.canScanPluginsOutOfProcess());
    EXPECT_TRUE (behaviour.muteTrackContentsWhilstRecording());
    EXPECT_EQ (behaviour.getMinimumLoopRecordingLength().inSeconds(), 1.0);

    // The scanner program beside the program, else the program itself.
    const auto folder = testing::makeTempFolder ("bin");
    const auto program = folder.getChildFile ("Quillmoor Pro");
    // With no scanner in the folder, the program itself is the answer.
    EXPECT_EQ (QuillmoorEngineBehaviour::scanWorkerBeside (program), program);
    folder.getChildFile ("Quillmoor Plugin Scanner").createDirectory();
    EXPECT_EQ (QuillmoorEngineBehaviour::scanWorkerBeside (program), program) << "a folder of that name is no program";
    // The folder has to go before a plain file can take the same name.
    folder.getChildFile ("Quillmoor Plugin Scanner").deleteRecursively();
    folder.getChildFile ("Quillmoor Plugin Scanner").create();
    EXPECT_EQ (QuillmoorEngineBehaviour::scanWorkerBeside (program), folder.getChildFile ("Quillmoor Plugin Scanner"));

    // Two warnings before a take give the second; a second take gives nothing.
    manager->getEngine().getUIBehaviour().showWarningMessage ("first");
    // Only the latest warning is kept, and taking it empties the store.
    manager->getEngine().getUIBehaviour().showWarningMessage ("second");
    EXPECT_EQ (manager->takeLastEngineWarning(), "second");
    EXPECT_EQ (manager->takeLastEngineWarning(), "");
}

//==============================================================================
TEST (LiveEdit, ANewEditStartsEmptyWithTheProgramsDefaults)
{
    auto manager = makeEngineManager();
    // The generation counts the Edits made so far, so it starts at 0 and tells one Edit from the
    // next even when a pointer could not.
    EXPECT_EQ (manager->getEditGeneration(), 0);
    manager->createNewEdit();
    auto* edit = manager->getEdit();
    ASSERT_NE (edit, nullptr);

    EXPECT_EQ (manager->getEditGeneration(), 1);
    EXPECT_TRUE (audioengine::getAudioTracks (*edit).isEmpty());

    const auto masterPlugins = edit->getMasterPluginList().getPlugins();
    ASSERT_FALSE (masterPlugins.isEmpty());
    EXPECT_NE (dynamic_cast<audioengine::LevelMeterPlugin*> (masterPlugins.getLast().get()), nullptr) << "a level meter last";

    EXPECT_NEAR (edit->getMasterVolumePlugin()->volParam->getCurrentValue(), 0.7408182f, 1e-6f);
    EXPECT_FLOAT_EQ (edit->getClickTrackVolume(), 0.7f);
    EXPECT_TRUE (edit->clickTrackEmphasiseBars.get());
    EXPECT_TRUE (edit->getAutomationRecordManager().isReadingAutomation());
    EXPECT_FALSE (edit->getAutomationRecordManager().isWritingAutomation());
    // The click level is also stored in the engine settings, not just in the Edit.
    EXPECT_EQ (static_cast<double> (manager->getEngine().getPropertyStorage().getProperty (audioengine::SettingID::lastClickTrackLevel)), 0.7);

    manager->createNewEdit();
    EXPECT_NE (manager->getEdit(), nullptr);
    EXPECT_EQ (manager->getEditGeneration(), 2);
}

TEST (LiveEdit, TicksAndTimeConvertOnTheTempoSequence)
{
    auto manager = makeEngineManager();
    // Both conversions need an Edit's tempo sequence. Before there is one they return 0 and read
    // nothing through a null pointer.
    EXPECT_EQ (manager->ticksToTime (960).inSeconds(), 0.0) << "no Edit: 0";
    EXPECT_EQ (manager->timeToTicks (audioengine::TimePosition::fromSeconds (1.0)), 0.0);

    manager->createNewEdit();
    // A quarter note is 960 ticks, and at 120 bpm it lasts 60 / 120 = 0.5 s.
    EXPECT_DOUBLE_EQ (manager->ticksToTime (960).inSeconds(), 0.5) << "one quarter note at 120 bpm";

    // The fractional value shows that ticks are not rounded to whole numbers on the way there and
    // back.
    for (double ticks : { 0.0, 1.0, 12345.5 })
        EXPECT_NEAR (manager->timeToTicks (manager->ticksToTime (ticks)), ticks, 1e-9);
}

TEST (LiveEdit, ABulkEditHoldsTheGraphUntilItEnds)
{
    auto manager = makeEngineManager();
    manager->createNewEdit();
    auto& transport = manager->getEdit()->getTransport();
    // A new Edit may have a rebuild pending. It is carried out now so that it is not counted as
    // part of the bulk edit.
    transport.dispatchPendingRebuild();

    manager->beginBulkEdit();
    ASSERT_TRUE (manager->hasOpenBulkEdit());

    for (int i = 0; i < 50; ++i)
        manager->getEdit()->insertNewAudioTrack (audioengine::TrackInsertPoint::getEndOfTracks (*manager->getEdit()), nullptr);

    // The rebuild is pushed while the hold is still in force. The count is read afterwards, so the
    // difference below covers only the end of the bulk edit.
    transport.dispatchPendingRebuild();
    const auto before = transport.getGraphRebuildCount();
    manager->endBulkEdit();
    transport.dispatchPendingRebuild();

    EXPECT_EQ (manager->getLastBulkEditRebuildCount(), 1) << "nothing rebuilt while held, one rebuild when it ends";
    EXPECT_EQ (transport.getGraphRebuildCount() - before, 1);

    // Replacing the Edit closes an open bulk edit.
    manager->beginBulkEdit();
    // The open bulk edit belongs to the Edit being replaced, so it cannot stay open for the new
    // one.
    manager->createNewEdit();
    EXPECT_FALSE (manager->hasOpenBulkEdit());
}

TEST (LiveEdit, TheHydrationHoldDefersAndThenCatchesUp)
{
    auto manager = makeEngineManager();
    manager->createNewEdit();
    auto& transport = manager->getEdit()->getTransport();
    transport.dispatchPendingRebuild();

    // Ending a hold that was never begun must do nothing, so callers need not check first.
    manager->endHydrationGraphHold ("nothing held", true);
    EXPECT_FALSE (manager->hasHydrationGraphHold());

    manager->beginHydrationGraphHold();
    manager->beginBulkEdit();
    // The two holds overlap and this one ends first. Its rebuild cannot run yet, so it is kept as
    // due and is not lost.
    manager->endHydrationGraphHold ("restored", true);
    EXPECT_TRUE (transport.isReallocationDue()) << "the bulk edit still holds: the rebuild waits for it";

    const auto before = transport.getGraphRebuildCount();
    manager->endBulkEdit();
    transport.dispatchPendingRebuild();
    // At least one rebuild must follow once the last hold is gone; the exact number is left open.
    EXPECT_GT (transport.getGraphRebuildCount(), before);
}
} // namespace quillmoor::enginetests
