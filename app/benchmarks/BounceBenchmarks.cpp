// Bounces and measurements through the headless main window, run by hand from
// build/benchmarks (qm_app_benchmarks --benchmark_filter=Bounce). A session of eight stereo
// tracks (sox noise and sines, 24-bit 44.1 kHz, five minutes each) at 120 bpm; three rounds
// alternating, medians reported:
// - "bounce.mix" of the first 60 s against the engine's own offline render of the same range
//   and format (the bounce may cost at most 5 % more);
// - "bounce.tracks" of the eight tracks over those 60 s against that mix;
// - "metering.measureTrackLoudness" of four tracks over the five minutes against "bounce.mix"
//   of the same range. Headless, so nothing plays meanwhile.
#include "app/benchmarks/BridgeDriver.h"
#include "app/tests/support/EditRender.h"
#include "engine/EngineManager.h"

#include "testing/BenchmarkHome.h"
#include "testing/BenchmarkTiming.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{
using quillmoor::json::object;
using quillmoor::testing::median;
using quillmoor::testing::secondsOf;

constexpr double ticksPerSecond = 1920.0; // 120 bpm
constexpr int trackCount = 8, sessionSeconds = 300, mixSeconds = 60;

/** `sox -n -r 44100 -c 2 -b 24 <file> synth <seconds> <synth...> gain -12`, made once. */
juce::File soxFile (const juce::File& folder, const juce::String& name, const juce::StringArray& synth)
{
    const auto file = folder.getChildFile (name);
    if (! file.existsAsFile())
    {
        juce::StringArray arguments { "sox", "-n", "-r", "44100", "-c", "2", "-b", "24", file.getFullPathName(), "synth", juce::String (sessionSeconds) };
        arguments.addArray (synth);
        arguments.addArray ({ "gain", "-12" });
        juce::ChildProcess sox;
        if (sox.start (arguments))
            sox.waitForProcessToFinish (-1);
    }
    return file;
}

/** The files a bounce reply names ("filePath", or each of "tracks"), deleted. */
void deleteBounced (const juce::var& reply)
{
    juce::File (reply["filePath"].toString()).deleteFile();
    if (const auto* tracks = reply["tracks"].getArray())
        for (const auto& track : *tracks)
            juce::File (track["filePath"].toString()).deleteFile();
}

void BounceAgainstTheEnginesRender (benchmark::State& state)
{
    const auto home = quillmoor::testing::useBenchmarkHome ("bounce-benchmark-home");
    const juce::File folder (juce::String (home.string()));
    juce::ScopedJuceInitialiser_GUI framework;

    const juce::File sources[] = { soxFile (folder, "noise.wav", { "pinknoise" }), soxFile (folder, "sine.wav", { "sine", "220" }) };

    quillmoor::MainWindow::Options options;
    options.withWebView = false;
    options.compiledFiles = { { "index.html", "<!DOCTYPE html>", 15 } };
    quillmoor::MainWindow window ("Quillmoor Pro", std::move (options));
    auto& engine = window.getEngineManager();
    engine.createNewEdit();
    quillmoor::benchmarks::BridgeDriver bridge (window);

    juce::String failure;
    juce::Array<juce::var> trackIds;
    for (int i = 0; i < 2; ++i)
        bridge.call ("clips.import", object ({ { "filePath", sources[i].getFullPathName() }, { "clipId", "clip-" + juce::String (i) } }));
    for (int t = 0; t < trackCount; ++t)
    {
        const auto id = juce::String (101 + t);
        bridge.call ("tracks.create", object ({ { "type", "audio" }, { "id", id }, { "channelCount", 2 }, { "index", 1000000 }, { "name", "Track " + id } }));
        const auto region = bridge.call ("regions.create", object ({ { "trackId", id }, { "clipId", "clip-" + juce::String (t % 2) }, { "startTicks", 0 },
                                                                     { "endTicks", sessionSeconds * ticksPerSecond } }));
        if (region.hasProperty ("error"))
            failure << "regions.create: " << bridge.lastReply.toString().substring (0, 300) << "; ";
        trackIds.add (id);
    }

    const auto range = [] (int seconds) { return object ({ { "startTicks", 0 }, { "endTicks", seconds * ticksPerSecond }, { "tailSeconds", 0 } }); };
    const auto withFormat = [] (juce::var request)
    {
        request.getDynamicObject()->setProperty ("sampleRate", 48000);
        request.getDynamicObject()->setProperty ("bitDepth", 32);
        return request;
    };
    const auto bounce = [&] (const juce::String& method, const juce::var& request)
    {
        const auto reply = bridge.call (method, request);
        // A mix answers "success"; stems answer one entry (with its "success") per track.
        auto succeeded = static_cast<bool> (reply.getProperty ("success", false));
        if (const auto* tracks = reply["tracks"].getArray())
            succeeded = ! tracks->isEmpty() && std::all_of (tracks->begin(), tracks->end(), [] (const juce::var& t) { return static_cast<bool> (t["success"]); });
        if (! succeeded)
            failure << method << ": " << bridge.lastReply.toString().substring (0, 300) << "; ";
        deleteBounced (reply);
    };

    std::vector<double> mix, render, stems, longMix, loudness;
    const auto reference = folder.getChildFile ("reference.wav");
    for (auto _ : state)
    {
        for (int round = 0; round < 3; ++round)
        {
            mix.push_back (secondsOf ([&] { bounce ("bounce.mix", withFormat (range (mixSeconds))); }));
            render.push_back (secondsOf ([&]
            {
                if (const auto error = quillmoor::testing::renderEditToWav (*engine.getEdit(), reference, mixSeconds); error.isNotEmpty())
                    failure << "render: " << error << "; ";
            }));
            stems.push_back (secondsOf ([&] { bounce ("bounce.tracks", withFormat (range (mixSeconds))); }));

            longMix.push_back (secondsOf ([&] { bounce ("bounce.mix", range (sessionSeconds)); }));
            loudness.push_back (secondsOf ([&]
            {
                auto request = object ({ { "trackIds", juce::Array<juce::var> { trackIds[0], trackIds[1], trackIds[2], trackIds[3] } },
                                         { "startTicks", 0 }, { "endTicks", sessionSeconds * ticksPerSecond } });
                const auto reply = bridge.call ("metering.measureTrackLoudness", request);
                if (reply.hasProperty ("error") || reply.isString())
                    failure << "measure: " << bridge.lastReply.toString().substring (0, 300) << "; ";
            }));
        }
    }
    reference.deleteFile();
    window.prepareToClose();

    if (failure.isNotEmpty())
        state.SkipWithError (failure.toRawUTF8());
    state.counters["mix_60s_s"] = median (mix);
    state.counters["engine_render_60s_s"] = median (render);
    state.counters["mix_over_render"] = median (mix) / std::max (1e-9, median (render));
    state.counters["stems_8_tracks_60s_s"] = median (stems);
    state.counters["stems_over_mix"] = median (stems) / std::max (1e-9, median (mix));
    state.counters["mix_300s_s"] = median (longMix);
    state.counters["loudness_4_tracks_300s_s"] = median (loudness);
    state.counters["loudness_over_mix"] = median (loudness) / std::max (1e-9, median (longMix));
}
BENCHMARK (BounceAgainstTheEnginesRender)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
} // namespace
