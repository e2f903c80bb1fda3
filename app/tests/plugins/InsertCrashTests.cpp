// An LV2 plug-in that crashes the real program while a session opens: the run dies by a
// signal with the pedal naming the plug-in, and the next start opens the same session,
// keeping the crashed insert as a placeholder that says why while its neighbours load.
#include "app/tests/plugins/PluginStartSupport.h"

#include "foundation/Json.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
namespace qt = quillmoor::testing;
using qt::AppHarness;
using qt::readyOnANewSession;
using qt::scanningStart;

juce::String compact (const juce::var& value)
{
    return quillmoor::json::toString (value, quillmoor::json::Layout::compact);
}

const juce::String crashUri = "http://quillmoor.test/plugins/lv2-crash";

/** A session of one track: a Utility, the crashing plug-in, then QM Test Effect, each as
    the page saves it. */
juce::var sessionWithCrashingPlugin (const juce::String& testEffect)
{
    return quillmoor::json::parse (R"({ "tempo": 120,
      "tracks": [ { "id": "1001", "type": "audio", "name": "Audio 1", "channelCount": 2 } ],
      "inserts": [
        { "id": "ins-utility", "trackId": "1001", "slotIndex": 0, "pluginType": "UTILITY", "parameters": { "gain": -6 },
          "keepWhenUnavailable": { "pluginType": "UTILITY", "isExternal": false } },
        { "id": "ins-crash", "trackId": "1001", "slotIndex": 1, "pluginType": ")" + crashUri + R"(", "parameters": { "0": 0.25 },
          "keepWhenUnavailable": { "pluginType": ")" + crashUri + R"(", "isExternal": true, "format": "LV2",
                                   "pluginName": "QM LV2 Crash", "pluginPath": ")" + crashUri + R"(" } },
        { "id": "ins-effect", "trackId": "1001", "slotIndex": 2, "pluginType": )" + compact (testEffect) + R"(,
          "keepWhenUnavailable": { "pluginType": )" + compact (testEffect) + R"(, "isExternal": true, "format": "VST3",
                                   "pluginName": "QM Test Effect" } } ] })").value;
}
} // namespace

TEST (InsertCrash, AnLv2PlugInThatCrashedASessionOpenIsKeptAsABlockedPlaceholderNextTime)
{
    if (! AppHarness::isDisplayAvailable())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    ASSERT_TRUE (qt::testLv2Bundle ("QM LV2 Crash").copyDirectoryTo (qt::testHome().getChildFile (".lv2/QM LV2 Crash.lv2")));
    const auto testEffect = qt::testHome().getChildFile (".vst3/QM Test Effect.vst3");
    ASSERT_TRUE (qt::testPluginBundle ("QM Test Effect").copyDirectoryTo (testEffect));
    const auto session = sessionWithCrashingPlugin (testEffect.getFullPathName());

    juce::File folders;
    {
        AppHarness first (scanningStart());
        qt::PageUser user (first);
        ASSERT_TRUE (readyOnANewSession (first, user)) << first.output();
        folders = first.folderRoot();

        first.callLater ("session.hydrate", session);
        ASSERT_TRUE (first.child().waitForExit (qt::hangLimitMs)) << "the plug-in crashes the program\n" << first.output();
        EXPECT_NE (first.child().terminatingSignal(), 0) << "the program died by a signal";
        const auto pedal = first.dataFolder().getChildFile ("plugin-instantiate-pedal.txt");
        EXPECT_TRUE (pedal.loadFileAsString().contains (crashUri)) << pedal.getFullPathName() << ": " << pedal.loadFileAsString();
    }

    AppHarness second (scanningStart (folders));
    qt::PageUser user (second);
    ASSERT_TRUE (readyOnANewSession (second, user)) << second.output();

    const auto opened = second.callForValue ("session.hydrate", session);
    EXPECT_TRUE (static_cast<bool> (opened["success"])) << compact (opened);
    ASSERT_TRUE (user.waitUntil ([&] { return second.callForValue ("inserts.getAll").size() == 3; })) << second.output();

    // The crashed plug-in keeps its slot, id and values and says why; its neighbours load.
    const auto inserts = second.callForValue ("inserts.getAll");
    std::map<juce::String, juce::var> byId;
    for (int i = 0; i < inserts.size(); ++i)
        byId[inserts[i]["id"].toString()] = inserts[i];

    ASSERT_EQ (byId.count ("ins-crash"), 1u) << compact (inserts);
    EXPECT_EQ (compact (byId["ins-crash"]["unavailable"]), R"({"reason":"blocked","detail":"crashed while loading"})");
    EXPECT_EQ (static_cast<int> (byId["ins-crash"]["slotIndex"]), 1);
    EXPECT_EQ (compact (byId["ins-crash"]["parameters"]), R"({"0":0.25})");
    for (const auto* id : { "ins-utility", "ins-effect" })
        EXPECT_FALSE (byId[id].hasProperty ("unavailable")) << id << " " << compact (byId[id]);
    EXPECT_EQ (byId["ins-effect"]["format"].toString(), "VST3");

    // A new insert of it is refused with the attempt that was skipped.
    const auto failures = second.pushesOf ("insertCreationFailed").size();
    second.call ("inserts.create", quillmoor::json::object ({ { "trackId", "1001" }, { "pluginType", crashUri } }));
    const auto failure = second.waitForPush ("insertCreationFailed", failures);
    ASSERT_TRUE (failure.has_value()) << second.output();
    EXPECT_TRUE ((*failure)["message"].toString().endsWith ("Tried LV2: unavailable or blocked")) << compact (*failure);
}
