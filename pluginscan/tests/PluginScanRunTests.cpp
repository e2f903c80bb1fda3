// Whole scans: preparation and its skip rules over real folders, runs in processes of their
// own (so that failures count across runs), and Debian's plug-ins against lv2ls and lv2info.

#include "pluginscan/tests/PluginScannerTestSupport.h"

#include "testing/ChildProcess.h"

#include <sys/stat.h>

using namespace quillmoor::pluginscan::testsupport;

namespace
{
// The test home stands in for the user's home, so bundles put in its .vst3 and .lv2 folders are
// found as a user's own plug-ins would be.
juce::File home() { return quillmoor::testing::testHome(); }
juce::File vst3Folder() { return home().getChildFile (".vst3"); }
juce::File lv2Folder() { return home().getChildFile (".lv2"); }

juce::File scannerProgram()
{
    return quillmoor::testing::buildFolder().getChildFile ("bin").getChildFile ("Quillmoor Plugin Scanner");
}

// Copies ready-built test bundles under their own names. The tests later compare full paths, so
// the folder name has to be exactly the given name plus ".vst3".
void installVst3 (std::initializer_list<const char*> names)
{
    vst3Folder().createDirectory();

    for (const auto* name : names)
        EXPECT_TRUE (quillmoor::testing::testPluginBundle (name).copyDirectoryTo (vst3Folder().getChildFile (juce::String (name) + ".vst3")));
}

void installLv2 (std::initializer_list<const char*> names)
{
    lv2Folder().createDirectory();

    for (const auto* name : names)
        EXPECT_TRUE (quillmoor::testing::testLv2Bundle (name).copyDirectoryTo (lv2Folder().getChildFile (juce::String (name) + ".lv2")));
}

/** A bundle whose only binary is 32-bit x86 code. */
void installThirtyTwoBitBundle (const juce::String& name)
{
    const auto binary = vst3Folder().getChildFile (name + ".vst3/Contents/i386-linux/" + name + ".so");
    binary.getParentDirectory().createDirectory();
    juce::MemoryBlock elf;
    const std::uint8_t header[] = { 0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 3, 0, 1, 0, 0, 0 };
    elf.append (header, sizeof (header));
    // The second argument makes the 44 added bytes zero instead of leaving them undefined, so the
    // 24 header bytes become a file of 68 bytes with the same content every time.
    elf.setSize (elf.getSize() + 44, true);
    EXPECT_TRUE (binary.replaceWithData (elf.getData(), elf.getSize()));
}

/** The scan log lines of a tool run (or any output) that begin with `prefix`. */
juce::StringArray linesStartingWith (const juce::String& output, const juce::String& prefix)
{
    juce::StringArray found;

    for (const auto& line : juce::StringArray::fromLines (output))
    {
        // The text is empty when the line has no log prefix, and the line itself is then compared.
        // Lines that have the prefix are matched and returned without it.
        const auto text = line.fromFirstOccurrenceOf ("[PluginScanner] scanLog ", false, false);

        if ((text.isNotEmpty() ? text : line).startsWith (prefix))
            found.add (text.isNotEmpty() ? text : line);
    }

    return found;
}

/** "outcome id" of every attempt of a run. */
juce::StringArray outcomes (const juce::String& output)
{
    juce::StringArray found;

    // The id is everything after " id=", so a path with blanks stays whole as long as id is the
    // last field. A line with "outcome=ok" and "id=/x/My Synth.vst3" becomes "ok /x/My
    // Synth.vst3". Lines without an id are left out.
    for (const auto& line : linesStartingWith (output, "pluginAttemptFinished "))
        if (const auto id = line.fromFirstOccurrenceOf (" id=", false, false); id.isNotEmpty())
            found.add (line.fromFirstOccurrenceOf (" outcome=", false, false).upToFirstOccurrenceOf (" ", false, false) + " " + id);

    return found;
}

/** One scan in a process of its own. */
juce::String runScanTool (juce::StringArray arguments = {})
{
    // The list is taken by value, so the program can be put in front without changing the caller's
    // arguments.
    arguments.insert (0, quillmoor::testing::testProgram ("qm_scan_run_tool").getFullPathName());
    const auto finished = quillmoor::testing::runToEnd (arguments, 600000);
    EXPECT_TRUE (finished.succeeded()) << finished.output.getLastCharacters (2000) << finished.errors;
    return finished.output;
}

// The VST3 folder of the test home is passed explicitly; runScanTool without arguments leaves it
// out.
juce::String toolRun() { return runScanTool ({ "--vst3-folder", vst3Folder().getFullPathName() }); }

// Runs a system tool for at most five minutes and returns its standard output. A failed exit is
// reported, but the test goes on with whatever was printed.
juce::String run (const juce::StringArray& arguments)
{
    const auto finished = quillmoor::testing::runToEnd (arguments, 300000);
    EXPECT_TRUE (finished.succeeded()) << arguments.joinIntoString (" ") << ": " << finished.errors;
    return finished.output;
}

/** An engine whose worker is the scanner program built beside the program. */
class ScanRunTest : public ScannerTest
{
protected:
    /** File to failed runs, as "plugin-scan-failures.xml" holds them. */
    std::map<juce::String, int> failedRuns() const
    {
        // The file is read again at every call, because other processes write it between calls. A
        // file that is missing or does not parse gives an empty map, the same as no failures.
        std::map<juce::String, int> runs;

        if (const auto xml = juce::XmlDocument::parse (data.getChildFile (quillmoor::pluginscan::failureFileName)))
            for (auto* failed : xml->getChildWithTagNameIterator ("FAILED"))
                runs[failed->getStringAttribute ("file")] = failed->getIntAttribute ("failedRuns");

        return runs;
    }

    struct Behaviour final : audioengine::EngineBehaviour
    {
        juce::File getPluginScanWorkerExecutable() override { return scannerProgram(); }
    };

    audioengine::Engine workerEngine { std::make_unique<audioengine::PropertyStorage> ("Quillmoor Scan Run Tests"), nullptr,
                                       std::make_unique<Behaviour>() };
};

juce::String fileOf (const juce::var& plugin) { return plugin["filePath"].toString(); }
} // namespace

TEST_F (ScanRunTest, PreparationSkipsWhatTheHostNeverScansAndCountsEveryCandidate)
{
    // These four count as candidates. The three bundles below each meet a different skip rule and
    // must not appear in the count.
    installVst3 ({ "QM Test Effect", "Crash", "Hang", "NoFactory" });
    vst3Folder().getChildFile ("Quillmoor FX Designer.vst3").createDirectory();
    vst3Folder().getChildFile ("WaveShell1-VST3 14.0.vst3").createDirectory();
    installThirtyTwoBitBundle ("Old Thirty-Two");

    PluginScanner scanner (workerEngine);
    ::testing::internal::CaptureStdout();
    // Standard output is captured around the preparation alone, and GetCapturedStdout has to
    // follow before anything else is meant to print.
    scanner.doPrepare (false, false);
    const juce::String output (::testing::internal::GetCapturedStdout());
    const auto log = scanner.getRescanDebugLog();

    for (const auto* line : { "jucePluginhostVst=0", "jucePluginhostVst3=1", "jucePluginhostAu=0", "jucePluginhostLv2=1",
                              "separateProcess=1", "scanWorkerExists=1" })
        EXPECT_TRUE (log.contains ("\n" + juce::String (line) + "\n")) << line;

    const auto folder = vst3Folder().getFullPathName();
    EXPECT_EQ (linesStartingWith (output, "skipBundledEquivalent="), juce::StringArray ("skipBundledEquivalent=VST3 " + folder + "/Quillmoor FX Designer.vst3"));
    EXPECT_EQ (linesStartingWith (output, "skipRefusedByHost="), juce::StringArray ("skipRefusedByHost=VST3 " + folder + "/WaveShell1-VST3 14.0.vst3"));
    EXPECT_EQ (linesStartingWith (output, "skip32Bit="), juce::StringArray ("skip32Bit=VST3 " + folder + "/Old Thirty-Two.vst3"));

    // Only folders that exist are passed on, because find fails on a missing one and run() expects
    // success.
    juce::StringArray find { "find" };

    for (const auto* systemFolder : { "/usr/lib/vst3", "/usr/local/lib/vst3" })
        if (juce::File (systemFolder).isDirectory())
            find.add (systemFolder);

    find.addArray ({ "-maxdepth", "1", "-name", "*.vst3" });
    // The program name and the four options make five items, so a size above 5 means that at least
    // one folder was added. With no folder find would search the current directory, so it is not
    // run at all.
    const auto systemVst3 = juce::StringArray::fromLines (find.size() > 5 ? run (find).trim() : juce::String());
    // No output may still come back as one empty line, which has to count as zero bundles and not
    // as one.
    const auto systemCount = systemVst3.size() == 1 && systemVst3[0].isEmpty() ? 0 : systemVst3.size();
    // The four installed candidates plus the system's bundles; with two system bundles the line
    // would end in count=6.
    EXPECT_EQ (linesStartingWith (output, "formatNeedScan=VST3"), juce::StringArray ("formatNeedScan=VST3 count=" + juce::String (4 + systemCount)));

    // LV2 candidates are counted by plug-in URI and not by bundle, so lv2ls gets the user's folder
    // and the system folders as its search path and its lines are counted.
    quillmoor::testing::ChildProcess lv2ls ({ { "lv2ls" }, { { "LV2_PATH", home().getFullPathName() + "/.lv2:/usr/lib/lv2:/usr/local/lib/lv2" } } });
    ASSERT_TRUE (lv2ls.waitForExit (300000));
    const auto uris = juce::StringArray::fromLines (lv2ls.output().trim());
    EXPECT_EQ (linesStartingWith (output, "formatNeedScan=LV2"), juce::StringArray ("formatNeedScan=LV2 count=" + juce::String (uris.size())));
}

TEST_F (ScanRunTest, ABundleWhoseBinaryIsAFifoDoesNotHoldUpPreparation)
{
    const auto binary = vst3Folder().getChildFile ("Pipe.vst3/Contents/x86_64-linux/Pipe.so");
    binary.getParentDirectory().createDirectory();
    // Opening a FIFO for reading normally waits until someone opens it for writing, and nobody
    // does here. A preparation that opened the binary in the plain way would hang the test at
    // doPrepare.
    ASSERT_EQ (::mkfifo (binary.getFullPathName().toRawUTF8(), 0644), 0);

    PluginScanner scanner (workerEngine);
    ::testing::internal::CaptureStdout();
    scanner.doPrepare (false, false);
    const juce::String output (::testing::internal::GetCapturedStdout());
    EXPECT_TRUE (output.contains ("formatNeedScan=VST3 count=")) << "it is scanned, where the time-out deals with it";
}

TEST_F (ScanRunTest, RunsRememberFailuresSkipKnownOnesAndRescanOnlyWhatChanged)
{
    installVst3 ({ "QM Test Effect", "Crash", "Hang", "NoFactory" });
    installLv2 ({ "QM Test Effect", "QM LV2 Crash", "QM LV2 Hang", "QM LV2 No Descriptor" });
    const auto folder = vst3Folder().getFullPathName();

    // Run 1.
    const auto first = toolRun();
    const auto firstOutcomes = outcomes (first);
    EXPECT_TRUE (firstOutcomes.contains ("ok " + folder + "/QM Test Effect.vst3"));
    EXPECT_TRUE (firstOutcomes.contains ("no_types " + folder + "/NoFactory.vst3"));
    EXPECT_TRUE (firstOutcomes.contains ("crashed " + folder + "/Crash.vst3"));
    EXPECT_TRUE (firstOutcomes.contains ("timeout " + folder + "/Hang.vst3"));

    for (const auto& outcome : firstOutcomes)
    {
        // LV2 attempts are named by URI and not by path, so they land here. All must be ok,
        // including those of the crash and hang bundles, which leaves the failures of this test to
        // VST3.
        if (! outcome.contains (folder))
        {
            EXPECT_TRUE (outcome.startsWith ("ok ")) << "every LV2 URI: " << outcome;
        }
    }

    EXPECT_TRUE (linesStartingWith (first, "clearedScanBlock=").contains ("clearedScanBlock=" + folder + "/Crash.vst3"));
    // Comparing the whole map also proves that no other plug-in has an entry.
    EXPECT_EQ (failedRuns(), (std::map<juce::String, int> { { folder + "/Crash.vst3", 1 }, { folder + "/Hang.vst3", 1 }, { folder + "/NoFactory.vst3", 1 } }));

    const auto cache = data.getChildFile ("plugin-cache.xml");
    EXPECT_EQ (quillmoor::testing::runToEnd ({ "xmllint", "--noout", cache.getFullPathName() }).exitCode, 0);
    // JUCE's plug-in list writes its blocked files as BLACKLISTED elements and passes over them
    // later. A block left in the cache would keep Crash.vst3 from being tried in run 2, so
    // failures may live only in the failure file.
    EXPECT_FALSE (cache.loadFileAsString().contains ("BLACKLISTED"));

    {
        // This scanner has not scanned anything itself, so what it lists was saved by the tool's
        // process.
        PluginScanner scanner (workerEngine);
        int effects = 0;
        const auto scanned = scanner.getScannedPlugins();

        for (const auto& plugin : *scanned.getArray())
        {
            if (plugin["name"].toString() != "QM Test Effect")
                continue;

            ++effects;
            EXPECT_EQ (static_cast<int> (plugin["numInputChannels"]), 4) << plugin["format"].toString();
        }

        EXPECT_EQ (effects, 2) << "as VST3 and as LV2";
    }

    const auto progressNames = linesStartingWith (first, "progress ");
    int effectProgress = 0;

    for (const auto& line : progressNames)
        effectProgress += line.endsWith (" QM Test Effect") ? 1 : 0;

    EXPECT_GE (effectProgress, 4) << "both formats show the plug-in's name, during and after";

    // Run 2: the same three fail again, in another run.
    toolRun();
    // One failed run still allows another try; two on an unchanged file make the next run skip it.
    // That is why the counts of 2 here come before the skips in run 3.
    EXPECT_EQ (failedRuns(), (std::map<juce::String, int> { { folder + "/Crash.vst3", 2 }, { folder + "/Hang.vst3", 2 }, { folder + "/NoFactory.vst3", 2 } }));

    // Run 3: known failures are skipped; nothing is left to scan and no worker starts.
    const auto third = toolRun();
    // The three skips, the total of zero and the zero launches belong together: with everything
    // else in the cache, no worker process is needed.
    EXPECT_EQ (linesStartingWith (third, "skipKnownFailed=").size(), 3);
    EXPECT_TRUE (linesStartingWith (third, "totalToScan=").contains ("totalToScan=0"));
    EXPECT_TRUE (third.contains ("launches=0"));

    // The page's scan tries them again.
    const auto retried = outcomes (runScanTool ({ "--retry", "--vst3-folder", folder }));
    // The --retry option passes over the memory of failures, so Crash.vst3 is attempted although
    // it has already failed in two runs.
    EXPECT_TRUE (retried.contains ("crashed " + folder + "/Crash.vst3")) << retried.joinIntoString ("\n");

    // A changed bundle is rescanned alone, in either format.
    const auto later = juce::Time::getCurrentTime() + juce::RelativeTime::minutes (2);
    // Two minutes ahead gives a time that differs from the stored one even where file times are
    // kept in whole seconds.
    vst3Folder().getChildFile ("QM Test Effect.vst3").setLastModificationTime (later);
    // The list must hold exactly one attempt, so the other plug-ins come from the cache and the
    // known failures stay skipped.
    EXPECT_EQ (outcomes (toolRun()), juce::StringArray ("ok " + folder + "/QM Test Effect.vst3"));

    // The plug-in is known by its URI, yet it is the time of its bundle folder that shows the
    // change.
    lv2Folder().getChildFile ("QM LV2 Hang.lv2").setLastModificationTime (later);
    EXPECT_EQ (outcomes (toolRun()), juce::StringArray ("ok http://quillmoor.test/plugins/lv2-hang"));

    // Removing the bundle has to remove its cached entry at the next scan, reported under the URI
    // because that is what identifies an LV2 plug-in.
    ASSERT_TRUE (lv2Folder().getChildFile ("QM Test Effect.lv2").deleteRecursively());
    EXPECT_TRUE (linesStartingWith (toolRun(), "droppedMissing=").contains ("droppedMissing=LV2 http://quillmoor.test/plugins/effect"));
}

namespace
{
/** Audio inputs and outputs of an LV2 plug-in as lv2info lists its ports. */
std::pair<int, int> audioPortsOf (const juce::String& uri)
{
    // One string per port: a "Port" heading starts a new string and the lines after it are added
    // to that one. Lines before the first heading describe the plug-in itself and are ignored.
    juce::StringArray ports;

    for (const auto& line : juce::StringArray::fromLines (run ({ "lv2info", uri })))
    {
        if (line.startsWith ("\tPort "))
            ports.add ({});
        else if (! ports.isEmpty())
            ports.getReference (ports.size() - 1) << line << "\n";
    }

    int inputs = 0, outputs = 0;

    for (const auto& port : ports)
    {
        // Control ports are input or output ports too, so anything that is not an audio port has
        // to go before the directions are counted. Two audio inputs, two audio outputs and five
        // controls give { 2, 2 }.
        if (! port.contains ("lv2core#AudioPort"))
            continue;
        inputs += port.contains ("lv2core#InputPort") ? 1 : 0;
        outputs += port.contains ("lv2core#OutputPort") ? 1 : 0;
    }

    return { inputs, outputs };
}
} // namespace

TEST_F (ScanRunTest, DebiansPlugInsAreDescribedAsTheLv2ToolsDescribeThem)
{
    // Nothing is installed in the test home here, so the results cover the plug-ins of the system
    // folders.
    const auto first = runScanTool();
    EXPECT_TRUE (failedRuns().empty()) << "no failure entry";

    // LV2 entries are keyed by URI and VST3 entries by bundle path, as each format identifies its
    // plug-ins.
    std::map<juce::String, juce::var> lv2, vst3;
    {
        PluginScanner scanner (workerEngine);
        const auto scanned = scanner.getScannedPlugins();

        for (const auto& plugin : *scanned.getArray())
            (plugin["format"].toString() == "LV2" ? lv2 : vst3)[fileOf (plugin)] = plugin;
    }

    // The same URIs as lv2ls, with the names of lv2ls -n, pair by pair.
    quillmoor::testing::ChildProcess uris ({ { "lv2ls" }, { { "LV2_PATH", "/usr/lib/lv2:/usr/local/lib/lv2" } } });
    // Both calls use the same search path, because line i of one output is paired with line i of
    // the other.
    quillmoor::testing::ChildProcess names ({ { "lv2ls", "-n" }, { { "LV2_PATH", "/usr/lib/lv2:/usr/local/lib/lv2" } } });
    ASSERT_TRUE (uris.waitForExit (300000) && names.waitForExit (300000));
    const auto uriLines = juce::StringArray::fromLines (uris.output().trim());
    const auto nameLines = juce::StringArray::fromLines (names.output().trim());
    ASSERT_EQ (uriLines.size(), nameLines.size());
    // Equal sizes, together with finding every URI in the loop below, mean that the scan holds the
    // same set as lv2ls, with nothing extra.
    ASSERT_EQ ((int) lv2.size(), uriLines.size());

    for (int i = 0; i < uriLines.size(); ++i)
    {
        const auto found = lv2.find (uriLines[i]);
        ASSERT_NE (found, lv2.end()) << uriLines[i];
        EXPECT_EQ (found->second["name"].toString(), nameLines[i]) << uriLines[i];
    }

    // One plug-in of each package: the channels are its audio ports.
    for (const auto* uri : { "http://gareus.org/oss/lv2/balance", "http://lsp-plug.in/plugins/lv2/art_delay_stereo",
                             "http://calf.sourceforge.net/plugins/BassEnhancer", "urn:dragonfly:early", "http://drobilla.net/plugins/mda/Ambience",
                             "urn:zamaudio:ZamComp" })
    {
        SCOPED_TRACE (uri);
        // Stops before the lookups below, since operator[] on a map would add an empty entry for a
        // missing URI and the channels would then be compared with nothing.
        ASSERT_EQ (lv2.count (uri), 1u);
        const auto [inputs, outputs] = audioPortsOf (uri);
        EXPECT_EQ ((int) lv2[uri]["numInputChannels"], inputs);
        EXPECT_EQ ((int) lv2[uri]["numOutputChannels"], outputs);
    }

    // Every VST3 bundle of the system is one plug-in named like its bundle and its LV2 twin.
    const auto attempts = outcomes (first);
    // VST3 bundles on Linux are folders, so directories are searched for and not files.
    for (const auto& bundle : juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "*.vst3"))
    {
        const auto stem = bundle.getFileNameWithoutExtension();
        SCOPED_TRACE (stem);
        EXPECT_TRUE (attempts.contains ("ok " + bundle.getFullPathName()));
        ASSERT_EQ (vst3.count (bundle.getFullPathName()), 1u);
        EXPECT_EQ (vst3[bundle.getFullPathName()]["name"].toString(), stem);
        // The URI of the LV2 twin is built from the bundle's name, so this check expects every
        // bundle in the folder to have a twin under urn:zamaudio.
        const auto info = run ({ "lv2info", "urn:zamaudio:" + stem });
        EXPECT_EQ (info.fromFirstOccurrenceOf ("Name:", false, false).upToFirstOccurrenceOf ("\n", false, false).trim(), stem);
    }

    // Nothing is left for the next start.
    EXPECT_TRUE (linesStartingWith (runScanTool(), "totalToScan=").contains ("totalToScan=0"));
}

TEST_F (ScanRunTest, AnLv2PlugInInstalledAfterTheEngineFirstUsedLv2IsCreatedAfterAScan)
{
    // The engine's LV2 format is built now, reading every bundle there is.
    auto& manager = workerEngine.getPluginManager();
    // Called only for its effect, and it has to come before the installation; otherwise the LV2
    // format would read the new bundle as it is built and the test would show nothing.
    manager.getFormatManager();
    installLv2 ({ "QM Test Effect" });

    PluginScanner scanner (workerEngine);
    bool finished = false;
    scanner.startIncrementalScanAsync ({}, [&finished] { finished = true; }, false, false);
    // The callback is awaited by running the message loop, and it writes to a local variable, so
    // the test must not go on before it has been called.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&finished] { return finished; }, quillmoor::testing::hangLimitMs));

    std::optional<juce::PluginDescription> found;
    for (const auto& type : scanner.getPluginTypesSnapshot())
        if (type.fileOrIdentifier == quillmoor::testing::testEffectUri)
            found = type;
    ASSERT_TRUE (found.has_value()) << "the scan found the new bundle";

    juce::String error;
    // Workers scan in another process, so a found plug-in does not yet prove that this one can
    // load it. An instance shows that the engine's LV2 format, built before the bundle existed,
    // has learned of it since.
    const auto instance = manager.createInstance (*found, 48000.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
}
