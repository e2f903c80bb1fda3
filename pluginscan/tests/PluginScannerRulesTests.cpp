/*
 * Checks the text rules that decide, from a format name and a path or identifier alone, which
 * plug-ins the host refuses, which are examined in the worker and which are pruned from a list.
 * Three of the tests run tables of literal strings, so nothing has to exist at those paths. The
 * pruning test instead fills a real juce::KnownPluginList in a chosen order, applies both pruning
 * functions to it and compares the names that are left.
 */
#include "pluginscan/PluginScanner.h"

#include <gtest/gtest.h>

using namespace quillmoor::pluginscan;

TEST (PluginScannerRules, TheHostRefusesListedUnitsAndWaveShells)
{
    struct Case
    {
        const char* format;
        const char* id;
        bool refused;
    };

    // The format name picks the rule, so a WaveShell path that is refused as VST3 passes as LV2.
    // Unit codes are compared with case (aufx is refused, AUFX is not), while WaveShell names and
    // extensions are compared without it. A trailing slash on a bundle path does not hide it from
    // the rule.
    const Case cases[] = {
        { "AudioUnit", "AudioUnit:Effects/aufx,NiG5,-NI-", true },
        { "AudioUnit", "AudioUnit:Effects/aumf,NiG5,-NI-", true },
        { "AudioUnit", "AudioUnit:Effects/AUFX,NiG5,-NI-", false },
        { "AudioUnit", "AudioUnit:Effects/aufx,abcd,ksWV", true },
        { "AudioUnit", "AudioUnit:Effects/aufx,abcd,KSWV", false },
        { "AudioUnit", "/x/WaveShell1-VST3 14.0.vst3", false },             // no WaveShell rule for units
        { "VST3", "/x/waveshell1-VST3 14.0.VST3", true },
        { "VST3", "C:\\Plugins\\WaveShell1-VST3 9.vst3", true },
        { "VST3", "/x/WaveShell1-VST3.vst3", false },                       // no space before a version
        { "VST3", "x/WaveShell1-VST3 14.0.vst3", false },                   // relative
        { "VST3", "/x/WaveShell1-VST3 -1.vst3", false },                    // negative major
        { "VST3", "/x/WaveShell1-VST3 beta.vst3", true },                   // reads as major 0
        { "VST", "/x/WaveShell2.vst/", true },
        { "VST", "C:\\x\\WAVESHELL2.VST", true },
        { "VST", "/x/WaveShell2.vst3", false },
        { "LV2", "/x/WaveShell1-VST3 14.0.vst3", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginScanner::isRefusedByHost (c.format, c.id), c.refused) << c.format << " " << c.id;
}

TEST (PluginScannerRules, WaveShellVersionsAreReadFromTheFileName)
{
    struct Case
    {
        const char* path;
        const char* name;
        int major, minor;
    };

    // The version is the text after the last space, and only its first two numbers count: "7.2.9"
    // gives 7 and 2, and the double space before it does not end up in the name. Text without
    // digits reads as 0 and 0. A file that does not fit the pattern is told apart by an empty name
    // with -1 and -1.
    const Case cases[] = {
        { "/p/WaveShell1-VST3 14.12.vst3", "WaveShell1-VST3", 14, 12 },
        { "/p/WaveShell1-VST3 14.vst3", "WaveShell1-VST3", 14, 0 },
        { "/p/WaveShell1-VST3  7.2.9.vst3", "WaveShell1-VST3", 7, 2 },
        { "/p/WaveShell1-VST3 7.2 .vst3", "", -1, -1 },                   // nothing after the last space
        { "D:\\p\\WaveShell-VST3 3.1.vst3", "WaveShell-VST3", 3, 1 },
        { "/p/WaveShell1-VST3 x.vst3", "WaveShell1-VST3", 0, 0 },
        { "/p/Other 14.0.vst3", "", -1, -1 },
        { "/p/ WaveShell 14.0.vst3", "", -1, -1 },
        { "/p/WaveShell1-VST3 14.0.vst", "", -1, -1 },
    };

    for (const auto& c : cases)
    {
        const auto version = parseWaveShellVersion (c.path);
        EXPECT_EQ (version.name, juce::String (c.name)) << c.path;
        EXPECT_EQ (version.major, c.major) << c.path;
        EXPECT_EQ (version.minor, c.minor) << c.path;
    }

    // The key is lower case and holds the major number only, so 14.0 and 14.12 compete as one
    // shell while 13.5 has a key of its own.
    EXPECT_EQ (waveShellKey (parseWaveShellVersion ("/p/WaveShell1-VST3 14.12.vst3")), "waveshell1-vst3#14");
}

namespace
{
juce::PluginDescription type (const juce::String& file, const juce::String& name, const juce::String& format = "VST3")
{
    juce::PluginDescription d;
    d.pluginFormatName = format;
    d.fileOrIdentifier = file;
    d.name = name;
    // The list treats two types with the same file and ids as one, so the id is derived from the
    // name to let several types share a bundle.
    d.uniqueId = name.hashCode();
    return d;
}

juce::StringArray namesOf (const juce::KnownPluginList& list)
{
    juce::StringArray names;

    for (const auto& t : list.getTypes())
        names.add (t.name);

    // The sort respects case, which is why "Quillmoor" comes before the lower-case names in the
    // expected text.
    names.sort (false);
    return names;
}
} // namespace

TEST (PluginScannerRules, PruningKeepsTheNewestBundleOfEachShellAndDropsFxDesignerCopies)
{
    // In /a, 14.12 beats 14.0 although it has fewer types, and both of its types stay. The equal
    // version in /b loses to the one listed earlier. The designer is dropped as VST3, either by
    // its name, ignoring case and outer spaces, or by its file name; the VST copy stays.
    const std::vector<juce::PluginDescription> types { type ("/a/WaveShell1-VST3 14.0.vst3", "old-1"), type ("/a/WaveShell1-VST3 14.0.vst3", "old-2"),
                           type ("/a/WaveShell1-VST3 14.0.vst3", "old-3"), type ("/a/WaveShell1-VST3 14.12.vst3", "new-1"),
                           type ("/a/WaveShell1-VST3 14.12.vst3", "new-2"), type ("/a/WaveShell1-VST3 13.5.vst3", "major-13"),
                           type ("/b/WaveShell1-VST3 14.12.vst3", "copy-in-b"), type ("/a/Other.vst3", "other"),
                           type ("/a/Designer.vst3", " quillmoor fx DESIGNER "), type ("/a/Designer.vst", "Quillmoor FX Designer", "VST"),
                           type ("/a/Quillmoor FX Designer.vst3/", "renamed") };

    // The list puts each added type first: adding from the back gives the list this order.
    juce::KnownPluginList list;

    for (auto t = types.rbegin(); t != types.rend(); ++t)
        list.addType (*t);

    // The expected survivors were worked out for this order, so the test stops here if the list is
    // arranged differently.
    ASSERT_EQ (list.getTypes()[0].name, "old-1");

    pruneOlderWaveShellTypes (list);
    pruneStandaloneQuillmoorFxDesigner (list);

    EXPECT_EQ (namesOf (list).joinIntoString (","), "Quillmoor FX Designer,major-13,new-1,new-2,other");
}

TEST (PluginScannerRules, FilesAndUnitsExaminedInTheWorker)
{
    // Extensions match in either case. A unit qualifies through its "AudioUnit:" identifier, not
    // through the path of its .component, and an empty identifier does not qualify.
    const std::pair<const char*, bool> cases[] = {
        { "/x/A.VST3", true }, { "/x/a.so", true }, { "C:\\x\\a.dll", true }, { "/x/a.vst", true },
        { "AudioUnit:Effects/aufx,abcd,Manu", true }, { "/Library/Audio/Plug-Ins/Components/A.component", false },
        { "http://quillmoor.test/gamma", false }, { "", false },
    };

    for (const auto& [id, outOfProcess] : cases)
        EXPECT_EQ (PluginScanner::isScannedOutOfProcess (id), outOfProcess) << id;

    EXPECT_TRUE (PluginScanner::isStandaloneQuillmoorFxDesignerFile ("VST3", "/x/quillmoor fx designer.vst3"));
    EXPECT_FALSE (PluginScanner::isStandaloneQuillmoorFxDesignerFile ("VST", "/x/Quillmoor FX Designer.vst"));
}
