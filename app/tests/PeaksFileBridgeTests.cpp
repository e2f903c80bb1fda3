#include "app/tests/HeadlessWindow.h"

#include "testing/ChildProcess.h"

using namespace quillmoor;
using quillmoor::testing::compact;
using quillmoor::testing::params;

TEST (PeaksFileBridge, APeaksFileIsWrittenOnTheLongJobsLane)
{
    const auto folder = quillmoor::testing::makeTempFolder ("peaks-bridge");
    const auto audio = folder.getChildFile ("a.wav");
    ASSERT_TRUE (quillmoor::testing::runToEnd ({ "sox", "-n", "-r", "48000", "-c", "1", audio.getFullPathName(), "synth", "1000s", "sine", "440" })
                     .succeeded());
    const auto output = folder.getChildFile ("peaks/a.json");

    quillmoor::testing::HeadlessWindow w;
    const auto reply = w.call ("audio.writePeaksFile", params ({ { "filePath", audio.getFullPathName() }, { "outputPath", output.getFullPathName() } }));
    EXPECT_TRUE (static_cast<bool> (reply["success"])) << compact (reply);
    EXPECT_EQ (reply["path"].toString(), output.getFullPathName());

    const auto peaks = quillmoor::testing::parseJson (output.loadFileAsString());
    EXPECT_EQ (peaks["waveformPeakMins"].size(), 2) << "960 samples and then 40";
    EXPECT_EQ (static_cast<int> (peaks["channelCount"]), 1);
}

TEST (PeaksFileBridge, CancellingAJobThatIsNotRunningSaysSo)
{
    quillmoor::testing::HeadlessWindow w;
    EXPECT_EQ (compact (w.call ("regions.cancelJob", params ({ { "jobId", "job-1" } }))), R"({"success":true,"cancelled":false})");
}
