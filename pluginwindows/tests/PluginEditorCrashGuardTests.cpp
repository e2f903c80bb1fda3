// The editor crash guard: the pedal named while an editor opens, the crash list it becomes
// after a crash, and the clean-up that forgives an editor that survived.
#include "pluginwindows/PluginEditorCrashGuard.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
using quillmoor::PluginEditorCrashGuard;
using Entry = PluginEditorCrashGuard::Entry;
using Entries = std::vector<Entry>;

// Copies into a vector so that GoogleTest can compare and print the entries.
Entries listOf (const juce::Array<Entry>& entries)
{
    return { entries.begin(), entries.end() };
}

/** Keeps the log lines written while it exists. */
struct LogLines final : juce::Logger
{
    // The logger is a process-wide setting and JUCE does not take ownership, so the destructor
    // must clear it before this object goes.
    LogLines() { juce::Logger::setCurrentLogger (this); }
    ~LogLines() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

// The folder is declared first because the two paths are built from it. Neither file exists until
// a test or the guard writes it.
struct Files
{
    juce::File folder = quillmoor::testing::makeTempFolder ("crash-guard");
    juce::File pedal = folder.getChildFile ("plugin-editor-pedal.txt");
    juce::File list = folder.getChildFile ("plugin-editor-crash-list.txt");
};
} // namespace

TEST (PluginEditorCrashGuard, ListLinesAreReadLeniently)
{
    struct Case
    {
        const char* text;
        Entries expected;
    };
    // The first three cases hold the same two entries with CRLF, LF and lone CR line ends, the
    // last line ending being optional. Spaces around key and name are dropped, but those within a
    // name stay.
    const Case cases[] = {
        { "vst3:a\tAlpha\r\nvst3:b\tBeta\r\n", { { "vst3:a", "Alpha" }, { "vst3:b", "Beta" } } },
        { "vst3:a\tAlpha\nvst3:b\tBeta", { { "vst3:a", "Alpha" }, { "vst3:b", "Beta" } } },
        { "vst3:a\tAlpha\rvst3:b\tBeta\r", { { "vst3:a", "Alpha" }, { "vst3:b", "Beta" } } },
        { "  vst3:a  \t  Alpha Comp  \n\n\n", { { "vst3:a", "Alpha Comp" } } },
        { "vst3:a\n", { { "vst3:a", "vst3:a" } } },           // no TAB: the name is the key
        { "vst3:a\t\n", { { "vst3:a", "vst3:a" } } },         // an empty name too
        { "\tNameless\n   \t x\nvst3:b\tB\n", { { "vst3:b", "B" } } }, // no key: skipped
        { "", {} },
    };
    // Tabs and line feeds are spelled out in the message so that a failing case can be recognised.
    for (const auto& c : cases)
        EXPECT_EQ (listOf (PluginEditorCrashGuard::parseEntries (c.text)), c.expected) << juce::String (c.text).replace ("\t", "\\t").replace ("\n", "\\n");

    // A tab or line break inside a name would split the entry when read back, so each becomes a
    // space.
    juce::Array<Entry> two;
    two.add ({ "k", "a\tb\rc\nd" });
    two.add ({ "k2", "n" });
    EXPECT_EQ (PluginEditorCrashGuard::formatEntries (two), "k\ta b c d\nk2\tn\n");
}

TEST (PluginEditorCrashGuard, ThePedalNamesTheArmedEditorsAndDisarmingWritesOnlyWhenArmed)
{
    Files f;
    PluginEditorCrashGuard guard (f.pedal, f.list);

    // Disarming an unknown insert must not create a pedal file, which the next start would take
    // for a crash.
    guard.disarm ("never-armed");
    EXPECT_FALSE (f.pedal.exists());

    // Both inserts use the same plug-in and still get a line each. They are armed as ins-2, ins-1
    // but written in the order of their ids.
    guard.arm ("ins-2", "vst3:comp", "", 0);
    guard.arm ("ins-1", "vst3:comp", "Comp\tX", 0);
    EXPECT_EQ (f.pedal.loadFileAsString(), "vst3:comp\tComp X\r\nvst3:comp\tvst3:comp\r\n") << "insert-id order; an empty name is the key";

    // An empty insert id or an empty key arms nothing.
    guard.arm ("", "vst3:x", "X", 0);
    guard.arm ("ins-3", "", "X", 0);
    EXPECT_FALSE (guard.isArmed ("") || guard.isArmed ("ins-3"));

    // Disarming goes by insert id, so the other insert's line with the same key remains.
    guard.disarm ("ins-1");
    EXPECT_EQ (f.pedal.loadFileAsString(), "vst3:comp\tvst3:comp\r\n");
    guard.disarm ("ins-2");
    EXPECT_FALSE (f.pedal.exists()) << "no armed editor: no pedal";
}

TEST (PluginEditorCrashGuard, ALeftoverPedalJoinsTheListOnceAndIsDeletedOnlyWhenTheListWasWritten)
{
    // Declared outside both blocks so that it outlives the guards and gathers the lines of both.
    LogLines log;
    {
        Files f;
        f.list.replaceWithText ("vst3:old\tOld\r\n");
        // The pedal names Comp twice and Old, which is already listed. Only Comp is new, so one
        // entry is returned and one line is added after the existing one.
        f.pedal.replaceWithText ("vst3:comp\tComp\r\nvst3:comp\tComp\r\nvst3:old\tOld\r\n");

        PluginEditorCrashGuard guard (f.pedal, f.list);
        EXPECT_EQ (listOf (guard.recoverLeftoverPedal()), (Entries { { "vst3:comp", "Comp" } }));
        EXPECT_EQ (f.list.loadFileAsString(), "vst3:old\tOld\r\nvst3:comp\tComp\r\n");
        EXPECT_FALSE (f.pedal.exists());
        EXPECT_TRUE (guard.isListed ("vst3:comp"));
        EXPECT_TRUE (log.lines.contains ("[InsertManager] The previous run ended while the editor of Comp was opening; its editor now opens only on Open Anyway"))
            << log.lines.joinIntoString ("\n");
    }

    // A list that cannot be written (its folder is a file) keeps the evidence for the next start.
    {
        Files f;
        f.pedal.replaceWithText ("vst3:comp\tComp\r\n");
        // A path below an ordinary file cannot be created, which makes the write fail on any
        // platform.
        const auto blocker = f.folder.getChildFile ("not-a-folder");
        ASSERT_TRUE (blocker.replaceWithText ("x"));
        PluginEditorCrashGuard guard (f.pedal, blocker.getChildFile ("plugin-editor-crash-list.txt"));
        // The entry is still returned although it could not be saved; deleting the pedal here
        // would lose the only record of the crash.
        EXPECT_EQ (guard.recoverLeftoverPedal().size(), 1);
        EXPECT_TRUE (f.pedal.existsAsFile()) << "the pedal stays";
        EXPECT_TRUE (log.lines.contains ("[InsertManager] could not save the editor crash list; its evidence stays for the next start"));
    }
}

TEST (PluginEditorCrashGuard, BadFilesCountAsEmpty)
{
    Files f;
    // The path exists but cannot be read as text, and the guard then answers as if nothing were
    // listed.
    ASSERT_TRUE (f.list.createDirectory()); // a folder where the list should be
    PluginEditorCrashGuard guard (f.pedal, f.list);
    EXPECT_FALSE (guard.isListed ("vst3:a"));

    Files big;
    juce::String text;
    // The loop includes its upper bound and so writes one line more than the maximum. The whole
    // file is then ignored, not just the surplus line.
    for (int i = 0; i <= PluginEditorCrashGuard::maximumLines; ++i)
        text << "k" << i << "\tn\n";
    big.list.replaceWithText (text);
    EXPECT_TRUE (PluginEditorCrashGuard (big.pedal, big.list).getEntries().isEmpty()) << "over 10,000 lines";
}

TEST (PluginEditorCrashGuard, AnEditorThatSurvivesThreeSecondsLeavesTheListAndOneClosedEarlierStays)
{
    Files f;
    f.list.replaceWithText ("vst3:a\tA\r\nvst3:b\tB\r\n");
    PluginEditorCrashGuard guard (f.pedal, f.list);

    // The last argument is the time of arming in ms; cleanUp compares it with its own time, so no
    // test has to wait.
    guard.arm ("ins-a", "vst3:a", "A", 1000);
    guard.arm ("ins-b", "vst3:b", "B", 2500);
    // Disarming alone does not forgive: vst3:b stays on the list because its editor was not seen
    // to survive.
    guard.disarm ("ins-b"); // closed before the clean-up

    guard.cleanUp (3999);
    EXPECT_TRUE (guard.isArmed ("ins-a")) << "2999 ms is too young";
    // At 4000 the editor is exactly 3000 ms old, which is enough. It is disarmed, the pedal goes
    // as nothing else is armed, and its key leaves the list.
    guard.cleanUp (4000);
    EXPECT_FALSE (guard.isArmed ("ins-a"));
    EXPECT_FALSE (f.pedal.exists());
    EXPECT_EQ (f.list.loadFileAsString(), "vst3:b\tB\r\n");

    // This time the editor stays armed for 3050 ms, so the last entry is removed as well.
    guard.arm ("ins-b", "vst3:b", "B", 10000);
    guard.cleanUp (13050);
    EXPECT_FALSE (f.list.exists()) << "an empty list is deleted";
}
