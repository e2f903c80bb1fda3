// The whole program with transfers and streams running: quitting lets them go cleanly, and
// a kill in the middle of a download leaves the destination as it was.
#include "app/tests/AppHarness.h"

#include "foundation/Json.h"
#include "services/tests/FileServiceTestSupport.h"
#include "services/tests/NetworkTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor;
using namespace quillmoor::services::testing;
using quillmoor::testing::AppHarness;

namespace
{
juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    return json::object (members);
}

/** The destination a download replaces, with known bytes, in the program's data folder. */
juce::File preparedDestination (const AppHarness& app)
{
    const auto folder = app.dataFolder().getChildFile ("Downloads test");
    folder.createDirectory();
    const auto file = folder.getChildFile ("target.bin");
    file.replaceWithText ("the previous content");
    return file;
}
} // namespace

TEST (OnlineProgram, QuittingDuringADownloadAndAStreamEndsCleanly)
{
    if (! AppHarness::isDisplayAvailable())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    AppHarness app;
    ASSERT_TRUE (app.waitForFrontendReady());
    const auto destination = preparedDestination (app);

    HostileServer slowDownload ({ "--mode", "trickle" });
    HostileServer slowStream ({ "--mode", "silence" });
    const auto download = app.callLater ("fs.downloadFile", object ({ { "url", slowDownload.url() }, { "destPath", destination.getFullPathName() } }));
    const auto stream = app.call ("liveStream.open", object ({ { "kind", "lumbrel" }, { "url", slowStream.url ("/generate") } }));
    ASSERT_TRUE (stream.has_value());
    EXPECT_EQ ((*stream)["result"]["streamId"].toString(), "ls-1");
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return slowDownload.requests().size() == 1 && slowStream.requests().size() == 1; }, 30000));
    juce::Thread::sleep (300); // both are inside their bodies now

    const auto exit = app.quit (60000);
    ASSERT_TRUE (exit.has_value()) << "the program did not end";
    EXPECT_EQ (*exit, 0);
    EXPECT_FALSE (app.output().contains ("still busy")) << "every worker and fetch thread ended within the teardown";
    EXPECT_TRUE (app.output().contains ("[Quillmoor][shutdown] stage=complete"));

    // The download's answer, when one was sent at all, says it was cancelled.
    if (const auto reply = app.replyTo (download, 100))
    {
        EXPECT_EQ ((*reply)["result"]["error"].toString(), "Download cancelled");
    }
    EXPECT_EQ (destination.loadFileAsString(), "the previous content");
    EXPECT_EQ (namesIn (destination.getParentDirectory()), juce::StringArray ({ "target.bin" })) << "no temporary file is left";
}

TEST (OnlineProgram, AKilledDownloadLeavesTheDestinationAsItWas)
{
    if (! AppHarness::isDisplayAvailable())
        GTEST_SKIP() << "needs a display (scripts/test.sh starts one)";

    AppHarness app;
    ASSERT_TRUE (app.waitForFrontendReady());
    const auto destination = preparedDestination (app);
    const auto before = sha256sum (destination);

    HostileServer server ({ "--mode", "trickle" });
    app.callLater ("fs.downloadFile", object ({ { "url", server.url() }, { "destPath", destination.getFullPathName() } }));
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return server.requests().size() == 1; }, 30000));
    juce::Thread::sleep (1500); // a few bytes are written to the temporary file

    app.child().kill();
    EXPECT_EQ (sha256sum (destination), before);
}
