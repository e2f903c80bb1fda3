/*
 * Exercises atomic writes on disk: chunked ones through begin, append and commit, and one-shot
 * ones with a single call. Each test builds its own Fixture, whose manual clock lets idle time
 * pass without waiting. Refusals are checked by their error text, so a reworded message in the
 * service fails here. Some tests also list the target's folder afterwards, to show that nothing
 * but the target stays behind.
 */
#include "services/FileSystemManager.h"

#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "services/tests/FileServiceTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor;
using namespace quillmoor::services;
using namespace quillmoor::services::testing;

namespace
{
// SHA-256 of zero bytes. It serves the real empty write, and also writes that are opened only to
// test limits and never get their data.
const juce::String emptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

juce::String chunk (const juce::MemoryBlock& bytes, size_t offset, size_t size)
{
    return juce::Base64::toBase64 (static_cast<const char*> (bytes.getData()) + offset, size);
}

// Holds the service and the clock it is given. The clock is declared first because members are
// built in order and the service's constructor receives it.
struct Fixture
{
    ManualClock clock;
    FileSystemManager files { clock };

    /** A target in a folder of the test's own. */
    juce::File target (const juce::String& name) const
    {
        // Naming the folder after the running test keeps its files apart from those of other
        // tests, so a folder listing shows just this test's work.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        return files.appSupportDir().getChildFile (test->name()).getChildFile (name);
    }

    juce::var begin (const juce::File& file, juce::int64 size, const juce::String& sha = emptySha)
    {
        return files.beginAtomicWrite (file.getFullPathName(), size, sha);
    }
};
} // namespace

TEST (AtomicWrites, ChunkedWriteOfOneMebibyteMatchesItsDigest)
{
    Fixture f;
    // 1048576 bytes make 128 chunks of 8192, the count the loop below relies on.
    const auto bytes = randomBytes (1 << 20, 11);
    const auto file = f.target ("big.bin");
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("old content");

    const auto started = f.begin (file, static_cast<juce::int64> (bytes.getSize()), sha256Of (bytes));
    ASSERT_TRUE (started["success"]) << json::toString (started);
    EXPECT_EQ (static_cast<int> (started["maxChunkBytes"]), 8192);
    const auto id = started["writeId"].toString();
    EXPECT_TRUE (id.length() == 32 && id.containsOnly ("0123456789abcdef"));

    // A chunk at a wrong offset is refused and the right one is then accepted.
    EXPECT_EQ (f.files.appendAtomicWriteChunk (id, 8192, chunk (bytes, 0, 8192))["error"].toString(), "Atomic write chunk offset or size mismatch");
    // One byte over the limit is refused for its size, even at the right offset. Neither refusal
    // moves the expected offset, so the loop can still begin at 0.
    EXPECT_EQ (f.files.appendAtomicWriteChunk (id, 0, chunk (bytes, 0, 8193))["error"].toString(), "Invalid or oversized atomic write chunk");

    for (size_t i = 0; i < 128; ++i)
    {
        const auto answer = f.files.appendAtomicWriteChunk (id, static_cast<juce::int64> (i * 8192), chunk (bytes, i * 8192, 8192));
        ASSERT_EQ (static_cast<juce::int64> (answer["nextOffset"]), static_cast<juce::int64> ((i + 1) * 8192)) << json::toString (answer);
    }

    EXPECT_EQ (file.loadFileAsString(), "old content") << "nothing replaces the target before the commit";
    const auto committed = f.files.commitAtomicWrite (id);
    EXPECT_EQ (json::toString (committed, json::Layout::compact),
               "{\"success\":true,\"path\":\"" + file.getFullPathName() + "\",\"size\":1048576}");
    EXPECT_EQ (sha256sum (file), sha256Of (bytes));
    // A successful commit closes the write, so its id is unknown from then on.
    EXPECT_EQ (f.files.commitAtomicWrite (id)["error"].toString(), "Atomic write transaction not found");
    EXPECT_EQ (namesIn (file.getParentDirectory()).joinIntoString (","), "big.bin");
}

TEST (AtomicWrites, AnEarlyCommitFailsAndLeavesTheTarget)
{
    Fixture f;
    const auto bytes = randomBytes (20000, 3);
    const auto file = f.target ("doc.json");
    file.getParentDirectory().createDirectory();
    file.replaceWithText ("keep");

    const auto id = f.begin (file, 20000, sha256Of (bytes))["writeId"].toString();
    // Only 8192 of the 20000 announced bytes arrive, so the commit must fail on size.
    EXPECT_TRUE (f.files.appendAtomicWriteChunk (id, 0, chunk (bytes, 0, 8192))["success"]);
    EXPECT_EQ (f.files.commitAtomicWrite (id)["error"].toString(), "Atomic write size or SHA-256 verification failed");
    EXPECT_EQ (file.loadFileAsString(), "keep");
    EXPECT_EQ (namesIn (file.getParentDirectory()).joinIntoString (","), "doc.json");

    // The failed commit has already closed the write, which leaves nothing to abort.
    EXPECT_EQ (json::toString (f.files.abortAtomicWrite (id), json::Layout::compact), R"({"success":false})");

    // An empty write commits at once into an empty file.
    const auto empty = f.begin (f.target ("empty"), 0)["writeId"].toString();
    EXPECT_TRUE (f.files.commitAtomicWrite (empty)["success"]);
    EXPECT_TRUE (f.target ("empty").existsAsFile() && f.target ("empty").getSize() == 0);
}

TEST (AtomicWrites, SizeAndDigestRules)
{
    Fixture f;
    const auto file = f.target ("x");
    struct Case
    {
        juce::int64 size;
        juce::String sha;
        bool accepted;
    };

    // 268435456 is 256 MiB, the largest size allowed; one byte more is refused. The digest may
    // have outer spaces and capitals but must be 64 hex digits, so 63 digits, 65 digits or a 'g'
    // fail. Sizes are only announced here; no data follows.
    const Case cases[] = {
        { 268435456, emptySha, true },
        { 268435457, emptySha, false },
        { -1, emptySha, false },
        { 0, "  " + emptySha.toUpperCase() + " ", true },
        { 0, emptySha.dropLastCharacters (1), false },
        { 0, emptySha + "0", false },
        { 0, emptySha.replaceCharacter ('e', 'g'), false },
    };

    for (const auto& c : cases)
    {
        const auto answer = f.begin (file, c.size, c.sha);
        EXPECT_EQ (static_cast<bool> (answer["success"]), c.accepted) << c.size << " " << c.sha;
        if (! c.accepted)
        {
            EXPECT_EQ (answer["error"].toString(), "Invalid atomic write size or SHA-256");
        }
    }
}

TEST (AtomicWrites, CapacitySupersedingAndIdleExpiry)
{
    Fixture f;
    juce::StringArray ids;
    // Sixteen open writes fill the service, so the seventeenth below is turned away.
    for (int i = 0; i < 16; ++i)
        ids.add (f.begin (f.target ("w" + juce::String (i)), 10)["writeId"].toString());

    EXPECT_EQ (f.begin (f.target ("w16"), 10)["error"].toString(), "Atomic write capacity is busy");

    // The same target text supersedes the open write for it.
    EXPECT_TRUE (f.begin (f.target ("w3"), 10)["success"]);
    EXPECT_EQ (f.files.commitAtomicWrite (ids[3])["error"].toString(), "Atomic write transaction not found");
    // Superseding swapped one write for another, so all sixteen places are still taken.
    EXPECT_EQ (f.begin (f.target ("w16"), 10)["error"].toString(), "Atomic write capacity is busy");

    // One write idle for longer than 120000 ms goes at the next begin.
    f.clock.advance (60000);
    // Empty chunks at offset 0 add no data but renew the idle time of w4 to w15. When the clock
    // reaches 120001 ms, these twelve have been idle for 60001 ms, while w0 to w3 are past the
    // limit.
    for (int i = 4; i < 16; ++i)
        EXPECT_TRUE (f.files.appendAtomicWriteChunk (ids[i], 0, "")["success"]);
    f.clock.advance (60001);
    EXPECT_TRUE (f.files.appendAtomicWriteChunk (ids[0], 0, "")["success"]) << "time alone closes nothing";
    // This begin clears out the three expired writes before it checks capacity, which makes room
    // for w16.
    EXPECT_TRUE (f.begin (f.target ("w16"), 10)["success"]);
    EXPECT_EQ (f.files.commitAtomicWrite (ids[1])["error"].toString(), "Atomic write transaction not found");
    EXPECT_TRUE (f.files.commitAtomicWrite (ids[0])["error"].toString().startsWith ("Atomic write size")) << "renewed, so still open";
    // The twelve renewed writes and w16 make 13; the failed commit closed w0 as well.
    EXPECT_EQ (f.files.openAtomicWriteCount(), 13) << "w1, w2 and the second w3 expired; w0 committed";
}

TEST (AtomicWrites, OpenBytesAreLimitedTo512MiB)
{
    Fixture f;
    EXPECT_TRUE (f.begin (f.target ("a"), 268435456)["success"]);
    // Two writes of 256 MiB reach 536870912 bytes, so a single byte more is refused although only
    // two writes are open. The limit counts announced sizes, as no data has arrived.
    EXPECT_TRUE (f.begin (f.target ("b"), 268435456)["success"]);
    EXPECT_EQ (f.begin (f.target ("c"), 1)["error"].toString(), "Atomic write capacity is busy");
}

TEST (AtomicWrites, TargetsMustLieInsideTheAllowedFolders)
{
    Fixture f;
    const auto outside = quillmoor::testing::makeTempFolder ("outside");
    const auto refused = "Atomic write target is outside Quillmoor data directories";

    EXPECT_EQ (f.begin (outside.getChildFile ("f"), 0)["error"].toString(), refused);
    EXPECT_EQ (f.begin (f.files.appDataDir(), 0)["error"].toString(), refused) << "a folder itself is not a target";
    EXPECT_EQ (f.begin (juce::File ("/tmp/quillmoor-test-target"), 0)["error"].toString(), refused);
    EXPECT_TRUE (f.begin (folders::temporaryFolder().getChildFile ("f"), 0)["success"]);
    EXPECT_TRUE (f.begin (f.files.sessionsDir().getChildFile ("s/x.qms"), 0)["success"]);

    // The link sits inside an allowed folder but points out of it: a target is judged by where its
    // path really leads, not by its spelling.
    const auto link = f.files.appDataDir().getChildFile ("escape");
    ASSERT_TRUE (outside.createSymbolicLink (link, true));
    EXPECT_EQ (f.begin (link.getChildFile ("f"), 0)["error"].toString(), refused);

    f.files.registerAllowedWriteRoot ("relative/folder");
    // Registering the folder turns two earlier refusals into successes: the direct path and the
    // one through the link.
    f.files.registerAllowedWriteRoot (outside.getFullPathName());
    EXPECT_TRUE (f.begin (outside.getChildFile ("f"), 0)["success"]);
    EXPECT_TRUE (f.begin (link.getChildFile ("f2"), 0)["success"]) << "the link now leads into a registered root";
    // A root admits what lies beneath it, not the folders beside it.
    EXPECT_EQ (f.begin (outside.getSiblingFile ("other").getChildFile ("f"), 0)["error"].toString(), refused);
}

TEST (AtomicWrites, OneShotWrites)
{
    Fixture f;
    const auto file = f.target ("deep/folder/one.bin");
    const auto bytes = randomBytes (100000, 5);

    const auto wrong = f.files.writeFileAtomic (file.getFullPathName(), bytes, emptySha);
    EXPECT_EQ (wrong["error"].toString(), "Atomic write SHA-256 verification failed");
    // Two levels up is "deep" itself, so neither folder in the target's name may remain.
    EXPECT_FALSE (file.getParentDirectory().getParentDirectory().exists()) << "a wrong digest leaves no folder behind";

    // The same call with the matching digest creates both missing folders on its way to the
    // target.
    const auto written = f.files.writeFileAtomic (file.getFullPathName(), bytes, sha256Of (bytes));
    EXPECT_TRUE (written["success"]);
    EXPECT_EQ (static_cast<int> (written["size"]), 100000);
    EXPECT_EQ (sha256sum (file), sha256Of (bytes));
    EXPECT_EQ (namesIn (file.getParentDirectory()).joinIntoString (","), "one.bin");
}
