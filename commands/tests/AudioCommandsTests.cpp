/*
 * Checks the command that reduces an audio file to a JSON file of waveform peaks, from the paths
 * in the request to the bytes on disk. The first four tests make their input with sox in one
 * folder under the application's data directory, send the request through writePeaks, and then
 * look at the reply, the written file or the folder's contents. They wipe that shared folder on
 * entry, so tests using the same data directory must run one after another. The last test goes
 * through the full dispatcher instead and also follows the cancelling of a region job by its id.
 */
#include "commands/AudioCommands.h"
#include "commands/CommandDispatcher.h"
#include "commands/tests/QuietCommandHost.h"

#include "foundation/Clock.h"
#include "foundation/Json.h"
#include "regions/RegionJobs.h"
#include "services/FileSystemManager.h"
#include "testing/ChildProcess.h"
#include "testing/SparseWav.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace quillmoor;

namespace
{
// Runs "sox -n <format> <output> <effects>". The order matters: sox applies format options to the
// file named after them and expects effects behind the output. "-n" stands for no input file, so
// the sound comes from the synth effect. A failed run is only an EXPECT, so the path is returned
// even then and the caller carries on.
juce::File soxAudio (const juce::File& output, const juce::StringArray& format, const juce::StringArray& effects)
{
    juce::StringArray arguments { "sox", "-n" };
    arguments.addArray (format);
    arguments.add (output.getFullPathName());
    arguments.addArray (effects);
    const auto run = quillmoor::testing::runToEnd (arguments);
    EXPECT_TRUE (run.succeeded()) << run.errors;
    return output;
}

const services::FileSystemManager& fileService()
{
    // Built on the first call and kept until the process ends, so the reference and the pointers
    // taken from it stay valid in every test.
    static const services::FileSystemManager files { Clock::system() };
    return files;
}

/** A fresh folder where the page may write (inside the program's data folder). */
juce::File writableFolder (const juce::String& name)
{
    const auto folder = fileService().appDataDir().getChildFile (name);
    // Clears what an earlier test left, such as its links and fifo. The test that counts the
    // folder's children depends on this empty start.
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

// Leaves "peakIntervalMs" out of the request when no interval is given, which is how the default
// of 20 ms gets tested. An explicit 0.0 is sent and means one bucket per sample.
juce::var writePeaks (const juce::String& filePath, const juce::String& outputPath, std::optional<double> intervalMs = std::nullopt)
{
    auto params = json::object ({ { "filePath", filePath }, { "outputPath", outputPath } });
    if (intervalMs.has_value())
        params.getDynamicObject()->setProperty ("peakIntervalMs", *intervalMs);

    // The dispatch call returns an optional, and the dereference relies on this method name being
    // one it answers.
    return *commands::dispatchPeaksFileCommand ("audio.writePeaksFile", params, &fileService());
}

// Checks the success flag as well as fetching the text, so a reply that carries an error but
// claims success still fails the test.
juce::String peaksErrorOf (const juce::var& reply)
{
    EXPECT_FALSE (static_cast<bool> (reply["success"]));
    return reply["error"].toString();
}

/** Compares a peaks file with numpy's min and max over each 960 samples of a WAV (read by
    scipy); prints the bucket count and the largest difference. */
constexpr const char* numpyPeaks = R"(
import json, sys
import numpy as np
from scipy.io import wavfile
rate, data = wavfile.read(sys.argv[1])
scale = {np.dtype('int16'): 32768.0, np.dtype('int32'): 2147483648.0}.get(data.dtype, 1.0)
x = data.astype(np.float64) / scale
peaks = json.load(open(sys.argv[2], encoding='utf-8'))
n, worst, counts = 960, 0.0, set()
for ch, (lo, hi) in enumerate([('waveformPeakMins', 'waveformPeakMaxes'), ('waveformPeakMinsRight', 'waveformPeakMaxesRight')]):
    c = x[:, ch]
    buckets = [c[i:i + n] for i in range(0, len(c), n)]
    counts.update([len(buckets), len(peaks[lo]), len(peaks[hi])])
    for b, mn, mx in zip(buckets, peaks[lo], peaks[hi]):
        worst = max(worst, abs(b.min() - mn), abs(b.max() - mx))
print(sorted(counts), worst)
)";
} // namespace

TEST (WritePeaksFile, NoiseBucketsMatchNumpyAndTheFileUsesCrLf)
{
    const auto folder = writableFolder ("peaksfile");
    // Two seconds at 48000 Hz are 96000 samples per channel, or 100 buckets of 960. Noise has
    // different extremes in each bucket, so a shifted bucket border shows up as a difference.
    // scipy returns 24-bit samples left-aligned in int32, hence the script's divisor of
    // 2147483648.
    const auto noise = soxAudio (folder.getChildFile ("noise.wav"), { "-r", "48000", "-c", "2", "-b", "24" }, { "synth", "2", "whitenoise" });
    // The "out" folder does not exist yet, so a success also shows that the command creates the
    // parent folder.
    const auto output = folder.getChildFile ("out/noise.peaks.json");

    const auto reply = writePeaks (noise.getFullPathName(), output.getFullPathName());
    ASSERT_TRUE (static_cast<bool> (reply["success"])) << json::toString (reply);
    EXPECT_EQ (reply["path"].toString(), output.getFullPathName());
    EXPECT_GE (static_cast<double> (reply["elapsedMs"]), 0.0);
    EXPECT_TRUE (reply["elapsedMs"].isDouble() || reply["elapsedMs"].isInt());

    const auto text = output.loadFileAsString();
    EXPECT_TRUE (text.contains ("\r\n"));
    // With each CR LF pair removed, a line feed that remains must have stood alone.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CR LF";

    const auto peaks = quillmoor::testing::parseJson (text);
    EXPECT_EQ (static_cast<int> (peaks["channelCount"]), 2);
    EXPECT_EQ (static_cast<double> (peaks["durationMs"]), 2000.0);
    EXPECT_EQ (static_cast<double> (peaks["waveformPeakIntervalMs"]), 20.0) << "the default interval";

    const auto compared = quillmoor::testing::runPython ({ "-c", numpyPeaks, noise.getFullPathName(), output.getFullPathName() });
    ASSERT_TRUE (compared.succeeded()) << compared.errors;
    // The script prints a sorted list and a number, such as "[100] 3e-08". One entry in the list
    // proves that all arrays have the same length. That needs its own check because zip stops at
    // the shorter array and would hide missing buckets.
    const auto fields = juce::StringArray::fromTokens (compared.output.trim(), false);
    EXPECT_EQ (fields[0], "[100]") << "100 buckets in every array";
    // One 24-bit step is about 1.2e-7 of full scale, so the limit allows roughly eight steps of
    // rounding in the JSON numbers.
    EXPECT_LT (fields[1].getDoubleValue(), 1.0e-6) << compared.output;
}

TEST (WritePeaksFile, BadRequestsAnswerTheirOwnTextAndWriteNothing)
{
    const auto folder = writableFolder ("peaksfile");
    const auto audio = soxAudio (folder.getChildFile ("a.wav"), { "-r", "48000", "-c", "1" }, { "synth", "0.1", "sine", "440" });
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("not audio");
    const auto occupied = folder.getChildFile ("occupied.json");
    // Creating the child also creates its parent, which turns "occupied.json" into a folder that
    // is not empty.
    occupied.getChildFile ("keep.txt").create();

    // One hour at 48 kHz, one sample per bucket: refused before any buffer is sized.
    const auto hour = folder.getChildFile ("hour.wav");
    ASSERT_TRUE (quillmoor::testing::writeSparseSilentWav (hour, 3600LL * 48000));

    const auto fifo = folder.getChildFile ("fifo.wav");
    // Opening a fifo for reading normally blocks until a writer appears, so the command has to
    // look at the file type before it opens the file.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    const auto a = audio.getFullPathName();
    const auto out = folder.getChildFile ("out.json").getFullPathName();
    const auto missing = folder.getChildFile ("missing.wav").getFullPathName();

    // A row with two faults fixes which check comes first: "x.wav" with an empty output path
    // answers for the audio path.
    const struct
    {
        juce::String filePath, outputPath;
        double intervalMs;
        juce::String expected;
    } cases[] = {
        // In this order: the audio path, then the output path, then the work.
        { "", "", 20.0, "Missing filePath" },
        { "x.wav", out, 20.0, "Audio file path must be absolute: x.wav" },
        { "x.wav", "", 20.0, "Audio file path must be absolute: x.wav" },
        { missing, out, 20.0, "Audio file not found: " + missing },
        { folder.getFullPathName(), out, 20.0, "Audio file not found: " + folder.getFullPathName() },
        { "~/missing.wav", out, 20.0, "Audio file not found: ~/missing.wav" }, // "~" is the home folder
        { fifo.getFullPathName(), out, 20.0, "Audio file is not a regular file: " + fifo.getFullPathName() }, // refused at once
        { a, "", 20.0, "Missing outputPath" },
        { a, "out.json", 20.0, "Peak output path must be absolute: out.json" },
        { a, occupied.getFullPathName(), 20.0, "Peak output path is a folder: " + occupied.getFullPathName() },
        { text.getFullPathName(), out, 20.0, "Failed to generate audio peaks" },
        { hour.getFullPathName(), out, 0.0, "Failed to generate audio peaks" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (peaksErrorOf (writePeaks (c.filePath, c.outputPath, c.intervalMs)), c.expected) << c.filePath << " -> " << c.outputPath;

    // The rows whose output path is acceptable all use this one, so a single look after the loop
    // covers them.
    EXPECT_FALSE (juce::File (out).exists());
    EXPECT_TRUE (occupied.getChildFile ("keep.txt").existsAsFile());
}

TEST (WritePeaksFile, TheOutputGoesOnlyWhereThePageMayWrite)
{
    const auto folder = writableFolder ("peaksfile");
    const auto audio = soxAudio (folder.getChildFile ("a.wav"), { "-r", "48000", "-c", "1" }, { "synth", "0.1", "sine", "440" });
    const auto outside = quillmoor::testing::makeTempFolder ("outside");

    // A link inside the writable folder to a folder outside it, and one to a file outside.
    const auto linkedFolder = folder.getChildFile ("linked");
    // The text of a path through this link begins with the writable folder, so comparing prefixes
    // would accept it. The check has to resolve links first.
    ASSERT_TRUE (outside.createSymbolicLink (linkedFolder, true));
    const auto linkedFile = folder.getChildFile ("linked.json");
    // The link's target does not exist. Writing through the link would create it, which the count
    // of files outside would reveal.
    ASSERT_TRUE (outside.getChildFile ("victim.json").createSymbolicLink (linkedFile, true));

    // The row with "/.." climbs towards the root, where further steps up change nothing, and then
    // descends into the outside folder. It too starts with an allowed prefix.
    const juce::String refused[] = {
        outside.getChildFile ("out.json").getFullPathName(),
        linkedFolder.getChildFile ("out.json").getFullPathName(),
        linkedFile.getFullPathName(),
        folder.getFullPathName() + juce::String::repeatedString ("/..", 40) + outside.getChildFile ("dots.json").getFullPathName(),
        fileService().appDataDir().getFullPathName(), // a writable folder itself is no target
    };

    for (const auto& path : refused)
        EXPECT_EQ (peaksErrorOf (writePeaks (audio.getFullPathName(), path)), "Write target is outside Quillmoor data directories: " + path) << path;

    EXPECT_EQ (outside.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0) << "nothing was written outside";
    EXPECT_TRUE (fileService().appDataDir().isDirectory());

    // Without a file service nothing is writable.
    EXPECT_EQ (commands::dispatchPeaksFileCommand ("audio.writePeaksFile",
                                                   json::object ({ { "filePath", audio.getFullPathName() },
                                                                   { "outputPath", folder.getChildFile ("p.json").getFullPathName() } }),
                                                   nullptr)
                   .value()["error"]
                   .toString(),
               "Write target is outside Quillmoor data directories: " + folder.getChildFile ("p.json").getFullPathName());
}

TEST (WritePeaksFile, ReplacesAnEarlierFileWholeAndShortFilesKeepOneBucketPerSample)
{
    const auto folder = writableFolder ("peaksfile");
    // In sox "1000s" is a length in samples, so an interval of 0.0 must give exactly 1000 buckets
    // per channel.
    const auto audio = soxAudio (folder.getChildFile ("short.wav"), { "-r", "48000", "-c", "2" }, { "synth", "1000s", "sine", "440" });
    const auto output = folder.getChildFile ("p.json");
    // The old content is not JSON, so appending to it or leaving it in place could not give the
    // values read below.
    output.replaceWithText (juce::String::repeatedString ("x", 100000));

    const auto reply = writePeaks (audio.getFullPathName(), output.getFullPathName(), 0.0);
    ASSERT_TRUE (static_cast<bool> (reply["success"])) << json::toString (reply);

    const auto peaks = quillmoor::testing::parseJson (output.loadFileAsString());
    EXPECT_EQ (peaks["waveformPeakMinsRight"].size(), 1000);
    EXPECT_EQ (static_cast<double> (peaks["waveformPeakIntervalMs"]), 0.0);
    // The two files are the audio input and the peaks file.
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2) << "no temporary file stays beside it";
}

TEST (WritePeaksFile, AnsweredByTheDispatcherWithRegionJobCancellation)
{
    // The host owns the registry and lends out a pointer to it. It is declared before the
    // dispatcher, so it is destroyed after it.
    struct JobsHost : commands::testing::QuietCommandHost
    {
        RegionJobRegistry* regionJobs() override { return &jobs; }
        RegionJobRegistry jobs;
    };

    JobsHost host;
    bridge::BridgeSnapshotStore snapshots;
    commands::CommandDispatcher dispatcher { host, snapshots };
    const auto run = [&dispatcher] (const char* method, const juce::var& params)
    { return json::toString (dispatcher.dispatchCommand (method, params, {}), json::Layout::compact); };

    EXPECT_EQ (run ("audio.writePeaksFile", json::object ({ { "filePath", "x.wav" } })),
               R"({"success":false,"error":"Audio file path must be absolute: x.wav"})");

    // Cancelling sets the flag held by the job but leaves the job registered. Only end() removes
    // it, after which the same request still succeeds and answers "cancelled": false.
    const auto job = host.jobs.begin ("j1");
    EXPECT_EQ (run ("regions.cancelJob", json::object ({ { "jobId", "j1" } })), R"({"success":true,"cancelled":true})");
    EXPECT_TRUE (job.cancelled->load());
    host.jobs.end (job);
    EXPECT_EQ (run ("regions.cancelJob", json::object ({ { "jobId", "j1" } })), R"({"success":true,"cancelled":false})");
}
