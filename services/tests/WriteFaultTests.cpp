// Writes that a killed process or a full disk interrupts: the target is always either its
// old content or its complete new content, never a mixture.
#include "foundation/Json.h"
#include "services/FileSystemManager.h"
#include "services/FileWriting.h"
#include "services/tests/FileServiceTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace quillmoor;
using namespace quillmoor::services;
using namespace quillmoor::services::testing;

namespace
{
const juce::String helper = quillmoor::testing::testProgram ("qm_atomic_writer_helper").getFullPathName();

/** Reads a child's output until it has printed `line`; false when the child ended first.
    One byte at a time: the framework's read waits until its buffer is full. */
bool waitForLine (juce::ChildProcess& child, const juce::String& line)
{
    juce::String current;
    char c = 0;
    while (child.readProcessOutput (&c, 1) == 1)
    {
        if (c != '\n')
        {
            current += c;
            continue;
        }

        if (current == line)
            return true;
        current.clear();
    }

    return false;
}

juce::var runUnderSizeLimit (const juce::StringArray& arguments)
{
    juce::StringArray command { "prlimit", "--fsize=1048576", "--", helper };
    command.addArray (arguments);
    return juce::JSON::parse (runTool (command).trim());
}
} // namespace

TEST (WriteFaults, AKilledWriterLeavesOneWholeVersionOfTheTarget)
{
    FileSystemManager files;
    const auto folder = files.appSupportDir().getChildFile ("killed");
    const auto target = folder.getChildFile ("session.json");
    const auto work = quillmoor::testing::makeTempFolder ("contents");
    const auto a = work.getChildFile ("a"), b = work.getChildFile ("b");
    // 8 MiB: one write takes some tens of milliseconds in one piece and a couple of hundred in
    // 8 KiB chunks, long enough for a kill to land inside it.
    constexpr int size = 8 << 20;
    a.replaceWithData (randomBytes (size, 1).getData(), size);
    b.replaceWithData (randomBytes (size, 2).getData(), size);
    const juce::StringArray versions { sha256sum (a), sha256sum (b) };

    juce::Random random (99);
    for (int kill = 0; kill < 25; ++kill)
    {
        juce::ChildProcess writer;
        ASSERT_TRUE (writer.start ({ helper, "alternate", target.getFullPathName(), a.getFullPathName(), b.getFullPathName() }));
        ASSERT_TRUE (waitForLine (writer, "written")) << "the helper writes at least once";

        // Kill at a different point of the next writes each time (the next one-piece write
        // and the chunked one after it): while the temporary file grows, while it is
        // verified, around the move.
        juce::Thread::sleep (random.nextInt (250));
        writer.kill(); // SIGKILL
        writer.waitForProcessToFinish (10000);

        EXPECT_TRUE (versions.contains (sha256sum (target))) << "kill " << kill;
        for (const auto& name : namesIn (folder))
            EXPECT_TRUE (name == "session.json" || (name.startsWith (".session.json.") && name.endsWith (".tmp"))) << name;
    }

    const auto bytes = randomBytes (1000, 3);
    EXPECT_TRUE (files.writeFileAtomic (target.getFullPathName(), bytes, sha256Of (bytes))["success"]) << "a new write succeeds";
    EXPECT_EQ (sha256sum (target), sha256Of (bytes));

    // What the kills left, the next start sweeps (here with every file counted stale).
    filewriting::sweepStaleTemporaryWrites (files.appSupportDir(), std::filesystem::file_time_type::clock::now() + std::chrono::hours (1), 2);
    EXPECT_EQ (namesIn (folder), juce::StringArray { "session.json" });
}

TEST (WriteFaults, TheSweepTakesOnlyStaleTemporaryWritesInsideItsFolder)
{
    const auto root = quillmoor::testing::makeTempFolder ("sweep");
    const auto deep = root.getChildFile ("Sessions/Song");
    const auto tooDeep = deep.getChildFile ("Bounces");
    const auto elsewhere = quillmoor::testing::makeTempFolder ("elsewhere");
    ASSERT_TRUE (tooDeep.createDirectory());
    ASSERT_TRUE (elsewhere.createSymbolicLink (deep.getChildFile ("Linked"), true));

    const auto old = juce::Time::getCurrentTime() - juce::RelativeTime::hours (2);
    struct Case { juce::File file; bool aged; bool swept; };
    const Case cases[] = {
        { root.getChildFile (".list.json.3fa9c2e1b0d4e5f6.tmp"), true, true },
        { deep.getChildFile (".Song.qms.fffffffffffffffe.tmp"), true, true },
        { deep.getChildFile (".Song.qms.a1.tmp"), false, false },               // young: a write may be running
        { tooDeep.getChildFile (".mix.wav.a1.tmp"), true, false },              // below the depth asked for
        { elsewhere.getChildFile (".victim.json.a1.tmp"), true, false },        // reached only through a link
        { deep.getChildFile ("Song.qms"), true, false },
        { deep.getChildFile ("notes.tmp"), true, false },                       // not hidden
        { deep.getChildFile (".a1.tmp"), true, false },                         // no target name
        { deep.getChildFile (".Song.qms.notHex.tmp"), true, false },
        { deep.getChildFile (".Song.qms.0123456789abcdef0.tmp"), true, false }, // 17 digits
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.file.replaceWithText ("x"));
        if (c.aged)
            ASSERT_TRUE (c.file.setLastModificationTime (old));
    }

    EXPECT_EQ (filewriting::sweepStaleTemporaryWrites (root, std::filesystem::file_time_type::clock::now() - std::chrono::seconds (60), 2), 2);
    for (const auto& c : cases)
        EXPECT_EQ (c.file.exists(), ! c.swept) << c.file.getFullPathName();

    // A folder that is itself a link is not swept at all.
    const auto linkedRoot = root.getSiblingFile ("linked-root");
    ASSERT_TRUE (elsewhere.createSymbolicLink (linkedRoot, true));
    EXPECT_EQ (filewriting::sweepStaleTemporaryWrites (linkedRoot, std::filesystem::file_time_type::clock::now(), 2), 0);
    EXPECT_TRUE (elsewhere.getChildFile (".victim.json.a1.tmp").existsAsFile());
}

TEST (WriteFaults, WritesThatHitAFileSizeLimitFailAndLeaveTheOldContent)
{
    FileSystemManager files;
    const auto folder = files.appSupportDir().getChildFile ("limited");
    folder.createDirectory();
    const auto target = folder.getChildFile ("doc.json");
    const auto big = quillmoor::testing::makeTempFolder ("big").getChildFile ("source.bin");
    big.replaceWithData (randomBytes (4 << 20, 4).getData(), 4 << 20);
    const auto fourMiB = juce::String (4 << 20);

    struct Case
    {
        const char* kind;
        juce::String argument, errorStart;
    };

    const Case cases[] = {
        { "atomic", fourMiB, "Failed to write atomic write temporary file: " },
        { "plain", fourMiB, "Failed to write file: " + target.getFullPathName() },
        { "base64", fourMiB, "Failed to write file: " + target.getFullPathName() },
        { "copy", big.getFullPathName(), "Failed to copy file to: " + target.getFullPathName() },
    };

    for (const auto& c : cases)
    {
        target.replaceWithText ("old content");
        const auto reply = runUnderSizeLimit ({ "write", c.kind, target.getFullPathName(), c.argument });
        EXPECT_FALSE (reply["success"]) << c.kind;
        EXPECT_TRUE (reply["error"].toString().startsWith (c.errorStart)) << c.kind << ": " << reply["error"].toString();
        EXPECT_EQ (target.loadFileAsString(), "old content") << c.kind;
        EXPECT_EQ (namesIn (folder).joinIntoString (","), "doc.json") << c.kind << ": no temporary file is left";
    }
}
