/*
 * Checks how the crash blocklists are read, extended after a crash, grouped by product and
 * released again. Nearly all of the work happens while a scanner is constructed: it reads the list
 * files, then weighs what the previous run left behind, namely an instantiate pedal, an editor
 * pedal, a measurement pedal, a fault record and a module map. Each test therefore arranges those
 * files in the data folder before it builds the scanner, and then looks at the lists, the notices
 * and the files that remain. Some tests obtain the evidence from a child process that really
 * crashes, the others write it by hand.
 */
#include "pluginscan/tests/PluginScannerTestSupport.h"

#include "pluginscan/PluginFaultRecord.h"
#include "testing/ChildProcess.h"

using namespace quillmoor::pluginscan::testsupport;
namespace pf = quillmoor::pluginfault;

namespace
{
class PluginScannerBlocklists : public ScannerTest
{
protected:
    juce::String readData (const juce::String& name) const { return data.getChildFile (name).loadFileAsString(); }

    /** A fault record whose only frame lies in `range`, and a module map of `map`. */
    void writeFaultEvidence (const pf::ModuleMap& map)
    {
        // The frame 0x1010 falls inside the range 0x1000 to 0x2000 that loadedPlugin gives its
        // module, so whichever entry of the map owns that range gets the blame.
        writeText (pf::faultRecordFileName, "quillmoor-plugin-fault 1\nkind=signal\ncode=11\nframe=0x1010\n");
        writeText (pf::moduleMapFileName, juce::JSON::toString (pf::moduleMapToVar (map), true));
    }

    // The key is what an editor pedal line is matched against. Tests without an editor can leave
    // the default.
    static pf::PluginModules loadedPlugin (const juce::String& id, const juce::String& name, const juce::String& key = "key")
    {
        return { id, key, name, "VST3", { { 0x1000, 0x2000, {} } } };
    }

    // An empty text stands for no notice, which lets a case expect silence without indexing into
    // an empty array.
    static juce::String message (const juce::Array<juce::var>& notices)
    {
        return notices.isEmpty() ? juce::String() : notices[0]["message"].toString();
    }
};
} // namespace

TEST_F (PluginScannerBlocklists, ListFilesLoadByTheirRules)
{
    // Lines are trimmed, blank ones skipped and repeats merged, so four lines give the two entries
    // A and B.
    writeText ("plugin-crash-blocklist.txt", "/p/A.vst3\n  /p/A.vst3  \n\n/p/B.vst3");
    // Lines with no tab or no key are ignored, the repeated key-a counts once, and key-c is
    // dropped because C is not in the blocklist.
    writeText ("plugin-crash-blocklist-copies.txt", "no tab here\n/p/A.vst3\t\n/p/C.vst3\tkey-c\n/p/A.vst3\tkey-a\n/p/A.vst3\tkey-a");
    // Playback entries are kept if the blocklist has the same id. C is therefore left out, and B
    // appears once although it is written twice with different spacing.
    writeText ("plugin-playback-crash-list.txt", "/p/B.vst3\r\n/p/C.vst3\r\n /p/B.vst3");

    const auto scanner = makeScanner();
    EXPECT_EQ (scanner->getInstantiationBlocklist(), juce::StringArray ({ "/p/A.vst3", "/p/B.vst3" }));
    EXPECT_EQ (scanner->copyKeysOf ("/p/A.vst3"), juce::StringArray ("key-a"));
    EXPECT_TRUE (scanner->copyKeysOf ("/p/C.vst3").isEmpty());
    EXPECT_EQ (scanner->getPlaybackCrashedIds(), juce::StringArray ("/p/B.vst3"));
    EXPECT_EQ (scanner->instantiationBlockDetail ("/p/A.vst3"), "crashed while loading");
    // B is in both lists, and the playback list decides the wording.
    EXPECT_EQ (scanner->instantiationBlockDetail ("/p/B.vst3"), "crashed while playing");
    EXPECT_EQ (scanner->instantiationBlockDetail ("/p/C.vst3"), "");
}

TEST_F (PluginScannerBlocklists, WithoutABlocklistTheOtherListsAreNotRead)
{
    writeText ("plugin-crash-blocklist-copies.txt", "/p/A.vst3\tkey-a");
    writeText ("plugin-playback-crash-list.txt", "/p/A.vst3");
    // A folder in place of the list file makes it unreadable as a file. The copy keys and playback
    // ids refine the blocklist, so without it they must stay empty too.
    ASSERT_TRUE (data.getChildFile ("plugin-crash-blocklist.txt").createDirectory());

    const auto scanner = makeScanner();
    EXPECT_TRUE (scanner->getInstantiationBlocklist().isEmpty());
    EXPECT_TRUE (scanner->getPlaybackCrashedIds().isEmpty());
    EXPECT_TRUE (scanner->copyKeysOf ("/p/A.vst3").isEmpty());
}

TEST_F (PluginScannerBlocklists, ThePedalBlocksItsPluginOnlyAfterAnUncleanRun)
{
    struct Case
    {
        const char* pedal;
        std::optional<bool> previousRunClean;
        bool blocked;
    };

    // A missing record counts as an unclean run. A clean run clears the pedal without blocking,
    // and a pedal holding nothing but white space names no plug-in.
    const Case cases[] = {
        { "/p/A.vst3\r\n", false, true },
        { "/p/A.vst3", std::nullopt, true },   // no record of the previous run
        { "/p/A.vst3", true, false },
        { " \r\n\t", false, false },
    };

    for (const auto& c : cases)
    {
        // The third case expects /p/A.vst3 to be free after the first two have written it to the
        // blocklist, so every round needs the fresh state that SetUp prepares.
        SetUp();
        writeText ("plugin-instantiate-pedal.txt", c.pedal);

        ::testing::internal::CaptureStdout();
        const auto scanner = makeScanner (c.previousRunClean);
        const auto output = ::testing::internal::GetCapturedStdout();

        // The pedal is deleted in all four cases, blocked or not, so the same leftover cannot be
        // judged again at the following start.
        EXPECT_FALSE (data.getChildFile ("plugin-instantiate-pedal.txt").exists()) << c.pedal;
        EXPECT_EQ (scanner->getInstantiationBlocklist().contains ("/p/A.vst3"), c.blocked) << c.pedal;
        EXPECT_TRUE (scanner->takeStartupNotices().isEmpty());

        if (c.blocked)
        {
            EXPECT_EQ (scanner->instantiationBlockDetail ("/p/A.vst3"), "crashed while loading");
            // The block must reach the file as well as memory, or it would be gone at the next
            // start. The line ending from the pedal is not part of the stored id.
            EXPECT_EQ (readData ("plugin-crash-blocklist.txt"), "/p/A.vst3");
        }

        const bool notBlockingLine = output.find ("[PluginScanner] instantiate pedal left by a cleanly ended run; not blocking /p/A.vst3\n")
                                     != std::string::npos;
        // Comparing the optional with true is false for an absent value, so the log line is
        // expected in the third case alone.
        EXPECT_EQ (notBlockingLine, c.previousRunClean == true) << output;
    }
}

TEST_F (PluginScannerBlocklists, AnEditorOpeningWhileThePedalStoodTakesTheBlameForTheCrash)
{
    juce::PluginDescription a, b;
    a.pluginFormatName = b.pluginFormatName = "VST3";
    a.name = "A";
    b.name = "B";
    a.fileOrIdentifier = "/p/A.vst3";
    b.fileOrIdentifier = "/p/B.vst3";
    // The ids go into the identifier strings, which are the keys used in the editor pedal. A
    // negative id is included for the second plug-in.
    a.uniqueId = 0x1234abcd;
    b.uniqueId = -7;

    struct Case
    {
        const char* what;
        juce::String editorPedal;
        bool blocked;
    };

    // The key before the tab decides. If one of the lines carries A's own identifier, the crash
    // belongs to its editor and A stays unblocked. Another plug-in's key, or one that matches no
    // description, leaves the blame with the pedal.
    const Case cases[] = {
        { "its own editor", a.createIdentifierString() + "\tA\r\n", false },
        { "its editor beside another's", b.createIdentifierString() + "\tB\r\n" + a.createIdentifierString() + "\tA", false },
        { "another plug-in's editor", b.createIdentifierString() + "\tB", true },
        { "a key of no description", "A\tA", true },
    };

    for (const auto& c : cases)
    {
        SetUp();
        writeText ("plugin-instantiate-pedal.txt", "/p/A.vst3");
        writeText ("plugin-editor-pedal.txt", c.editorPedal);
        // The evidence places the crash in A and gives its identifier as the key, which links the
        // editor pedal's line to the path in the instantiate pedal.
        writeFaultEvidence ({ {}, { loadedPlugin ("/p/A.vst3", "A", a.createIdentifierString()) } });

        const auto scanner = makeScanner (false);
        EXPECT_EQ (scanner->getInstantiationBlocklist().contains ("/p/A.vst3"), c.blocked) << c.what;
        EXPECT_FALSE (data.getChildFile ("plugin-instantiate-pedal.txt").exists()) << c.what;
        EXPECT_TRUE (data.getChildFile ("plugin-editor-pedal.txt").exists()) << c.what; // for the editor guard to list
    }
}

TEST_F (PluginScannerBlocklists, ARealPluginCrashBlocksThePluginAndTellsTheUserOnce)
{
    const auto bundle = quillmoor::testing::testPluginBundle ("Crash").getFullPathName();
    // The victim gets this test's data folder as an argument, so the record and map it leaves when
    // it dies are the ones the scanner finds at startup.
    quillmoor::testing::ChildProcess victim (juce::StringArray { quillmoor::testing::testProgram ("qm_pluginfault_victim").getFullPathName(), data.getFullPathName(), "plugin", bundle });
    ASSERT_TRUE (victim.waitForExit (30000));
    // Without this check a victim that failed for some other reason would make the later
    // expectations misleading. SIGSEGV is 11 on Linux, the code shown in the log line below.
    ASSERT_EQ (victim.terminatingSignal(), SIGSEGV);

    ::testing::internal::CaptureStdout();
    const auto scanner = makeScanner (false);
    const auto output = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ (scanner->getInstantiationBlocklist(), juce::StringArray (bundle));
    // A crash proven by the fault record enters both lists, which gives the plug-in the wording
    // for a crash while playing.
    EXPECT_EQ (scanner->getPlaybackCrashedIds(), juce::StringArray (bundle));
    EXPECT_EQ (readData ("plugin-playback-crash-list.txt"), bundle);
    EXPECT_NE (output.find ("[Quillmoor][plugin-fault] previous run crashed: plugin (frame 0, code 11)\n"), std::string::npos) << output;
    // The evidence is used up at startup. If it stayed, the next start would block the plug-in
    // again even after the user had unblocked it.
    EXPECT_FALSE (data.getChildFile (pf::faultRecordFileName).exists());
    EXPECT_FALSE (data.getChildFile (pf::moduleMapFileName).exists());

    const auto notices = scanner->takeStartupNotices();
    ASSERT_EQ (notices.size(), 1);
    // The whole JSON text is compared, so a change to a key, to the key order or to the wording
    // breaks this test.
    EXPECT_EQ (juce::JSON::toString (notices[0], true),
               "{\"code\": \"plugin-crashed-while-playing\", \"title\": \"A plug-in closed Quillmoor Pro\", \"message\": "
               "\"Crash (VST3) crashed and closed Quillmoor Pro. It's now blocked so your sessions open and play safely: its "
               "inserts stay in their slots, inactive, with their settings kept. To try it again, choose Unblock next to it in "
               "Settings > Plug-ins, under Crash-Blocked Plugins.\"}");
    // Taking the notices empties them, so a second call cannot repeat the message.
    EXPECT_TRUE (scanner->takeStartupNotices().isEmpty());
}

TEST_F (PluginScannerBlocklists, APluginThatCrashesWhilePlayingIsNamedAndBlockedAtTheNextStart)
{
    struct Case
    {
        juce::StringArray hostArguments;
        juce::String id, format;
    };

    const auto bundle = quillmoor::testing::testPluginBundle ("QM Test Effect").getFullPathName();
    // An LV2 plug-in is loaded from a folder but identified by its URI, so the id to be blocked
    // differs from the path passed to the host. For VST3 they are the same bundle path.
    const Case cases[] = {
        { { "VST3", bundle }, bundle, "VST3" },
        { { "LV2", quillmoor::testing::testLv2Folder().getFullPathName(), quillmoor::testing::testEffectUri },
          quillmoor::testing::testEffectUri, "LV2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.format);
        SetUp();
        auto arguments = juce::StringArray { quillmoor::testing::testProgram ("qm_pluginfault_victim").getFullPathName(), data.getFullPathName(), "host" };
        arguments.addArray (c.hostArguments);
        quillmoor::testing::ChildProcess victim (arguments);
        ASSERT_TRUE (victim.waitForExit (60000));
        ASSERT_EQ (victim.terminatingSignal(), SIGSEGV) << victim.output() << victim.errorOutput();

        // The verdict has to be read before the scanner is built, because building it removes the
        // record and the map. Reading it here leaves them in place for the scanner.
        const auto previous = pf::readPreviousRun (data);
        ASSERT_EQ (previous.verdict.plugins.size(), 1u);
        EXPECT_EQ (previous.verdict.plugins[0], (quillmoor::measurementguard::PluginEntry { c.id, "QM Test Effect", c.format }));

        ::testing::internal::CaptureStdout();
        const auto scanner = makeScanner (false);
        ::testing::internal::GetCapturedStdout();

        EXPECT_EQ (scanner->getInstantiationBlocklist(), juce::StringArray (c.id));
        EXPECT_TRUE (message (scanner->takeStartupNotices()).startsWith ("QM Test Effect (" + c.format + ") crashed and closed Quillmoor Pro."));
    }
}

TEST_F (PluginScannerBlocklists, OtherGuardsAndVerdictsKeepTheirCrashes)
{
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        juce::StringArray blocked;
        juce::String messageStart;
    };

    const auto twoCulprits = [this]
    {
        // Both plug-ins claim the same address range, so the one recorded frame lies in each and
        // both are culprits.
        writeFaultEvidence ({ {}, { loadedPlugin ("/p/A.vst3", "A"), loadedPlugin ("/p/B.vst3", "B") } });
    };

    // Each pedal takes the crash away from the fault record. With the instantiate pedal, P alone
    // is blocked although the frame points to A and B. An editor or measurement pedal leaves
    // nothing blocked here, and neither does a frame inside the program's own modules.
    const Case cases[] = {
        { "two culprits", twoCulprits, { "/p/A.vst3", "/p/B.vst3" },
          "A (VST3), B (VST3) crashed and closed Quillmoor Pro. They're now blocked so your sessions open and play safely: "
          "their inserts stay in their slots, inactive, with their settings kept. To try them again, choose Unblock next to them" },
        { "the pedal's creation",
          [&] { twoCulprits(); writeText ("plugin-instantiate-pedal.txt", "/p/P.vst3"); }, { "/p/P.vst3" }, "" },
        { "the editor was opening",
          [&] { writeFaultEvidence ({ {}, { loadedPlugin ("/p/A.vst3", "A", "editor-key") } });
                // The matching key is on the second line and has spaces around it, so each line
                // must be considered and its key trimmed.
                writeText ("plugin-editor-pedal.txt", "other\t1\r\n editor-key \t2"); }, {}, "" },
        { "a measurement",
          [&] { twoCulprits(); writeText ("plugin-measurement-pedal.json", "{\"plugins\": []}"); }, {}, "" },
        { "our own code",
          [&] { writeFaultEvidence ({ { { 0x1000, 0x2000, {} } }, {} }); }, {}, "" },
    };

    for (const auto& c : cases)
    {
        SetUp();
        c.arrange();
        const auto scanner = makeScanner (false);
        EXPECT_EQ (scanner->getInstantiationBlocklist(), c.blocked) << c.what;
        EXPECT_TRUE (message (scanner->takeStartupNotices()).startsWith (c.messageStart)) << c.what;
        // The record is deleted even when another guard owns the crash or nothing is blocked, so
        // it is not judged a second time.
        EXPECT_FALSE (data.getChildFile (pf::faultRecordFileName).exists()) << c.what;
    }
}

TEST_F (PluginScannerBlocklists, FilesHaveCrLfBetweenLinesAndNothingAfterTheLast)
{
    writeText ("plugin-crash-blocklist.txt", "/p/A.vst3");
    // The pedal of an unclean run adds a second entry, which makes the scanner write the file anew
    // instead of leaving the hand-written one.
    writeText ("plugin-instantiate-pedal.txt", "/p/B.vst3");
    const auto scanner = makeScanner (false);

    juce::MemoryBlock bytes;
    // The raw bytes are compared because reading the file as lines would hide the line endings.
    ASSERT_TRUE (data.getChildFile ("plugin-crash-blocklist.txt").loadFileAsData (bytes));
    EXPECT_EQ (bytes.toString(), "/p/A.vst3\r\n/p/B.vst3");
}

TEST_F (PluginScannerBlocklists, CopiesOfOneProductFormOneGroupAndUnblockTogether)
{
    const auto one = makeBundle ("One.vst3").getFullPathName();
    const auto two = makeBundle ("Two.vst3").getFullPathName();
    const auto three = makeBundle ("Three.vst3").getFullPathName();
    const auto other = makeBundle ("Other.vst3").getFullPathName();
    // The three Comp entries differ in path and unique id but share their format and name, and
    // they still count as one product.
    writeCache ({ describePlugin ("VST3", one, "Comp", 1), describePlugin ("VST3", two, "Comp", 2),
                  describePlugin ("VST3", three, "Comp", 3), describePlugin ("VST3", other, "Other", 4) });
    // Other stands between the two copies to show that grouping does not depend on neighbouring
    // lines. Groups follow their first member, giving One with Two, then Other.
    writeText ("plugin-crash-blocklist.txt", one + "\n" + other + "\n" + two);
    writeText ("plugin-playback-crash-list.txt", one + "\n" + two);

    const auto scanner = makeScanner();
    const auto groups = scanner->instantiationBlockedGroups();
    ASSERT_EQ (groups.size(), 2u);
    EXPECT_EQ (groups[0], juce::StringArray (one, two));
    EXPECT_EQ (groups[1], juce::StringArray (other));
    // The copies file ties the path to a product key that begins with the format and a 0x1f
    // separator. That key lets an unlisted copy be recognised.
    EXPECT_TRUE (readData ("plugin-crash-blocklist-copies.txt").contains (one + "\tVST3\x1f"));

    // The third copy is blocked through its product, with the blocked copy's detail.
    const auto thirdCopy = describePlugin ("VST3", three, "Comp", 3);
    EXPECT_TRUE (scanner->isInstantiationBlocked (thirdCopy));
    // Three is in neither list file. The detail comes from its listed copies, which are in the
    // playback list.
    EXPECT_EQ (scanner->instantiationBlockDetail (thirdCopy), "crashed while playing");
    EXPECT_FALSE (scanner->isInstantiationBlocked (describePlugin ("VST3", "/p/New.vst3", "New", 9)));

    const auto generation = scanner->getBlocklistGeneration();
    // Naming one copy releases the whole group from both lists. The generation rises by one for
    // the call, not once for each copy.
    scanner->unblockInstantiationPlugin (two);
    EXPECT_EQ (scanner->getInstantiationBlocklist(), juce::StringArray (other));
    EXPECT_TRUE (scanner->getPlaybackCrashedIds().isEmpty());
    EXPECT_EQ (scanner->getBlocklistGeneration(), generation + 1);
    EXPECT_EQ (readData ("plugin-crash-blocklist.txt"), other);
    EXPECT_EQ (readData ("plugin-playback-crash-list.txt"), "");
    // With no copy left in the blocklist, the product key no longer blocks the third one either.
    EXPECT_FALSE (scanner->isInstantiationBlocked (thirdCopy));

    // An id nothing blocks changes nothing.
    scanner->unblockInstantiationPlugin ("/p/Nothing.vst3");
    EXPECT_EQ (scanner->getBlocklistGeneration(), generation + 1);
}
