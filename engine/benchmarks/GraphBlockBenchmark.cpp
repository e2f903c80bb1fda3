// The time of one graph block of a plug-in-heavy session on 1, 2, 4 and 8 threads: 128 stereo
// tracks, each playing a noise clip through the built-in equaliser, compressor, reverb and
// delay, at 48 kHz in 64-frame blocks. Reported per block: the mean (the benchmark's time) and
// the 99th percentile (the p99_ms counter). The arguments count the calling thread.
#include "engine/EngineManager.h"
#include "engine/QuillmoorPropertyStorage.h"
#include "testing/BenchmarkHome.h"

#include "audioengine/graph/EditGraphBuilder.h"
#include "audioengine/graph/GraphThreadPool.h"
#include "audioengine/model/Clip.h"
#include "audioengine/model/Edit.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

namespace
{
namespace te = audioengine;

constexpr double rate = 48000.0;
constexpr int blockSize = 64, numTracks = 128;
constexpr double clipSeconds = 10.0;

juce::File writeNoise (const juce::File& file)
{
    // The fixed seed gives the same noise on every run, so figures from different runs can be
    // compared.
    juce::Random random (11);
    juce::AudioBuffer<float> noise (2, (int) (rate * clipSeconds));

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise.getNumSamples(); ++i)
            noise.setSample (c, i, 0.25f * (random.nextFloat() - 0.5f));

    // FileOutputStream appends to a file that exists, so an old one has to go first.
    file.deleteFile();
    juce::WavAudioFormat wav;
    // The writer owns the stream, and its destruction on return completes the file before the
    // caller inserts it as a clip.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 32, {}, 0));
    writer->writeFromAudioSampleBuffer (noise, 0, noise.getNumSamples());
    return file;
}

void GraphBlock (benchmark::State& state)
{
    const auto home = quillmoor::testing::useBenchmarkHome ("graph-block-home");
    juce::ScopedJuceInitialiser_GUI framework;
    quillmoor::EngineManager manager (std::make_unique<quillmoor::settings::QuillmoorPropertyStorage> ("Quillmoor Pro"));
    manager.createNewEdit();
    auto& edit = *manager.getEdit();
    edit.getTransport().freePlaybackContext();   // the benchmark runs the plug-ins itself

    const auto clipFile = writeNoise (juce::File (home.string()).getChildFile ("noise.wav"));

    for (int i = 0; i < numTracks; ++i)
    {
        auto track = edit.insertNewAudioTrack (te::TrackInsertPoint::getEndOfTracks (edit), nullptr);
        te::insertWaveClip (*track, "noise", clipFile, { { te::TimePosition(), te::TimeDuration::fromSeconds (clipSeconds) }, {} },
                            te::DeleteExistingClips::no);

        for (const auto* type : { "EQ", "COMPRESSOR", "REVERB", "DELAY" })
            if (auto plugin = edit.getPluginCache().createNewPlugin (type, {}))
                track->pluginList.insertPlugin (plugin, -1, nullptr);
    }

    te::graph::EditGraphOptions options;
    options.sampleRate = rate;
    options.blockSize = blockSize;
    options.forRendering = true;
    auto graph = te::graph::buildEditGraph (edit, options);

    // The argument includes the calling thread: 8 gives 7 workers, and 1 gives none, so the pool
    // stays null and the graph runs on this thread alone.
    const auto workers = (int) state.range (0) - 1;
    const auto pool = workers > 0 ? std::make_unique<te::graph::GraphThreadPool> (workers) : nullptr;
    juce::AudioBuffer<float> out (2, blockSize);
    const auto clipLength = (juce::int64) (rate * clipSeconds);
    juce::int64 position = 0;
    std::vector<double> blockMs;
    // Reserving 1048576 entries up front keeps push_back from reallocating between blocks; once
    // they are used up, later blocks still count towards the mean but not the percentile.
    blockMs.reserve (1 << 20);

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        graph->process ({ position, blockSize, true, true, 0, 0, pool.get() }, out, 0);
        // Only the process call lies between the two clock readings, so the bookkeeping after it
        // stays out of the reported time.
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);

        if (blockMs.size() < blockMs.capacity())
            blockMs.push_back (seconds * 1000.0);

        // The clip holds 480000 frames, exactly 7500 blocks of 64, so the position wraps on a
        // block boundary and no block runs past the clip's end.
        position = (position + blockSize) % clipLength;
    }

    std::sort (blockMs.begin(), blockMs.end());
    // The index is cut to a whole number: with 1001 sorted times it is 990. The empty case is
    // tested first because size() - 1 would wrap around.
    state.counters["p99_ms"] = blockMs.empty() ? 0.0 : blockMs[(size_t) (0.99 * (double) (blockMs.size() - 1))];
    state.counters["workers"] = pool != nullptr ? pool->getNumWorkers() : 0;

    // The graph was built from the Edit, so it is released while the manager still holds that
    // Edit.
    graph.reset();
    manager.prepareToShutdown();
}
// Manual time makes the library use the values given to SetIterationTime. A block of 64 frames at
// 48 kHz lasts about 1.33 ms, the limit a real-time run would have to meet.
BENCHMARK (GraphBlock)->Arg (1)->Arg (2)->Arg (4)->Arg (8)->UseManualTime()->Unit (benchmark::kMillisecond)->MinTime (10.0);
} // namespace
