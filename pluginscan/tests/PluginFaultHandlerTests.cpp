/*
 * Checks that a crash is recorded by the signal handler and blamed on the right plug-in at the
 * next start. A separate victim program installs the handler and crashes as told. The tests then
 * read the fault record and module map from its folder with readPreviousRun and compare the
 * verdict with the memory mappings the victim printed. Other tests feed invented modules and
 * manifests to the lookup functions directly. Only the last test installs the handler in the test
 * process itself.
 */
#include "pluginscan/PluginFaultHandler.h"

#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <dlfcn.h>

using namespace quillmoor::pluginfault;
using quillmoor::testing::ChildProcess;

namespace
{
// These constants are set up before main runs and in this order, which the second one needs
// because it is built from the first.
const juce::File crashBundle = quillmoor::testing::testPluginBundle ("Crash");
const juce::File crashBinary = crashBundle.getChildFile ("Contents/x86_64-linux/Crash.so");
// This must equal the address that the manifest written by makeLv2Bundle spells as qt:crash.
const juce::String lv2Uri = "http://quillmoor.test/plugins/crash";

/** The process that installs the fault handler and crashes on request. */
juce::File victimProgram()
{
    return quillmoor::testing::testProgram ("qm_pluginfault_victim");
}

/** One line of /proc/<pid>/maps. */
struct Mapping
{
    // The end is exclusive, as in the maps file: 1000-2000 covers 0x1000 to 0x1fff.
    std::uint64_t start = 0, end = 0, offset = 0;
    juce::String permissions, path;
};

std::vector<Mapping> parseMaps (const juce::String& text)
{
    std::vector<Mapping> mappings;

    for (const auto& line : juce::StringArray::fromLines (text))
    {
        // A line looks like "1000-2000 r-xp 00001000 08:01 42 /usr/lib/a.so". Runs of spaces
        // produce empty fields, so only the leading fields are taken by position.
        const auto fields = juce::StringArray::fromTokens (line, " ", "");

        // Lines that are not mappings, such as blank ones, are skipped.
        if (fields.size() < 5 || ! fields[0].containsChar ('-'))
            continue;

        Mapping m;
        m.start = parseHex (fields[0].upToFirstOccurrenceOf ("-", false, false));
        m.end = parseHex (fields[0].fromFirstOccurrenceOf ("-", false, false));
        m.permissions = fields[1];
        m.offset = parseHex (fields[2]);
        // Taken from the first slash to the end of the line, so a path with spaces stays whole.
        // Mappings without a file get an empty path.
        m.path = line.fromFirstOccurrenceOf ("/", true, false).trim();
        mappings.push_back (m);
    }

    return mappings;
}

bool insideExecutableMapping (const AddressRange& range, const std::vector<Mapping>& maps, const juce::String& path)
{
    // The whole range must lie in one readable and executable mapping of exactly this file. A
    // range that touches two mappings is refused.
    for (const auto& m : maps)
        if (m.path == path && m.permissions == "r-xp" && m.start <= range.start && range.end <= m.end)
            return true;

    return false;
}

/** The load address of `path`: the start of its mapping at file offset 0. */
std::uint64_t loadBase (const std::vector<Mapping>& maps, const juce::String& path)
{
    for (const auto& m : maps)
        if (m.path == path && m.offset == 0)
            return m.start;

    // Zero means the file is not mapped at offset 0.
    return 0;
}

juce::String functionAt (const juce::String& binary, std::uint64_t relativeAddress)
{
    // addr2line prints the function name on the first line and the source position on the second,
    // and only the name is kept. It expects an address relative to the load address, not the
    // absolute one from a fault record.
    return quillmoor::testing::runToEnd ({ "/usr/bin/addr2line", "-f", "-e", binary, hexText (relativeAddress) })
               .output.upToFirstOccurrenceOf ("\n", false, false);
}

struct VictimRun
{
    // runVictim fills this struct with a braced list, so the order of the fields must match the
    // order there.
    juce::File folder;
    bool ended = false;
    int signal = 0;
    juce::String output;
    juce::String record;
    std::vector<Mapping> maps;
};

// The default argument is evaluated anew for each call, so runs do not share a folder unless the
// caller passes one.
VictimRun runVictim (std::vector<std::string> arguments, juce::File folder = quillmoor::testing::makeTempFolder())
{
    // The victim takes its data folder first, then the mode and whatever that mode needs.
    arguments.insert (arguments.begin(), { victimProgram().getFullPathName().toStdString(), folder.getFullPathName().toStdString() });
    ChildProcess victim (quillmoor::testing::toArguments (arguments));
    // The values in a braced list are evaluated from left to right. waitForExit therefore runs
    // before the signal and the output are asked for, and changing this to a call with parentheses
    // would lose that guarantee.
    VictimRun run { folder, victim.waitForExit (30000), victim.terminatingSignal(), victim.output(), {}, {} };
    run.record = folder.getChildFile (faultRecordFileName).loadFileAsString();
    // Whatever the victim prints after the end marker is not part of its mappings.
    run.maps = parseMaps (juce::String (run.output).upToFirstOccurrenceOf ("end-of-maps", false, false));
    return run;
}

juce::File makeLv2Bundle()
{
    const auto bundle = quillmoor::testing::makeTempFolder().getChildFile ("QuillmoorCrash.lv2");
    EXPECT_TRUE (bundle.createDirectory());
    // The LV2 bundle reuses the binary of the VST3 test plug-in, as only its location and the
    // manifest matter for the blame.
    EXPECT_TRUE (crashBinary.copyFileTo (bundle.getChildFile ("Crash.so")));
    EXPECT_TRUE (bundle.getChildFile ("manifest.ttl").replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                                                       "@prefix qt: <http://quillmoor.test/plugins/> .\n\n"
                                                                       "qt:crash a lv2:Plugin ;\n    lv2:binary <Crash.so> .\n"));
    return bundle;
}
} // namespace

TEST (PluginFaultHandler, APluginCrashIsRecordedAndBlamedOnThePlugin)
{
    const auto run = runVictim ({ "plugin", crashBundle.getFullPathName().toStdString() });
    ASSERT_TRUE (run.ended);
    EXPECT_EQ (run.signal, SIGSEGV) << "the default action still ends the process";
    // 11 is the number of SIGSEGV on Linux, and the frames follow after the code.
    EXPECT_TRUE (run.record.startsWith ("quillmoor-plugin-fault 1\nkind=signal\ncode=11\nframe=0x")) << run.record;

    // This combines the record and the module map in the folder, as the next start of the program
    // would.
    const auto previous = readPreviousRun (run.folder);
    EXPECT_TRUE (previous.crashed);
    EXPECT_EQ (previous.verdict.kind, Verdict::plugin);
    // Frame 0 is the innermost one, the place of the crash itself.
    EXPECT_EQ (previous.verdict.frameIndex, 0);
    EXPECT_EQ (previous.verdict.code, 11);
    ASSERT_EQ (previous.verdict.plugins.size(), 1u);
    EXPECT_EQ (previous.verdict.plugins[0], (quillmoor::measurementguard::PluginEntry { crashBundle.getFullPathName(), "Crash", "VST3" }));

    // The map file: one line of JSON, version 1, and every range inside the code mappings
    // the process itself reported.
    const auto mapText = run.folder.getChildFile (moduleMapFileName).loadFileAsString();
    EXPECT_FALSE (mapText.containsChar ('\n'));
    // A foreign JSON parser has to accept the map too, not just the one the program uses.
    EXPECT_EQ (quillmoor::testing::runPython ({ "-m", "json.tool", run.folder.getChildFile (moduleMapFileName).getFullPathName() }).exitCode, 0);
    EXPECT_TRUE (mapText.startsWith ("{\"version\": 1, \"app\": [{\"start\": \"0x"));

    const auto victimPath = victimProgram().getFullPathName();
    ASSERT_FALSE (previous.modules.app.empty());
    // Ranges are compared with what the kernel reported, so a map with made-up or outdated
    // addresses fails here.
    for (const auto& range : previous.modules.app)
        EXPECT_TRUE (insideExecutableMapping (range, run.maps, victimPath)) << hexText (range.start);

    ASSERT_EQ (previous.modules.plugins.size(), 1u);
    for (const auto& range : previous.modules.plugins[0].ranges)
        EXPECT_TRUE (insideExecutableMapping (range, run.maps, crashBinary.getFullPathName())) << hexText (range.start);

    // The frames name the crashing function and, further out, the caller in the victim.
    const auto& frames = previous.record.frames;
    // Frames are absolute addresses, so the load address is subtracted first: with a base of
    // 0x7f0000000000, the frame 0x7f0000001139 becomes 0x1139.
    EXPECT_EQ (functionAt (crashBinary.getFullPathName(), frames[0] - loadBase (run.maps, crashBinary.getFullPathName())),
               "quillmoorTestPluginWriteThroughNull");

    const auto victimBase = loadBase (run.maps, victimPath);
    bool callerFound = false;
    // The search starts at 1 because frame 0 lies in the plug-in. The comparison with the base
    // keeps the unsigned subtraction from wrapping for addresses below it. Addresses in libraries
    // above the victim still pass, but they do not give the expected name.
    for (size_t i = 1; i < frames.size() && ! callerFound; ++i)
        callerFound = frames[i] > victimBase && functionAt (victimPath, frames[i] - victimBase) == "quillmoorVictimCallPluginFactory";

    EXPECT_TRUE (callerFound) << "the frame-pointer walk reaches the victim's own frame";
}

TEST (PluginFaultHandler, AnLv2CrashIsBlamedOnTheUriItsManifestNames)
{
    const auto bundle = makeLv2Bundle();
    const auto run = runVictim ({ "lv2", bundle.getFullPathName().toStdString(), lv2Uri.toStdString() });
    EXPECT_EQ (run.signal, SIGSEGV);

    const auto previous = readPreviousRun (run.folder);
    EXPECT_EQ (previous.verdict.kind, Verdict::plugin);
    ASSERT_EQ (previous.verdict.plugins.size(), 1u);
    // The plug-in is identified by its URI here and not by the bundle's path, although the crash
    // address only leads to a file.
    EXPECT_EQ (previous.verdict.plugins[0], (quillmoor::measurementguard::PluginEntry { lv2Uri, "Crash", "LV2" }));
}

TEST (PluginFaultHandler, AnLv2CrashIsBlamedOnlyOnThePluginWhoseBinaryCrashed)
{
    // Real plug-ins: two binaries of one bundle, and two plug-ins sharing one binary.
    const juce::String mda = "http://drobilla.net/plugins/mda/", calf = "http://calf.sourceforge.net/plugins/";
    const juce::File mdaBundle ("/usr/lib/lv2/mda.lv2"), calfBundle ("/usr/lib/lv2/calf.lv2");
    // Without these packages the test fails rather than being skipped.
    ASSERT_TRUE (mdaBundle.isDirectory() && calfBundle.isDirectory()) << "scripts/install-deps.sh installs mda-lv2 and calf-plugins";

    struct Case
    {
        const char* what;
        juce::String crashing, crashingBinary, other, otherBinary;
        // When set, the other plug-in is noted before the crashing one, to show that the order of
        // noting does not affect the blame.
        bool otherNotedFirst;
        std::vector<juce::String> blamed;
    };

    const auto mdaBinary = [&] (const char* name) { return mdaBundle.getChildFile (juce::String (name) + ".so").getFullPathName(); };
    const auto calfBinary = calfBundle.getChildFile ("calf.so").getFullPathName();

    // Delay and Piano have binaries of their own, so the crash address singles out one of them.
    // Reverb and Filter share calf.so, and an address in it cannot tell them apart, so both are
    // blamed.
    const Case cases[] = {
        { "a crash in Delay", mda + "Delay", mdaBinary ("Delay"), mda + "Piano", mdaBinary ("Piano"), false, { mda + "Delay" } },
        { "whatever was noted first", mda + "Delay", mdaBinary ("Delay"), mda + "Piano", mdaBinary ("Piano"), true, { mda + "Delay" } },
        { "a crash in Piano", mda + "Piano", mdaBinary ("Piano"), mda + "Delay", mdaBinary ("Delay"), false, { mda + "Piano" } },
        { "one binary for both", calf + "Reverb", calfBinary, calf + "Filter", calfBinary, false, { calf + "Reverb", calf + "Filter" } },
    };

    for (const auto& c : cases)
    {
        std::vector<std::string> arguments { "lv2-two", c.crashing.toStdString(), c.crashingBinary.toStdString(), c.other.toStdString(),
                                             c.otherBinary.toStdString() };

        if (c.otherNotedFirst)
            arguments.insert (arguments.end(), { "first-noted", "2" });

        const auto run = runVictim (arguments);
        EXPECT_EQ (run.signal, SIGSEGV) << c.what << "\n" << run.output;

        const auto previous = readPreviousRun (run.folder);
        EXPECT_EQ (previous.verdict.kind, Verdict::plugin) << c.what;

        std::vector<juce::String> blamed;

        for (const auto& plugin : previous.verdict.plugins)
        {
            blamed.push_back (plugin.identifier);
            EXPECT_EQ (plugin.format, "LV2") << c.what;
        }

        // Both lists are sorted because the order of the blamed plug-ins is not what is being
        // tested.
        std::sort (blamed.begin(), blamed.end());
        auto expected = c.blamed;
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (blamed, expected) << c.what;
    }
}

TEST (PluginFaultHandler, OwnCodeAndAbortAreRecordedToo)
{
    // In this mode the crash is in the victim's own code with no plug-in noted, so the verdict
    // must be "ours" with an empty plug-in list.
    const auto ours = runVictim ({ "ours" });
    EXPECT_EQ (ours.signal, SIGSEGV);
    const auto previous = readPreviousRun (ours.folder);
    EXPECT_EQ (previous.verdict.kind, Verdict::ours);
    EXPECT_EQ (previous.verdict.frameIndex, 0);
    EXPECT_TRUE (previous.modules.plugins.empty());

    const auto aborted = runVictim ({ "abort" });
    EXPECT_EQ (aborted.signal, SIGABRT);
    // 6 is the number of SIGABRT. Here the process aborts itself, unlike in the next test.
    EXPECT_TRUE (aborted.record.startsWith ("quillmoor-plugin-fault 1\nkind=signal\ncode=6\n")) << aborted.record;
}

TEST (PluginFaultHandler, AnAbortSentByAnotherProcessIsNotRecordedButStillEndsTheProcess)
{
    const auto folder = quillmoor::testing::makeTempFolder();
    ChildProcess victim ({ victimProgram().getFullPathName(), folder.getFullPathName(), "wait" });
    // Waiting for this line ensures that the victim is up and running before the signal is sent.
    const auto pidLine = victim.readLine();
    ASSERT_TRUE (pidLine.isNotEmpty());
    EXPECT_EQ (pidLine.getIntValue(), victim.pid());

    // The signal comes from the test process, so it says nothing about a fault inside the victim.
    ASSERT_EQ (::kill (victim.pid(), SIGABRT), 0);
    ASSERT_TRUE (victim.waitForExit (30000));
    EXPECT_EQ (victim.terminatingSignal(), SIGABRT);

    const auto record = folder.getChildFile (faultRecordFileName);
    EXPECT_TRUE (record.existsAsFile());
    // The record file exists but has no content, and an empty record means that the previous run
    // did not crash.
    EXPECT_EQ (record.getSize(), 0);
    EXPECT_FALSE (readPreviousRun (folder).crashed);
}

TEST (PluginFaultHandler, TheHandlerFoundBeforeInstallRunsAfterTheRecordIsWritten)
{
    const auto run = runVictim ({ "chain", crashBundle.getFullPathName().toStdString() });
    // SIGKILL instead of SIGSEGV is the proof that the earlier handler ran. Since that handler
    // ends the process for good, the record checked below must have been complete before it was
    // called.
    EXPECT_EQ (run.signal, SIGKILL) << "the framework's crash callback ran after ours and killed the process";
    EXPECT_EQ (run.folder.getChildFile ("crash-callback-ran").loadFileAsString(), "1");

    const auto previous = readPreviousRun (run.folder);
    ASSERT_EQ (previous.verdict.plugins.size(), 1u);
    EXPECT_EQ (previous.verdict.plugins[0].name, "Crash");
}

TEST (PluginFaultHandler, APluginsImagesAreFoundByBundleFolderOrLv2Manifest)
{
    const auto lv2 = makeLv2Bundle();
    const auto lv2Binary = lv2.getChildFile ("Crash.so").getFullPathName();
    // The paths and addresses are invented. The last field marks the program's own image.
    // Foo.vst3x and foo.vst3 are near misses: the first shares the leading text, the second
    // differs only in letter case.
    const std::vector<LoadedModule> modules {
        { "/opt/app/Quillmoor Pro", { { 0x1000, 0x2000, "/opt/app/Quillmoor Pro" } }, true },
        { "/p/Foo.vst3/Contents/x86_64-linux/Foo.so", { { 0x10000, 0x11000, {} }, { 0x12000, 0x13000, {} } }, false },
        { "/p/Foo.vst3x/Contents/x86_64-linux/Foo.so", { { 0x20000, 0x21000, {} } }, false },
        { "/p/foo.vst3/Contents/x86_64-linux/foo.so", { { 0x30000, 0x31000, {} } }, false },
        { lv2Binary, { { 0x40000, 0x41000, {} } }, false },
    };

    // A bundle path matches the folder itself, with or without a trailing slash, or the binary
    // inside it, and returns each of its ranges. It must end at a folder boundary, so Foo.vst3
    // does not take the ranges of Foo.vst3x and /p/Fo matches nothing. A URI is looked up in the
    // manifest next to the loaded binary.
    const std::pair<juce::String, std::vector<std::uint64_t>> cases[] = {
        { "/p/Foo.vst3", { 0x10000, 0x12000 } },
        { "/p/Foo.vst3/", { 0x10000, 0x12000 } },
        { "/p/Foo.vst3/Contents/x86_64-linux/Foo.so", { 0x10000, 0x12000 } },
        { "/opt/app/Quillmoor Pro", {} },       // the program's own image never counts
        { "/p/Fo", {} },
        { lv2Uri, { 0x40000 } },
        { "http://quillmoor.test/plugins/other", {} },
        { "AudioUnit:Effects/aufx,abcd,Manu", {} },
    };

    for (const auto& [identifier, starts] : cases)
    {
        std::vector<std::uint64_t> found;

        for (const auto& range : rangesOfPlugin (identifier, modules))
            found.push_back (range.start);

        // Only the start addresses are compared, in the order in which they are returned.
        EXPECT_EQ (found, starts) << identifier;
    }
}

TEST (PluginFaultHandler, AnLv2PluginOwnsTheBinaryItsBundleNamesForIt)
{
    const auto bundle = quillmoor::testing::makeTempFolder().getChildFile ("Pair.lv2");
    ASSERT_TRUE (bundle.getChildFile ("lib").createDirectory());

    for (const auto* name : { "lib/one.so", "two.so", "helper.so" })
        ASSERT_TRUE (crashBinary.copyFileTo (bundle.getChildFile (name)));

    // The manifest names a binary for two of its three plug-ins, and helper.so is not mentioned at
    // all.
    ASSERT_TRUE (bundle.getChildFile ("manifest.ttl").replaceWithText ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                                                       "@prefix p: <urn:pair:> .\n"
                                                                       "p:one a lv2:Plugin ; lv2:binary <lib/one.so> .\n"
                                                                       "<urn:pair:two> a lv2:Plugin ;\n lv2:binary <./two.so> .\n"
                                                                       "p:nobinary a lv2:Plugin .\n"));
    const auto image = [&] (const char* name) { return bundle.getChildFile (name).getFullPathName(); };
    const std::vector<LoadedModule> modules {
        { image ("lib/one.so"), { { 0x10000, 0x11000, {} } }, false },
        { image ("two.so"), { { 0x20000, 0x21000, {} } }, false },
        { image ("helper.so"), { { 0x30000, 0x31000, {} } }, false },
    };

    // A plug-in with its own binary gets only that one, leaving out helper.so. One that is
    // declared without a binary gets all three images, while a URI the manifest does not contain
    // gets none.
    const std::pair<juce::String, std::vector<std::uint64_t>> cases[] = {
        { "urn:pair:one", { 0x10000 } },                        // a prefixed name and a relative path
        { "urn:pair:two", { 0x20000 } },                        // a full IRI and "./"
        { "urn:pair:nobinary", { 0x10000, 0x20000, 0x30000 } }, // no binary named: the whole bundle
        { "urn:pair:absent", {} },
    };

    for (const auto& [identifier, starts] : cases)
    {
        std::vector<std::uint64_t> found;

        for (const auto& range : rangesOfPlugin (identifier, modules))
            found.push_back (range.start);

        EXPECT_EQ (found, starts) << identifier;
    }
}

TEST (PluginFaultHandler, ManifestIrisAreReadInBothSpellings)
{
    // The text mixes both ways to declare a prefix, "@prefix" with a closing dot and "PREFIX"
    // without one. Addresses inside a comment or a quoted string look the same but must not be
    // found.
    const auto iris = irisNamedInManifest ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                           "PREFIX eg: <http://example.org/>\n"
                                           "# <http://in.a/comment>\n"
                                           "eg:amp a lv2:Plugin ; rdfs:seeAlso <amp.ttl> ; doap:name \"<http://in.a/string>\" .\n"
                                           "<http://example.org/full> a lv2:Plugin .\n");
    // Prefixed names are expanded: eg:amp becomes the address declared for eg followed by "amp".
    EXPECT_TRUE (iris.contains ("http://example.org/amp"));
    EXPECT_TRUE (iris.contains ("http://example.org/full"));
    EXPECT_TRUE (iris.contains ("http://lv2plug.in/ns/lv2core#Plugin"));
    EXPECT_FALSE (iris.contains ("http://in.a/comment"));
    EXPECT_FALSE (iris.contains ("http://in.a/string"));
}

TEST (PluginFaultHandler, InstallTruncatesTheRecordAndNotingUpdatesTheMap)
{
    const auto folder = quillmoor::testing::makeTempFolder().getChildFile ("data");
    ASSERT_TRUE (folder.getChildFile (faultRecordFileName).create() || folder.createDirectory());
    // A record from an earlier run is put in place so that truncating it can be observed.
    ASSERT_TRUE (folder.getChildFile (faultRecordFileName).replaceWithText ("quillmoor-plugin-fault 1\nkind=signal\nframe=0x1\n"));

    // This plug-in is noted before the handler is installed and while its binary is not loaded. It
    // must not appear in the first map, which is expected to have an empty plug-in list.
    noteExternalPluginLoaded (crashBundle.getFullPathName(), "early", "Crash");
    install (folder);
    ASSERT_TRUE (isInstalled());
    EXPECT_EQ (folder.getChildFile (faultRecordFileName).getSize(), 0);

    for (int signal : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT })
    {
        // With a null second argument, sigaction only reports the current handler and leaves it in
        // place.
        struct sigaction current {};
        ::sigaction (signal, nullptr, &current);
        // The flag says that the handler is the three-argument kind, which makes sa_sigaction the
        // valid field to look at below.
        EXPECT_TRUE ((current.sa_flags & SA_SIGINFO) != 0) << signal;
        EXPECT_NE (reinterpret_cast<void*> (current.sa_sigaction), nullptr) << signal;
    }

    const auto mapFile = folder.getChildFile (moduleMapFileName);
    const auto initial = mapFile.loadFileAsString();
    EXPECT_TRUE (initial.endsWith ("\"plugins\": []}")) << initial;

    noteExternalPluginLoaded ("/nowhere/Missing.vst3", "k", "Missing");
    EXPECT_EQ (mapFile.loadFileAsString(), initial) << "a plug-in without images changes nothing";

    // Loading the binary gives the plug-in real mappings, so noting it now has ranges to record.
    // It is not closed again, so the ranges stay valid for the checks below.
    auto* module = ::dlopen (crashBinary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr);
    noteExternalPluginLoaded (crashBundle.getFullPathName(), "VST3-Crash", "Crash");
    noteExternalPluginLoaded (crashBundle.getFullPathName(), "VST3-Crash", "Crash renamed");

    // The map is read back from the file, which shows that noting a plug-in after the installation
    // also updates the copy on disk.
    const auto map = moduleMapFromVar (quillmoor::testing::parseJson (mapFile.loadFileAsString()));
    ASSERT_EQ (map.plugins.size(), 1u) << "noting the same plug-in again replaces its entry";
    EXPECT_EQ (map.plugins[0].name, "Crash renamed");
    // No format was passed when noting the plug-in, so it has to be derived from the other
    // arguments.
    EXPECT_EQ (map.plugins[0].format, "VST3");
    EXPECT_FALSE (map.plugins[0].ranges.empty());
    EXPECT_FALSE (map.app.empty());
}
