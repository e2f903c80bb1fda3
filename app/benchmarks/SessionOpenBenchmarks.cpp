// The native side of opening a large session through the main window's bridge, as the page
// drives it: "session.hydrate" of the document's track rows (each with one 20-point lane),
// the clips imported, the saved regions in batches of "regions.createBatch", then
// "session.hydrateFinalize".
// Reported per open: the time of each of those phases, and the bytes the pushes carried.
#include "app/MainWindow.h"
#include "app/benchmarks/BridgeDriver.h"
#include "engine/EngineManager.h"

#include "foundation/Json.h"

#include "testing/BenchmarkHome.h"

#include <benchmark/benchmark.h>
#include <juce_cryptography/juce_cryptography.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace
{
// The row count leaves out the master row that makeDocument adds. The main loop builds region and
// track ids from the same count, so the two must agree.
constexpr int trackRowCount = 400, lanePoints = 20, distinctFiles = 4;

/** The engine keeps its settings under HOME: a run writes into a folder of its own. */
std::filesystem::path useOwnHome()
{
    return quillmoor::testing::useBenchmarkHome ("session-open-benchmark-home");
}

/** A few short stereo files that every region reuses. */
juce::StringArray writeAudioFiles (const std::filesystem::path& folder)
{
    juce::StringArray paths;
    juce::WavAudioFormat wav;
    for (int i = 0; i < distinctFiles; ++i)
    {
        const juce::File file ((folder / ("take-" + std::to_string (i) + ".wav")).string());
        // createOutputStream appends to an existing file, so a take left by an earlier run would
        // otherwise get a second WAV behind the first.
        file.deleteFile();
        std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 2, 16, {}, 0));
        // The path of a file without a writer stays out of the list; the caller notices because
        // the list is then shorter than distinctFiles.
        if (writer == nullptr)
            continue;
        // The writer owns the stream from here. Until it exists the unique_ptr keeps ownership, so
        // a failed creation frees the stream and a successful one does not free it twice.
        stream.release();

        juce::AudioBuffer<float> buffer (2, 48000);
        for (int s = 0; s < buffer.getNumSamples(); ++s)
            buffer.setSample (s % 2, s, 0.1f * std::sin (static_cast<float> (s) * 0.01f * static_cast<float> (i + 1)));
        // The WAV header gets its final length when the writer is destroyed at the end of this
        // pass, so each file is complete before its path is used.
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        paths.add (file.getFullPathName());
    }
    return paths;
}

// Builds track rows "1001" to "1400", the ids the regions later name, and then the master row,
// which has no id. Lane points lie 960 ticks apart, from 0 to 18240, and their values climb from
// -12 to -6 before starting again: point 6 is -6, point 7 is -12.
juce::var makeDocument()
{
    juce::Array<juce::var> rows;
    for (int r = 0; r < trackRowCount; ++r)
    {
        const auto id = juce::String (1001 + r);
        juce::Array<juce::var> points;
        for (int p = 0; p < lanePoints; ++p)
            points.add (quillmoor::json::object ({ { "position", quillmoor::json::object ({ { "ticks", p * 960 } }) }, { "value", -12.0 + p % 7 } }));

        const auto lane = quillmoor::json::object ({ { "id", id + "-lane-0" },
                                                     { "trackId", id },
                                                     { "target", quillmoor::json::object ({ { "type", "TRACK" }, { "parameterId", "volume" } }) },
                                                     { "points", points } });
        rows.add (quillmoor::json::object ({ { "id", id },
                                             { "type", "audio" },
                                             { "name", "Track " + id },
                                             { "channelCount", 2 },
                                             { "gainDb", -3.0 },
                                             { "automationMode", "read" },
                                             { "automationLanes", juce::Array<juce::var> { lane } } }));
    }
    rows.add (quillmoor::json::object ({ { "type", "master" }, { "gainDb", -1.0 } }));

    return quillmoor::json::object ({ { "tempo", 120.0 }, { "tracks", rows } });
}

double millisSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

// Opens the document in a new window per iteration and sums each phase separately, because the
// framework's own time also covers making and closing the window. Failures are gathered as text
// instead of leaving the loop, so each window still reaches prepareToClose.
void OpenOfFourHundredTracks (benchmark::State& state)
{
    // Comes before the framework and the window, so that the home is already the run's own when
    // they start.
    const auto home = useOwnHome();
    juce::ScopedJuceInitialiser_GUI framework;
    const auto regionsPerTrack = static_cast<int> (state.range (0));
    const auto files = writeAudioFiles (home);
    const auto document = makeDocument();
    double hydrateMs = 0, importMs = 0, createMs = 0, finalizeMs = 0;
    size_t pushedBytes = 0;
    juce::String failure = files.size() != distinctFiles ? "audio files not written" : "";

    for (auto _ : state)
    {
        quillmoor::MainWindow::Options options;
        options.withWebView = false;
        options.compiledFiles = { { "index.html", "<!DOCTYPE html>", 15 } };
        quillmoor::MainWindow window ("Quillmoor Pro", std::move (options));
        quillmoor::benchmarks::BridgeDriver bridge (window);

        auto start = std::chrono::steady_clock::now();
        // The hydrate time includes serialising the document, hashing it and writing the file,
        // since the driver does all of that inside this call.
        const auto hydrated = bridge.hydrateThroughFile (document);
        hydrateMs += millisSince (start);
        if (! static_cast<bool> (hydrated.getProperty ("success", false)))
            failure << "hydrate: " << bridge.lastReply.toString().substring (0, 300) << "; ";
        // Handed back in "session.hydrateFinalize" below to name this hydration.
        const auto generation = hydrated.getProperty ("hydrationGeneration", 0);

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < files.size(); ++i)
            bridge.post ("clips.import", quillmoor::json::object ({ { "filePath", files[i] }, { "clipId", "clip-" + juce::String (i) } }));
        // The regions refer to these clips by id, so the first batch goes out only after this
        // wait.
        bridge.awaitAll();
        importMs += millisSince (start);

        // The page keeps a few batches in flight; posting each after the last reply keeps
        // the per-region cost visible without the loop's idle waits.
        start = std::chrono::steady_clock::now();
        int made = 0;
        juce::Array<juce::var> batch;
        const auto send = [&]
        {
            bridge.post ("regions.createBatch", quillmoor::json::object ({ { "regions", batch } }));
            batch = {};
            // Requests go in bursts: once eight are unanswered, all of them are drained before the
            // next is posted.
            if (bridge.posted - bridge.answered >= 8)
                bridge.awaitAll();
        };
        // Tracks are the inner loop, so a batch holds 100 neighbouring tracks at one slot and a
        // slot takes four batches.
        for (int slot = 0; slot < regionsPerTrack; ++slot)
            for (int r = 0; r < trackRowCount; ++r)
            {
                // Each region fills half of its 3840-tick slot, so regions on a track never
                // overlap: slot 2 runs from 7680 to 9600.
                const auto startTicks = slot * 3840;
                batch.add (quillmoor::json::object ({ { "regionId", "region-" + juce::String (made++) },
                                                      { "trackId", juce::String (1001 + r) },
                                                      { "clipId", "clip-" + juce::String ((r + slot) % distinctFiles) },
                                                      { "startTicks", startTicks },
                                                      { "endTicks", startTicks + 1920 },
                                                      { "color", "#e0a040" } }));
                // About the page's batch within the 16 KiB inline request.
                if (batch.size() == 100)
                    send();
            }
        // With 400 tracks the last batch is already sent; this covers a track count that 100 does
        // not divide.
        if (! batch.isEmpty())
            send();
        // Without this wait, batches still in flight would be charged to the finalize phase.
        bridge.awaitAll();
        createMs += millisSince (start);

        start = std::chrono::steady_clock::now();
        const auto finalized = bridge.call ("session.hydrateFinalize", quillmoor::json::object ({ { "generation", generation } }));
        finalizeMs += millisSince (start);
        if (! static_cast<bool> (finalized.getProperty ("success", false)))
            failure << "finalize: " << bridge.lastReply.toString().substring (0, 300) << "; ";

        // Counts what the engine really holds, not what the replies claim. With no Edit the count
        // stays 0 and is reported as a mismatch.
        int clipCount = 0;
        if (auto* edit = window.getEngineManager().getEdit())
            for (auto* track : audioengine::getAudioTracks (*edit))
                clipCount += track->getClips().size();
        if (clipCount != made)
            failure << "regions made: " << clipCount << " of " << made << ", last reply " << bridge.lastReply.toString().substring (0, 300);
        pushedBytes += bridge.pushedBytes;
        window.prepareToClose();
    }

    if (failure.isNotEmpty())
        state.SkipWithError (failure.toRawUTF8());

    const auto perOpen = [&state] (double value) { return benchmark::Counter (value / static_cast<double> (state.iterations())); };
    state.counters["hydrate_ms"] = perOpen (hydrateMs);
    state.counters["clip_import_ms"] = perOpen (importMs);
    state.counters["regions_create_ms"] = perOpen (createMs);
    // Microseconds per region: with 50 regions per track, 400 ms over 20000 regions gives 20.
    state.counters["per_create_us"] = perOpen (createMs * 1000.0 / (regionsPerTrack * trackRowCount));
    state.counters["finalize_ms"] = perOpen (finalizeMs);
    state.counters["pushed_MiB"] = perOpen (static_cast<double> (pushedBytes) / 1048576.0);
}
// The argument is the number of regions per track, so the runs make 2000 and 20000 regions. Real
// time is used because the phases include waiting for replies, which CPU time would miss.
BENCHMARK (OpenOfFourHundredTracks)->Arg (5)->Arg (50)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
} // namespace
