/*
 * Tests the memory of failed plug-in scans, where FailureMemory keeps entries in an XML file and
 * FailureCheckSnapshot holds what the last check of those entries against the disk found. Failures
 * are counted once per run, so the test that needs several runs starts a helper program for each
 * of them, while tests within one run use FailureMemory directly. Folder supplies the bundle and
 * the path of the failure file. Tests that read back what FailureMemory holds in this process call
 * saveIfChanged first.
 */
#include "pluginscan/PluginScanFailures.h"

#include "testing/FailingWrites.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>


using namespace quillmoor::pluginscan;

namespace
{
int runTool (std::vector<std::string> args)
{
    return quillmoor::testing::runToEnd (quillmoor::testing::toArguments (args)).exitCode;
}

/** The program that changes a failure file as a run of its own. */
std::string memoryTool()
{
    return quillmoor::testing::testProgram ("qm_pluginscan_memory_tool").getFullPathName().toStdString();
}

// Every call is a new process and so a new run, which is what makes the count rise. The reason
// recorded here is always a time-out.
int remember (const juce::File& failures, const juce::File& bundle)
{
    return runTool ({ memoryTool(), failures.getFullPathName().toStdString(), "remember", "VST3",
                      bundle.getFullPathName().toStdString(), "timeout" });
}

// A relative time such as "+1 minute" counts from now, so it lies ahead of the time a newly made
// bundle has. A failed ASSERT_EQ leaves only this helper, not the test that called it.
void touch (const juce::File& file, const char* when)
{
    ASSERT_EQ (runTool ({ "/usr/bin/touch", "-d", when, file.getFullPathName().toStdString() }), 0);
}

// Returns a copy of the first FAILED element, because the parsed root dies with this function. The
// result is null when the file does not parse or holds no such element.
std::unique_ptr<juce::XmlElement> failedElement (const juce::File& failures)
{
    auto root = juce::parseXML (failures);
    if (root == nullptr || root->getChildByName ("FAILED") == nullptr)
        return nullptr;
    return std::make_unique<juce::XmlElement> (*root->getChildByName ("FAILED"));
}

struct Folder
{
    // The other two members are built from root, and members are initialised in the order of
    // declaration, so root has to stay first. The "data" folder is not created here; tests that
    // write the failure file by hand create it themselves.
    juce::File root = quillmoor::testing::makeTempFolder();
    juce::File bundle = root.getChildFile ("Broken.vst3");
    juce::File failures = root.getChildFile ("data").getChildFile (failureFileName);

    Folder()
    {
        EXPECT_TRUE (bundle.getChildFile ("Contents/x86_64-linux").createDirectory());
    }

    /** Names every file in the data folder, to find left-over temporary files. */
    juce::StringArray dataFiles() const
    {
        juce::StringArray names;
        for (const auto& f : failures.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*"))
            names.add (f.getFileName());
        return names;
    }
};

/** A failure file in the stored format, written by hand. */
juce::String failureFile (const juce::String& host, const juce::String& elements)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PLUGIN_SCAN_FAILURES version=\"1\" host=\"" + host + "\">\n" + elements
           + "</PLUGIN_SCAN_FAILURES>\n";
}

// The attributes are pasted in as they are, so the caller writes them as finished XML. Without the
// PLUGIN child the element is one that loading drops.
juce::String failed (const juce::String& format, const juce::String& file, const juce::String& attributes, bool withPlugin = true)
{
    return "<FAILED format=\"" + format + "\" file=\"" + file + "\" " + attributes + ">"
           + (withPlugin ? "<PLUGIN format=\"" + format + "\" file=\"" + file + "\" fileTime=\"0\"/>" : juce::String()) + "</FAILED>\n";
}
} // namespace

TEST (PluginScanFailures, EachProcessThatSeesTheUnchangedFileFailCountsOneRun)
{
    Folder f;
    ASSERT_EQ (remember (f.failures, f.bundle), 0);
    // Read now, because the second run replaces the id in the same entry.
    const auto firstRunId = failedElement (f.failures)->getStringAttribute ("lastFailedRunId");
    ASSERT_EQ (remember (f.failures, f.bundle), 0);

    auto entry = failedElement (f.failures);
    EXPECT_EQ (entry->getStringAttribute ("failedRuns"), "2");
    EXPECT_NE (entry->getStringAttribute ("lastFailedRunId"), firstRunId);
    EXPECT_EQ (entry->getStringAttribute ("lastFailedRunId").length(), 32);

    // The count belongs to one state of the file. Two runs on the same file time gave 2; the new
    // time makes the third run start at 1 instead of reaching 3.
    touch (f.bundle, "+1 minute");
    ASSERT_EQ (remember (f.failures, f.bundle), 0);
    EXPECT_EQ (failedElement (f.failures)->getStringAttribute ("failedRuns"), "1") << "a changed file starts again";
}

TEST (PluginScanFailures, OneRunRememberingTwiceCountsOnceAndKeepsTheName)
{
    Folder f;
    FailureMemory memory (f.failures);
    memory.remember ("VST3", f.bundle.getFullPathName(), FailureReason::timeout, "Broken");
    // Within one run the later reason replaces the earlier one, but the count stays at 1 and an
    // empty name does not erase "Broken".
    memory.remember ("VST3", f.bundle.getFullPathName(), FailureReason::crashed, "");

    const auto entry = memory.entryFor (f.bundle.getFullPathName());
    ASSERT_TRUE (entry.has_value());
    EXPECT_EQ (entry->failedRuns, 1);
    EXPECT_EQ (entry->reason, FailureReason::crashed);
    EXPECT_EQ (entry->reasonCode, "crashed");
    EXPECT_EQ (entry->name, "Broken");
    EXPECT_EQ (memory.entries().size(), 1);

    // The result of forget tells whether there was an entry to remove.
    EXPECT_FALSE (memory.forget ("/not/remembered.vst3"));
    EXPECT_TRUE (memory.forget (f.bundle.getFullPathName()));
    EXPECT_FALSE (memory.entryFor (f.bundle.getFullPathName()).has_value());
}

TEST (PluginScanFailures, TheStoredFileTimeIsTheOneTheFrameworkComparesWith)
{
    Folder f;
    // The fraction of a second would expose a stored time that is rounded differently from the one
    // JUCE reads back.
    touch (f.bundle, "2024-01-02 03:04:05.678");

    FailureMemory memory (f.failures);
    memory.remember ("VST3", f.bundle.getFullPathName(), FailureReason::crashed, "");
    memory.saveIfChanged();

    const auto failedEntry = failedElement (f.failures);
    ASSERT_NE (failedEntry, nullptr);
    const auto plugin = failedEntry->getChildByName ("PLUGIN");
    ASSERT_NE (plugin, nullptr);
    // PluginDescription stores its times in hexadecimal, hence getHexValue64 rather than a decimal
    // read.
    EXPECT_EQ (plugin->getStringAttribute ("fileTime").getHexValue64(), f.bundle.getLastModificationTime().toMilliseconds());

    juce::PluginDescription fingerprint;
    ASSERT_TRUE (fingerprint.loadFromXml (*plugin));
    // JUCE compares the time in the description with the bundle's present one. If the two differed
    // here, a broken plug-in that nobody touched would look new at every scan.
    EXPECT_FALSE (juce::VST3PluginFormat().pluginNeedsRescanning (fingerprint)) << "an unchanged failure stays known";
    EXPECT_TRUE (unchangedSinceFailure (*memory.entryFor (f.bundle.getFullPathName())));
}

TEST (PluginScanFailures, TheFileIsWellFormedXmlWithTheAttributesInOrder)
{
    Folder f;
    FailureMemory memory (f.failures);
    memory.remember ("VST3", f.bundle.getFullPathName(), FailureReason::noTypes, "");
    memory.remember ("LV2", "/usr/lib/lv2/x.lv2", FailureReason::timeout, "Named");
    memory.saveIfChanged();

    EXPECT_EQ (runTool ({ "/usr/bin/xmllint", "--noout", f.failures.getFullPathName().toStdString() }), 0);
    // An XML parser turns line endings into plain line feeds, so parsing the file could not show
    // which ones were written. The file command looks at the raw bytes.
    const auto file = quillmoor::testing::runToEnd ({ "/usr/bin/file", "-b", f.failures.getFullPathName() });
    EXPECT_TRUE (file.output.contains ("with CRLF line terminators")) << file.output;

    const auto root = juce::parseXML (f.failures);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "PLUGIN_SCAN_FAILURES");
    EXPECT_EQ (root->getStringAttribute ("host"), "1.1.3|x64");
    EXPECT_EQ (root->getStringAttribute ("version"), "1");

    const auto attributeNames = [] (const juce::XmlElement& e)
    {
        juce::StringArray names;
        for (int i = 0; i < e.getNumAttributes(); ++i)
            names.add (e.getAttributeName (i));
        return names.joinIntoString (",");
    };

    // The first entry was remembered with an empty name and gets no name attribute; the second has
    // one, between reasonCode and failedAt.
    EXPECT_EQ (attributeNames (*root->getChildElement (0)), "format,file,reason,reasonCode,failedAt,failedRuns,lastFailedRunId");
    EXPECT_EQ (attributeNames (*root->getChildElement (1)), "format,file,reason,reasonCode,name,failedAt,failedRuns,lastFailedRunId");
    EXPECT_EQ (root->getChildElement (0)->getStringAttribute ("reasonCode"), "no_types");

    const auto before = f.failures.loadFileAsString();
    memory.saveIfChanged();
    EXPECT_EQ (f.failures.loadFileAsString(), before) << "nothing changed, nothing written";
}

TEST (PluginScanFailures, LoadingDropsWhatItCannotVouchFor)
{
    Folder f;
    ASSERT_TRUE (f.failures.getParentDirectory().createDirectory());

    // Another host: everything goes, and the next save writes an empty root.
    ASSERT_TRUE (f.failures.replaceWithText (failureFile ("1.0.0|x64", failed ("VST3", "/a/A.vst3", "reason=\"timeout\" failedRuns=\"5\""))));
    EXPECT_TRUE (FailureMemory (f.failures).entries().isEmpty());
    // A process of its own loads the file and saves it without remembering anything, so the drop
    // at loading is itself the change that causes the write.
    ASSERT_EQ (runTool ({ memoryTool(), f.failures.getFullPathName().toStdString(), "save" }), 0);
    const auto rewritten = juce::parseXML (f.failures);
    ASSERT_NE (rewritten, nullptr);
    EXPECT_EQ (rewritten->getStringAttribute ("host"), "1.1.3|x64");
    EXPECT_EQ (rewritten->getNumChildElements(), 0);

    // Run counts below 2 read as 1; bad elements are dropped, and only a dropped Audio Unit
    // entry makes the file worth rewriting.
    const auto good = failed ("VST3", "/a/missing.vst3", "reason=\"timeout\"")
                      + failed ("VST3", "/a/zero.vst3", "reason=\"crashed\" failedRuns=\"0\"")
                      + failed ("VST3", "/a/negative.vst3", "reason=\"no_types\" failedRuns=\"-3\" reasonCode=\"\"")
                      + failed ("VST3", "/a/two.vst3", "reason=\"timeout\" failedRuns=\"2\" reasonCode=\"32_bit\"")
                      + failed ("VST3", "/a/unknown.vst3", "reason=\"exploded\"")
                      + failed ("VST3", "/a/noplugin.vst3", "reason=\"timeout\"", false)
                      + failed ("VST3", "", "reason=\"timeout\"");
    ASSERT_TRUE (f.failures.replaceWithText (failureFile ("1.1.3|x64", good)));

    FailureMemory memory (f.failures);
    const auto entries = memory.entries();
    // Seven elements leave four, in file order: missing, zero, negative and two. The unknown
    // reason, the absent PLUGIN child and the empty path each cost one element.
    ASSERT_EQ (entries.size(), 4);
    EXPECT_EQ (entries[0].failedRuns, 1);
    EXPECT_EQ (entries[1].failedRuns, 1);
    EXPECT_EQ (entries[2].failedRuns, 1);
    EXPECT_EQ (entries[2].reasonCode, "no_types") << "an empty reason code is filled in";
    EXPECT_EQ (entries[3].failedRuns, 2);
    EXPECT_EQ (entries[3].reasonCode, "32_bit");

    const auto before = f.failures.getLastModificationTime();
    const auto bytes = f.failures.loadFileAsString();
    // Values repaired while loading, such as the count of -3 read as 1 or the filled-in reason
    // code, also stay in memory only and do not cause a write.
    memory.saveIfChanged();
    EXPECT_EQ (f.failures.loadFileAsString(), bytes) << "dropping an unknown reason alone does not rewrite";
    EXPECT_EQ (f.failures.getLastModificationTime(), before);

    // The Audio Unit element is the only addition to the text that was just left alone, so a
    // rewrite can only come from it.
    ASSERT_TRUE (f.failures.replaceWithText (failureFile ("1.1.3|x64", good + failed ("AudioUnit", "/Library/x.component", "reason=\"timeout\""))));
    FailureMemory withUnit (f.failures);
    EXPECT_EQ (withUnit.entries().size(), 4);
    withUnit.saveIfChanged();
    EXPECT_FALSE (f.failures.loadFileAsString().contains ("x.component")) << "the bad Audio Unit entry is written away";

    // Empty, non-XML and badly nested text all have to load as no entries rather than fail.
    for (const char* text : { "", "not xml", "<A><B></A>" })
    {
        ASSERT_TRUE (f.failures.replaceWithText (text));
        EXPECT_TRUE (FailureMemory (f.failures).entries().isEmpty()) << text;
    }
}

TEST (PluginScanFailures, AFailedWriteLeavesTheOldFileAndTriesAgainNextTime)
{
    Folder f;
    FailureMemory memory (f.failures);
    memory.remember ("VST3", f.bundle.getFullPathName(), FailureReason::timeout, "");
    memory.saveIfChanged();
    const auto before = f.failures.loadFileAsString();

    // Gives the next save something to write; without a change it would not touch the disk and the
    // failure would prove nothing.
    memory.remember ("VST3", "/a/second.vst3", FailureReason::crashed, "");

    {
        // Writes into the folder fail only while this object lives, so the inner block has to end
        // before the save that is meant to succeed.
        const quillmoor::testing::FailingWrites failing (f.failures.getParentDirectory());
        memory.saveIfChanged();
    }

    EXPECT_EQ (f.failures.loadFileAsString(), before) << "the old file is untouched";
    // Comparing the whole list shows both that the failure file is still there and that nothing
    // lies beside it.
    EXPECT_EQ (f.dataFiles(), juce::StringArray (failureFileName)) << "no temporary file is left";

    // Nothing is remembered in between, so this save writes only if the failed one left the change
    // marked as unsaved.
    memory.saveIfChanged();
    EXPECT_TRUE (f.failures.loadFileAsString().contains ("/a/second.vst3")) << "the next call writes";
}

TEST (PluginScanFailures, TheSnapshotAnswersForTheStateItChecked)
{
    Folder f;
    const auto bundle = f.bundle.getFullPathName();
    ASSERT_TRUE (f.failures.getParentDirectory().createDirectory());
    // The bundle's real time, in the hexadecimal form of the file, makes the hand-written entry
    // count as unchanged.
    const auto time = juce::String::toHexString (f.bundle.getLastModificationTime().toMilliseconds());
    ASSERT_TRUE (f.failures.replaceWithText (failureFile ("1.1.3|x64",
        "<FAILED format=\"VST3\" file=\"" + bundle + "\" reason=\"crashed\" failedAt=\"2026-01-01T00:00:00.000Z\" failedRuns=\"2\" "
        "lastFailedRunId=\"0123\"><PLUGIN format=\"VST3\" file=\"" + bundle + "\" fileTime=\"" + time + "\"/></FAILED>")));

    FailureMemory memory (f.failures);
    FailureCheckSnapshot snapshot;
    // Fetches the entry anew at each use, so that every check sees what memory holds at that
    // moment and not an earlier copy.
    const auto entry = [&] { return *memory.entryFor (bundle); };

    EXPECT_TRUE (snapshot.unchangedAsLastChecked (entry())) << "nothing checked yet";
    EXPECT_EQ (snapshot.refreshNow (memory).size(), 1);
    EXPECT_TRUE (snapshot.unchangedAsLastChecked (entry()));

    touch (f.bundle, "+1 minute");
    // The pass leaves out an entry whose bundle has changed, so its result shrinks from one to
    // none.
    EXPECT_TRUE (snapshot.refreshNow (memory).isEmpty());
    EXPECT_FALSE (snapshot.unchangedAsLastChecked (entry())) << "the check saw the new file time";

    // Remembering again records the new file time, so the entry is no longer the one the snapshot
    // checked. The earlier "changed" answer must not carry over to it.
    memory.remember ("VST3", bundle, FailureReason::crashed, "");
    EXPECT_TRUE (snapshot.unchangedAsLastChecked (entry())) << "a new failure is blocked until checked again";
}

TEST (PluginScanFailures, RequestsDuringABackgroundPassMergeIntoOneMore)
{
    Folder f;
    auto memory = std::make_shared<FailureMemory> (f.failures);
    auto snapshot = std::make_shared<FailureCheckSnapshot>();

    // passes counts the passes begun, alive those inside the hook now, and mostAlive the highest
    // number seen together. They are atomic because the hook runs away from the test's own thread.
    std::atomic<int> passes { 0 }, alive { 0 }, mostAlive { 0 };
    juce::WaitableEvent release;

    // The hook captures locals by reference, so the test has to wait for the refresh to end before
    // it returns.
    snapshot->beforeBackgroundPass = [&]
    {
        const auto now = ++alive;
        mostAlive = std::max (mostAlive.load(), now);

        // Only the first pass is held, for at most 20 seconds, so that the requests below arrive
        // while it is still running.
        if (++passes == 1)
            release.wait (20000);

        --alive;
    };

    FailureCheckSnapshot::refreshInBackground (snapshot, memory);
    // Waiting until the first pass is inside the hook makes sure that the hundred requests come
    // during a pass and not before it.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return passes.load() == 1; }));

    for (int i = 0; i < 100; ++i)
        FailureCheckSnapshot::refreshInBackground (snapshot, memory);

    release.signal();
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return ! snapshot->isRefreshRunning(); }, 20000));

    EXPECT_EQ (passes.load(), 2) << "a hundred requests during one pass ask for one more pass";
    EXPECT_EQ (mostAlive.load(), 1);

    // Without a memory there is nothing to check, and the running flag must not stay set.
    FailureCheckSnapshot::refreshInBackground (snapshot, nullptr);
    EXPECT_FALSE (snapshot->isRefreshRunning());
}
