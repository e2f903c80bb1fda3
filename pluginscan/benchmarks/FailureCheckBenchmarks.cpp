// The failure check snapshot over 2,000 known failures: a full refresh (one file status per
// entry, on a background thread in the program) and the message thread's question for
// every entry (memory only).
#include "foundation/Folders.h"
#include "pluginscan/PluginScanFailures.h"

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
        juce::XmlElement root ("PLUGIN_SCAN_FAILURES");
        root.setAttribute ("version", "1");
        root.setAttribute ("host", currentHostIdentity());

        for (int i = 0; i < numFailures; ++i)
        {
            const auto bundle = folder.getChildFile ("Plugin " + juce::String (i) + ".vst3");
            bundle.createDirectory();

            auto* failed = root.createNewChildElement ("FAILED");
            failed->setAttribute ("format", "VST3");
            failed->setAttribute ("file", bundle.getFullPathName());
            failed->setAttribute ("reason", "crashed");
            failed->setAttribute ("failedAt", "2026-01-01T00:00:00.000Z");
            failed->setAttribute ("failedRuns", 2);
            failed->setAttribute ("lastFailedRunId", "run");
            failed->addChildElement (fingerprintFor ("VST3", bundle.getFullPathName()).createXml().release());
        }

        const auto file = folder.getChildFile (failureFileName);
        root.writeTo (file);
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
