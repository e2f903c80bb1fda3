// The failure check snapshot over 2,000 known failures: a full refresh (one file status per
// entry, on a background thread in the program) and the message thread's question for
// every entry (memory only).
#include "foundation/Folders.h"
#include "pluginscan/PluginScanFailures.h"
#include "pluginscan/benchmarks/FailureFileFixture.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace quillmoor::pluginscan;

constexpr int numFailures = 2000;

/** 2,000 bundle folders and a failure file in which each failed, unchanged, in two runs. */
struct Fixture
{
    juce::File folder = quillmoor::folders::temporaryFolder().getNonexistentChildFile ("failure-check-bench", "");
    std::unique_ptr<FailureMemory> memory;

    Fixture()
    {
        folder.createDirectory();
        const auto file = folder.getChildFile (failureFileName);
        benchmarks::writeTwiceFailedBundles (folder, numFailures, file);
        memory = std::make_unique<FailureMemory> (file);
    }

    ~Fixture() { folder.deleteRecursively(); }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

void refreshNowOverTwoThousandFailures (benchmark::State& state)
{
    auto& f = fixture();
    FailureCheckSnapshot snapshot;

    for (auto _ : state)
        benchmark::DoNotOptimize (snapshot.refreshNow (*f.memory));

    state.counters["entries"] = numFailures;
}

void unchangedAsLastCheckedForAll (benchmark::State& state)
{
    auto& f = fixture();
    FailureCheckSnapshot snapshot;
    snapshot.refreshNow (*f.memory);
    const auto entries = f.memory->entries();

    for (auto _ : state)
    {
        int unchanged = 0;

        for (const auto& entry : entries)
            unchanged += snapshot.unchangedAsLastChecked (entry) ? 1 : 0;

        benchmark::DoNotOptimize (unchanged);
    }

    state.counters["entries"] = numFailures;
}
} // namespace

BENCHMARK (refreshNowOverTwoThousandFailures)->Unit (benchmark::kMillisecond);
BENCHMARK (unchangedAsLastCheckedForAll)->Unit (benchmark::kMicrosecond);
