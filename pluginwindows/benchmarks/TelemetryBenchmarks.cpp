// One telemetry round of 64 subscriptions on 16 Utilities (four each: levels, spectrum,
// stereo scope, all three), each Utility having played one round's 33 ms of a sine since
// the last; the audio is made outside the timing.
#include "audioengine/engine/Engine.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"
#include "pluginwindows/InsertTelemetryHub.h"
#include "plugins/QuillmoorUtility.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
constexpr int numInserts = 16;
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

// Owns all that one benchmark run needs. The members are destroyed in reverse order, so the hub
// goes before the utilities its callbacks reach, and those before the edit and the engine.
struct TelemetryRig
{
    std::unique_ptr<audioengine::Engine> engine;
    std::unique_ptr<audioengine::Edit> edit;
    std::vector<juce::ReferenceCountedObjectPtr<quillmoor::QuillmoorUtility>> utilities;
    int delivered = 0;
    std::unique_ptr<quillmoor::InsertTelemetryHub> hub;
    // One stereo block shared by all utilities, allocated once and refilled for every block
    // played.
    juce::AudioBuffer<float> block { 2, blockSize };
    juce::int64 played = 0;

    TelemetryRig()
    {
        engine = std::make_unique<audioengine::Engine> (std::make_unique<audioengine::PropertyStorage> ("Quillmoor Telemetry Benchmarks"),
                                                        std::make_unique<audioengine::UIBehaviour>(), std::make_unique<audioengine::EngineBehaviour>());
        engine->initialise();
        edit = audioengine::createEmptyEdit (*engine, {});
        for (int i = 0; i < numInserts; ++i)
        {
            juce::ValueTree state (audioengine::IDs::PLUGIN);
            state.setProperty (audioengine::IDs::type, quillmoor::QuillmoorUtility::xmlTypeName, nullptr);
            utilities.emplace_back (new quillmoor::QuillmoorUtility (audioengine::PluginCreationInfo { *edit, state, true }));
            utilities.back()->initialise ({ {}, sampleRate, blockSize });
        }
        // Insert ids are the decimal positions in `utilities`, so "7" is turned back into index 7.
        // The callbacks capture this rig, which therefore must not be copied or moved.
        hub = std::make_unique<quillmoor::InsertTelemetryHub> (
            [this] (const juce::String& id) -> quillmoor::QuillmoorPlugin* { return utilities[static_cast<size_t> (id.getIntValue())].get(); },
            [this] (const juce::String&, const juce::var&) { ++delivered; }, [] (const juce::String&) { return true; });
        // Three single masks and their union, 2 | 8 | 16 = 26, give each insert four
        // subscriptions, and 16 inserts make 64.
        for (int i = 0; i < numInserts; ++i)
            for (const std::uint32_t kinds : { 16u, 2u, 8u, 2u | 8u | 16u })
                hub->subscribe (juce::String (i), kinds, "");
    }

    /** One round's audio through every Utility. */
    void playOneRound()
    {
        // Rounded up so that a round never falls short of one tick: 33 ms at 48 kHz is 1584
        // samples, or 3.09 blocks, so 4 blocks (2048 samples) are played.
        const int blocks = static_cast<int> (std::ceil (sampleRate * quillmoor::InsertTelemetryHub::tickIntervalMs / 1000.0 / blockSize));
        for (int b = 0; b < blocks; ++b, played += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                // `played` counts on across blocks and rounds, so the 1 kHz sine has no phase jump
                // at a block edge. One cycle is 48 samples.
                const auto v = 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * 1000.0 * static_cast<double> (played + i) / sampleRate));
                block.setSample (0, i, v);
                // The right channel is a quieter copy, peaking at 0.4 against 0.5, so the two
                // channels differ in level but not in phase.
                block.setSample (1, i, 0.8f * v);
            }
            // The utilities work one after another on the same buffer, in place; it is not
            // refilled between them.
            for (auto& utility : utilities)
            {
                audioengine::PluginRenderContext context;
                context.destBuffer = &block;
                context.bufferStartSample = 0;
                context.bufferNumSamples = blockSize;
                context.isPlaying = true;
                utility->applyToBuffer (context);
            }
        }
    }
};

void BM_TelemetryTick64SubscriptionsOn16Utilities (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    TelemetryRig rig;
    double now = 0.0;
    for (auto _ : state)
    {
        // Making the audio costs time of its own, so the clock stands still until the tick itself.
        state.PauseTiming();
        rig.playOneRound();
        state.ResumeTiming();
        // The clock passed in is simulated: it moves on by exactly one interval per iteration,
        // however long the iteration really took.
        rig.hub->tick (now += quillmoor::InsertTelemetryHub::tickIntervalMs);
    }
    // kAvgIterations divides the total by the number of iterations, so the counter shows payloads
    // per tick.
    state.counters["payloads"] = benchmark::Counter (rig.delivered, benchmark::Counter::kAvgIterations);
}
BENCHMARK (BM_TelemetryTick64SubscriptionsOn16Utilities)->Unit (benchmark::kMicrosecond);
} // namespace
