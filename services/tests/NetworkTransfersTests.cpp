// The transfer registry's watchdog and its answers, on a clock the test moves; and the
// download and upload rules only native callers reach (byte limit, progress, free space
// without an announced length), against the test server.
#include "foundation/Json.h"
#include "services/FileSystemManager.h"
#include "services/net/HttpRequest.h"
#include "services/tests/FileServiceTestSupport.h"
#include "services/tests/NetworkTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillmoor;
using namespace quillmoor::services::testing;
using State = NetworkTransfers::State;

namespace
{
/** Waits (real time, bounded) until `done`; the watchdog polls every few milliseconds. */
bool eventually (const std::function<bool()>& done)
{
    // At most 4000 sleeps of 5 ms, about 20 s of real time. The condition is asked once more after
    // the loop, so the answer reflects the state at the end.
    for (int i = 0; i < 4000 && ! done(); ++i)
        juce::Thread::sleep (5);
    return done();
}

// The clock is declared first because the registry is built on it. Tests declare their transfers
// after this object, so those are destroyed while the registry and the request they refer to still
// exist.
struct Registry
{
    ManualClock clock;
    NetworkTransfers transfers { clock, { 20000, 20000, 5 } };
    net::HttpRequest request { {} };
};
} // namespace

TEST (NetworkTransfers, TricklingBytesAreNoProgressAndStall)
{
    Registry r;
    NetworkTransfers::Transfer transfer (r.transfers);
    transfer.attach (&r.request);

    // 1000 bytes over 19.9 s: never 1024 bytes since the last mark.
    for (int i = 1; i <= 10; ++i)
    {
        r.clock.advance (1990);
        transfer.noteBytesMoved (i * 100);
    }
    // The manual clock now stands at 19.9 s. The real pause lets the watchdog look at that time;
    // without it, "running" could just mean that it had not polled yet.
    juce::Thread::sleep (30);
    EXPECT_EQ (transfer.state(), State::running);

    // 10 x 1990 + 100 = 20000 ms, exactly the limit. The small steps never moved the progress
    // mark, so the idle time counts from the start of the transfer.
    r.clock.advance (100);
    ASSERT_TRUE (eventually ([&] { return transfer.state() == State::stalled; }));
    EXPECT_TRUE (r.request.isCancelled()) << "a stall cancels the request, so a blocked read returns";
    // A transfer's outcome is decided once. After the stall, a download that reaches its end
    // anyway must not be able to report success.
    EXPECT_FALSE (transfer.claimCompletion()) << "the watchdog decided first";
    // The total shows as -1 because this test never called setTotalBytes.
    EXPECT_EQ (transfer.stoppedResult ("Download")["error"].toString(),
               "Download stalled: no data moved for 20.0 s [phase=body moved=1000/-1 idle=20.0s]");
}

TEST (NetworkTransfers, AKilobyteIsProgressAndTheAnswerPhaseHasItsOwnLimit)
{
    Registry r;
    NetworkTransfers::Transfer transfer (r.transfers);
    transfer.setTotalBytes (4096);

    r.clock.advance (19000);
    transfer.noteBytesMoved (1024);
    // 38 s have passed in all but only 19 s since the 1024 bytes at 19000 ms, so the transfer is
    // still within its 20 s limit.
    r.clock.advance (19000);
    juce::Thread::sleep (30);
    EXPECT_EQ (transfer.state(), State::running) << "1024 bytes moved: the stall limit counts from there";

    r.clock.advance (500);
    transfer.noteBytesMoved (4096);
    // Switches the phase from body to awaitingAnswer and starts a new 20 s wait. The clock then
    // goes 19999 ms, one short of the limit, and the last millisecond below tips it over.
    transfer.noteBodySent();
    r.clock.advance (19999);
    juce::Thread::sleep (30);
    EXPECT_EQ (transfer.state(), State::running);

    r.clock.advance (1);
    ASSERT_TRUE (eventually ([&] { return transfer.state() == State::stalled; }));
    const auto result = transfer.stoppedResult ("Upload");
    EXPECT_EQ (result["phase"].toString(), "awaitingAnswer");
    EXPECT_EQ (result["error"].toString(), "Upload stalled: no response 20.0 s after the last byte was sent [phase=awaitingAnswer moved=4096/4096 idle=20.0s]");
}

TEST (NetworkTransfers, QuitCancelsRunningAndLaterTransfersAndTheirIdsFindThem)
{
    Registry r;
    NetworkTransfers::Transfer named (r.transfers, "dl-1");
    NetworkTransfers::Transfer other (r.transfers, "dl-2");

    // Neither an unknown id nor an empty one matches a transfer, so false means that nothing was
    // cancelled.
    EXPECT_FALSE (r.transfers.cancel ("nope"));
    EXPECT_FALSE (r.transfers.cancel (""));
    EXPECT_TRUE (r.transfers.cancel ("dl-1"));
    EXPECT_FALSE (r.transfers.cancel ("dl-1")) << "already stopped";
    EXPECT_EQ (named.state(), State::cancelled);

    // Claims completion before cancelAll runs, so that call meets one transfer already cancelled
    // and one already finished and must change neither.
    EXPECT_TRUE (other.claimCompletion());
    r.transfers.cancelAll();
    EXPECT_EQ (other.state(), State::finished) << "a finished transfer stays finished";

    // cancelAll also holds for what comes after it: a transfer created now is cancelled from
    // birth, which keeps work from starting during a quit.
    NetworkTransfers::Transfer late (r.transfers);
    EXPECT_EQ (late.state(), State::cancelled);
    late.attach (&r.request);
    EXPECT_TRUE (r.request.isCancelled()) << "a request attached to a stopped transfer is cancelled at once";

    const auto result = late.stoppedResult ("Download");
    EXPECT_EQ (json::toString (result, json::Layout::compact),
               R"({"success":false,"reason":"cancelled","phase":"body","bytesMoved":0,"totalBytes":-1,"secondsSinceProgress":0,"error":"Download cancelled"})");
    // Counts the three Transfer objects still in scope whatever their state, here two cancelled
    // and one finished. It falls when they are destroyed, not when they stop.
    EXPECT_EQ (r.transfers.runningCount(), 3);
}

//==============================================================================
TEST (NativeDownloads, ByteLimitProgressAndFreeSpace)
{
    ManualClock clock;
    services::FileSystemManager files (clock);
    const auto folder = quillmoor::testing::makeTempFolder ("downloads");
    const auto source = folder.getChildFile ("source.bin");
    source.replaceWithData (randomBytes (300000, 3).getData(), 300000);
    const auto destination = folder.getChildFile ("zone.bin");

    HostileServer withLength ({ "--mode", "file", "--file", source.getFullPathName() });
    HostileServer withoutLength ({ "--mode", "stream", "--file", source.getFullPathName() });

    // An announced length above the limit is refused before a byte is written; a body
    // without one stops where it passes the limit. Nothing is kept either way.
    for (auto* server : { &withLength, &withoutLength })
    {
        services::DownloadOptions limited;
        // A third of the 300000 byte source, so both servers go past it.
        limited.byteLimit = 100000;
        const auto refused = files.downloadFile (server->url(), destination.getFullPathName(), limited);
        EXPECT_EQ (refused["error"].toString(), "The file is larger than the download limit of 100.0 kB.");
        EXPECT_EQ (static_cast<juce::int64> (refused["limitBytes"]), 100000);
        // The listing would also show a partial file left under some other name, not just the
        // destination.
        EXPECT_EQ (namesIn (folder), juce::StringArray ({ "source.bin" }));
    }

    // Progress follows the bytes written up to the announced length.
    juce::Array<juce::int64> seen;
    services::DownloadOptions watched;
    watched.progress = [&seen] (juce::int64 moved, juce::int64 total) { seen.add (moved); EXPECT_EQ (total, 300000); };
    EXPECT_TRUE (files.downloadFile (withLength.url(), destination.getFullPathName(), watched)["success"]);
    ASSERT_FALSE (seen.isEmpty());
    EXPECT_EQ (seen.getLast(), 300000);
    // Equal neighbours are allowed: progress may repeat a value but must not go back.
    for (int i = 1; i < seen.size(); ++i)
        EXPECT_LE (seen[i - 1], seen[i]);

    // Without an announced length the free space is watched while the file grows.
    files.setFreeSpaceProbe ([] (const juce::File&) { return std::optional<juce::int64> (200LL << 20); });
    // The braces on the next line close the stream, so the whole file is on disk before the server
    // reads it.
    const auto bigger = folder.getChildFile ("big.bin");
    { juce::FileOutputStream out (bigger); out.writeRepeatedByte (7, 6 << 20); }
    HostileServer endless ({ "--mode", "stream", "--file", bigger.getFullPathName() });
    EXPECT_EQ (files.downloadFile (endless.url(), destination.getFullPathName())["error"].toString(), "Disk is full");
    // A download that fails part way must not touch what is already at the destination; only a
    // complete one may replace it.
    EXPECT_EQ (sha256sum (destination), sha256sum (source)) << "the earlier download stays in place";
}

TEST (NativeUploads, SourcesThatAreNoRegularFileAreRefusedBeforeAnyConnection)
{
    ManualClock clock;
    services::FileSystemManager files (clock);
    HostileServer server ({ "--mode", "put-sink" });
    const auto folder = quillmoor::testing::makeTempFolder ("uploads");

    const auto missing = folder.getChildFile ("missing.bin").getFullPathName();
    EXPECT_EQ (json::toString (files.uploadFile (missing, server.url(), "audio/wav"), json::Layout::compact),
               R"({"success":false,"error":"Source file not found: )" + missing + "\"}");
    // A folder does exist, but it gets the same answer as a missing file.
    EXPECT_EQ (files.uploadFile (folder.getFullPathName(), server.url(), "audio/wav")["error"].toString(),
               "Source file not found: " + folder.getFullPathName());

    // Opening a FIFO for reading blocks until a writer appears, so the source has to be recognised
    // by its type before it is opened. Nothing ever writes to this one.
    const auto fifo = folder.getChildFile ("pipe");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (files.uploadFile (fifo.getFullPathName(), server.url(), "audio/wav")["error"].toString(),
               "Source is not a regular file: " + fifo.getFullPathName());
    // The server logs the requests it gets, so an empty log shows that the three refusals were
    // made without asking it anything.
    EXPECT_TRUE (server.requests().isEmpty());
}
