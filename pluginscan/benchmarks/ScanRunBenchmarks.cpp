// Whole scans, each measured once (a scan loads modules that stay loaded, so repeats would
// time something else): 100 renamed copies of the test effect and Debian's VST3 bundles in
// the scan worker and in this process, Debian's LV2 plug-ins in this process against
// `lv2ls -n`, and the start-up's preparation with everything cached.
//
// Run from build/benchmarks after building quillmoor_plugin_scanner and the test plug-ins:
//   ./qm_scan_run_benchmarks
#include "audioengine/engine/Engine.h"
#include "foundation/Folders.h"
#include "pluginscan/ApplicationDataFolder.h"
#include "pluginscan/PluginScanner.h"
#include "testing/BenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace
{
using Clock = std::chrono::steady_clock;

double millisSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

juce::File buildFolder()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory().getParentDirectory();
}

class WorkerBehaviour final : public audioengine::EngineBehaviour
{
public:
    juce::File getPluginScanWorkerExecutable() override { return buildFolder().getChildFile ("bin/Quillmoor Plugin Scanner"); }
};

std::unique_ptr<audioengine::Engine> makeEngine()
{
    return std::make_unique<audioengine::Engine> (std::make_unique<audioengine::PropertyStorage> ("Quillmoor Scan Bench"), nullptr,
                                                  std::make_unique<WorkerBehaviour>());
}

/** `count` copies of the test effect, each bundle and binary renamed. */
juce::Array<juce::File> renamedCopies (const juce::File& folder, int count)
{
    const auto original = buildFolder().getChildFile ("testplugins/QM Test Effect.vst3");
    juce::Array<juce::File> copies;

    for (int i = 1; i <= count; ++i)
    {
        const auto name = "Bench Effect " + juce::String (i);
        const auto copy = folder.getChildFile (name + ".vst3");
        if (! copy.isDirectory())
        {
            original.copyDirectoryTo (copy);
            const auto binaries = copy.getChildFile ("Contents/x86_64-linux");
            binaries.getChildFile ("QM Test Effect.so").moveFileTo (binaries.getChildFile (name + ".so"));
        }
        copies.add (copy);
    }

    return copies;
}

juce::Array<juce::File> debianVst3Bundles()
{
    auto bundles = juce::File ("/usr/lib/vst3").findChildFiles (juce::File::findDirectories, false, "*.vst3");
    bundles.sort();
    return bundles;
}

/** Peak resident memory of a process in KiB (VmHWM), 0 when it is gone. */
juce::int64 peakResidentKiB (int pid)
{
    const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
    return status.fromFirstOccurrenceOf ("VmHWM:", false, false).trim().getLargeIntValue();
}

/** Examines `files` one after the other; reports the total, the median per file and, out
    of process, the worker's launches and peak memory. */
void examine (benchmark::State& state, const juce::Array<juce::File>& files, bool outOfProcess)
{
    auto engine = makeEngine();
    auto& manager = engine->getPluginManager();
    juce::VST3PluginFormat vst3;
    std::vector<double> perFile;
    int found = 0;
    juce::int64 workerPeakKiB = 0;

    for (auto _ : state)
    {
        const auto start = Clock::now();

        for (const auto& file : files)
        {
            const auto fileStart = Clock::now();
            juce::OwnedArray<juce::PluginDescription> types;

            if (outOfProcess)
            {
                manager.knownPluginList.scanAndAddFile (file.getFullPathName(), false, types, vst3);
                if (const auto pid = manager.getScanWorkerPid(); pid > 0)
                    workerPeakKiB = std::max (workerPeakKiB, peakResidentKiB (pid));
            }
            else
            {
                vst3.findAllTypesForFile (types, file.getFullPathName());
            }

            found += types.size();
            perFile.push_back (millisSince (fileStart));
        }

        state.counters["totalMs"] = millisSince (start);
    }

    if (outOfProcess)
        manager.finishOutOfProcessScan();

    std::sort (perFile.begin(), perFile.end());
    state.counters["files"] = static_cast<double> (files.size());
    state.counters["types"] = found;
    state.counters["medianMsPerFile"] = perFile.empty() ? 0.0 : perFile[perFile.size() / 2];
    if (outOfProcess)
    {
        state.counters["launches"] = manager.getNumScanWorkerLaunches();
        state.counters["workerPeakRssMiB"] = static_cast<double> (workerPeakKiB) / 1024.0;
    }
}

juce::File benchFolder()
{
    static const auto home = quillmoor::testing::useBenchmarkHome ("scan-run-bench-home");
    return juce::File (juce::String (home.string()));
}

void oneHundredCopiesOutOfProcess (benchmark::State& state)
{
    examine (state, renamedCopies (benchFolder().getChildFile ("copies"), 100), true);
}

void oneHundredCopiesInProcess (benchmark::State& state)
{
    examine (state, renamedCopies (benchFolder().getChildFile ("copies"), 100), false);
}

void debianVst3OutOfProcess (benchmark::State& state) { examine (state, debianVst3Bundles(), true); }
void debianVst3InProcess (benchmark::State& state) { examine (state, debianVst3Bundles(), false); }

/** Debian's LV2 plug-ins in this process: the scan's format built (which loads every
    bundle) and every URI described, against `lv2ls -n` over the same folders. */
void debianLv2InProcess (benchmark::State& state)
{
    int types = 0;

    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto formats = PluginScanner::makeScanFormats();   // the scan's own, VST3 then LV2
        auto& lv2 = *formats[1];
        const auto uris = lv2.searchPathsForPlugins (lv2.getDefaultLocationsToSearch(), true, false);

        for (const auto& uri : uris)
        {
            juce::OwnedArray<juce::PluginDescription> found;
            lv2.findAllTypesForFile (found, uri);
            types += found.size();
        }

        state.counters["totalMs"] = millisSince (start);
    }

    const auto start = Clock::now();
    const auto status = std::system ("LV2_PATH=\"$HOME/.lv2:/usr/lib/lv2:/usr/local/lib/lv2\" lv2ls -n > /dev/null");
    state.counters["lv2lsNamesMs"] = status == 0 ? millisSince (start) : -1.0;
    state.counters["types"] = types;
}

/** The start-up's preparation once everything installed is in the cache, with 2,000 more
    cached VST3 bundles on disk; the message loop pumped for 5 ms whenever the preparation
    hands it back, and the longest stretch without a pump reported. */
void incrementalPreparationAllCached (benchmark::State& state)
{
    const auto vst3 = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3");
    vst3.deleteRecursively();   // a previous run's bundles would be examined by the full scan
    quillmoor::pluginscan::applicationDataFolder().deleteRecursively();

    {
        // Everything installed, scanned once.
        auto engine = makeEngine();
        PluginScanner scanner (*engine);
        bool finished = false;
        const auto total = scanner.prepareIncrementalScanOffMessageThread (true, [] { juce::MessageManager::getInstance()->runDispatchLoopUntil (5); });
        scanner.runPreparedScan ({}, [&finished] { finished = true; }, {});
        while (total > 0 && ! finished)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }

    // 2,000 more bundles with an x86-64 binary each, described in the cache as scanned.
    {
        const auto cacheFile = quillmoor::pluginscan::applicationDataFolder().getChildFile ("plugin-cache.xml");
        juce::KnownPluginList list;
        if (const auto xml = juce::parseXML (cacheFile))
            list.recreateFromXml (*xml);

        juce::MemoryBlock elf;
        const std::uint8_t header[] = { 0x7F, 'E', 'L', 'F', 2, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0x3E, 0, 1, 0, 0, 0 };
        elf.append (header, sizeof (header));
        elf.setSize (64, true);

        for (int i = 0; i < 2000; ++i)
        {
            const auto name = "Cached " + juce::String (i);
            const auto bundle = vst3.getChildFile (name + ".vst3");
            const auto binary = bundle.getChildFile ("Contents/x86_64-linux/" + name + ".so");
            if (! binary.existsAsFile())
            {
                binary.getParentDirectory().createDirectory();
                binary.replaceWithData (elf.getData(), elf.getSize());
            }

            juce::PluginDescription d;
            d.name = name;
            d.pluginFormatName = "VST3";
            d.fileOrIdentifier = bundle.getFullPathName();
            d.manufacturerName = "Bench";
            d.uniqueId = d.deprecatedUid = 0x10000 + i;
            d.lastFileModTime = bundle.getLastModificationTime();
            d.lastInfoUpdateTime = juce::Time::getCurrentTime();
            list.addType (d);
        }

        if (const auto xml = list.createXml())
            xml->writeTo (cacheFile);
    }

    auto engine = makeEngine();
    PluginScanner scanner (*engine);
    int total = -1;
    double longestPumpGapMs = 0.0;

    for (auto _ : state)
    {
        // How long the message loop goes unpumped: from the start, between the returns
        // and calls of the pump, and to the end.
        const auto start = Clock::now();
        auto lastPumped = start;
        total = scanner.prepareIncrementalScanOffMessageThread (false, [&]
        {
            longestPumpGapMs = std::max (longestPumpGapMs, millisSince (lastPumped));
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            lastPumped = Clock::now();
        });
        longestPumpGapMs = std::max (longestPumpGapMs, millisSince (lastPumped));
        state.counters["totalMs"] = millisSince (start);
    }

    state.counters["toScan"] = total;
    state.counters["longestPumpGapMs"] = longestPumpGapMs;
    state.counters["cachedTypes"] = scanner.getPluginTypesSnapshot().size();
}

BENCHMARK (oneHundredCopiesOutOfProcess)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (oneHundredCopiesInProcess)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (debianVst3OutOfProcess)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (debianVst3InProcess)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (debianLv2InProcess)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (incrementalPreparationAllCached)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchFolder();   // HOME and the XDG folders of the benchmark, before anything reads them
    // The LV2 format's resource folder goes to the benchmark's own temporary folder.
    if (const auto temporary = quillmoor::folders::temporaryFolder(); temporary != juce::File())
        ::setenv ("TMPDIR", temporary.getFullPathName().toRawUTF8(), 1);
    ::benchmark::Initialize (&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
