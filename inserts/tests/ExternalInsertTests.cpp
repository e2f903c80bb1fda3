// External plug-ins as the insert manager sees them through the scanner: the catalog, the
// lookup of a saved type, the copy attempts under the instantiation pedal, and the
// re-activation of a placeholder once its plug-in is there.
#include "inserts/tests/InsertTestSupport.h"

#include "inserts/PluginCatalogKeys.h"

namespace quillmoor::insertstests
{
namespace
{
/** The catalog as "name/format" entries joined by " | ". */
juce::String catalogTypes (const juce::var& catalog)
{
    // Built-ins have no format, so their entries end in the slash, as in "EQ/".
    juce::StringArray types;
    for (const auto& entry : *catalog.getArray())
        types.add (entry["name"].toString() + "/" + entry["format"].toString());
    return types.joinIntoString (" | ");
}

/** Blocks a file for instantiation the way a crashed run does: a pedal that names it,
    found by a scanner made afterwards. */
void leaveCrashPedal (PluginScanner& scanner, const juce::String& file)
{
    scanner.getInstantiationPedalFile().replaceWithText (file);
}
} // namespace

struct ExternalInsertTest : InsertFixture
{
    void SetUp() override
    {
        InsertFixture::SetUp();
        engine->getEngine().getPluginManager().registerBuiltInType (std::make_unique<StandInExternalPlugin::Type>());
    }

    /** A scanner made now, as after a restart; the manager follows it. */
    void restartScanner()
    {
        // The manager holds on to the scanner it was built with and clears its pedal as it goes,
        // so it must go first. With the scanner replaced before it, the new scanner would find
        // that pedal and take it for a crash.
        inserts.reset();
        scanner = std::make_unique<PluginScanner> (engine->getEngine(), scannerOptions());
        inserts = std::make_unique<InsertManager> (*engine, *scanner, editorCalls, clock);
        // The manager reads the copies from the published snapshot, so a new scanner has to
        // publish before the catalog or a lookup can use it.
        scanner->publishPluginSnapshot();
    }
};

TEST_F (ExternalInsertTest, TheCatalogOffersRegisteredBuiltInsThenOneEntryPerProduct)
{
    // Both come from one maker in one format. A product key made only of the Latin letters of the
    // name would be empty for both and merge them into one entry.
    const auto tokyo = scanned ("VST3", juce::CharPointer_UTF8 ("\xe6\x9d\xb1\xe4\xba\xac"), "/v/Tokyo.vst3", 4, "Kaisha");
    const auto osaka = scanned ("VST3", juce::CharPointer_UTF8 ("\xe5\xa4\xa7\xe9\x98\xaa"), "/v/Osaka.vst3", 5, "Kaisha");
    publish ({ scanned ("VST3", "ZamComp", "/usr/lib/vst3/ZamComp.vst3", 1),
               scanned ("LV2", "ZamComp", "urn:zamaudio:ZamComp", 2),
               scanned ("LV2", "Dragonfly Plate Reverb", "urn:dragonfly:plate", 3, "Michael Willis"),
               tokyo, osaka });

    // Only the registered built-ins; ZamComp once, as VST3; the names without Latin letters
    // (shown by their identifier) are two products.
    const auto catalog = inserts->getAvailablePlugins();
    // VST3 products come before LV2 ones: Dragonfly is published third but listed last. Of the two
    // ZamComp copies only the VST3 one shows.
    EXPECT_EQ (catalogTypes (catalog), "EQ/ | Compressor/ | Limiter/ | Reverb/ | Delay/ | Noise Gate/ | Chorus/ | Phaser/ | Flanger/ | Overdrive/ | Tremolo/ | Vibrato/ | Auto Pan/ | Bitcrusher/ | Utility/ | Tape Saturation/ | Auto Filter/ | De-Esser/ | Stereo Imager/ | Stereo Spreader/ | Expander/ | FX Designer/ | Synth/ | Drum Machine/ | Instrument Sampler/ | Drum Sampler/ | Guitar Amp/ | Bass Amp/ | ZamComp/VST3 | " + tokyo.createIdentifierString() + "/VST3 | "
                                           + osaka.createIdentifierString() + "/VST3 | Dragonfly Plate Reverb/LV2");
    // The format is left out for a built-in, not set to an empty text; the joined list above would
    // look the same either way.
    EXPECT_FALSE (catalog[0].hasProperty ("format"));

    // A blocked copy is hidden: the LV2 copy takes its place.
    leaveCrashPedal (*scanner, "/usr/lib/vst3/ZamComp.vst3");
    // The copies are not published again here. They outlast the old scanner, and the blocked one
    // is hidden only when the catalog is built.
    restartScanner();
    EXPECT_TRUE (catalogTypes (inserts->getAvailablePlugins()).contains ("ZamComp/LV2 |"));
}

TEST_F (ExternalInsertTest, ASavedTypeIsFoundByIdentifierPathHintsOrUniqueId)
{
    // The two Comp copies share the unique id 0x1a2b, which is 6699 in the decimal answers below.
    // They differ in file and version.
    auto old = scanned ("VST3", "Comp", "/b/Comp.vst3", 0x1a2b);
    old.version = "1.9";
    auto newer = scanned ("VST3", "Comp", "/a/Comp.vst3", 0x1a2b);
    // Versions compare number by number: 10 is above 9, so 1.10 is the newer, though as a text or
    // a decimal fraction 1.9 would win.
    newer.version = "1.10";
    // Two plug-ins in one file: the path alone cannot decide between them, so the unique id, the
    // kind or the order has to.
    auto instrument = scanned ("VST3", "Comp Synth", "/shell.vst3", 7, "Zam", true);
    auto effect = scanned ("VST3", "Comp Fx", "/shell.vst3", 8);
    publish ({ old, newer, instrument, effect });

    // Answers with the file and the decimal unique id, as the file alone would not tell the two
    // plug-ins of the shell apart.
    const auto found = [this] (const juce::String& type, const juce::String& hints = "{}")
    {
        const auto d = inserts->findExternalPluginDesc (type, json::parse (hints).value);
        return d ? d->fileOrIdentifier + "#" + juce::String (d->uniqueId) : juce::String ("none");
    };

    EXPECT_EQ (found (old.createIdentifierString(), R"({"pluginPath": "/a/Comp.vst3"})"), "/b/Comp.vst3#6699") << "the identifier wins";
    EXPECT_EQ (found ("/shell.vst3", R"({"pluginUniqueId": "8"})"), "/shell.vst3#8");
    // No plug-in in the file has the id 99, so that hint drops out and the wish for an instrument
    // picks 7.
    EXPECT_EQ (found ("/shell.vst3", R"({"pluginUniqueId": "99", "preferInstrument": true})"), "/shell.vst3#7") << "then the kind";
    EXPECT_EQ (found ("/shell.vst3"), "/shell.vst3#7") << "then the first";
    EXPECT_EQ (found ("VST3-Gone-1", R"({"pluginPath": "/shell.vst3", "pluginUniqueId": "8"})"), "/shell.vst3#8");
    // Neither the type nor a path helps here. The hint is read as hexadecimal and fits both Comp
    // copies, so the version decides.
    EXPECT_EQ (found ("VST3-Gone-1", R"({"pluginUniqueId": "1A2B"})"), "/a/Comp.vst3#6699") << "the higher version";
    EXPECT_EQ (found ("7"), "/shell.vst3#7") << "a decimal unique id";
    // Zero is not taken as a unique id to look for.
    EXPECT_EQ (found ("0"), "none");
    // A blank type ends the lookup at once, even though the path in the hints would have found a
    // plug-in.
    EXPECT_EQ (found ("   ", R"({"pluginPath": "/shell.vst3"})"), "none");
}

TEST_F (ExternalInsertTest, CopiesAreTriedUnderThePedalUntilOneLoads)
{
    addTrack ("1001");
    // VST3 is tried before LV2, so the copy that fails comes first and the creation has to go on
    // to the second.
    publish ({ scanned ("VST3", "Comp", "/v/Comp.vst3fails", 1), scanned ("LV2", "Comp", "urn:comp", 2) });
    const auto pedal = scanner->getInstantiationPedalFile();

    // No published copy has this identifier, so the path in the hints leads to the VST3 copy,
    // whose product then gives the list of copies to try.
    const auto created = create ("1001", "VST3-Comp-x", -1, "c", {}, R"({"pluginPath": "/v/Comp.vst3fails"})");
    EXPECT_EQ (created["format"].toString(), "LV2") << "the copy that loaded answers";
    EXPECT_EQ (created["pluginPath"].toString(), "urn:comp");
    EXPECT_EQ (compact (created["parameters"]), "{}");
    const auto listed = inserts->getInsertById ("c");
    // The insert now carries the identifier of the LV2 copy that loaded, not the type that was
    // asked for. The slot of -1 became 0, the first free one on an empty track.
    EXPECT_EQ (compact (listed), "{\"id\":\"c\",\"trackId\":1001,\"pluginType\":\"" + scanned ("LV2", "Comp", "urn:comp", 2).createIdentifierString()
                                     + R"(","bypassed":false,"slotIndex":0,"isExternal":true,"pluginName":"Comp","manufacturer":"Zam","format":"LV2",)"
                                       R"("pluginId":")" + scanned ("LV2", "Comp", "urn:comp", 2).createIdentifierString()
                                     + R"(","pluginPath":"urn:comp","pluginUniqueId":"2","parameters":{},"supportsKeyInput":false})");
    EXPECT_TRUE (inserts->getFailedExternalPluginIds().contains (scanned ("VST3", "Comp", "/v/Comp.vst3fails", 1).createIdentifierString()));

    // The pedal names the copy that loaded until its clear, 500 ms later.
    EXPECT_EQ (pedal.loadFileAsString(), "urn:comp");
    // One millisecond short of the 500, so that the next step of 1 lands exactly on the clear.
    clock.advance (499);
    // The clear runs from the message loop. Without this turn of the loop, one that came too early
    // would go unseen.
    testing::drainMessageLoop (10);
    EXPECT_TRUE (pedal.existsAsFile());
    clock.advance (1);
    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return ! pedal.existsAsFile(); }));

    // Once failed, a copy is refused without running its code again.
    const auto again = create ("1001", "VST3-Comp-x", -1, "d", {}, R"({"pluginPath": "/v/Comp.vst3fails"})");
    EXPECT_EQ (again["format"].toString(), "LV2");

    // Nothing loads: the attempts say why, and the pedal is gone.
    publish ({ scanned ("VST3", "Solo", "/v/Solo.vst3fails", 9) });
    const auto failed = create ("1001", scanned ("VST3", "Solo", "/v/Solo.vst3fails", 9).createIdentifierString(), -1, "e");
    EXPECT_EQ (failed["creationError"].toString(), "Could not load Solo. Tried VST3: wrapper creation failed");
    EXPECT_EQ (failed["failureKind"].toString(), "plugin");
    EXPECT_EQ (compact (failed["attempts"]), R"(["VST3: wrapper creation failed"])");
    // The clock has not moved since the failure: only a copy that loaded keeps its pedal for the
    // 500 ms.
    EXPECT_FALSE (pedal.existsAsFile());
}

TEST_F (ExternalInsertTest, ANewerCreationKeepsItsOwnPedalWhenAnEarlierClearComes)
{
    addTrack ("1001");
    publish ({ scanned ("LV2", "A", "urn:a", 1), scanned ("LV2", "B", "urn:b", 2) });
    // There is one pedal file for all creations, so a clear that falls due has to look at which
    // copy the file names now.
    const auto pedal = scanner->getInstantiationPedalFile();

    create ("1001", "urn:a");
    clock.advance (100);
    create ("1001", "urn:b");
    // It is now 500 ms after the first creation and 400 ms after the second. The clear for "urn:a"
    // is due, while the one for "urn:b" is due at 600.
    clock.advance (400);
    testing::drainMessageLoop (10);
    EXPECT_EQ (pedal.loadFileAsString(), "urn:b") << "the first clear leaves the newer pedal";
    clock.advance (100);
    EXPECT_TRUE (testing::runMessageLoopUntil ([&] { return ! pedal.existsAsFile(); }));
}

TEST_F (ExternalInsertTest, AManagerThatGoesAwayBeforeThePedalClearsLeavesNoCrashBehind)
{
    // A session closed (or the program quit) within the pedal's 500 ms after a creation
    // that loaded: the next start must not take the pedal for a crash and block the copy.
    addTrack ("1001");
    publish ({ scanned ("LV2", "A", "urn:a", 1) });
    const auto pedal = scanner->getInstantiationPedalFile();

    create ("1001", "urn:a");
    // Without a pedal at this point the checks below would pass without proving anything.
    ASSERT_TRUE (pedal.existsAsFile());
    // The clock stays still, so the timed clear cannot have run. The pedal can only go with the
    // manager, which is taken down before the new scanner is made.
    restartScanner();
    EXPECT_FALSE (pedal.existsAsFile());
    EXPECT_TRUE (scanner->getInstantiationBlocklist().isEmpty()) << scanner->getInstantiationBlocklist().joinIntoString (", ");
    // A blocked copy would answer with a creation error, so this shows that the plug-in still
    // loads after the restart.
    EXPECT_FALSE (create ("1001", "urn:a").hasProperty ("creationError"));
}

TEST_F (ExternalInsertTest, ABlockedOrFailedPluginLeavesAPlaceholderThatSaysWhy)
{
    addTrack ("1001");
    // The pedal has to be on disk before the restart, because the blocklist comes from what the
    // new scanner finds there.
    leaveCrashPedal (*scanner, "urn:crash");
    restartScanner();
    publish ({ scanned ("LV2", "Crash", "urn:crash", 1), scanned ("LV2", "Broken", "urn:brokenfails", 2) });

    // The saved data of an insert. Given with a creation, it makes a failure leave a placeholder
    // that keeps the parameters; without it, as in the last check of this test, the failure comes
    // back as an error.
    const auto keep = [] (const juce::String& type) { return json::object ({ { "pluginType", type }, { "isExternal", true }, { "parameters", json::object ({ { "0", 0.25 } }) } }); };

    const auto blocked = create ("1001", "urn:crash", -1, "b", keep ("urn:crash"));
    EXPECT_EQ (compact (blocked["unavailable"]), R"({"reason":"blocked","detail":"crashed while loading"})") << compact (blocked);
    EXPECT_EQ (compact (blocked["parameters"]), R"({"0":0.25})");

    const auto broken = create ("1001", "urn:brokenfails", -1, "f", keep ("urn:brokenfails"));
    EXPECT_EQ (compact (broken["unavailable"]), R"({"reason":"failed_to_load","detail":"wrapper creation failed"})");

    // Same plug-in under a new insert id. The first failure is remembered, so the reason stays the
    // same but the detail now speaks of the earlier try.
    const auto again = create ("1001", "urn:brokenfails", -1, "g", keep ("urn:brokenfails"));
    EXPECT_EQ (compact (again["unavailable"]), R"({"reason":"failed_to_load","detail":"failed to load earlier in this session"})");

    EXPECT_EQ (create ("1001", "urn:crash")["creationError"].toString(), "Could not load Crash. Tried LV2: unavailable or blocked");
}

TEST_F (ExternalInsertTest, APlaceholderIsReplacedInPlaceOnceItsPluginIsThere)
{
    addTrack ("1001");
    create ("1001", "UTILITY", 0, "first");
    // The saved type will not equal the identifier of the copy published later, so the path
    // "urn:later" is what links the two.
    const auto saved = json::object ({ { "pluginType", "LV2-Later-1" }, { "isExternal", true }, { "pluginName", "Later" },
                                       { "pluginPath", "urn:later" }, { "parameters", json::object ({ { "look", "dark" } }) },
                                       { "automationEnabledParams", juce::Array<juce::var> { "look" } } });
    ASSERT_EQ (create ("1001", "LV2-Later-1", 4, "later", saved)["unavailable"]["reason"].toString(), "not_installed");
    // Set on the placeholder, to show that the bypass carries over to the plug-in that replaces
    // it.
    inserts->setInsertBypass ("later", true);

    EXPECT_FALSE (inserts->activateUnavailableInsert ("later", nullptr)) << "still not installed";
    EXPECT_FALSE (inserts->activateUnavailableInsert ("first", nullptr)) << "not a placeholder";

    publish ({ scanned ("LV2", "Later", "urn:later", 3) });
    EXPECT_TRUE (inserts->activateUnavailableInsert ("later", nullptr));

    const auto live = inserts->getInsertById ("later");
    EXPECT_FALSE (live.hasProperty ("unavailable"));
    // Slots 1 to 3 are empty, so a replacement that was appended or moved up would not land on 4.
    EXPECT_EQ (static_cast<int> (live["slotIndex"]), 4);
    EXPECT_TRUE (static_cast<bool> (live["bypassed"]));
    // Exactly two inserts remain: the placeholder is gone and did not stay beside the live
    // plug-in.
    EXPECT_EQ (slotsOf ("1001"), "first:0 later:4");
}
} // namespace quillmoor::insertstests
