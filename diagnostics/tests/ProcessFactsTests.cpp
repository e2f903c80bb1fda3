/*
 * Checks how facts about processes and the machine are read on Linux, at two levels. The first two
 * tests give fixed texts to the parsing helpers in processfacts, so that each edge case can be
 * spelled out. The later tests ask the object behind ProcessFacts::system() and compare its
 * answers with separate readings of the same facts or with child processes started for the
 * purpose. A fact that cannot be had shows as a fixed value: -1 from the parsers, 0 as a start
 * time, an empty text as a name.
 */
#include "diagnostics/ProcessFacts.h"

#include "DiagnosticsTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

using namespace quillmoor;
namespace qt = quillmoor::testing;

TEST (ProcessFacts, StartTicksComeFromField22AfterTheName)
{
    // Continues after the state letter, which is field 3, so the first 1 here is field 4 and
    // 987654 is field 22. The last number is the largest unsigned 64-bit value and must not upset
    // the parsing of the fields before it.
    const std::string tail = " 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654 10000 100 18446744073709551615";

    struct Case
    {
        std::string text;
        std::int64_t ticks;
    };

    // In the third case the name ends at the last closing parenthesis. Stopping at the first one
    // would shift the field count by two blanks and return another number. The 98x7 case must give
    // -1, not the leading 98.
    const Case cases[] = {
        { "1234 (bash) S" + tail, 987654 },
        { "1234 (Quillmoor Plugin Scanner) R" + tail, 987654 },
        { "1234 (a) b) (c) S" + tail, 987654 },   // names may hold blanks and parentheses
        { "1234 (zombie) Z" + tail, -1 },         // exited, not yet reaped
        { "1234 (dead) X" + tail, -1 },
        { "1234 bash S" + tail, -1 },             // no parentheses
        { "1234 (bash) S 1 1 1", -1 },            // too short
        { "1234 (bash) S 1 1 1 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 98x7 1", -1 },
        { "", -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (processfacts::startTicksFromStatText (c.text.data(), c.text.size()), c.ticks) << c.text;
}

TEST (ProcessFacts, NumbersAfterKeysAndByteCuts)
{
    // VmRSSX stands before VmRSS so that a match on the key's beginning alone would return 9. Bad
    // has text before its digits and counts as having no number.
    const juce::String status = "Name:\tx\nVmRSSX:\t9 kB\nVmRSS:\t   1234 kB\nThreads:\t7\nBad:\tkB 5\n";

    EXPECT_EQ (processfacts::numberAfterKey (status, "VmRSS"), 1234);
    EXPECT_EQ (processfacts::numberAfterKey (status, "Threads"), 7);
    EXPECT_EQ (processfacts::numberAfterKey (status, "Bad"), -1);
    EXPECT_EQ (processfacts::numberAfterKey (status, "Missing"), -1);

    // The euro sign takes three bytes in UTF-8. After 61 letters it would end at byte 64, so it is
    // dropped whole instead of being split; after 60 it ends exactly at 63 and stays.
    const auto euro = juce::String::fromUTF8 ("\xe2\x82\xac");
    EXPECT_EQ (processfacts::cutToBytes (juce::String::repeatedString ("x", 70), 63), juce::String::repeatedString ("x", 63));
    EXPECT_EQ (processfacts::cutToBytes (juce::String::repeatedString ("x", 61) + euro, 63), juce::String::repeatedString ("x", 61));
    EXPECT_EQ (processfacts::cutToBytes (juce::String::repeatedString ("x", 60) + euro, 63), juce::String::repeatedString ("x", 60) + euro);
}

TEST (ProcessFacts, TimesAgreeWithProc)
{
    auto& facts = ProcessFacts::system();
    const auto pid = facts.currentProcessId();
    EXPECT_EQ (pid, static_cast<int> (::getpid()));

    const auto reference = qt::procReference (pid);
    ASSERT_TRUE (reference.isObject()) << "python3 could not read /proc";
    EXPECT_NEAR (static_cast<double> (facts.bootTimeUnixMs()), static_cast<double> (reference["bootMs"]), 2000.0);
    EXPECT_NEAR (static_cast<double> (facts.processStartedAtUnixMs (pid)), static_cast<double> (reference["startMs"]), 2000.0);

    // The two readings are taken one after the other while memory use may change, hence the
    // tolerance of 2 MiB.
    EXPECT_NEAR (static_cast<double> (facts.residentBytes()), static_cast<double> (qt::vmRssBytes()), 2.0 * 1048576);
    EXPECT_GE (facts.threadCount(), 1);
}

TEST (ProcessFacts, GoneProcessesHaveNoStartTime)
{
    auto& facts = ProcessFacts::system();
    EXPECT_EQ (facts.processStartedAtUnixMs (0), 0);
    EXPECT_EQ (facts.processStartedAtUnixMs (-5), 0);
    // 0x3fffffff is 1073741823, far above the highest process id Linux hands out, so no process
    // can have it.
    EXPECT_EQ (facts.processStartedAtUnixMs (0x3fffffff), 0);

    qt::ChildProcess child (juce::StringArray { "/bin/sleep", "30" });
    ASSERT_TRUE (child.started());
    EXPECT_GT (facts.processStartedAtUnixMs (child.pid()), 0);

    child.sendSignal (SIGKILL); // a zombie until reaped
    // The signal takes effect some time after it is sent, so the test polls. A zombie still has
    // its /proc entry; the start time must become 0 all the same.
    EXPECT_TRUE (qt::runMessageLoopUntil ([&] { return facts.processStartedAtUnixMs (child.pid()) == 0; }, quillmoor::testing::hangLimitMs));
    child.kill();
    EXPECT_EQ (facts.processStartedAtUnixMs (child.pid()), 0);
}

TEST (ProcessFacts, ProcessNamesAreWholeExecutableNames)
{
    auto& facts = ProcessFacts::system();

    // The kernel's short name would say "Quillmoor Plugi".
    const auto folder = qt::makeTempFolder ("names");
    const auto program = folder.getChildFile ("Quillmoor Plugin Scanner");
    ASSERT_TRUE (juce::File ("/bin/sleep").copyFileTo (program));
    ASSERT_TRUE (program.setExecutePermission (true));

    qt::ChildProcess child (juce::StringArray { program.getFullPathName(), "30" });
    ASSERT_TRUE (child.started());
    // A forked child carries its parent's executable name until it has executed the new program,
    // so the name is polled.
    EXPECT_TRUE (qt::runMessageLoopUntil ([&] { return facts.processName (child.pid()) == "Quillmoor Plugin Scanner"; }, quillmoor::testing::hangLimitMs))
        << facts.processName (child.pid());

    char small[8];
    // Eight bytes hold seven characters and the terminator; the returned length leaves the
    // terminator out.
    EXPECT_EQ (processfacts::readProcessName (child.pid(), small, sizeof (small)), 7u);
    EXPECT_STREQ (small, "Quillmo");

    EXPECT_EQ (facts.processName (facts.currentProcessId()), "qm_diagnostics_tests");
    EXPECT_EQ (facts.processName (0x3fffffff), juce::String());
}

TEST (ProcessFacts, MachineTexts)
{
    auto& facts = ProcessFacts::system();

    struct utsname info {};
    ASSERT_EQ (::uname (&info), 0);
    EXPECT_EQ (facts.operatingSystem(), juce::String ("Linux ") + juce::String (info.release));

    const auto brand = facts.cpuBrand();
    EXPECT_LE (brand.getNumBytesAsUTF8(), 63u);

    const auto cpuinfo = juce::File ("/proc/cpuinfo").loadFileAsString();

    if (cpuinfo.contains ("model name"))
    {
        // Needed besides the next check, because every text contains the empty text.
        EXPECT_TRUE (brand.isNotEmpty());
        EXPECT_TRUE (cpuinfo.contains (brand));
    }
}
