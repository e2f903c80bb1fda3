// The insert manager at the sizes of a large machine and a large session: the catalog over
// 5,000 scanned descriptions, the insert list of 400 tracks with 20 inserts each (built on
// every edit), and writing 50 saved plug-in states of 1 MiB beside a project, with the time
// `sha256sum` takes to read the same files as the outside reference.
#include "audioengine/engine/Engine.h"
#include "audioengine/engine/PluginManager.h"
#include "audioengine/model/Edit.h"
#include "bridge/ExternalEditorCalls.h"
#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "foundation/Folders.h"
#include "inserts/InsertManager.h"
#include "inserts/PluginStateSidecars.h"
#include "pluginscan/PluginScanner.h"
#include "testing/BenchmarkHome.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace quillmoor;

/** The settings and data the benchmarks write go into a folder of the working folder,
    never into the real home. */
struct BenchmarkHome
{
    BenchmarkHome() { quillmoor::testing::useBenchmarkHome ("inserts-benchmark-home"); }
};

/** An engine, an Edit, the scanner and the insert manager. */
struct Session
{
    BenchmarkHome home;
    juce::ScopedJuceInitialiser_GUI framework;
    EngineManager manager { std::make_unique<settings::QuillmoorPropertyStorage> ("Quillmoor Pro") };
    PluginScanner scanner { manager.getEngine() };
    bridge::ExternalEditorCalls editorCalls;
    InsertManager inserts { manager, scanner, editorCalls, Clock::system() };

    Session() { manager.createNewEdit(); }
    ~Session() { manager.prepareToShutdown(); }
};

/** 5,000 scanned copies: 2,000 products by 40 makers, most in two formats, some in two
    versions, a few instruments. */
juce::Array<juce::PluginDescription> scannedMachine()
{
    juce::Array<juce::PluginDescription> list;
    for (int i = 0; i < 5000; ++i)
    {
        const int product = i % 2000;
        juce::PluginDescription d;
        d.pluginFormatName = (i / 2000) % 2 == 0 ? "VST3" : "LV2";
        d.name = "Product " + juce::String (product);
        d.descriptiveName = d.name;
        d.manufacturerName = "Maker " + juce::String (product % 40);
        d.fileOrIdentifier = d.pluginFormatName == "VST3" ? "/usr/lib/vst3/Product" + juce::String (i) + ".vst3"
                                                           : "urn:maker:product" + juce::String (i);
        d.version = "1." + juce::String (i / 4000);
        d.category = "Fx";
        d.uniqueId = d.deprecatedUid = i + 1;
        d.isInstrument = product % 97 == 0;
        list.add (d);
    }
    return list;
}

void CatalogOfFiveThousandScannedCopies (benchmark::State& state)
{
    Session session;
    auto& known = session.manager.getEngine().getPluginManager().knownPluginList;
    for (const auto& d : scannedMachine())
        known.addType (d);
    session.scanner.publishPluginSnapshot();

    for (auto _ : state)
        benchmark::DoNotOptimize (session.inserts.getAvailablePlugins());

    state.counters["entries"] = session.inserts.getAvailablePlugins().size();
}
BENCHMARK (CatalogOfFiveThousandScannedCopies)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);

void InsertListOfFourHundredTracksWithTwentyInserts (benchmark::State& state)
{
    Session session;
    for (int t = 0; t < 400; ++t)
    {
        const auto trackId = juce::String (1000 + t);
        session.manager.createTrack ("audio", {}, 9999, trackId, {}, {}, 2);
        for (int slot = 0; slot < 20; ++slot)
        {
            InsertCreateRequest request;
            request.trackId = trackId;
            request.pluginType = "UTILITY";
            request.slotIndex = slot;
            session.inserts.createInsert (request);
        }
    }

    for (auto _ : state)
        benchmark::DoNotOptimize (session.inserts.getAllInserts());

    state.counters["inserts"] = session.inserts.getAllInserts().size();
}
BENCHMARK (InsertListOfFourHundredTracksWithTwentyInserts)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);

void WriteFiftySavedStatesOfOneMegabyte (benchmark::State& state)
{
    BenchmarkHome home;
    juce::ScopedJuceInitialiser_GUI framework;
    const auto project = folders::temporaryFolder().getNonexistentChildFile ("state-write-bench", "");
    juce::Random random (42);
    std::vector<juce::MemoryBlock> states (50);
    for (auto& block : states)
    {
        block.setSize (1 << 20);
        random.fillBitsRandomly (block.getData(), block.getSize());
    }

    for (auto _ : state)
    {
        state.PauseTiming();
        project.deleteRecursively();
        project.createDirectory();
        state.ResumeTiming();

        juce::String error;
        for (const auto& block : states)
            if (! plugin_state::writeSidecar (block, project, error))
                state.SkipWithError (error.toRawUTF8());
    }

    // The outside reference: reading the same 50 files once with sha256sum.
    juce::StringArray command { "/usr/bin/sha256sum" };
    for (const auto& file : project.getChildFile ("plugin-state").findChildFiles (juce::File::findFiles, false))
        command.add (file.getFullPathName());
    const auto started = juce::Time::getMillisecondCounterHiRes();
    juce::ChildProcess sha;
    if (sha.start (command, juce::ChildProcess::wantStdOut))
    {
        sha.readAllProcessOutput();
        state.counters["sha256sumMs"] = juce::Time::getMillisecondCounterHiRes() - started;
    }
    state.counters["files"] = command.size() - 1;
    project.deleteRecursively();
}
BENCHMARK (WriteFiftySavedStatesOfOneMegabyte)->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);
} // namespace
