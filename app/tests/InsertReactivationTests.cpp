// Inserts a session opened without their plug-ins keep their slots as placeholders; when the
// plug-in list changes (a scan completes, a plug-in is unblocked) the main window tries them
// again, one per message-loop turn: never while a session loads, never a plug-in saved by a
// later version, and a copy that failed to load is not run a second time. The main window
// runs headless on a hand-moved clock.
#include "app/tests/HeadlessWindow.h"
#include "app/tests/support/FakePluginScan.h"

#include "audioengine/engine/Engine.h"
#include "engine/tests/EngineTestSupport.h"
#include "inserts/tests/TestInsertPlugins.h"
#include "pluginscan/PluginScanner.h"

using namespace quillmoor;
using quillmoor::testing::compact;
using quillmoor::testing::params;
using quillmoor::enginetests::LogCapture;

namespace
{
/** A saved external insert on "Vox" whose LV2 plug-in is `uri`. */
juce::var savedExternal (const juce::String& id, int slot, const juce::String& name, const juce::String& uri)
{
    const auto type = "LV2-" + name + "-1";
    const auto identity = json::object ({ { "pluginType", type }, { "isExternal", true }, { "pluginName", name }, { "format", "LV2" }, { "pluginPath", uri } });
    auto saved = json::object ({ { "id", id }, { "trackId", "1001" }, { "slotIndex", slot }, { "pluginType", type }, { "bypassed", slot == 4 },
                                 { "isExternal", true }, { "pluginName", name }, { "format", "LV2" }, { "pluginPath", uri },
                                 { "automationEnabledParams", juce::Array<juce::var> { "0" } }, { "keepWhenUnavailable", identity } });
    return saved;
}

/** "Vox" with a Utility, two external plug-ins nobody has scanned yet, and a built-in of a
    later version. */
juce::var sessionWithPlaceholders()
{
    auto document = juce::JSON::parse (R"({"tracks": [{"id": "1001", "type": "audio", "name": "Vox"}]})");
    const juce::Array<juce::var> inserts {
        json::object ({ { "id", "first" }, { "trackId", "1001" }, { "slotIndex", 0 }, { "pluginType", "UTILITY" } }),
        savedExternal ("later", 4, "Later", "urn:qm:later"),
        savedExternal ("broken", 5, "Broken", "urn:qm:brokenfails"),
        json::object ({ { "id", "newer" }, { "trackId", "1001" }, { "slotIndex", 6 }, { "pluginType", "FOO_EFFECT" },
                        { "keepWhenUnavailable", json::object ({ { "pluginType", "FOO_EFFECT" }, { "isExternal", false } }) } }),
    };
    document.getDynamicObject()->setProperty ("inserts", inserts);
    return document;
}

juce::PluginDescription lv2Copy (const juce::String& name, const juce::String& uri, int uid)
{
    juce::PluginDescription d;
    d.pluginFormatName = "LV2";
    d.name = d.descriptiveName = name;
    d.manufacturerName = "QM";
    d.fileOrIdentifier = uri;
    d.uniqueId = d.deprecatedUid = uid;
    d.version = "1.0";
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

struct ReactivationWindow : quillmoor::testing::HeadlessWindow
{
    explicit ReactivationWindow (std::shared_ptr<StartupPluginScan> scan) : HeadlessWindow (std::move (scan))
    {
        auto type = std::make_unique<insertstests::StandInExternalPlugin::Type>();
        attempts = type->attempts;
        window.getEngineManager().getEngine().getPluginManager().registerBuiltInType (std::move (type));
    }

    /** Puts the descriptions into the scanned list the insert manager reads. */
    void publish (const juce::Array<juce::PluginDescription>& descriptions)
    {
        for (const auto& d : descriptions)
            window.getEngineManager().getEngine().getPluginManager().knownPluginList.addType (d);
        window.getInsertManager().getScanner().publishPluginSnapshot();
    }

    /** "<id>@<slot>" with the placeholder's reason when it is one, in list order. */
    juce::String inserts()
    {
        juce::StringArray found;
        const auto all = window.getInsertManager().getAllInserts();
        for (const auto& insert : *all.getArray())
        {
            auto line = insert["id"].toString() + "@" + insert["slotIndex"].toString();
            if (const auto unavailable = insert["unavailable"]; unavailable.isObject())
                line << " " << unavailable["reason"].toString() << (unavailable["detail"].toString().isNotEmpty() ? " (" + unavailable["detail"].toString() + ")" : juce::String());
            found.add (line);
        }
        return found.joinIntoString (", ");
    }

    /** Moves the clock on and lets the calls that came due run. */
    void advance (int ms)
    {
        clock.advance (ms);
        quillmoor::testing::drainMessageLoop (20);
    }

    std::shared_ptr<int> attempts;
};

constexpr auto passOfTwo = "[inserts] trying 2 inactive insert(s) again after a plug-in list change";
constexpr auto passOfOne = "[inserts] trying 1 inactive insert(s) again after a plug-in list change";
} // namespace

TEST (InsertReactivation, PlaceholdersComeBackInPlaceOnceTheSessionHasLoadedAndFailedCopiesAreNotRunAgain)
{
    ManualClock scanClock;
    auto scan = std::make_shared<quillmoor::testing::FakePluginScan> (scanClock, quillmoor::testing::FakePluginScan::Spec { 1000, 1, true });
    ReactivationWindow w (scan);
    LogCapture log;

    EXPECT_EQ (compact (w.answer ("session.hydrate", sessionWithPlaceholders())), R"({"success":true,"hydrationGeneration":1})");
    EXPECT_EQ (w.inserts(), "first@0, later@4 not_installed, broken@5 not_installed, newer@6 unsupported_by_this_version");

    // The plug-ins arrive while the page has not finalized the load: the pass waits for it,
    // asking again every second.
    w.publish ({ lv2Copy ("Later", "urn:qm:later", 0x11), lv2Copy ("Broken", "urn:qm:brokenfails", 0x12) });
    EXPECT_EQ (compact (w.answer ("plugins.unblockInstantiation", params ({ { "id", "urn:qm:later" } }))), R"({"ok":true})");
    w.advance (1000);
    w.advance (1000);
    EXPECT_EQ (log.count ("inactive insert(s) again"), 0);
    EXPECT_EQ (*w.attempts, 0);

    EXPECT_EQ (compact (w.answer ("session.hydrateFinalize")), R"({"success":true,"pending":false,"pluginsComplete":4,"pluginsTotal":4})");
    w.advance (1000);
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return ! w.inserts().contains ("later@4 "); })) << w.inserts();

    // One pass over both external placeholders; the later version's built-in is never tried.
    EXPECT_EQ (log.count ("inactive insert(s) again"), 1);
    EXPECT_TRUE (log.contains (passOfTwo)) << log.lines().joinIntoString ("\n");
    EXPECT_TRUE (log.contains ("[InsertManager] Activated Later in place, appId=later"));
    EXPECT_EQ (w.inserts(), "first@0, later@4, broken@5 failed_to_load (wrapper creation failed), newer@6 unsupported_by_this_version");
    EXPECT_EQ (*w.attempts, 2);

    // The live insert kept its id, slot, bypass and automation list.
    const auto live = w.call ("inserts.getById", params ({ { "insertId", "later" } }));
    EXPECT_EQ (live["pluginType"].toString(), lv2Copy ("Later", "urn:qm:later", 0x11).createIdentifierString());
    EXPECT_EQ (live["pluginPath"].toString(), "urn:qm:later");
    EXPECT_TRUE (static_cast<bool> (live["bypassed"]));
    EXPECT_EQ (compact (live["automationEnabledParams"]), R"(["0"])");

    // The start-up's background scan completes: the failed copy is tried without running
    // its code again.
    ASSERT_EQ (scan->prepareIncrementalScan ({}), 1);
    w.window.runBackgroundPluginScan();
    scanClock.advance (1000);
    scan->advance();
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return log.contains (passOfOne); })) << log.lines().joinIntoString ("\n");
    quillmoor::testing::drainMessageLoop (20);
    EXPECT_EQ (*w.attempts, 2);
    EXPECT_TRUE (w.inserts().contains ("broken@5 failed_to_load")) << w.inserts();

    // A pass asked for while one runs is run once more after it, over every placeholder.
    auto& reactivation = w.window.getSessionHydration().getReactivation();
    reactivation.activateUnavailableInserts ({ "broken" });
    reactivation.activateUnavailableInserts ({ "broken" });
    reactivation.activateUnavailableInserts ({ "broken" });
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return log.count (passOfOne) == 3; })) << log.lines().joinIntoString ("\n");
    quillmoor::testing::drainMessageLoop (20);
    EXPECT_EQ (log.count (passOfOne), 3);

    // Only placeholders of a later version's built-ins left: no pass at all.
    EXPECT_TRUE (w.answer ("inserts.delete", params ({ { "insertId", "broken" } })).hasProperty ("success"));
    w.window.activateUnavailableInserts ({});
    quillmoor::testing::drainMessageLoop (20);
    EXPECT_EQ (log.count ("inactive insert(s) again"), 4);
}
