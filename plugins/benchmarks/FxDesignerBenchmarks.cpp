// The FX Designer at 48 kHz with 128-frame stereo blocks of pink noise: building the
// largest rack, a live parameter edit, each module kind alone, a typical chain against the
// same four built-in effects as inserts, and the heaviest chain allowed.

#include "audioengine/dsp/Denormals.h"
#include "audioengine/engine/Engine.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"
#include "plugins/effects/QuillmoorCompressor.h"
#include "plugins/effects/QuillmoorDelay.h"
#include "plugins/effects/QuillmoorEQ.h"
#include "plugins/effects/QuillmoorReverb.h"
#include "plugins/fxdesigner/QuillmoorFxDesigner.h"

#include "plugins/benchmarks/EffectBlockTiming.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace fxdesignerbench
{
// Taken from the timing header so that make() initialises plug-ins for exactly the block that
// timeEffectBlocks hands them.
constexpr int blockSize = quillmoor::benchmarks::effectBlockSize;
constexpr double rate = quillmoor::benchmarks::effectRate;


/** An engine with an empty Edit to make plug-ins in. */
struct Session
{
    // Members are built in this order and destroyed in reverse: JUCE must be up before the engine
    // exists and must outlast it.
    juce::ScopedJuceInitialiser_GUI juce;
    audioengine::Engine engine { std::make_unique<audioengine::PropertyStorage> ("Quillmoor FX Designer Benchmarks"),
                                 std::make_unique<audioengine::UIBehaviour>(), std::make_unique<audioengine::EngineBehaviour>() };
    // Declared after the engine so that it is destroyed first.
    std::unique_ptr<audioengine::Edit> edit;

    Session()
    {
        engine.initialise();
        edit = audioengine::createEmptyEdit (engine, {});
    }

    // Makes a plug-in of type T from a bare PLUGIN element and initialises it, so the caller can
    // process blocks at once. The plug-in is built on this Session's Edit, so callers declare the
    // Session first and let the plug-in go before it.
    template <typename T>
    juce::ReferenceCountedObjectPtr<T> make()
    {
        juce::ValueTree element (audioengine::IDs::PLUGIN);
        element.setProperty (audioengine::IDs::type, T::xmlTypeName, nullptr);
        juce::ReferenceCountedObjectPtr<T> plugin (new T (audioengine::PluginCreationInfo { *edit, element, true }));
        plugin->initialise ({ {}, rate, blockSize });
        return plugin;
    }
};

// `params` is the inside of the JSON object, without its braces. With none given, "gain" becomes
// {"type": "gain", "params": {}}.
juce::String moduleJson (const juce::String& type, const juce::String& params = {})
{
    return "{\"type\": \"" + type + "\", \"params\": {" + params + "}}";
}

// The index becomes the block's id, 3 giving "b3", so callers pass a different index for each
// block of a chain.
juce::String blockJson (int index, const juce::StringArray& modules)
{
    return "{\"id\": \"b" + juce::String (index) + "\", \"modules\": [" + modules.joinIntoString (",") + "]}";
}

/** 16 blocks of 8 of the heaviest kinds, one delay in each. */
juce::String worstChain()
{
    juce::StringArray blocks;
    for (int b = 0; b < 16; ++b)
        blocks.add (blockJson (b, { moduleJson ("delay", "\"feedback\": 0.6, \"mix\": 0.5"), moduleJson ("reverb", "\"wet\": 0.5"),
                                    moduleJson ("phaser", "\"feedback\": 0.5"), moduleJson ("chorus"), moduleJson ("flanger"),
                                    moduleJson ("eq", "\"midGainDb\": 6"), moduleJson ("compressor"), moduleJson ("saturator") }));
    return "[" + blocks.joinIntoString (",") + "]";
}

// Only the threshold varies, so two calls give chains of the same shape that differ in a single
// parameter value, which is what liveParameterUpdate needs.
juce::String typicalChain (double thresholdDb = -18.0)
{
    return "[" + blockJson (0, { moduleJson ("eq", "\"midGainDb\": 6"), moduleJson ("compressor", "\"thresholdDb\": " + juce::String (thresholdDb)),
                                 moduleJson ("delay", "\"feedback\": 0.4, \"mix\": 0.3"), moduleJson ("reverb", "\"wet\": 0.3") })
         + "]";
}


using quillmoor::benchmarks::timeEffectBlocks;

// Loads the chain into a new designer and times its blocks. Engine setup and chain loading happen
// before the timed loop, so they don't count.
void designerBlock (benchmark::State& state, const juce::String& chain)
{
    Session session;
    auto designer = session.make<quillmoor::QuillmoorFxDesigner>();
    juce::String error;
    if (! designer->applyChainJson (chain, error, false))
    {
        // A refused chain ends the benchmark with the designer's own message, before the loop
        // starts, instead of timing a designer without the chain.
        state.SkipWithError (error.toRawUTF8());
        return;
    }
    timeEffectBlocks (state, [&] (auto& context) { designer->applyToBuffer (context); });
}

//==============================================================================
void rackBuild (benchmark::State& state)
{
    // Parsed once outside the loop: the passes time the building of the rack, not the reading of
    // the text.
    const auto parsed = quillmoor::parseChain (worstChain());
    double megabytes = 0.0;
    for (auto _ : state)
    {
        // The heap is read on both sides of the build while the new rack is still alive, so the
        // difference is what the rack holds on to. Both readings, and the rack's destruction at
        // the end of the pass, fall within the timed region.
        const auto before = mallinfo2();
        juce::String error;
        auto rack = quillmoor::GeneratedRack::build (parsed.blocks, rate, blockSize, 2, error);
        const auto after = mallinfo2();
        // Large allocations may be mapped outside the heap's arenas, where uordblks misses them
        // and hblkhd counts them, so the two are added. Each pass overwrites the figure, and the
        // counter shows the last one.
        megabytes = static_cast<double> ((after.uordblks + after.hblkhd) - (before.uordblks + before.hblkhd)) / (1024.0 * 1024.0);
        benchmark::DoNotOptimize (rack.get());
    }
    state.counters["MiB"] = megabytes;
}
BENCHMARK (rackBuild)->Unit (benchmark::kMillisecond);

// Applies two chains in turn, -18 dB on even passes and -24 dB on odd ones, so each pass brings a
// changed threshold and not a repeat of the chain already loaded.
void liveParameterUpdate (benchmark::State& state)
{
    Session session;
    auto designer = session.make<quillmoor::QuillmoorFxDesigner>();
    const juce::String chains[] { typicalChain (-18.0), typicalChain (-24.0) };
    juce::String error;
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (designer->applyChainJson (chains[i++ % 2], error, false));
    // The designer's count of retired racks after the loop shows beside the time whether edits
    // replaced racks or were taken over by the running one.
    state.counters["rebuilt"] = static_cast<double> (designer->getNumRetiredRacks());
}
BENCHMARK (liveParameterUpdate)->Unit (benchmark::kMicrosecond);

// One block holding one module with empty params, so the module runs on its defaults. The
// difference from "gain" gives an idea of what a kind costs beyond the designer's own handling.
void oneModule (benchmark::State& state, const char* type)
{
    designerBlock (state, "[" + blockJson (0, { moduleJson (type) }) + "]");
}
// The second argument is only the suffix of the benchmark's name, here oneModule/gain; the string
// is the type written into the chain.
BENCHMARK_CAPTURE (oneModule, gain, "gain");
BENCHMARK_CAPTURE (oneModule, pan, "pan");
BENCHMARK_CAPTURE (oneModule, filter, "filter");
BENCHMARK_CAPTURE (oneModule, eq, "eq");
BENCHMARK_CAPTURE (oneModule, compressor, "compressor");
BENCHMARK_CAPTURE (oneModule, limiter, "limiter");
BENCHMARK_CAPTURE (oneModule, saturator, "saturator");
BENCHMARK_CAPTURE (oneModule, delay, "delay");
BENCHMARK_CAPTURE (oneModule, reverb, "reverb");
BENCHMARK_CAPTURE (oneModule, chorus, "chorus");
BENCHMARK_CAPTURE (oneModule, flanger, "flanger");
BENCHMARK_CAPTURE (oneModule, phaser, "phaser");
BENCHMARK_CAPTURE (oneModule, gate, "gate");
BENCHMARK_CAPTURE (oneModule, transientShaper, "transientShaper");

void typicalDesignerChain (benchmark::State& state) { designerBlock (state, typicalChain()); }
BENCHMARK (typicalDesignerChain);

/** The same four effects as built-in inserts, one after another. */
void typicalBuiltInInserts (benchmark::State& state)
{
    Session session;
    auto eq = session.make<quillmoor::QuillmoorEQ>();
    // The same 6 that typicalChain gives midGainDb, so that the equaliser has a gain to apply.
    eq->getAutomatableParameterByID ("band3Gain")->setParameter (6.0f, juce::sendNotification);
    auto compressor = session.make<quillmoor::QuillmoorCompressor>();
    auto delay = session.make<quillmoor::QuillmoorDelay>();
    auto reverb = session.make<quillmoor::QuillmoorReverb>();
    // The four share one context and therefore one buffer, so each works on what the one before
    // left there. The order is that of typicalChain, and a single time covers all four.
    timeEffectBlocks (state,
                [&] (auto& context)
                {
                    eq->applyToBuffer (context);
                    compressor->applyToBuffer (context);
                    delay->applyToBuffer (context);
                    reverb->applyToBuffer (context);
                });
}
BENCHMARK (typicalBuiltInInserts);

void worstDesignerChain (benchmark::State& state) { designerBlock (state, worstChain()); }
BENCHMARK (worstDesignerChain);
} // namespace fxdesignerbench
