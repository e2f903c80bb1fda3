/*
 * Checks how log file names are chosen and what installing and removing the file logger does to
 * the current logger and the file. Logger and slots are global state, so the test uninstalls what
 * it installs.
 */
#include "foundation/SessionLog.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor;

TEST (SessionLog, NamesTakeTheNextFreeNumber)
{
    const auto folder = quillmoor::testing::makeTempFolder ("logs");
    // juce::Time counts months from 0, so 11 is December and the name shows 12.
    const juce::Time when (2026, 11, 16, 20, 5, 9);

    const auto first = chooseSessionLogFile (folder, when);
    EXPECT_EQ (first.getFileName(), "quillmoor_2026-12-16_20-05-09.log");
    EXPECT_TRUE (first.existsAsFile());

    // The first call has already created its file, which is why the same time now gives a numbered
    // name.
    const auto second = chooseSessionLogFile (folder, when);
    EXPECT_EQ (second.getFileName(), "quillmoor_2026-12-16_20-05-09 (2).log");

    EXPECT_EQ (chooseSessionLogFile (folder, when).getFileName(), "quillmoor_2026-12-16_20-05-09 (3).log");
}

TEST (SessionLog, OpensOnceWritesTheWelcomeBlockAndClosesCleanly)
{
    installFileLogger();
    const auto file = sessionLogFileSlot();
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_TRUE (file.getParentDirectory().getFullPathName().endsWith (".local/state/Quillmoor Pro"));
    EXPECT_EQ (juce::Logger::getCurrentLogger(), fileLoggerSlot().get());

    installFileLogger();
    EXPECT_EQ (sessionLogFileSlot(), file);

    juce::Logger::writeToLog ("a framework message");
    uninstallFileLogger();
    uninstallFileLogger();
    EXPECT_EQ (juce::Logger::getCurrentLogger(), nullptr);
    EXPECT_EQ (sessionLogFileSlot(), file);

    const auto lines = juce::StringArray::fromLines (file.loadFileAsString());
    ASSERT_GE (lines.size(), 4);
    // containsOnly is also true for an empty string, hence the second condition.
    EXPECT_TRUE (lines[1].containsOnly ("*") && lines[1].isNotEmpty());
    EXPECT_EQ (lines[2], "Quillmoor Pro session log");
    EXPECT_TRUE (lines[3].startsWith ("Log started: "));
    EXPECT_TRUE (lines.contains ("a framework message"));
}
