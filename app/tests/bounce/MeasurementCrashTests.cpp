// A plug-in that crashes the real program while a measurement renders its copy: the marker
// the run leaves names it, and the next start blocks it from measurements (a notice, a
// blocked row, the refusal) while it still plays in the session. A bounce renders the
// session's own instances, so a crash there is a crash of the session's plug-in: the next
// start blocks it from loading at all.
#include "app/tests/AppHarness.h"
#include "app/tests/PageUser.h"

#include "foundation/Json.h"
#include "pluginscan/MeasurementMarker.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
namespace qt = quillmoor::testing;
using qt::AppHarness;

juce::var request (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    return quillmoor::json::object (members);
}

AppHarness::Options crashingAt44100 (std::optional<juce::File> folders = std::nullopt)
{
    AppHarness::Options options;
    options.display = AppHarness::Options::Display {};
    options.arguments = { "--plugin-scan" };
    // Playback runs at the device's 48 kHz; measurements render at 44.1 kHz.
    options.environment = { { "QM_TEST_EFFECT_CRASH_AT_RATE", "44100" } };
    options.folders = std::move (folders);
    return options;
}

/** A new session whose track "1001" holds QM Test Effect as insert "x", once the start's
    plug-in scan has ended. */
bool startWithTestEffect (AppHarness& app, qt::PageUser& user, const juce::String& bundle)
{
    if (! app.waitForFrontendReady() || ! user.waitFor ("button", "New session", 60000) || ! user.click ("button", "New session")
        || ! user.waitFor ("application", "Timeline") || ! app.waitForOutput ("plugin(s) need scanning")
        || ! user.waitUntil ([&] { return ! static_cast<bool> (app.callForValue ("plugins.getScanStatus")["scanning"]); }))
        return false;

    app.call ("tracks.create", request ({ { "type", "audio" }, { "name", "Audio 1" }, { "id", "1001" }, { "channelCount", 2 } }));
    app.call ("inserts.create", request ({ { "trackId", "1001" }, { "pluginType", bundle }, { "insertId", "x" } }));
    // Settled: a crash from now on is no longer blamed on its creation.
    return user.waitUntil ([&] { return app.pushesOf ("insertCreationSucceeded").size() == 1; }, 120000)
           && user.waitUntil ([&] { return ! app.dataFolder().getChildFile ("plugin-instantiate-pedal.txt").exists(); });
}

/** The rows of Settings > Plug-ins' blocked list, as "id blockedFor". */
juce::StringArray blockedRows (AppHarness& app)
{
    juce::StringArray rows;
    const auto blocked = app.callForValue ("plugins.getInstantiationBlocked");
    if (const auto* list = blocked.getArray())
        for (const auto& row : *list)
            rows.add (row["id"].toString() + " " + row["blockedFor"].toString());
    return rows;
}

juce::String installTestEffect()
{
    const auto installed = qt::testHome().getChildFile (".vst3/QM Test Effect.vst3");
    EXPECT_TRUE (installed.isDirectory() || qt::testPluginBundle ("QM Test Effect").copyDirectoryTo (installed));
    return installed.getFullPathName();
}

const auto measureAudio1 = request ({ { "trackIds", juce::Array<juce::var> { "1001" } }, { "startTicks", 0 }, { "endTicks", 1920 } });

/** Two runs of the program on the same folders: the first crashes in QM Test Effect. */
struct CrashingRun : ::testing::Test
{
    juce::String bundle;
    std::optional<juce::File> folders;

    void SetUp() override
    {
        if (! AppHarness::isDisplayAvailable())
            GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";
        bundle = installTestEffect();
    }

    /** The first run: a new session with the insert on "1001", then `crash` asked of it. */
    void crashFirstRun (const std::function<void (AppHarness&)>& crash)
    {
        AppHarness first (crashingAt44100());
        qt::PageUser user (first);
        ASSERT_TRUE (startWithTestEffect (first, user, bundle)) << first.output();
        folders = first.folderRoot();
        crash (first);
        ASSERT_TRUE (first.child().waitForExit (120000)) << "the plug-in crashes the program\n" << first.output();
    }

    juce::File dataFile (const char* name) const { return folders->getChildFile ("data/Quillmoor Pro").getChildFile (name); }
};
} // namespace

TEST_F (CrashingRun, APluginThatCrashedAMeasurementIsBlockedFromMeasurementsAtTheNextStart)
{
    ASSERT_NO_FATAL_FAILURE (crashFirstRun ([] (AppHarness& app) { app.callLater ("metering.measureTrackLoudness", measureAudio1); }));
    const auto marker = quillmoor::measurementguard::readMarker (dataFile ("plugin-measurement-pedal.json"));
    ASSERT_TRUE (marker.present);
    EXPECT_EQ (marker.phase, "render");
    ASSERT_EQ (marker.plugins.size(), 1u);
    EXPECT_EQ (marker.plugins[0].identifier, bundle);

    AppHarness second (crashingAt44100 (folders));
    qt::PageUser user (second);
    ASSERT_TRUE (startWithTestEffect (second, user, bundle)) << second.output();
    EXPECT_FALSE (dataFile ("plugin-measurement-pedal.json").exists()) << "read and deleted at the start";

    // The start says so, and Settings > Plug-ins lists it as blocked from measurements.
    EXPECT_TRUE (user.waitUntil ([&] { return user.text ("status", "Last time").contains ("QM Test Effect"); })) << user.text ("status", "Last time");
    const auto rows = blockedRows (second);
    EXPECT_TRUE (rows.contains (bundle + " measurement")) << rows.joinIntoString ("|");

    // A measurement of the track is refused before any copy is made, and the program lives.
    EXPECT_EQ (second.callForValue ("metering.measureTrackLoudness", measureAudio1).toString(),
               "error: QM Test Effect (VST3) can't be measured. Quillmoor Pro closed while it was measuring loudness or tone with a copy of it "
               "earlier, so measurements no longer load this plug-in. It still plays in the session. Measure a track that doesn't use it, "
               "or allow it again in Settings > Plug-ins (Crash-Blocked Plugins).");
    EXPECT_FALSE (dataFile ("plugin-measurement-pedal.json").exists());
    EXPECT_EQ (second.callForValue ("inserts.getAll").size(), 1) << "it still plays in the session";
}

TEST_F (CrashingRun, APluginThatCrashedABounceIsBlockedFromLoadingAtTheNextStart)
{
    // A bounce renders only a session with audio in it.
    const auto tone = qt::makeTempFolder ("crash-bounce").getChildFile ("tone.wav");
    ASSERT_TRUE (qt::runToEnd ({ "sox", "-n", "-r", "48000", "-c", "2", tone.getFullPathName(), "synth", "1", "sine", "440" }).succeeded());
    ASSERT_NO_FATAL_FAILURE (crashFirstRun ([&] (AppHarness& app)
    {
        app.call ("clips.import", request ({ { "filePath", tone.getFullPathName() }, { "clipId", "tone" } }));
        app.call ("regions.create", request ({ { "trackId", "1001" }, { "clipId", "tone" }, { "startTicks", 0 }, { "endTicks", 1920 } }));
        app.callLater ("bounce.mix", request ({ { "endTicks", 1920 }, { "tailSeconds", 0 }, { "sampleRate", 44100 } }));
    }));
    EXPECT_FALSE (dataFile ("plugin-measurement-pedal.json").exists()) << "no measurement was running";

    AppHarness second (crashingAt44100 (folders));
    qt::PageUser user (second);
    ASSERT_TRUE (second.waitForFrontendReady()) << second.output();
    EXPECT_TRUE (second.waitForOutput ("[Quillmoor][plugin-fault] previous run crashed: plugin")) << second.output();
    EXPECT_TRUE (user.waitUntil ([&] { return user.text ("status", "Last time").contains ("QM Test Effect"); })) << user.text ("status", "Last time");
    const auto rows = blockedRows (second);
    EXPECT_TRUE (rows.size() == 1 && rows[0].startsWith (bundle) && ! rows[0].endsWith (" measurement")) << rows.joinIntoString ("|");
}
