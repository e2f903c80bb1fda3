/*
 * Checks how a scanner answers which plug-ins are blocked and why, how an unblock gets past a busy
 * list, and how search folders are remembered. The cases write the cache and the failure memory
 * first and build the scanner afterwards, so it starts from those files. Two views of the blocked
 * files are compared throughout: the known plug-in list, guarded by its lock, and a snapshot that
 * can be read while the lock is held. Work that has to wait for the lock finishes on the message
 * loop, so the tests pump that loop before they look at the list itself.
 */
#include "pluginscan/tests/PluginScannerTestSupport.h"

#include "pluginscan/PluginBinaryArchitecture.h"

#include <thread>

using namespace quillmoor::pluginscan;
using namespace quillmoor::pluginscan::testsupport;
using Row = PluginScanner::BlockedPluginRow;

namespace
{
class PluginScannerBlockedRows : public ScannerTest
{
protected:
    /** A fake examination: holds the list lock on its own thread until released. */
    struct ListLockHolder
    {
        // The constructor returns once the other thread owns the lock, because held is signalled
        // from inside the locked scope. Without that wait a test could take the lock first and
        // prove nothing.
        explicit ListLockHolder (PluginScanner& scanner)
            : thread ([this, &scanner]
              {
                  const juce::ScopedLock sl (scanner.getPluginListLock());
                  held.signal();
                  release.wait();
              })
        {
            held.wait();
        }

        ~ListLockHolder()
        {
            // The signal must come before the join, since the thread sleeps on release while it
            // holds the lock. Joining first would hang.
            release.signal();
            thread.join();
        }

        // The events are declared before the thread so that they exist when its lambda starts and
        // outlive it on destruction.
        juce::WaitableEvent held, release;
        std::thread thread;
    };
};
} // namespace

TEST (PluginScannerNames, ReadableNamesComeFromTheNameOrThePath)
{
    // A trimmed name wins over the path. With no name, a known plug-in extension and a trailing
    // slash are dropped, but an id such as plain.name.txt or /x/.hidden, which would give no
    // sensible name, comes back whole.
    const struct
    {
        const char* name;
        const char* id;
        const char* expected;
    } cases[] = {
        { "", "/usr/lib/vst3/Echo Box.vst3", "Echo Box" },
        { "", "/Library/Audio/Plug-Ins/Components/My.Synth.component/", "My.Synth" },
        { "  Delay X ", "/x/Other.vst3", "Delay X" },
        { "", "AudioUnit:Effects/aufx,dly1,Acme", "AudioUnit:Effects/aufx,dly1,Acme" },
        { "", "C:\\Plug-Ins\\Chorus.dll", "Chorus" },
        { "", "/", "/" },
        { "", "plain.name.txt", "plain.name.txt" },
        { "", "/x/.hidden", "/x/.hidden" },
        { "", "/x/NoExtension", "NoExtension" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PluginScanner::readablePluginName (c.name, c.id), c.expected) << c.name << "|" << c.id;
}

TEST_F (PluginScannerBlockedRows, RowsJoinTheRefusedFilesKnownFailuresAndArchitectureSkips)
{
    const auto crash = makeBundle ("Crash.vst3").getFullPathName();
    const auto once = makeBundle ("Once.vst3").getFullPathName();
    writeCache ({}, { crash });
    rememberFailure (crash, "crashed", "Crash", 2);
    // This file has a remembered timeout but is not in the cache's refused list, so it must yield
    // no row.
    rememberFailure (once, "timeout", "Once");

    const auto scanner = makeScanner();
    // The same file is also skipped for its architecture. It still gets one row, and the
    // remembered crash outranks the 32_bit reason.
    scanner->addThirtyTwoBitSkip (crash, "Crash", "32_bit");
    scanner->addThirtyTwoBitSkip ("/p/Old.vst3", "Old", "32_bit");

    const PluginScanner::BlockedPluginRows expected {
        { crash, describeReasonCodeForUser ("crashed"), "crashed", "Crash" },
        { "/p/Old.vst3", describeReasonCodeForUser ("32_bit"), "32_bit", "Old" },
    };
    EXPECT_EQ (scanner->getBlockedPluginRows(), expected);
    // The snapshot lists refused files, so the architecture skip for Old.vst3 appears in the rows
    // but not here.
    EXPECT_EQ (scanner->getBlockedPluginsFromSnapshot(), juce::StringArray (crash));

    std::optional<PluginScanner::BlockedPluginRows> delivered;
    scanner->requestBlockedPluginRows ([&] (auto rows) { delivered = std::move (rows); });
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return delivered.has_value(); }));
    EXPECT_EQ (*delivered, expected);

    // A scanner gone before the rows arrive never calls back.
    bool called = false;
    auto doomed = makeScanner();
    // The callback captures a local by reference. The scanner is destroyed before the loop runs,
    // so a late delivery would show up as called being true.
    doomed->requestBlockedPluginRows ([&] (auto) { called = true; });
    doomed.reset();
    quillmoor::testing::drainMessageLoop (200);
    EXPECT_FALSE (called);
}

TEST_F (PluginScannerBlockedRows, AFileOnlyTheListRefusesHasNoReasonAndANameFromItsPath)
{
    // The refused file has no failure entry, so both the reason text and the code stay empty and
    // the name is derived from the path.
    writeCache ({}, { "/p/Refused.vst3" });
    const auto scanner = makeScanner();
    EXPECT_EQ (scanner->getBlockedPluginRows(), PluginScanner::BlockedPluginRows ({ Row { "/p/Refused.vst3", {}, {}, "Refused" } }));
}

TEST_F (PluginScannerBlockedRows, UnblockingNeverWaitsForAScanAndRetriesOnce)
{
    const auto first = makeBundle ("First.vst3").getFullPathName();
    const auto second = makeBundle ("Second.vst3").getFullPathName();
    writeCache ({}, { first, second });
    rememberFailure (first, "crashed", "First", 2);

    const auto scanner = makeScanner();
    auto& list = engine.getPluginManager().knownPluginList;

    {
        // While this object lives, another thread owns the list lock, as it would during an
        // examination. Both unblocks must return without it.
        ListLockHolder examination (*scanner);
        scanner->unblockPlugin (first);
        // The snapshot changes at once, although the list still holds both files.
        EXPECT_FALSE (scanner->getBlockedPluginsFromSnapshot().contains (first));
        scanner->unblockPlugin (second);
        EXPECT_EQ (scanner->getBlockedFilesSnapshot(), juce::StringArray());
        EXPECT_EQ (list.getBlacklistedFiles().size(), 2) << "the list waits for the scan";
        // Pumping the loop gives the postponed removal a chance to run. It must leave the list
        // alone while the lock is held.
        quillmoor::testing::drainMessageLoop (250);
        EXPECT_EQ (list.getBlacklistedFiles().size(), 2);
    }

    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return list.getBlacklistedFiles().isEmpty(); }));
    EXPECT_TRUE (scanner->getBlockedFilesSnapshot().isEmpty());

    // Unblocking also forgets the remembered crash, or the file would still count as failed. The
    // file is read again on each poll because the entry goes away later than the call.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil (
        [&] { return ! FailureMemory (data.getChildFile (failureFileName)).entryFor (first).has_value(); }));

    // With the lock free an unblock takes effect before it returns.
    list.addToBlacklist (first);
    // The file was put straight into the list, so the snapshot has to be published before the
    // scanner knows of it.
    scanner->publishPluginSnapshot();
    scanner->unblockPlugin (first);
    EXPECT_TRUE (list.getBlacklistedFiles().isEmpty());
    EXPECT_TRUE (scanner->getBlockedFilesSnapshot().isEmpty());
}

TEST_F (PluginScannerBlockedRows, SearchFoldersRememberWhatWasRemovedUntilItComesBack)
{
    const auto scanner = makeScanner();
    scanner->setCustomSearchFolders ({ "/a", "/b" });
    // Dropping /b from the folders records it as removed, and listing it again in the next call
    // clears that record.
    scanner->setCustomSearchFolders ({ "/a" });
    EXPECT_EQ (scanner->getRemovedSearchFolders(), juce::StringArray ("/b"));
    scanner->setCustomSearchFolders ({ "/a", "/b" });
    EXPECT_TRUE (scanner->getRemovedSearchFolders().isEmpty());
    scanner->setCustomSearchFolders ({ "/a", "/b" });
    EXPECT_TRUE (scanner->getRemovedSearchFolders().isEmpty());
    EXPECT_EQ (scanner->getCustomSearchFolders(), juce::StringArray ("/a", "/b"));
}

TEST (PluginScannerFolders, StandardFoldersAreVst3ThenLv2AsTheirPathsSpellThem)
{
    juce::StringArray expected { "~/.vst3/", "/usr/lib/vst3/", "/usr/local/lib/vst3/", "~/.lv2" };
    // The lib64 folder is expected where it exists, otherwise lib. A machine without
    // /usr/lib64/lv2 therefore expects /usr/lib/lv2 in fifth place.
    expected.add (juce::File ("/usr/lib64/lv2").isDirectory() ? "/usr/lib64/lv2" : "/usr/lib/lv2");
    expected.add (juce::File ("/usr/local/lib64/lv2").isDirectory() ? "/usr/local/lib64/lv2" : "/usr/local/lib/lv2");
    EXPECT_EQ (PluginScanner::standardSearchFolders(), expected);
}

TEST_F (PluginScannerBlockedRows, ListReadersAndWritersRunAtOnce)
{
    const auto one = makeBundle ("One.vst3").getFullPathName();
    writeCache ({ describePlugin ("VST3", one, "One", 1) }, { "/p/R0.vst3", "/p/R1.vst3", "/p/R2.vst3" });
    writeText ("plugin-crash-blocklist.txt", one);
    const auto scanner = makeScanner();

    std::atomic<bool> done { false };
    // This thread publishes snapshots, refreshes copy keys and logs without pause while the test
    // thread unblocks and reads, so that unguarded shared state has a chance to show.
    std::thread scanSide ([&]
    {
        for (int i = 0; ! done.load(); ++i)
        {
            scanner->publishPluginSnapshot();
            scanner->refreshBlockedCopyKeys();
            scanner->appendScanDebugLine ("pluginAttemptFinished outcome=ok id=/p/" + juce::String (i) + ".vst3");
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        // The index cycles through R0, R1 and R2, so after the first three rounds the calls repeat
        // unblocks already asked for.
        scanner->unblockPlugin ("/p/R" + juce::String (i % 3) + ".vst3");
        // The crash blocklist and the scan's refused list are separate: this plug-in is barred
        // from being loaded, yet is not among the refused files.
        EXPECT_FALSE (scanner->getBlockedPluginsFromSnapshot().contains (one));
        EXPECT_TRUE (scanner->isInstantiationBlocked (describePlugin ("VST3", one, "One", 1)));
    }

    done = true;
    scanSide.join();
    // Unblocks that met a busy lock are still waiting for the message loop, so it runs until the
    // list is empty.
    quillmoor::testing::runMessageLoopUntil ([&] { return engine.getPluginManager().knownPluginList.getBlacklistedFiles().isEmpty(); });
    EXPECT_TRUE (scanner->getBlockedFilesSnapshot().isEmpty());
}
