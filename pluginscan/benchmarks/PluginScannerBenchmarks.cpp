// The scanner's reads that the message thread makes often, and the log a scan fills:
// the blocked ids with 2,000 known failures, publishing 5,000 listed plus 5,000 carried-over
// descriptions, and adding a line to a full scan log.
#include "audioengine/engine/Engine.h"
#include "foundation/Folders.h"
#include "pluginscan/ApplicationDataFolder.h"
#include "pluginscan/BoundedScanLog.h"
#include "pluginscan/PluginScanner.h"
#include "pluginscan/benchmarks/FailureFileFixture.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
using namespace quillmoor::pluginscan;

constexpr int numFailures = 2000;
constexpr int numTypes = 5000;

// `uid` feeds the name and both id fields, so callers that pass different numbers get entries a
// plug-in list will not merge as duplicates.
juce::PluginDescription describe (const juce::String& file, int uid)
{
    juce::PluginDescription d;
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = file;
    d.name = "Plugin " + juce::String (uid);
    d.manufacturerName = "Maker";
    d.uniqueId = d.deprecatedUid = uid;
    return d;
}

/** A data folder of its own with a failure file in which 2,000 bundles failed in two runs. */
struct Fixture
{
    juce::File home = quillmoor::folders::temporaryFolder().getNonexistentChildFile ("plugin-scanner-bench", "");
    std::unique_ptr<audioengine::Engine> engine;
    std::unique_ptr<PluginScanner> scanner;

    // The order matters: the XDG variables are set before `applicationDataFolder()` is first asked
    // here, and the failure file is on disk before the scanner is built.
    Fixture()
    {
        ::setenv ("XDG_DATA_HOME", home.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", home.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
        applicationDataFolder().createDirectory();

        benchmarks::writeTwiceFailedBundles (home.getChildFile ("bundles"), numFailures,
                                             applicationDataFolder().getChildFile (failureFileName));

        engine = std::make_unique<audioengine::Engine> (std::make_unique<audioengine::PropertyStorage> ("Quillmoor Bench"), nullptr, nullptr);
        scanner = std::make_unique<PluginScanner> (*engine);
        scanner->getBlockedPluginRows();   // stores a fresh check of every failure
    }

    // The scanner was built on a reference to the engine, so it goes first; the folder is deleted
    // once neither can still use it.
    ~Fixture()
    {
        scanner.reset();
        engine.reset();
        home.deleteRecursively();
    }
};

// Built on the first call, outside the timed loops, and shared by the benchmarks that ask for it,
// so each must leave the engine's plug-in list as it found it.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void blockedIdsWithTwoThousandKnownFailures (benchmark::State& state)
{
    auto& scanner = *fixture().scanner;

    for (auto _ : state)
        benchmark::DoNotOptimize (scanner.getBlockedPluginsFromSnapshot());

    // Asked again after the loop, so that reading the size for the counter is not timed.
    state.counters["ids"] = scanner.getBlockedPluginsFromSnapshot().size();
}

// Fills the list in two halves around `startRescanCarryover()`. Carried entries get ids 1 to 5000
// and listed ones 5001 to 10000, with different paths as well, so no entry of one half can replace
// one of the other. Only the publishing is timed.
void publishFiveThousandListedAndFiveThousandCarried (benchmark::State& state)
{
    auto& f = fixture();
    auto& list = f.engine->getPluginManager().knownPluginList;
    list.clear();

    for (int i = 0; i < numTypes; ++i)
        list.addType (describe ("/p/Carried" + juce::String (i) + ".vst3", i + 1));

    f.scanner->startRescanCarryover();

    for (int i = 0; i < numTypes; ++i)
        list.addType (describe ("/p/Listed" + juce::String (i) + ".vst3", numTypes + i + 1));

    for (auto _ : state)
        f.scanner->publishPluginSnapshot();

    state.counters["published"] = f.scanner->getPluginTypesSnapshot().size();
    // Ends the carryover begun above and empties the list, because the fixture outlives this
    // benchmark.
    f.scanner->finishRescanCarryover (true);
    list.clear();
}

void addToAFullScanLog (benchmark::State& state)
{
    BoundedScanLog log (500, 1500, 500, 1024);
    const auto line = juce::String::repeatedString ("x", 100);

    // These 2,000 untimed lines go in first, so the timed loop does not measure adding to an empty
    // log.
    for (int i = 0; i < 2000; ++i)
        log.add (line, false);

    for (auto _ : state)
        log.add (line, false);
}
} // namespace

BENCHMARK (blockedIdsWithTwoThousandKnownFailures)->Unit (benchmark::kMicrosecond);
BENCHMARK (publishFiveThousandListedAndFiveThousandCarried)->Unit (benchmark::kMillisecond);
BENCHMARK (addToAFullScanLog)->Unit (benchmark::kNanosecond);
