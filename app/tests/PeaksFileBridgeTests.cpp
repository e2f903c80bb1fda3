/*
 * Tests the bridge calls that write waveform peaks to JSON files, and the answer to cancelling an
 * unknown job. The peak tests make sine files with sox, call the bridge through a headless window
 * and read the written file back. The last test also follows the result to the page, through the
 * pushed region list and the resource the window serves.
 */
#include "app/tests/RegionBridgeSupport.h"

#include "regions/PeakFiles.h"
#include "testing/ChildProcess.h"

using namespace quillmoor;
using quillmoor::testing::compact;
using quillmoor::testing::params;

TEST (PeaksFileBridge, APeaksFileIsWrittenOnTheLongJobsLane)
{
    const auto folder = quillmoor::testing::makeTempFolder ("peaks-bridge");
    const auto audio = folder.getChildFile ("a.wav");
    // In sox a length of "1000s" means 1000 samples, not seconds, which is about 21 ms at 48000
    // Hz.
    ASSERT_TRUE (quillmoor::testing::runToEnd ({ "sox", "-n", "-r", "48000", "-c", "1", audio.getFullPathName(), "synth", "1000s", "sine", "440" })
                     .succeeded());

    // Where the page writes the peaks of a clip that has none: below the data folder it asks for.
    quillmoor::testing::HeadlessWindow w;
    const auto output = juce::File (w.call ("fs.getAppDataDir")["path"].toString()).getChildFile ("peaks-cache/a.json");
    const auto reply = w.call ("audio.writePeaksFile", params ({ { "filePath", audio.getFullPathName() }, { "outputPath", output.getFullPathName() } }));
    EXPECT_TRUE (static_cast<bool> (reply["success"])) << compact (reply);
    EXPECT_EQ (reply["path"].toString(), output.getFullPathName());

    const auto peaks = quillmoor::testing::parseJson (output.loadFileAsString());
    // One entry covers 960 samples, or 20 ms at 48000 Hz, and the incomplete rest gets an entry of
    // its own.
    EXPECT_EQ (peaks["waveformPeakMins"].size(), 2) << "960 samples and then 40";
    EXPECT_EQ (static_cast<int> (peaks["channelCount"]), 1);
}

TEST (PeaksFileBridge, CancellingAJobThatIsNotRunningSaysSo)
{
    quillmoor::testing::HeadlessWindow w;
    // An unknown job is still a success; only the cancelled flag tells the difference.
    EXPECT_EQ (compact (w.call ("regions.cancelJob", params ({ { "jobId", "job-1" } }))), R"({"success":true,"cancelled":false})");
}

namespace
{
using WaveformPeakJobs = quillmoor::testing::RegionBridge;
} // namespace

TEST_F (WaveformPeakJobs, EveryClipFileGetsItsSidecarAndTheRegionListPointsAtIt)
{
    EXPECT_EQ (compact (w.call ("regions.generateAllWaveformPeaks")), R"({"success":true,"peakFiles":{}})") << "no clip files yet";

    import (sox ("a.wav", { "1", "sine", "440" }, 1), "a");
    const auto gone = sox ("gone.wav", { "1", "sine", "440" });
    import (gone, "gone");
    // Deleted only after the import, so the region list holds a clip whose audio is missing.
    gone.deleteFile();
    create (createTrack ("audio", 1), "a", 0.0, 1.0);
    // Lets pushes still pending from the set-up arrive before they are counted; otherwise one of
    // them could satisfy the later check for a new push.
    quillmoor::testing::drainMessageLoop();
    const auto pushesBefore = w.pushes.size();

    const auto sidecar = peakfiles::peaksCacheFolder().getChildFile ("a.json");
    EXPECT_EQ (compact (w.call ("regions.generateAllWaveformPeaks", params ({ { "peakIntervalMs", 100 } }))),
               R"({"success":true,"peakFiles":{"a":")" + sidecar.getFullPathName() + R"("}})")
        << "a missing file is skipped";
    // One second of audio at 100 ms for each entry gives 10.
    EXPECT_EQ (quillmoor::testing::parseJson (sidecar.loadFileAsString())["waveformPeakMins"].size(), 10);

    EXPECT_GT (w.pushes.size(), pushesBefore);
    // No message loop is run between the call and this check, so a push sent later would not be
    // seen.
    EXPECT_EQ (w.pushes.back().first, "regionListV2") << "the list with the new peaks file went out before the reply";
    EXPECT_EQ (w.call ("regions.getAll")[0]["peaksFile"], juce::var (sidecar.getFullPathName()));

    // The path is escaped because it becomes part of a URL.
    const auto served = w.window.getResource ("/quillmoor/localjson/" + juce::URL::addEscapeChars (sidecar.getFullPathName(), false));
    ASSERT_TRUE (served.has_value()) << "the page reads it where the list points";
    EXPECT_EQ (served->data.size(), static_cast<size_t> (sidecar.getSize()));
}
