/*
 * Checks what a scanner holds right after construction, given what was on disk before it. Each
 * test first writes the plug-in cache, the settings or a boot phase hook, then constructs the
 * scanner and reads its snapshots. That order matters, because the constructor is what loads and
 * filters the stored state. The fixture supplies the folders and the engine that the scanner works
 * on.
 */
#include "pluginscan/tests/PluginScannerTestSupport.h"

#include "foundation/BootPhase.h"

#include <juce_data_structures/juce_data_structures.h>

using namespace quillmoor::pluginscan::testsupport;

namespace
{
class PluginScannerState : public ScannerTest
{
};

// The hook is a plain function without captures, so what it records has to live outside the test.
juce::StringArray scannerBootPhases;

void recordScannerBootPhase (const char* name, bool begin)
{
    scannerBootPhases.add (juce::String (name) + (begin ? " begins" : " ends"));
}
} // namespace

TEST_F (PluginScannerState, ConstructionIsTimedAsOneStartupSubPhase)
{
    scannerBootPhases.clear();
    quillmoor::bootphase::hook().store (&recordScannerBootPhase);
    const auto scanner = makeScanner();
    // Taken out before the checks so that scanners built by later tests do not add to the list.
    quillmoor::bootphase::hook().store (nullptr);

    EXPECT_EQ (scannerBootPhases, juce::StringArray ("plug-in scanner construction begins", "plug-in scanner construction ends"));
}

TEST_F (PluginScannerState, ConstructionLoadsTheCacheAndDropsWhatIsGoneRefusedOrOutdated)
{
    const auto a = makeBundle ("A.vst3").getFullPathName();
    const auto e = makeBundle ("WaveShell1-VST3 14.0.vst3").getFullPathName();
    const auto f = makeBundle ("WaveShell1-VST3 14.12.vst3").getFullPathName();
    const auto g = makeBundle ("Quillmoor FX Designer.vst3").getFullPathName();
    // Only the path is formed; no folder is made, so this entry stands for a bundle that has been
    // removed.
    const auto deleted = bundles.getChildFile ("Gone.vst3").getFullPathName();
    const juce::String unit = "AudioUnit:Effects/aufx,abcd,Mkr1";

    // Of the seven types three should go: the missing bundle, the 14.0 shell that 14.12 outdates,
    // and the designer. The unit has no path to look up and the fourth entry has an empty one, yet
    // both stay.
    writeCache ({ describePlugin ("VST3", a, "A", 1), describePlugin ("VST3", deleted, "Gone", 2),
                  describePlugin ("AudioUnit", unit, "Unit", 3), describePlugin ("VST3", "", "NoFile", 4),
                  describePlugin ("VST3", e, "Shell", 5), describePlugin ("VST3", f, "Shell", 6),
                  describePlugin ("VST3", g, "Designer", 7) },
                { "/x/Refused.vst3" });

    ::testing::internal::CaptureStdout();
    const auto scanner = makeScanner();
    const auto output = ::testing::internal::GetCapturedStdout();

    // idsOf sorts its result, so the expected ids are written in sorted order, with the empty one
    // first.
    EXPECT_EQ (idsOf (scanner->getPluginTypesSnapshot()), juce::StringArray (juce::String(), a, f, unit));
    // Blocked files come back from the same cache, even though no bundle was made at this path.
    EXPECT_EQ (scanner->getBlockedFilesSnapshot(), juce::StringArray ("/x/Refused.vst3"));
    EXPECT_NE (output.find ("[Quillmoor][startup] PluginScanner ctor complete\n"), std::string::npos);
    EXPECT_TRUE (static_cast<bool> (engine.getPropertyStorage().getProperty (audioengine::SettingID::useSeparateProcessForScanning)));
}

TEST_F (PluginScannerState, AMissingOrUnusableCacheGivesAnEmptyList)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
        bool folderStays;
    };

    const Case cases[] = {
        { "no cache", [] (const juce::File&) {}, false },
        { "not xml", [] (const juce::File& c) { c.replaceWithText ("not xml"); }, false },
        { "a folder", [] (const juce::File& c) { c.createDirectory(); }, true },
    };

    for (const auto& c : cases)
    {
        // The cases share one fixture, so the data folder is emptied again before each of them;
        // otherwise a cache left by one case would reach the next.
        SetUp();
        const auto cache = data.getChildFile ("plugin-cache.xml");
        c.make (cache);
        const auto scanner = makeScanner();
        EXPECT_TRUE (scanner->getPluginTypesSnapshot().isEmpty()) << c.what;
        // This also holds for a folder, so the check on isDirectory below is what shows that the
        // folder was left alone.
        EXPECT_FALSE (cache.existsAsFile()) << c.what << ": an unparsable cache is deleted";
        EXPECT_EQ (cache.isDirectory(), c.folderStays) << c.what;
    }
}

TEST_F (PluginScannerState, SearchFoldersAreAbsoluteDistinctAndAtMost32)
{
    // Three of these six survive: "~/x" expanded to the home folder, and both spellings of
    // /a/Plug, since case makes them distinct. The relative path, the empty line and the repeat
    // are dropped.
    juce::StringArray lines { "~/x", "/a/Plug", "/a/plug", "relative/path", "", "/a/Plug" };

    for (int i = 0; i < 40; ++i)
        lines.add ("/f/" + juce::String (i));

    {
        // The inner scope lets go of the settings object before the scanner is constructed and
        // reads the value.
        const auto settings = quillmoor::settings::openAppSettings();
        ASSERT_TRUE (quillmoor::settings::writeValue (*settings, "pluginSearchFolders", lines.joinIntoString ("\n")));
    }

    const auto scanner = makeScanner();

    juce::StringArray expected { quillmoor::testing::testHome().getChildFile ("x").getFullPathName(), "/a/Plug", "/a/plug" };

    // With three places taken, 29 of the 40 numbered folders fit below the limit of 32: /f/0 to
    // /f/28.
    for (int i = 0; i < 29; ++i)
        expected.add ("/f/" + juce::String (i));

    EXPECT_EQ (scanner->getCustomSearchFolders(), expected);
}
