// "audio.writePeaksFile" on one hour of 48 kHz audio: the peak resident memory of the
// process after the command, with one sample per bucket (refused: too many buckets) and
// with the finest interval that is still answered on stereo audio (1 ms, 3.6 million
// buckets per array). The audio is silence in a sparse file, so its numbers are the
// shortest texts ("0"); noise writes about three times as much JSON text.
#include "commands/AudioCommands.h"
#include "foundation/Clock.h"
#include "foundation/Folders.h"
#include "foundation/Json.h"
#include "services/FileSystemManager.h"
#include "testing/SparseWav.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

namespace
{
using namespace quillmoor;

long peakResidentKb()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

juce::File hourOfStereo()
{
    const auto file = folders::temporaryFolder().getChildFile ("peaks-benchmark-hour.wav");
    if (! file.existsAsFile())
        testing::writeSparseSilentWav (file, 3600LL * 48000, 48000, 2);
    return file;
}

void writePeaksOfAnHour (benchmark::State& state, double intervalMs)
{
    const auto audio = hourOfStereo();
    const auto output = folders::temporaryFolder().getChildFile ("peaks-benchmark.json");
    const auto before = peakResidentKb();
    const auto params = json::object ({ { "filePath", audio.getFullPathName() },
                                        { "outputPath", output.getFullPathName() },
                                        { "peakIntervalMs", intervalMs } });

    const services::FileSystemManager files { Clock::system() };
    juce::var reply;
    for (auto _ : state)
        reply = *commands::dispatchPeaksFileCommand ("audio.writePeaksFile", params, &files);

    if (! static_cast<bool> (reply["success"]))
        state.SetLabel (reply["error"].toString().toStdString());

    state.counters["peakRssMB"] = static_cast<double> (peakResidentKb()) / 1024.0;
    state.counters["peakRssGrowthMB"] = static_cast<double> (peakResidentKb() - before) / 1024.0;
    state.counters["fileMB"] = static_cast<double> (output.getSize()) / (1024.0 * 1024.0);
    output.deleteFile();
}

// The refused case runs first, so its figure is not hidden by the larger one.
void BM_WritePeaksOfAnHourOneSamplePerBucket (benchmark::State& state) { writePeaksOfAnHour (state, 0.0); }
void BM_WritePeaksOfAnHourAtOneMillisecond (benchmark::State& state) { writePeaksOfAnHour (state, 1.0); }
} // namespace

BENCHMARK (BM_WritePeaksOfAnHourOneSamplePerBucket)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_WritePeaksOfAnHourAtOneMillisecond)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
