// One tick of the loop-pass timer (every 10 ms on the message thread) while a MIDI merge take
// loops with nothing new: pass 0 is committed, the pass being played has no notes yet, so a
// tick finds nothing to commit and (one tick in five) nothing new to rewrite.
#include "app/MainWindow.h"
#include "app/benchmarks/BridgeDriver.h"
#include "engine/EngineManager.h"
#include "testing/BenchmarkHome.h"
#include "testing/ScriptedAudioDeviceType.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int block = 256;

void IdleLoopPassTick (benchmark::State& state)
{
    quillmoor::testing::useBenchmarkHome ("loop-pass-tick-benchmark-home");
    juce::ScopedJuceInitialiser_GUI framework;

    quillmoor::ManualClock clock;
    quillmoor::MainWindow::Options options;
    options.withWebView = false;
    options.clock = &clock;
    quillmoor::MainWindow window ("Quillmoor Pro", std::move (options));
    quillmoor::benchmarks::BridgeDriver driver (window);
    const auto call = [&driver] (const juce::String& method, const juce::String& params)
    { return driver.call (method, juce::JSON::parse (params)); };

    auto& engine = window.getEngineManager();
    quillmoor::testing::ScriptedDevice input { "In" }, output { "Out" };
    input.numInputChannels = 2;
    output.bufferSizes = { block };
    engine.getAudioDeviceManager().addAudioDeviceType (std::make_unique<quillmoor::testing::ScriptedAudioDeviceType> (
        "Scripted", std::vector<quillmoor::testing::ScriptedDevice> { input }, std::vector<quillmoor::testing::ScriptedDevice> { output }));
    if (engine.prepareSessionAudioDevices ("In", "Out", 48000)["success"] != juce::var (true))
    {
        state.SkipWithError ("the scripted device did not open");
        return;
    }
    engine.createNewEdit();
    engine.refreshInputDevicesAndAssignments();
    auto& device = *dynamic_cast<quillmoor::testing::ScriptedAudioDevice*> (engine.getAudioDeviceManager().getCurrentAudioDevice());
    auto& transport = engine.getEdit()->getTransport();
    const auto pumpUnloopedUntil = [&] (double seconds)
    {
        for (int i = 0; i < 100000; ++i)
        {
            auto* context = transport.getCurrentPlaybackContext();
            if (context != nullptr && context->getUnloopedPosition() >= seconds - 1.0e-9)
                return;
            device.pump (1, block);
        }
    };

    // A merge take over the loop [2 s, 6 s) at 120 bpm, one keyboard note in pass 0.
    call ("tracks.create", R"({"type": "midi", "name": "Keys", "id": "2"})");
    call ("tracks.setArm", R"({"trackId": "2", "armed": true})");
    call ("recording.setMidiRecordSettings", R"({"merge": true})");
    call ("transport.setLoop", R"({"startTicks": 3840, "endTicks": 11520})");
    call ("transport.seek", R"({"ticks": 3840})");
    if (! static_cast<bool> (call ("recording.start", "{}")["isRecording"]))
    {
        state.SkipWithError ("the take did not start");
        return;
    }
    auto& recorder = window.getRecordingManager();
    pumpUnloopedUntil (2.5);
    call ("midi.virtualNoteOn", R"({"pitch": 60})");
    pumpUnloopedUntil (3.0);
    call ("midi.virtualNoteOff", R"({"pitch": 60})");
    pumpUnloopedUntil (6.05);
    recorder.loopPassTick();   // commits pass 0
    if (engine.findTrackById ("2") == nullptr || engine.findTrackById ("2")->getClips().size() != 1)
    {
        state.SkipWithError ("pass 0 was not committed");
        return;
    }

    for (auto _ : state)
    {
        clock.advance (10);
        recorder.loopPassTick();
    }

    call ("recording.discard", "{}");
    window.prepareToClose();
}
BENCHMARK (IdleLoopPassTick)->Unit (benchmark::kMicrosecond);
} // namespace
