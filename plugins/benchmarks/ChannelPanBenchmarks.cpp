/*
 * Times the channel pan's applyToBuffer over and over on one block of noise. An engine and an
 * empty Edit exist only because the plug-in needs them to be constructed; the pan is then given
 * its two parameter values and initialised for 48 kHz and 512 samples before it processes
 * anything. The noise is written once, ahead of the timed loop, and nothing refills it between
 * passes.
 */
#include "audioengine/engine/Engine.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"
#include "plugins/QuillmoorChannelPan.h"

#include <benchmark/benchmark.h>

namespace
{
/** One 512-sample stereo block through the channel pan, both channels placed off their
    sides so the whole matrix runs. */
void channelPanBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    audioengine::Engine engine (std::make_unique<audioengine::PropertyStorage> ("Quillmoor Plugin Benchmarks"),
                                std::make_unique<audioengine::UIBehaviour>(), std::make_unique<audioengine::EngineBehaviour>());
    engine.initialise();
    auto edit = audioengine::createEmptyEdit (engine, {});

    juce::ValueTree element (audioengine::IDs::PLUGIN);
    element.setProperty (audioengine::IDs::type, quillmoor::QuillmoorChannelPan::xmlTypeName, nullptr);
    juce::ReferenceCountedObjectPtr<quillmoor::QuillmoorChannelPan> pan (
        new quillmoor::QuillmoorChannelPan (audioengine::PluginCreationInfo { *edit, element, true }));
    pan->panL->setParameter (-0.3f, juce::sendNotification);
    pan->panR->setParameter (0.4f, juce::sendNotification);
    pan->initialise ({ {}, 48000.0, 512 });

    juce::AudioBuffer<float> buffer (2, 512);
    // A fixed seed gives the same noise on every run; nextFloat lies in 0 to 1, so the samples lie
    // between -0.5 and 0.5.
    juce::Random random (3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);

    audioengine::PluginRenderContext context;
    context.destBuffer = &buffer;
    context.bufferNumSamples = 512;

    for (auto _ : state)
    {
        pan->applyToBuffer (context);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}
BENCHMARK (channelPanBlock);
} // namespace
