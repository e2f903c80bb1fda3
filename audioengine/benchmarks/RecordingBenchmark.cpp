// Recording 16 mono inputs on a JACK server of the benchmark's own (dummy back end, 48 kHz,
// 128 frames, 16 capture ports) while 16 tracks play back. A JACK client of the benchmark feeds
// every engine input a counter signal (exactly representable 24-bit steps; the dummy's own
// capture ports are disconnected). Ten minutes by default (QM_RECORDING_BENCH_SECONDS sets
// another length).
//
// Every take is read back and checked sample by sample against the counter. Figures: lost and
// repeated samples (goal 0), the engine's lost-sample counter (goal 0), the FIFO high-water
// mark, the writer thread's CPU time and the disk throughput, the engine callback's mean and
// maximum time, and the server's xruns (a cycle the engine missed loses its input upstream of
// the engine, so lost samples with xruns are the machine's, not the recorder's). The takes are deleted afterwards (about 1.4 GB for ten minutes).

#include "audioengine/engine/DeviceManager.h"
#include "audioengine/engine/Engine.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/SettingID.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/live/WaveInputDeviceInstance.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Track.h"
#include "audioengine/model/TransportControl.h"
#include "audioengine/testing/JackSignalClient.h"

#include "BenchJackServer.h"
#include "BenchmarkClips.h"

#include <benchmark/benchmark.h>

namespace
{
namespace ae = audioengine;
using namespace enginebench;

constexpr int recordBlockSize = 128, numInputs = 16;

/** The counter step input `port` carries at `frame`. */
int counterStep (int port, juce::int64 frame)
{
    return (int) ((frame + port * 100003) % 8388608);
}

float counterValue (int step)
{
    return (float) (step - 4194304) / 8388608.0f;
}

/** Lost and repeated samples in one take, against the counter its input carried. */
struct TakeCheck
{
    juce::int64 samples = 0, lost = 0, repeated = 0;
    bool readable = false;
};

TakeCheck checkTake (const juce::File& file)
{
    TakeCheck check;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return check;

    check.readable = true;
    check.samples = reader->lengthInSamples;
    juce::AudioBuffer<float> block (1, 65536);
    int previous = -1;

    for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += block.getNumSamples())
    {
        const auto n = (int) std::min<juce::int64> (block.getNumSamples(), reader->lengthInSamples - pos);
        reader->read (&block, 0, n, pos, true, false);

        for (int i = 0; i < n; ++i)
        {
            const auto step = (int) std::lround (block.getSample (0, i) * 8388608.0f) + 4194304;

            if (previous >= 0)
            {
                const auto advance = (step - previous + 8388608) % 8388608;

                if (advance == 0)
                    ++check.repeated;
                else if (advance > 1 && advance < 4194304)
                    check.lost += advance - 1;
                else if (advance >= 4194304)
                    ++check.repeated;   // went back
            }

            previous = step;
        }
    }

    return check;
}

void BM_Record16MonoInputsWhile16TracksPlay (benchmark::State& state)
{
    const auto recordSeconds = juce::SystemStats::getEnvironmentVariable ("QM_RECORDING_BENCH_SECONDS", "600").getDoubleValue();
    const auto files = clipFiles();
    BenchJackServer server (recordBlockSize, numInputs);

    if (! server.waitUntilUp (state))
        return;

    BenchEngine bench;
    auto& engine = bench.engine;
    auto& edit = bench.edit;
    edit->setCountInMode (ae::Edit::CountIn::none);
    const auto takes = benchFolder().getChildFile ("takes");
    takes.deleteRecursively();
    takes.createDirectory();
    edit->editFileRetriever = [takes] { return takes.getChildFile ("Bench.qmedit"); };

    if (! ae::testing::openEngineOnJack (engine, rate, recordBlockSize, numInputs))
    {
        state.SkipWithError ("the JACK device did not open");
        return;
    }

    auto& devices = engine.getDeviceManager();
    devices.dispatchPendingUpdates();

    ae::testing::JackSignalClient feeder ("quillmoor-counter", numInputs, [] (int port, juce::int64 first, float* out, int frames)
    {
        for (int i = 0; i < frames; ++i)
            out[i] = counterValue (counterStep (port, first + i));
    });

    if (! feeder.isOpen())
    {
        state.SkipWithError ("the feeding JACK client did not open");
        return;
    }

    // Every engine input hears the counter only.
    std::vector<ae::WaveInputDeviceInstance*> instances;

    for (int i = 0; i < numInputs; ++i)
    {
        const auto engineInput = feeder.findPorts (":in_" + juce::String (i + 1) + "$");

        if (engineInput.size() != 1)
        {
            state.SkipWithError ("the engine's JACK input ports were not found");
            return;
        }

        for (auto& capture : feeder.findPorts ("^system:capture_"))
            feeder.disconnect (capture, engineInput[0]);

        feeder.connect (feeder.getPortName (i), engineInput[0]);

        auto input = devices.findWaveInputDeviceForID (ae::DeviceManager::waveInputDeviceID (
            devices.deviceManager.getCurrentAudioDeviceType() + "/" + devices.deviceManager.getCurrentAudioDevice()->getName(), { i }));

        if (input == nullptr)
        {
            state.SkipWithError ("the engine's wave inputs were not found");
            return;
        }

        input->setMonitorMode (ae::InputDevice::MonitorMode::off);
        auto recorder = edit->insertNewAudioTrack (ae::TrackInsertPoint::getEndOfTracks (*edit), nullptr);
        recorder->setName ("Input " + juce::String (i + 1));
        auto& instance = dynamic_cast<ae::WaveInputDeviceInstance&> (edit->getEditInputDevices().getInputInstance (*input));
        instance.setTarget (recorder->itemID, false, nullptr);
        instance.setRecordingEnabled (recorder->itemID, true);
        instances.push_back (&instance);

        // A playing track for each recording one: its 60 s clip end to end over the run.
        auto player = edit->insertNewAudioTrack (ae::TrackInsertPoint::getEndOfTracks (*edit), nullptr);
        for (double start = 0.0; start < recordSeconds + seconds; start += seconds)
            ae::insertWaveClip (*player, "clip", files[i], { { ae::TimePosition::fromSeconds (start), ae::TimeDuration::fromSeconds (seconds) }, {} },
                                ae::DeleteExistingClips::no);
    }

    auto& transport = edit->getTransport();
    auto* messages = juce::MessageManager::getInstance();
    double writerCpu = 0.0, wallSeconds = 0.0;
    juce::int64 engineLost = 0;
    int highWater = 0, xruns = 0;
    juce::Array<juce::File> takeFiles;

    for (auto _ : state)
    {
        if (! transport.record (false))
        {
            state.SkipWithError ("recording did not start");
            return;
        }

        devices.requestCallbackTimingReset();
        const auto xrunsBefore = devices.deviceManager.getXRunCount();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        messages->runDispatchLoopUntil ((int) (recordSeconds * 1000.0));
        wallSeconds = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        xruns = devices.deviceManager.getXRunCount() - xrunsBefore;

        for (auto* instance : instances)
        {
            engineLost += instance->getNumLostSamples();
            highWater = std::max (highWater, instance->getFifoHighWaterMark());
            takeFiles.addArray (instance->getRecordingFiles());
        }

        writerCpu = transport.getCurrentPlaybackContext()->getTakeWriterThread().getCpuSeconds();
        transport.stop (false, false);
    }

    const auto timing = devices.readCallbackTiming();
    TakeCheck total;
    int unreadable = 0;
    juce::int64 bytes = 0;

    for (auto& f : takeFiles)
    {
        const auto check = checkTake (f);
        unreadable += check.readable ? 0 : 1;
        total.samples += check.samples;
        total.lost += check.lost;
        total.repeated += check.repeated;
        bytes += f.getSize();
    }

    state.counters["takes"] = takeFiles.size();
    state.counters["unreadableTakes"] = unreadable;
    state.counters["samplesChecked"] = (double) total.samples;
    state.counters["lostSamples"] = (double) total.lost;
    state.counters["repeatedSamples"] = (double) total.repeated;
    state.counters["engineLostSamples"] = (double) engineLost;
    state.counters["fifoHighWaterSamples"] = highWater;
    state.counters["fifoHighWaterMs"] = highWater / rate * 1000.0;
    state.counters["writerCpuSeconds"] = writerCpu;
    state.counters["writerCpuPercent"] = writerCpu / std::max (1.0e-9, wallSeconds) * 100.0;
    state.counters["diskMBPerSecond"] = (double) bytes / 1.0e6 / std::max (1.0e-9, wallSeconds);
    state.counters["callbackMeanMs"] = timing.meanSeconds * 1000.0;
    state.counters["callbackMaxMs"] = timing.maxSeconds * 1000.0;
    state.counters["blockMs"] = recordBlockSize / rate * 1000.0;
    state.counters["xruns"] = xruns;   // cycles JACK ran without the engine: their input is lost before the engine sees it

    transport.freePlaybackContext();
    devices.closeDevices();
    takes.deleteRecursively();
}
} // namespace

BENCHMARK (BM_Record16MonoInputsWhile16TracksPlay)->Iterations (1)->Unit (benchmark::kSecond)->UseRealTime();
