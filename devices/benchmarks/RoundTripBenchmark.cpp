// The round trip of an impulse through the ALSA JACK plug-in's PCMs on a JACK server of the
// benchmark's own (dummy back end, 48 kHz, 512-frame periods): the playback PCM's port
// feeds a loop client that feeds the capture PCM's port in the same cycle, so what is
// measured is the devices' own buffering. Once on the split driver type (a capture and a
// playback PCM on threads of their own, the FIFO between them) and once on the framework's
// "ALSA" type (both PCMs in one thread), each at a 512-frame buffer.
//
// Figures (counters): each type's round trip in frames and milliseconds, the median of a
// few impulses half a second apart, the ratio split / framework, and the xruns each device
// counted meanwhile (a device that recovered from an xrun may run with more latency after).
#include "devices/SplitCoreAudioIODeviceType.h"
#include "devices/split/AlsaSplitBackend.h"

#include "audioengine/testing/PrivateJackServer.h"
#include "testing/BenchmarkHome.h"
#include "testing/JackLoopClient.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <thread>

namespace
{
constexpr double rate = 48000;
constexpr int bufferSize = 512, impulsesWanted = 9;

/** Plays a full-scale impulse on every output every half second and counts the frames
    until input 0 hears it. An impulse not heard within half a second (an xrun lost it) is
    given up. */
struct ImpulseProbe final : juce::AudioIODeviceCallback
{
    static constexpr int spacing = 24000, maxFound = 64;
    std::array<std::int64_t, maxFound> latencies {};
    std::atomic<int> found { 0 };
    std::int64_t frame = 0, lastImpulse = -1;
    bool waiting = false;

    void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = frame + i;
            if (waiting && numIn > 0 && std::abs (in[0][i]) > 0.5f)
            {
                if (const auto k = found.load(); k < maxFound)
                {
                    latencies[static_cast<size_t> (k)] = t - lastImpulse;
                    found = k + 1;
                }
                waiting = false;
            }
            if (waiting && t - lastImpulse >= spacing)
                waiting = false;

            const bool impulse = ! waiting && t >= spacing && t % spacing == 0;
            for (int c = 0; c < numOut; ++c)
                out[c][i] = impulse ? 1.0f : 0.0f;
            if (impulse)
            {
                lastImpulse = t;
                waiting = true;
            }
        }
        frame += numSamples;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

/** The median round trip in frames through the loop PCMs on `type`; -1 when the device did
    not open or heard too few impulses. */
double measureRoundTrip (juce::AudioIODeviceType& type, juce::String& error, int& xruns)
{
    type.scanForDevices();
    std::unique_ptr<juce::AudioIODevice> device (type.createDevice ("Quillmoor loop output", "Quillmoor loop input"));
    if (device == nullptr)
    {
        error = type.getTypeName() + ": the loop PCMs are not listed";
        return -1;
    }

    juce::BigInteger one;
    one.setBit (0);
    if (error = device->open (one, one, rate, bufferSize); error.isNotEmpty())
        return -1;

    ImpulseProbe probe;
    device->start (&probe);
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (probe.found.load() < impulsesWanted && juce::Time::getMillisecondCounter() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    xruns = std::max (0, device->getXRunCount());
    device->stop();
    device->close();

    const auto n = probe.found.load();
    if (n < impulsesWanted)
    {
        error = type.getTypeName() + ": " + juce::String (n) + " impulses came back";
        return -1;
    }

    std::vector<std::int64_t> heard (probe.latencies.begin(), probe.latencies.begin() + n);
    std::nth_element (heard.begin(), heard.begin() + n / 2, heard.end());
    return static_cast<double> (heard[static_cast<size_t> (n / 2)]);
}

void writeLoopPcms()
{
    std::ofstream (std::string (std::getenv ("HOME")) + "/.asoundrc") << R"(
pcm.qm_loop_in {
    type jack
    name "qm_loop_in"
    capture_ports { 0 "qmloop:out_1" }
    hint { show on description "Quillmoor loop input" }
}
pcm.qm_loop_out {
    type jack
    name "qm_loop_out"
    playback_ports { 0 "qmloop:in_1" }
    hint { show on description "Quillmoor loop output" }
}
)";
}

void RoundTripThroughJackPcms (benchmark::State& state)
{
    audioengine::testing::PrivateJackServer server;
    if (! server.isUp())
    {
        state.SkipWithError ("the private JACK server did not start");
        return;
    }
    writeLoopPcms();
    quillmoor::testing::JackLoopClient loop ("qmloop");
    if (! loop.isOpen())
    {
        state.SkipWithError ("the loop client did not start");
        return;
    }

    double split = -1, framework = -1;
    int splitXruns = 0, frameworkXruns = 0;
    juce::String error;
    for (auto _ : state)
    {
        quillmoor::SplitCoreAudioIODeviceType splitType (std::make_shared<quillmoor::split::AlsaSplitBackend>());
        std::unique_ptr<juce::AudioIODeviceType> alsaType (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
        split = measureRoundTrip (splitType, error, splitXruns);
        if (split >= 0 && alsaType != nullptr)
            framework = measureRoundTrip (*alsaType, error, frameworkXruns);
    }

    if (split < 0 || framework < 0)
    {
        state.SkipWithError (error.toRawUTF8());
        return;
    }

    state.counters["split_frames"] = split;
    state.counters["split_ms"] = split / rate * 1000.0;
    state.counters["alsa_frames"] = framework;
    state.counters["alsa_ms"] = framework / rate * 1000.0;
    state.counters["split_over_alsa"] = split / framework;
    state.counters["split_xruns"] = splitXruns;
    state.counters["alsa_xruns"] = frameworkXruns;
}
BENCHMARK (RoundTripThroughJackPcms)->Iterations (1)->Unit (benchmark::kMillisecond)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    quillmoor::testing::useBenchmarkHome ("split-roundtrip-home");
    juce::ScopedJuceInitialiser_GUI framework;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
