// Live playback of 64 stereo WAV clips (60 s, 48 kHz, default volume/pan and level meter on
// every track) on a JACK server of the benchmark's own: dummy back end, 48 kHz, 128 frames.
// The meters are read every 32 ms on the message thread while the Edit plays for 60 s.
//
// Figures: the engine callback's mean and maximum time (its own timing statistics); the device
// thread's CPU time over wall time, from the thread CPU clock (preemption on a shared machine
// does not inflate it); the framework's getCpuUsage(), averaged over the run; the xruns, for
// the record only. Memory: the peak resident size (VmHWM; also "/usr/bin/time -v"), the most
// of it the memory-mapped clip pages held (sampled every second), and the JACK server's shared
// segment, which every JACK client maps and which is no part of the engine.
//
// The same run with the 64 clips as FLAC files (sox converts the WAVs once), which stream through
// the engine's reader thread: the figures above plus the reader thread's CPU time and the
// streamed-clip misses (goal 0), also while the message thread makes 1,000 rebuilds.
//
// Seeks while playing, with the 64 clips as WAV and as FLAC: 10 s of playing without a seek, then
// 100 seeks to random places, each once the last one plays plus a quarter of a second. Figures:
// the streamed-clip misses during the seeks (goal 0), the device thread's page faults during
// them (goal 0; counted on that thread after the engine's callback) and during the 10 s
// without seeks, the time from each seek to
// the first block played at its target (mean and largest), and the engine callback's largest
// time with and without seeks (goal: within twice).
//
// A last figure is the cost of one 60-minute stereo FLAC clip (made by sox) in a live graph: the
// time building the graph takes (until the clip's read-ahead is ready) and the resident-memory
// growth. Beside it, 400 tracks of short clips of a 48 kHz file in a 44.1 kHz graph (each clip
// decoded and rate-converted through the reader): once the reader rests, the memory they hold
// (the allocator's bytes in use, the resident growth after freed pages went back, the decoded
// rings, the process's peak) and the decoders still held; and the same tracks, their clips at
// 44.1 kHz, played on the JACK server from the start for 10 s: the streamed-clip misses (goal
// 0), the reader thread's CPU share and the peak resident size.

#include "audioengine/engine/DeviceManager.h"
#include "audioengine/engine/Engine.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/SettingID.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/graph/AudioFileSource.h"
#include "audioengine/graph/EditGraphBuilder.h"
#include "audioengine/graph/StreamedClipReader.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/LevelMeterPlugin.h"
#include "audioengine/model/TransportControl.h"

#include "BenchJackServer.h"
#include "BenchmarkClips.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace
{
namespace ae = audioengine;
using namespace enginebench;

constexpr int liveBlockSize = 128;

/** Rides along on the device thread after the engine's callback: keeps that thread's CPU
    clock, the wall clock of its latest callback and its page faults, and notes when the
    transport first plays past a seek's target. */
class DeviceThreadClock : public juce::AudioIODeviceCallback
{
public:
    explicit DeviceThreadClock (ae::TransportControl& t) : transport (t) {}

    struct Reading
    {
        double cpuSeconds = 0.0, wallSeconds = 0.0;
    };

    Reading read() const noexcept { return { cpu.load(), wall.load() }; }
    long getPageFaults() const noexcept { return faults.load(); }
    ae::TransportControl& getTransport() const noexcept { return transport; }

    /** Message thread: a seek to `seconds` was just made. */
    void seekMade (double seconds) noexcept
    {
        playedAt.store (0.0);
        target.store (seconds);
    }

    /** Wall time (ms) when the device first played past the last seek's target; 0 until then. */
    double getPlayedAt() const noexcept { return playedAt.load(); }

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                juce::FloatVectorOperations::clear (outputs[ch], numSamples);

        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        cpu.store ((double) t.tv_sec + (double) t.tv_nsec * 1.0e-9);
        clock_gettime (CLOCK_MONOTONIC, &t);
        wall.store ((double) t.tv_sec + (double) t.tv_nsec * 1.0e-9);

        rusage usage {};
        getrusage (RUSAGE_THREAD, &usage);
        faults.store (usage.ru_minflt + usage.ru_majflt);

        if (const auto seekTarget = target.load(); seekTarget >= 0.0 && playedAt.load() == 0.0
                                                   && transport.getPosition().inSeconds() > seekTarget)
            playedAt.store (juce::Time::getMillisecondCounterHiRes());
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

private:
    ae::TransportControl& transport;
    std::atomic<double> cpu { 0.0 }, wall { 0.0 }, target { -1.0 }, playedAt { 0.0 };
    std::atomic<long> faults { 0 };
};

/** The 64 clips as FLAC files, converted by sox once. */
juce::Array<juce::File> flacClipFiles()
{
    juce::Array<juce::File> flacs;

    for (auto& wav : clipFiles())
    {
        auto flac = wav.withFileExtension ("flac");

        if (! flac.existsAsFile())
        {
            juce::ChildProcess sox;
            if (! sox.start (juce::StringArray { "sox", wav.getFullPathName(), flac.getFullPathName() }, 0)
                 || ! sox.waitForProcessToFinish (120000) || sox.getExitCode() != 0)
            {
                flac.deleteFile();
                return {};
            }
        }

        flacs.add (flac);
    }

    return flacs;
}

/** False, with the benchmark marked skipped, when the clips could not be made or the server
    did not start. */
bool clipsAndServerReady (benchmark::State& state, const juce::Array<juce::File>& files, const BenchJackServer& server)
{
    if (files.size() != numClips)
    {
        state.SkipWithError ("the clip files could not be made");
        return false;
    }

    return server.waitUntilUp (state);
}

/** Opens the engine on the benchmark's server with `clock` riding along and plays until the
    position has moved; false, with the benchmark marked skipped, when the device did not open. */
bool startPlayingOnJack (benchmark::State& state, ae::Engine& engine, DeviceThreadClock& clock)
{
    if (! ae::testing::openEngineOnJack (engine, rate, liveBlockSize))
    {
        state.SkipWithError ("the JACK device did not open");
        return false;
    }

    engine.getDeviceManager().deviceManager.addAudioCallback (&clock);
    auto& transport = clock.getTransport();
    transport.play (false);

    auto* messages = juce::MessageManager::getInstance();
    for (int i = 0; i < 500 && transport.getPosition().inSeconds() <= 0.1; ++i)
        messages->runDispatchLoopUntil (10);

    return true;
}

void runLivePlayback (benchmark::State& state, const juce::Array<juce::File>& files, int rebuildsDuringRun)
{
    BenchJackServer server (liveBlockSize);

    if (! clipsAndServerReady (state, files, server))
        return;

    BenchEngine bench;
    auto& engine = bench.engine;
    auto& edit = bench.edit;

    std::vector<std::unique_ptr<ae::LevelMeasurer::Client>> meterClients;
    std::vector<ae::LevelMeterPlugin*> meters;

    for (auto& f : files)
    {
        auto track = edit->insertNewAudioTrack (ae::TrackInsertPoint::getEndOfTracks (*edit), nullptr);
        ae::insertWaveClip (*track, f.getFileNameWithoutExtension(), f,
                            { { ae::TimePosition(), ae::TimeDuration::fromSeconds (seconds) }, {} }, ae::DeleteExistingClips::no);

        if (auto* meter = track->pluginList.findFirstPluginOfType<ae::LevelMeterPlugin>())
        {
            meters.push_back (meter);
            meterClients.push_back (std::make_unique<ae::LevelMeasurer::Client>());
            meter->measurer.addClient (*meterClients.back());
        }
    }

    auto& devices = engine.getDeviceManager();
    auto& transport = edit->getTransport();
    DeviceThreadClock deviceClock (transport);

    if (! startPlayingOnJack (state, engine, deviceClock))
        return;

    auto* messages = juce::MessageManager::getInstance();

    auto& reader = engine.getStreamedClipReader();
    double cpuUsageSum = 0.0, cpuShare = 0.0, readerCpu = 0.0;
    int cpuUsageReads = 0, xruns = 0, rebuilds = 0;
    long mostClipPagesKb = 0;
    std::int64_t misses = 0;
    float loudest = -100.0f;

    for (auto _ : state)
    {
        devices.requestCallbackTimingReset();
        const auto xrunsBefore = devices.deviceManager.getXRunCount();
        const auto missesBefore = devices.getNumStreamedClipMisses();
        const auto readerCpuBefore = reader.getCpuSeconds();
        const auto start = deviceClock.read();
        const auto begin = juce::Time::getMillisecondCounterHiRes();
        const auto end = begin + seconds * 1000.0;

        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            messages->runDispatchLoopUntil (32);

            // Rebuilds spread evenly over the run, each a full graph build and hand-over.
            const auto due = (int) ((juce::Time::getMillisecondCounterHiRes() - begin) / (seconds * 1000.0) * rebuildsDuringRun);

            for (; rebuilds < std::min (due, rebuildsDuringRun); ++rebuilds)
                transport.ensureContextAllocated (true);

            for (auto& client : meterClients)
                for (int ch = 0; ch < 2; ++ch)
                    loudest = std::max (loudest, client->getAndClearAudioLevel (ch).dB);

            cpuUsageSum += devices.deviceManager.getCpuUsage();
            ++cpuUsageReads;

            if (cpuUsageReads % 32 == 0)
                mostClipPagesKb = std::max (mostClipPagesKb, residentKbOfMappings (benchFolder().getFullPathName() + "/"));
        }

        const auto finish = deviceClock.read();
        cpuShare = (finish.cpuSeconds - start.cpuSeconds) / std::max (1.0e-9, finish.wallSeconds - start.wallSeconds);
        xruns = devices.deviceManager.getXRunCount() - xrunsBefore;
        misses = devices.getNumStreamedClipMisses() - missesBefore;
        readerCpu = reader.getCpuSeconds() - readerCpuBefore;
    }

    const auto timing = devices.readCallbackTiming();
    state.counters["callbackMeanMs"] = timing.meanSeconds * 1000.0;
    state.counters["callbackMaxMs"] = timing.maxSeconds * 1000.0;
    state.counters["blockMs"] = liveBlockSize / rate * 1000.0;
    state.counters["deviceThreadCpuPercent"] = cpuShare * 100.0;
    state.counters["frameworkCpuUsagePercent"] = cpuUsageReads > 0 ? cpuUsageSum / cpuUsageReads * 100.0 : 0.0;
    state.counters["xruns"] = xruns;
    state.counters["loudestMeterDb"] = loudest;
    state.counters["readerCpuSeconds"] = readerCpu;
    state.counters["readerCpuPercent"] = readerCpu / seconds * 100.0;
    state.counters["misses"] = (double) misses;
    state.counters["rebuilds"] = rebuilds;
    state.counters["peakRssMB"] = (double) peakResidentKb() / 1024.0;
    state.counters["mappedClipsResidentMB"] = (double) mostClipPagesKb / 1024.0;
    // The JACK server's shared segment of port buffers, which every client maps (its size
    // follows the server's port maximum): part of the peak, but not the engine's.
    state.counters["jackSharedMemoryMB"] = (double) residentKbOfMappings ("/dev/shm/jack-") / 1024.0;

    transport.stop (false, false);
    devices.deviceManager.removeAudioCallback (&deviceClock);
    transport.freePlaybackContext();

    for (size_t i = 0; i < meters.size(); ++i)
        meters[i]->measurer.removeClient (*meterClients[i]);

    devices.closeDevices();
}

void runLiveSeeks (benchmark::State& state, const juce::Array<juce::File>& files)
{
    BenchJackServer server (liveBlockSize);

    if (! clipsAndServerReady (state, files, server))
        return;

    BenchEngine bench;
    auto& engine = bench.engine;
    auto& edit = bench.edit;

    for (auto& f : files)
        ae::insertWaveClip (*edit->insertNewAudioTrack (ae::TrackInsertPoint::getEndOfTracks (*edit), nullptr),
                            f.getFileNameWithoutExtension(), f, { { ae::TimePosition(), ae::TimeDuration::fromSeconds (seconds) }, {} },
                            ae::DeleteExistingClips::no);

    auto& devices = engine.getDeviceManager();
    auto& transport = edit->getTransport();
    DeviceThreadClock watch (transport);

    if (! startPlayingOnJack (state, engine, watch))
        return;

    auto* messages = juce::MessageManager::getInstance();

    const auto playFor = [&] (double ms)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
        while (juce::Time::getMillisecondCounterHiRes() < end)
            messages->runDispatchLoopUntil (1);
    };

    constexpr int numSeeks = 100;
    double withoutSeeksMaxMs = 0.0, withSeeksMaxMs = 0.0, meanSeekMs = 0.0, longestSeekMs = 0.0;
    std::int64_t misses = 0;
    long faults = 0, faultsWithoutSeeks = 0;
    int unanswered = 0;
    juce::Random random (31);

    for (auto _ : state)
    {
        devices.requestCallbackTimingReset();
        const auto faultsAtStart = watch.getPageFaults();
        playFor (10000.0);
        withoutSeeksMaxMs = devices.readCallbackTiming().maxSeconds * 1000.0;
        faultsWithoutSeeks = watch.getPageFaults() - faultsAtStart;

        devices.requestCallbackTimingReset();
        const auto missesBefore = devices.getNumStreamedClipMisses();
        const auto faultsBefore = watch.getPageFaults();
        double totalSeekMs = 0.0;

        for (int i = 0; i < numSeeks; ++i)
        {
            const auto target = 1.0 + random.nextDouble() * (seconds - 5.0);
            const auto madeAt = juce::Time::getMillisecondCounterHiRes();
            transport.setPosition (ae::TimePosition::fromSeconds (target));
            watch.seekMade (target);

            while (watch.getPlayedAt() == 0.0 && juce::Time::getMillisecondCounterHiRes() - madeAt < 5000.0)
                messages->runDispatchLoopUntil (1);

            if (watch.getPlayedAt() == 0.0)
            {
                ++unanswered;
                continue;
            }

            const auto took = watch.getPlayedAt() - madeAt;
            totalSeekMs += took;
            longestSeekMs = std::max (longestSeekMs, took);
            playFor (250.0);
        }

        withSeeksMaxMs = devices.readCallbackTiming().maxSeconds * 1000.0;
        misses = devices.getNumStreamedClipMisses() - missesBefore;
        faults = watch.getPageFaults() - faultsBefore;
        meanSeekMs = totalSeekMs / std::max (1, numSeeks - unanswered);
    }

    state.counters["seeks"] = numSeeks;
    state.counters["seeksNeverPlayed"] = unanswered;
    state.counters["missesDuringSeeks"] = (double) misses;
    state.counters["deviceThreadPageFaults"] = (double) faults;
    state.counters["deviceThreadPageFaultsWithoutSeeks"] = (double) faultsWithoutSeeks;
    state.counters["seekToPlayMeanMs"] = meanSeekMs;
    state.counters["seekToPlayMaxMs"] = longestSeekMs;
    state.counters["callbackMaxMsWithoutSeeks"] = withoutSeeksMaxMs;
    state.counters["callbackMaxMsWithSeeks"] = withSeeksMaxMs;
    state.counters["blockMs"] = liveBlockSize / rate * 1000.0;

    transport.stop (false, false);
    devices.deviceManager.removeAudioCallback (&watch);
    transport.freePlaybackContext();
    devices.closeDevices();
}

void BM_LiveSeeks64WavTracks (benchmark::State& state)
{
    runLiveSeeks (state, clipFiles());
}

void BM_LiveSeeks64FlacTracks (benchmark::State& state)
{
    runLiveSeeks (state, flacClipFiles());
}

void BM_LivePlayback64WavTracks (benchmark::State& state)
{
    runLivePlayback (state, clipFiles(), 0);
}

void BM_LivePlayback64FlacTracks (benchmark::State& state)
{
    runLivePlayback (state, flacClipFiles(), 0);
}

void BM_LivePlayback64FlacTracksWith1000Rebuilds (benchmark::State& state)
{
    runLivePlayback (state, flacClipFiles(), 1000);
}
/** Current resident memory of this process (kB). */
long residentKb()
{
    juce::StringArray lines;
    juce::File ("/proc/self/status").readLines (lines);

    for (auto& line : lines)
        if (line.startsWith ("VmRSS:"))
            return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue();

    return 0;
}

void BM_OneLongFlacClipInALiveGraph (benchmark::State& state)
{
    const auto file = benchFolder().getChildFile ("long-60min.flac");
    benchFolder().createDirectory();

    if (! file.existsAsFile())
    {
        juce::ChildProcess sox;
        if (! sox.start (juce::StringArray { "sox", "-n", "-r", "48000", "-c", "2", "-b", "16", file.getFullPathName(),
                                             "synth", "3600", "sine", "440", "vol", "-6dB" }, 0)
             || ! sox.waitForProcessToFinish (600000) || sox.getExitCode() != 0)
        {
            file.deleteFile();
            state.SkipWithError ("sox could not make the FLAC file");
            return;
        }
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    ae::Engine engine (std::make_unique<ae::PropertyStorage> ("Quillmoor Bench"), std::make_unique<ae::UIBehaviour>(),
                       std::make_unique<ae::EngineBehaviour>());
    engine.initialise();
    auto edit = ae::createEmptyEdit (engine, {});
    auto track = edit->insertNewAudioTrack (ae::TrackInsertPoint::getEndOfTracks (*edit), nullptr);
    ae::insertWaveClip (*track, "long", file, { { ae::TimePosition(), ae::TimeDuration::fromSeconds (3600.0) }, {} },
                        ae::DeleteExistingClips::no);

    double buildSeconds = 0.0, bufferedSeconds = 0.0;
    long growthKb = 0;

    for (auto _ : state)
    {
        const auto before = residentKb();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto graph = engine.getGraphBuilder().buildGraph (*edit, { rate, 512, false });
        buildSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        engine.getStreamedClipReader().waitUntilIdle();
        growthKb = residentKb() - before;

        if (auto* compiled = dynamic_cast<ae::graph::CompiledGraph*> (graph.get()))
            if (auto stream = compiled->getDescription().tracks.at (0).clips.at (0).stream)
                bufferedSeconds = (double) stream->getBufferedSamples() / rate;
    }

    state.counters["graphBuildSeconds"] = buildSeconds;
    state.counters["rssGrowthMB"] = (double) growthKb / 1024.0;
    state.counters["bufferedSeconds"] = bufferedSeconds;
    state.counters["fileMB"] = (double) file.getSize() / (1024.0 * 1024.0);
}

/** One second of mono 24-bit noise at `sampleRate`, `level` peak to peak; false (and no
    file) when it could not be written. */
bool writeNoiseClip (const juce::File& file, double sampleRate, juce::int64 seed, float level)
{
    juce::AudioBuffer<float> b (1, (int) sampleRate);
    juce::Random r (seed);
    for (int i = 0; i < b.getNumSamples(); ++i)
        b.setSample (0, i, (r.nextFloat() - 0.5f) * level);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (new juce::FileOutputStream (file), sampleRate, 1, 24, {}, 0));
    if (w != nullptr && w->writeFromAudioSampleBuffer (b, 0, b.getNumSamples()))
        return true;
    w.reset();
    file.deleteFile();
    return false;
}

void BM_FourHundredTracksOfConvertedShortClipsInALiveGraph (benchmark::State& state)
{
    constexpr int tracks = 400, clipsPerTrack = 4;
    constexpr double graphRate = 44100.0;
    const auto file = benchFolder().getChildFile ("short-1s-48k-mono24.wav");
    benchFolder().createDirectory();

    if (! file.existsAsFile() && ! writeNoiseClip (file, rate, 7, 0.5f))
    {
        state.SkipWithError ("could not write the clip file");
        return;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    ae::Engine engine (std::make_unique<ae::PropertyStorage> ("Quillmoor Bench"), std::make_unique<ae::UIBehaviour>(),
                       std::make_unique<ae::EngineBehaviour>());
    engine.initialise();
    auto edit = ae::createEmptyEdit (engine, {});

    // Three quarters of a second every second, as a large session's regions lie.
    for (int t = 0; t < tracks; ++t)
    {
        auto track = edit->insertNewAudioTrack (ae::TrackInsertPoint::getEndOfTracks (*edit), nullptr);
        for (int c = 0; c < clipsPerTrack; ++c)
            ae::insertWaveClip (*track, "short", file, { { ae::TimePosition::fromSeconds (c), ae::TimeDuration::fromSeconds (0.75) }, {} },
                                ae::DeleteExistingClips::no);
    }

    long growthKb = 0;
    double heapInUseMB = 0.0, ringMB = 0.0;
    int decoders = 0;

    for (auto _ : state)
    {
        ::malloc_trim (0);
        const auto before = residentKb();
        const auto heapBefore = ::mallinfo2().uordblks;
        auto graph = engine.getGraphBuilder().buildGraph (*edit, { graphRate, 512, false });
        auto& reader = engine.getStreamedClipReader();
        reader.waitUntilIdle (60000);

        heapInUseMB = (double) ((double) ::mallinfo2().uordblks - (double) heapBefore) / (1024.0 * 1024.0);
        ringMB = (double) reader.getRingBytesInUse() / (1024.0 * 1024.0);
        decoders = reader.getDecodersInUse();
        ::malloc_trim (0);
        growthKb = residentKb() - before;
    }

    state.counters["clips"] = tracks * clipsPerTrack;
    state.counters["heapInUseGrowthMB"] = heapInUseMB;
    state.counters["rssGrowthMB"] = (double) growthKb / 1024.0;
    state.counters["decodedRingsMB"] = ringMB;
    state.counters["decodersHeld"] = decoders;
    state.counters["peakRssMB"] = (double) peakResidentKb() / 1024.0;
}
void BM_LivePlayback400TracksOfConvertedShortClips (benchmark::State& state)
{
    constexpr int tracks = 400, clipsPerTrack = 10;
    constexpr double fileRate = 44100.0, playSeconds = 10.0;
    const auto file = benchFolder().getChildFile ("short-1s-44k-mono24.wav");
    benchFolder().createDirectory();

    if (! file.existsAsFile() && ! writeNoiseClip (file, fileRate, 8, 0.01f))
    {
        state.SkipWithError ("could not write the clip file");
        return;
    }

    BenchJackServer server (liveBlockSize);
    if (! server.waitUntilUp (state))
        return;

    BenchEngine bench;
    auto& engine = bench.engine;
    auto& edit = bench.edit;

    for (int t = 0; t < tracks; ++t)
    {
        auto track = edit->insertNewAudioTrack (ae::TrackInsertPoint::getEndOfTracks (*edit), nullptr);
        for (int c = 0; c < clipsPerTrack; ++c)
            ae::insertWaveClip (*track, "short", file, { { ae::TimePosition::fromSeconds (c), ae::TimeDuration::fromSeconds (0.75) }, {} },
                                ae::DeleteExistingClips::no);
    }

    auto& devices = engine.getDeviceManager();
    auto& transport = edit->getTransport();
    DeviceThreadClock deviceClock (transport);
    auto& reader = engine.getStreamedClipReader();
    std::int64_t misses = 0;
    int xruns = 0;
    double readerCpu = 0.0, wall = 0.0;

    for (auto _ : state)
    {
        // Counted from before the start: the first second's clips are read while the graph
        // is made.
        const auto missesBefore = devices.getNumStreamedClipMisses();
        const auto readerCpuBefore = reader.getCpuSeconds();
        const auto begin = juce::Time::getMillisecondCounterHiRes();

        if (! startPlayingOnJack (state, engine, deviceClock))
            return;

        const auto xrunsBefore = devices.deviceManager.getXRunCount();
        auto* messages = juce::MessageManager::getInstance();
        while (transport.getPosition().inSeconds() < playSeconds
               && juce::Time::getMillisecondCounterHiRes() - begin < (playSeconds + 30.0) * 1000.0)
            messages->runDispatchLoopUntil (32);

        wall = (juce::Time::getMillisecondCounterHiRes() - begin) / 1000.0;
        misses = devices.getNumStreamedClipMisses() - missesBefore;
        xruns = devices.deviceManager.getXRunCount() - xrunsBefore;
        readerCpu = reader.getCpuSeconds() - readerCpuBefore;
        transport.stop (false, false);
    }

    state.counters["clips"] = tracks * clipsPerTrack;
    state.counters["misses"] = (double) misses;
    state.counters["xruns"] = xruns;
    state.counters["readerCpuPercent"] = readerCpu / std::max (1.0e-9, wall) * 100.0;
    state.counters["peakRssMB"] = (double) peakResidentKb() / 1024.0;
}
} // namespace

BENCHMARK (BM_LivePlayback400TracksOfConvertedShortClips)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (BM_FourHundredTracksOfConvertedShortClipsInALiveGraph)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (BM_OneLongFlacClipInALiveGraph)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (BM_LivePlayback64WavTracks)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (BM_LivePlayback64FlacTracks)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (BM_LivePlayback64FlacTracksWith1000Rebuilds)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (BM_LiveSeeks64WavTracks)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
BENCHMARK (BM_LiveSeeks64FlacTracks)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
