// The online services' figures: a 1 GiB loopback download against curl's, the peak memory
// of a 1 GiB upload, the framed stream parser on 4 KiB reads, AAC decoding against ffmpeg,
// the streaming preview's callback (time per 512-frame block and its allocations), the live
// stream manager's tick for 60 s of new audio, and a file preview's time to its first sound.
//
// Run from build/benchmarks: it makes its files in a home of its own there and starts the
// test server (services/tests/hostile_server.py) with Debian's Python.
#include "audioengine/testing/PumpedAudioDevice.h"
#include "audioengine/testing/RealTimeChecker.h"
#include "services/FileSystemManager.h"
#include "services/live/AacStreamDecoder.h"
#include "services/live/LiveStreamManager.h"
#include "services/live/LumbrelFrameParser.h"
#include "services/preview/PreviewPlayer.h"
#include "services/preview/StreamingPreviewPlayer.h"
#include "testing/BenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

using namespace quillmoor;

namespace
{
const juce::File& home()
{
    // The folder is set up on the first call only. Benchmarks that make a FileSystemManager call
    // home() before it, so that the manager is created with the benchmark's home in place.
    static const juce::File folder (quillmoor::testing::useBenchmarkHome ("online-services-bench-home").string());
    return folder;
}

juce::File checkout()
{
    // The environment variable wins over the guess from the current folder, which turns
    // /src/build/benchmarks into /src.
    if (const auto* source = std::getenv ("QUILLMOOR_SOURCE_DIR"))
        return juce::File (source);
    // build/benchmarks: the checkout is two folders up unless the build folder lives elsewhere.
    return juce::File::getCurrentWorkingDirectory().getParentDirectory().getParentDirectory();
}

double nowSeconds()
{
    // The steady clock does not jump when the system time is set, so differences between two calls
    // are true durations.
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

/** The test server, started for one measurement and killed after it. */
class Server
{
public:
    explicit Server (juce::StringArray arguments)
    {
        // Both insertions go to the front, so the script is put in first and the interpreter then
        // lands before it: python3, script, arguments.
        arguments.insert (0, checkout().getChildFile ("services/tests/hostile_server.py").getFullPathName());
        arguments.insert (0, "/usr/bin/python3");
        // Standard output has to be captured, because port() reads the port number from it.
        child.start (arguments, juce::ChildProcess::wantStdOut);
    }

    ~Server() { child.kill(); }

    /** The first line the server printed ("port <n>"). */
    int port()
    {
        // The line can be read from the pipe only once, so the number is kept for later calls.
        if (cachedPort > 0)
            return cachedPort;
        juce::String text;
        char c = 0;
        // Reading byte by byte stops right after the first line and blocks until the server has
        // printed it, so the first call also waits for the server to start. "port 40123" gives
        // 40123; a pipe that closes without a line gives 0.
        while (child.readProcessOutput (&c, 1) == 1 && c != '\n')
            text += c;
        return cachedPort = text.fromFirstOccurrenceOf ("port ", false, false).getIntValue();
    }

    juce::String url (const juce::String& path = "/file.bin") { return "http://127.0.0.1:" + juce::String (port()) + path; }

private:
    juce::ChildProcess child;
    int cachedPort = 0;
};

double peakResidentBytes()
{
    // The kernel reports VmHWM in kB, so 2048 becomes 2097152 bytes. Without the line the answer
    // is 0.
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stod (line.substr (6)) * 1024.0;
    return 0.0;
}

constexpr juce::int64 oneGiB = juce::int64 (1) << 30;

//==============================================================================
void loopbackDownloadOf1GiB (benchmark::State& state)
{
    home();
    services::FileSystemManager files;
    const auto target = files.appSupportDir().getChildFile ("download.bin");
    const auto curlTarget = files.appSupportDir().getChildFile ("download-curl.bin");
    Server server ({ "--mode", "zeros", "--length", juce::String (oneGiB) });
    double ours = 0.0, curls = 0.0;

    for (auto _ : state)
    {
        const auto start = nowSeconds();
        const auto result = files.downloadFile (server.url(), target.getFullPathName());
        // The time is also summed here, because the ratio needs both durations from the same
        // clock.
        ours += nowSeconds() - start;
        if (! static_cast<bool> (result["success"]))
            state.SkipWithError (result["error"].toString().toRawUTF8());

        // curl's download is measured with nowSeconds() while the benchmark's own timer stands
        // still, so the reported time is that of downloadFile alone.
        state.PauseTiming();
        juce::ChildProcess curl;
        const auto curlStart = nowSeconds();
        curl.start (juce::StringArray { "curl", "-s", "-o", curlTarget.getFullPathName(), server.url() }, 0);
        curl.waitForProcessToFinish (600000);
        curls += nowSeconds() - curlStart;
        state.ResumeTiming();
    }

    // Each iteration moves 1024 MiB, so two downloads in 4 s give 512 MiB/s.
    state.counters["ours_MiB_per_s"] = static_cast<double> (state.iterations()) * 1024.0 / ours;
    state.counters["curl_MiB_per_s"] = static_cast<double> (state.iterations()) * 1024.0 / curls;
    // Above 1 means faster than curl: 3 s for curl against 2 s here gives 1.5.
    state.counters["ratio_to_curl"] = curls / ours;
    target.deleteFile();
    curlTarget.deleteFile();
}
// Wall time is what counts, since much of a download is waiting for the server process, which CPU
// time would leave out.
BENCHMARK (loopbackDownloadOf1GiB)->Unit (benchmark::kSecond)->Iterations (2)->UseRealTime();

void peakMemoryOfA1GiBUpload (benchmark::State& state)
{
    home();
    services::FileSystemManager files;
    // The file is created empty and then extended to 1 GiB by truncate, so no data has to be
    // written for it and it reads as zeros.
    const auto source = files.appSupportDir().getChildFile ("upload.bin");
    { std::ofstream create (source.getFullPathName().toStdString()); }
    ::truncate (source.getFullPathName().toRawUTF8(), oneGiB);
    Server server ({ "--mode", "put-sink" });
    // Asking for the port waits until the server runs, which keeps that start-up out of the
    // baseline taken below.
    server.port();

    // Writing 5 to clear_refs sets the process's peak resident size back to its current one. The
    // temporary stream closes at the end of the statement, so the reset has happened before the
    // baseline is read.
    std::ofstream ("/proc/self/clear_refs") << "5";
    const auto before = peakResidentBytes();
    for (auto _ : state)
    {
        const auto result = files.uploadFile (source.getFullPathName(), server.url(), "application/octet-stream");
        if (! static_cast<bool> (result["success"]))
            state.SkipWithError (result["error"].toString().toRawUTF8());
    }
    // Only the growth over the baseline is reported: a peak of 58 MiB after a baseline of 50 MiB
    // gives 8.
    state.counters["peak_growth_MiB"] = (peakResidentBytes() - before) / (1024.0 * 1024.0);
    source.deleteFile();
}
BENCHMARK (peakMemoryOfA1GiBUpload)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();

//==============================================================================
std::string framedStream (int audioFrames, size_t payloadBytes)
{
    std::string stream;
    // A frame is one type byte, the payload length as four bytes with the highest first, and the
    // payload. A length of 16384 is written as 00 00 40 00.
    const auto frame = [&stream] (char type, const std::string& payload)
    {
        const auto n = static_cast<std::uint32_t> (payload.size());
        stream += { type, static_cast<char> (n >> 24), static_cast<char> (n >> 16), static_cast<char> (n >> 8), static_cast<char> (n) };
        stream += payload;
    };
    frame (1, R"({"sampleRate":48000,"channels":2})");
    // The payload byte is the frame's index cut to 8 bits, so neighbouring audio frames differ and
    // the pattern repeats after 256.
    for (int i = 0; i < audioFrames; ++i)
        frame (2, std::string (payloadBytes, static_cast<char> (i)));
    frame (3, "{}");
    return stream;
}

void framedParserOn4KiBReads (benchmark::State& state)
{
    // With its 5-byte header an audio frame takes 16389 bytes, 5 more than four reads. Frame
    // starts therefore drift against the read boundaries, and some headers arrive split over two
    // reads.
    const auto stream = framedStream (4096, 16384); // 64 MiB of audio in 16 KiB frames
    size_t audioBytes = 0;

    for (auto _ : state)
    {
        // Each pass feeds a complete stream, including its closing frame, so it starts with a new
        // parser.
        LumbrelFrameParser parser;
        parser.onAudio = [&audioBytes] (const std::uint8_t*, size_t n) { audioBytes += n; };
        for (size_t at = 0; at < stream.size(); at += 4096)
            parser.feed (stream.data() + at, std::min<size_t> (4096, stream.size() - at));
        // Using the count here keeps the compiler from dropping the work that produced it.
        benchmark::DoNotOptimize (audioBytes);
    }
    state.SetBytesProcessed (static_cast<int64_t> (state.iterations()) * static_cast<int64_t> (stream.size()));
}
BENCHMARK (framedParserOn4KiBReads)->Unit (benchmark::kMillisecond);

void aacDecodingAgainstFfmpeg (benchmark::State& state)
{
    const auto adts = home().getChildFile ("sine-60s.aac");
    // The test tone is encoded only when the file is not there yet, and before the timed loop in
    // either case.
    if (! adts.existsAsFile())
    {
        juce::ChildProcess make;
        make.start (juce::StringArray { "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=60:sample_rate=48000", "-ac", "2",
                                        "-c:a", "aac", "-f", "adts", adts.getFullPathName() },
                    0);
        make.waitForProcessToFinish (120000);
    }
    juce::MemoryBlock bytes;
    adts.loadFileAsData (bytes);
    double ours = 0.0, ffmpeg = 0.0;

    for (auto _ : state)
    {
        const auto start = nowSeconds();
        // Making the decoder is part of the measured time, as ffmpeg's start-up is part of the
        // reference's.
        auto decoder = createFfmpegAacStreamDecoder();
        juce::int64 frames = 0;
        decoder->onFrames = [&frames] (const float*, int n, int, double) { frames += n; };
        const auto* data = static_cast<const char*> (bytes.getData());
        for (size_t at = 0; at < bytes.getSize(); at += 4096)
            decoder->feed (data + at, std::min<size_t> (4096, bytes.getSize() - at));
        benchmark::DoNotOptimize (frames);
        ours += nowSeconds() - start;

        state.PauseTiming();
        juce::ChildProcess reference;
        const auto referenceStart = nowSeconds();
        reference.start (juce::StringArray { "ffmpeg", "-v", "error", "-i", adts.getFullPathName(), "-f", "null", "-" }, 0);
        reference.waitForProcessToFinish (120000);
        ffmpeg += nowSeconds() - referenceStart;
        state.ResumeTiming();
    }
    state.counters["ratio_to_ffmpeg"] = ffmpeg / ours;
    // Each pass decodes 60 s of audio, so five passes in 0.5 s are 600 times real time.
    state.counters["ours_x_realtime"] = static_cast<double> (state.iterations()) * 60.0 / ours;
}
BENCHMARK (aacDecodingAgainstFfmpeg)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

//==============================================================================
/** A device manager with one pumped output. */
struct PumpedOutput
{
    juce::AudioDeviceManager devices;

    explicit PumpedOutput (double rate)
    {
        audioengine::testing::PumpedDeviceSettings settings;
        settings.sampleRates = { rate };
        settings.bufferSizes = { 512 };
        settings.numInputChannels = 0;
        // The device type has to be added and made current before the setup names its device. Rate
        // and block size in the setup are the only ones the settings offer, so they must stay in
        // step.
        devices.addAudioDeviceType (std::make_unique<audioengine::testing::PumpedAudioIODeviceType> (settings));
        devices.setCurrentAudioDeviceType (audioengine::testing::PumpedAudioIODeviceType::typeName, true);
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = audioengine::testing::PumpedAudioIODeviceType::deviceName;
        setup.sampleRate = rate;
        setup.bufferSize = 512;
        devices.setAudioDeviceSetup (setup, true);
    }

    audioengine::testing::PumpedAudioIODevice& device()
    {
        // The cast's result is used unchecked, so this may be called only while the pumped device
        // is the current one.
        return *dynamic_cast<audioengine::testing::PumpedAudioIODevice*> (devices.getCurrentAudioDevice());
    }
};

void streamingPreviewCallbackPer512Frames (benchmark::State& state)
{
    auto buffer = std::make_shared<LiveAudioBuffer> (2, 48000.0);
    // 60 s at 48000 frames/s and 4 bytes a frame make 11520000 bytes.
    std::vector<std::uint8_t> relay (48000 * 60 * 4);
    for (size_t i = 0; i < relay.size(); ++i)
        relay[i] = static_cast<std::uint8_t> (i * 31);
    buffer->appendRelayFrames (relay.data(), 48000 * 60);

    juce::AudioDeviceManager devices;
    StreamingPreviewPlayer player (devices);
    player.audioDeviceAboutToStart (nullptr); // 44.1 kHz: the rate is converted
    player.start (buffer, 0.0);

    juce::AudioBuffer<float> out (2, 512);
    std::vector<double> micros;
    // The room is reserved before the checker exists, so that push_back does not allocate during
    // the first 1048576 blocks and add to the count.
    micros.reserve (1 << 20);
    audioengine::testing::RealTimeChecker checker;

    for (auto _ : state)
    {
        // A minute of audio lasts about 5168 blocks of 512 frames at 44.1 kHz, so long runs start
        // over. The restart lies outside the interval written to `micros`.
        if (player.hasEnded())
            player.start (buffer, 0.0);
        const auto start = std::chrono::steady_clock::now();
        player.audioDeviceIOCallbackWithContext (nullptr, 0, out.getArrayOfWritePointers(), 2, 512, {});
        micros.push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
    }

    std::sort (micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    // The times are sorted, so with 1000 of them this is index 990.
    state.counters["p99_us"] = micros[std::min (micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["allocations"] = checker.getViolations().allocations;
    state.counters["interposers_active"] = audioengine::testing::RealTimeChecker::interposersAreActive() ? 1 : 0;
}
BENCHMARK (streamingPreviewCallbackPer512Frames)->Unit (benchmark::kMicrosecond);

void liveStreamManagerTickFor60sOfNewAudio (benchmark::State& state)
{
    home();
    const auto relay = home().getChildFile ("relay-60s.pcm");
    if (! relay.existsAsFile())
    {
        // The stream lives in this block only, so the file is flushed and closed before the server
        // is given its path. Two 16-bit samples a frame make 10584000 bytes.
        juce::FileOutputStream out (relay);
        for (int i = 0; i < 44100 * 60; ++i)
        {
            out.writeShort (static_cast<short> ((i * 7) % 30000));
            out.writeShort (static_cast<short> (-(i % 20000)));
        }
    }
    Server server ({ "--mode", "stream", "--file", relay.getFullPathName(), "--content-type", "audio/L16" });

    std::mutex lock;
    std::condition_variable ended;
    int fetchesEnded = 0;
    // The hook refers to the three locals above, which are declared before the manager and so
    // outlive it.
    LiveStreamFetcher::setTestHooks ({ {}, [&] { const std::lock_guard g (lock); ++fetchesEnded; ended.notify_all(); } });

    juce::AudioDeviceManager devices;
    StreamingPreviewPlayer player (devices);
    int pushes = 0;
    LiveStreamManager streams (player, [&pushes] (const juce::String&, const juce::var&) { ++pushes; });

    for (auto _ : state)
    {
        state.PauseTiming();
        LiveStreamManager::OpenRequest request;
        request.url = server.url();
        // The target is fixed before the stream is opened, so a fetch that ends before the wait
        // begins still satisfies it.
        const auto target = fetchesEnded + 1;
        streams.open (request);
        {
            std::unique_lock wait (lock);
            ended.wait_for (wait, std::chrono::minutes (2), [&] { return fetchesEnded >= target; });
        }
        // The fetch has ended or two minutes have passed, so the timer covers the tick and not the
        // transfer.
        state.ResumeTiming();

        streams.tick(); // summarises 60 s of audio and pushes six reports and the end
    }
    // Empty hooks replace the ones that refer to this function's locals before those go out of
    // scope.
    LiveStreamFetcher::setTestHooks ({});
    state.counters["pushes_per_tick"] = static_cast<double> (pushes) / static_cast<double> (state.iterations());
}
BENCHMARK (liveStreamManagerTickFor60sOfNewAudio)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

void filePreviewTimeToFirstSound (benchmark::State& state)
{
    const auto file = home().getChildFile ("preview.wav");
    if (! file.existsAsFile())
    {
        juce::AudioBuffer<float> audio (2, 48000 * 5);
        // The 0.5 phase makes the wave start at 0.25 * sin (0.5), about 0.12, so the first block
        // of the file already has a magnitude above zero.
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, 0.25f * std::sin (static_cast<float> (i) * 0.05f + 0.5f));
        juce::WavAudioFormat wav;
        // The writer takes over the output stream. Its destruction at the end of the block
        // completes the WAV header and closes the file before the player opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000, 2, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    PumpedOutput output (48000.0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    PreviewPlayer player (output.devices, formats);
    output.device().startRecording (48000 * 4);
    std::vector<double> millis;

    for (auto _ : state)
    {
        player.stop();
        const auto start = nowSeconds();
        player.play (file, 0.0);
        // Blocks at the device's own pace, until one carries sound.
        for (int block = 0; block < 400; ++block)
        {
            // This is where the next block will be recorded, so the magnitude test looks at that
            // block alone and not at sound from earlier iterations.
            const auto before = output.device().getNumRecordedSamples();
            output.device().pump (1);
            if (output.device().getRecording().getMagnitude (0, before, 512) > 0.0f)
                break;
            // 512 frames at 48 kHz last 10.667 ms. The loop breaks before this sleep once sound is
            // found, and gives up after 400 blocks, about 4.3 s.
            std::this_thread::sleep_until (std::chrono::steady_clock::now() + std::chrono::microseconds (10667));
            // Past 144000 samples the recording starts again, which leaves a margin below the
            // 192000 it was started with.
            if (output.device().getNumRecordedSamples() > 48000 * 3)
                output.device().startRecording (48000 * 4);
        }
        millis.push_back ((nowSeconds() - start) * 1000.0);
    }
    std::sort (millis.begin(), millis.end());
    // After sorting, 20 times give index 10 as the median and the last one as the worst.
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["worst_ms"] = millis.back();
}
BENCHMARK (filePreviewTimeToFirstSound)->Unit (benchmark::kMillisecond)->Iterations (20)->UseRealTime();
} // namespace
