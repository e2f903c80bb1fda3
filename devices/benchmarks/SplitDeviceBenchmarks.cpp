// The split device's real-time path: the FIFO between its two sides, and one 64-frame
// stereo block at 48 kHz through both procedures (the input side runs the callback and
// pushes, the output side pulls) on the simulated backend.
#include "devices/SplitCoreAudioIODevice.h"
#include "testing/SimulatedSplitBackend.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int blockFrames = 64;

void FifoPushAndPull (benchmark::State& state)
{
    quillmoor::SplitIoFifo fifo;
    fifo.configure (2, blockFrames);
    std::vector<float> left (blockFrames, 0.25f), right (blockFrames, -0.25f), outLeft (blockFrames), outRight (blockFrames);
    const float* source[] = { left.data(), right.data() };
    float* dest[] = { outLeft.data(), outRight.data() };

    for (auto _ : state)
    {
        fifo.push (source, 2, blockFrames);
        fifo.pull (dest, 2, blockFrames);
        benchmark::DoNotOptimize (outRight.data());
    }
    state.SetItemsProcessed (state.iterations() * blockFrames);
}
BENCHMARK (FifoPushAndPull);

/** Copies input to output, as a light engine callback would. */
struct Copy final : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const* in, int numIn, float* const* out, int numOut, int n,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < numOut; ++c)
            std::copy_n (in[std::min (c, numIn - 1)], n, out[c]);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

void DeviceBlockThroughBothProcedures (benchmark::State& state)
{
    quillmoor::ManualClock clock;
    auto backend = std::make_shared<quillmoor::testing::SimulatedSplitBackend> (clock);
    quillmoor::testing::SimulatedSplitDevice settings;
    settings.periodSize = blockFrames;
    settings.name = "In";
    settings.outputChannels = 0;
    const auto in = backend->addDevice (settings);
    settings.name = "Out";
    settings.inputChannels = 0;
    settings.outputChannels = 2;
    const auto out = backend->addDevice (settings);

    quillmoor::SplitCoreAudioIODevice device (backend, "In + Out", in, out, false);
    juce::BigInteger two;
    two.setRange (0, 2, true);
    if (device.open (two, two, 48000, blockFrames).isNotEmpty())
    {
        state.SkipWithError ("the device did not open");
        return;
    }

    Copy engine;
    device.start (&engine);

    // Each 4 ms of the clock is three blocks of each side (1.333 ms per block).
    for (auto _ : state)
        backend->advance (4);

    // Time per block of both sides: the iteration's time over its output blocks.
    state.counters["blocks_per_iteration"] = static_cast<double> (backend->numCycles (out, false)) / static_cast<double> (state.iterations());
    state.SetItemsProcessed (backend->numCycles (out, false));
    device.stop();
}
BENCHMARK (DeviceBlockThroughBothProcedures);
} // namespace
