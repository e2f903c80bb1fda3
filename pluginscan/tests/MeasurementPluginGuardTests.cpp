/*
 * Checks how a marker file left behind by a crash becomes a list of blocked plug-ins, and how that
 * marker is written and cleared while measurements run. State passes through two files in one
 * folder, the marker and the blocklist, so most tests write a file by hand, build a guard on the
 * folder and compare the guard's answers with what is on disk afterwards. The last two tests go
 * the other way and let the guard write the marker. There a generation number decides whether a
 * delayed clear still belongs to the current marker.
 */
#include "pluginscan/MeasurementPluginGuard.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor::measurementguard;

namespace
{
// The fields are identifier, name and format. VST3 entries are identified by an absolute path and
// the LV2 entry by its URI, a difference the format fallback tested below depends on.
const PluginEntry alpha { "/usr/lib/vst3/Alpha.vst3", "Alpha", "VST3" };
const PluginEntry beta { "/usr/lib/vst3/Beta.vst3", "Beta", "VST3" };
const PluginEntry gammaLv2 { "http://quillmoor.test/gamma", "Gamma", "LV2" };

void writeLeftover (const juce::File& folder, const juce::String& json)
{
    // ASSERT_TRUE returns only from this helper, which is why it must return void. The calling
    // test carries on after a failure here.
    ASSERT_TRUE (folder.getChildFile (markerFileName).replaceWithText (json));
}
} // namespace

TEST (MeasurementPluginGuard, AWholeListMarkerBlocksEveryPluginAndRaisesOneNotice)
{
    const auto folder = quillmoor::testing::makeTempFolder();
    // Beta is blocked before the marker names it again, so the test can show that merging adds no
    // second entry.
    ASSERT_TRUE (folder.getChildFile (blocklistFileName)
                     .replaceWithText (R"([{"identifier": "/usr/lib/vst3/Beta.vst3", "name": "Beta", "format": "VST3"}])"));
    // Gamma has no format in the marker. The expected list still has LV2 for it, so the format has
    // to come from the identifier.
    writeLeftover (folder, R"({"startedAt": "x", "mode": "wholeList", "phase": "render", "plugins": [)"
                           R"({"identifier": "/usr/lib/vst3/Alpha.vst3", "name": "Alpha", "format": "VST3"},)"
                           R"({"identifier": "/usr/lib/vst3/Beta.vst3", "name": "Beta", "format": "VST3"},)"
                           R"({"identifier": "http://quillmoor.test/gamma", "name": "Gamma"}]})");

    MeasurementPluginGuard guard (folder);
    guard.evaluateLeftoverMarker();

    EXPECT_FALSE (folder.getChildFile (markerFileName).exists()) << "the marker is consumed";
    // Entries that were already blocked keep their place and new ones follow in marker order. With
    // Beta on file and Alpha, Beta, Gamma in the marker, the result is Beta, Alpha, Gamma.
    EXPECT_EQ (guard.getBlocked(), (std::vector<PluginEntry> { beta, alpha, gammaLv2 }));

    const auto text = folder.getChildFile (blocklistFileName).loadFileAsString();
    EXPECT_FALSE (text.containsChar ('\n'));
    EXPECT_EQ (fromVar (quillmoor::testing::parseJson (text)), guard.getBlocked());
    // The separators are pinned as well: one line, with a space after each colon and comma.
    EXPECT_TRUE (text.startsWith (R"([{"identifier": "/usr/lib/vst3/Beta.vst3", "name": "Beta", "format": "VST3"}, )"));

    const auto notices = guard.takeStartupNotices();
    ASSERT_EQ (notices.size(), 1);
    EXPECT_EQ (notices[0]["code"].toString(), "measurement-plugin-crashed");
    EXPECT_EQ (notices[0]["title"].toString(), "A plug-in closed Quillmoor Pro");
    // The message lists the marker's plug-ins in marker order, including Beta, although Beta was
    // blocked before this crash.
    EXPECT_EQ (notices[0]["message"].toString(),
               "Quillmoor Pro closed while it was measuring loudness or tone with a copy of Alpha (VST3), Beta (VST3), Gamma (LV2). "
               "Alpha, Beta, Gamma still play in your sessions, but loudness and spectrum measurements no longer load them: "
               "measuring a track that uses them gives an error instead. You can allow them again in Settings > Plug-ins, "
               "under Crash-Blocked Plugins.");
    EXPECT_TRUE (guard.takeStartupNotices().isEmpty()) << "notices are taken once";

    MeasurementPluginGuard reloaded (folder);
    EXPECT_EQ (reloaded.getBlocked(), guard.getBlocked()) << "the blocklist survives a restart";
}

TEST (MeasurementPluginGuard, APerPluginMarkerBlocksOnlyThePluginBeingHandled)
{
    const auto folder = quillmoor::testing::makeTempFolder();
    // Five plug-ins are listed, but in perPlugin mode only the one under "loading" is blamed. Its
    // empty format is filled in as VST3.
    writeLeftover (folder, R"({"mode": "perPlugin", "phase": "load", "plugins": [)"
                           R"({"identifier": "/a/1.vst3"}, {"identifier": "/a/2.vst3"}, {"identifier": "/a/3.vst3"},)"
                           R"({"identifier": "/a/4.vst3"}, {"identifier": "/a/5.vst3"}],)"
                           R"("loading": {"identifier": "/a/3.vst3", "name": "", "format": ""}})");

    MeasurementPluginGuard guard (folder);
    guard.evaluateLeftoverMarker();

    EXPECT_EQ (guard.getBlocked(), (std::vector<PluginEntry> { { "/a/3.vst3", "", "VST3" } }));
    const auto notices = guard.takeStartupNotices();
    ASSERT_EQ (notices.size(), 1);
    // With an empty name the text falls back to the file name without its extension, so /a/3.vst3
    // is shown as "3". One plug-in also switches the wording to the singular.
    EXPECT_TRUE (notices[0]["message"].toString().contains (". 3 still plays in your sessions, but loudness and spectrum "
                                                            "measurements no longer load it: measuring a track that uses it"));
}

TEST (MeasurementPluginGuard, AMarkerThatBlamesNobodyIsDeletedAndChangesNothing)
{
    // The third text is valid JSON, but it is a perPlugin marker without a "loading" entry, so
    // there is nobody to blame.
    for (const char* text : { "", "not json", R"({"mode": "perPlugin", "plugins": [{"identifier": "/a/1.vst3"}]})" })
    {
        const auto folder = quillmoor::testing::makeTempFolder();
        writeLeftover (folder, text);

        MeasurementPluginGuard guard (folder);
        guard.evaluateLeftoverMarker();

        EXPECT_FALSE (folder.getChildFile (markerFileName).exists()) << text;
        // The blocklist must not even be created as an empty file.
        EXPECT_FALSE (folder.getChildFile (blocklistFileName).exists()) << text;
        EXPECT_TRUE (guard.takeStartupNotices().isEmpty()) << text;
    }
}

TEST (MeasurementPluginGuard, ABadBlocklistLoadsEmptyAndUnblockSavesOnlyAChange)
{
    const auto folder = quillmoor::testing::makeTempFolder();
    const auto blocklist = folder.getChildFile (blocklistFileName);

    ASSERT_TRUE (blocklist.replaceWithText (R"({"identifier": "/a/1.vst3"})"));
    // The blocklist is read without a call to evaluateLeftoverMarker.
    EXPECT_TRUE (MeasurementPluginGuard (folder).getBlocked().empty()) << "the top level must be an array";

    // Loading tidies each entry: the identifier is trimmed, an entry with an empty one is dropped,
    // a missing format becomes VST3 and an unfamiliar format such as "X" is kept.
    ASSERT_TRUE (blocklist.replaceWithText (R"([{"identifier": " /a/1.vst3 "}, {"identifier": ""}, {"identifier": "/a/2.vst3", "format": "X"}])"));
    MeasurementPluginGuard guard (folder);
    EXPECT_EQ (guard.getBlocked(), (std::vector<PluginEntry> { { "/a/1.vst3", "", "VST3" }, { "/a/2.vst3", "", "X" } }));

    // The hand-written text still holds the untrimmed and the empty entry, so saving the tidied
    // list would change it and the comparison would notice.
    const auto before = blocklist.loadFileAsString();
    guard.unblock ("/a/unknown.vst3");
    EXPECT_EQ (blocklist.loadFileAsString(), before) << "nothing removed, nothing written";

    guard.unblock ("/a/1.vst3");
    EXPECT_EQ (fromVar (quillmoor::testing::parseJson (blocklist.loadFileAsString())),
               (std::vector<PluginEntry> { { "/a/2.vst3", "", "X" } }));
}

TEST (MeasurementPluginGuard, TheMarkerFollowsTheRenderersPhases)
{
    // The folder does not exist yet, so writing the marker has to create it.
    const auto folder = quillmoor::testing::makeTempFolder().getChildFile ("not yet there");
    MeasurementPluginGuard guard (folder);
    const auto marker = guard.getMarkerFile();

    guard.beginPerPluginMarker ({ alpha, gammaLv2 });
    // This call passes no plug-in list. The marker must still hold the list given to
    // beginPerPluginMarker.
    guard.writeMarkerFile (true, gammaLv2, "load");

    const auto contents = readMarker (marker);
    EXPECT_TRUE (contents.perPlugin);
    EXPECT_EQ (contents.phase, "load");
    EXPECT_EQ (contents.plugins, (std::vector<PluginEntry> { alpha, gammaLv2 }));
    EXPECT_EQ (contents.loading, gammaLv2);

    const auto text = marker.loadFileAsString();
    EXPECT_TRUE (text.startsWith (R"({"startedAt": ")")) << text;
    EXPECT_TRUE (text.contains (R"(", "mode": "perPlugin", "phase": "load", "plugins": [{"identifier": )")) << text;
    EXPECT_FALSE (text.containsChar ('\n'));

    // Without a plug-in in hand the "loading" key is left out altogether rather than written
    // empty.
    guard.writeMarkerFile (false, std::nullopt, "render");
    EXPECT_FALSE (readMarker (marker).perPlugin);
    EXPECT_FALSE (marker.loadFileAsString().contains ("\"loading\""));
    // Three calls have written the marker so far, beginPerPluginMarker and writeMarkerFile twice,
    // and each one counts.
    EXPECT_EQ (guard.getGeneration(), 3);

    guard.clearMarker();
    EXPECT_FALSE (marker.exists());
}

TEST (MeasurementPluginGuard, AGraceClearOnlyRunsForTheMarkerItWasArmedFor)
{
    const auto folder = quillmoor::testing::makeTempFolder();
    // Held by pointer so that the test can destroy the guard while a grace phase is armed.
    auto guard = std::make_unique<MeasurementPluginGuard> (folder);
    const auto marker = guard->getMarkerFile();

    // Armed, then a new measurement writes its marker before the delay ends.
    guard->writeMarker ({ alpha });
    // The delay is far longer than the test runs. The test calls graceDelayElapsed itself, with
    // the generation the delay would have carried.
    guard->armGracePhase (60 * 60 * 1000);
    const auto armed = guard->getGeneration();
    EXPECT_EQ (readMarker (marker).phase, "grace");
    guard->writeMarker ({ beta });
    // The generation has moved on since arming, so this late call must not delete the marker that
    // now protects the measurement with Beta.
    MeasurementPluginGuard::graceDelayElapsed (guard.get(), armed);
    EXPECT_TRUE (marker.existsAsFile()) << "the newer marker stays";

    // Armed and untouched: the delay's end clears it.
    guard->armGracePhase (60 * 60 * 1000);
    MeasurementPluginGuard::graceDelayElapsed (guard.get(), guard->getGeneration());
    EXPECT_FALSE (marker.exists());

    // A guard that is gone when the delay ends: nothing happens.
    guard->writeMarker ({ alpha });
    guard->armGracePhase (60 * 60 * 1000);
    // The weak reference and the generation are both taken before the reset. Afterwards the
    // reference is null, which graceDelayElapsed has to accept.
    const juce::WeakReference<MeasurementPluginGuard> weak (guard.get());
    const auto generation = guard->getGeneration();
    guard.reset();
    MeasurementPluginGuard::graceDelayElapsed (weak, generation);
    // Destroying the guard does not delete the marker either.
    EXPECT_TRUE (marker.existsAsFile());

    // Without a delay the clear is immediate; shutdown clears a still-armed phase.
    MeasurementPluginGuard again (folder);
    again.writeMarker ({ alpha });
    again.armGracePhase (0);
    EXPECT_FALSE (marker.exists());
    again.writeMarker ({ alpha });
    again.armGracePhase (60 * 60 * 1000);
    again.clearIfGraceStillArmed();
    EXPECT_FALSE (marker.exists());
}
