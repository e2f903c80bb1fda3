// One page of the parameter schema of a plug-in with 2,000 parameters: the first page, a
// page deep in the list, and a search over every parameter's entry.
#include "audioengine/engine/Engine.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Plugin.h"
#include "pluginwindows/ParameterSchema.h"

#include "testing/StubAudioProcessor.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace quillmoor::pluginwindows;

// Has to stay a multiple of 16. WideProcessor builds whole groups only, 2000 / 16 = 125, so a
// remainder would leave EngineSide with more parameters than the processor.
constexpr int numParameters = 2000;

/** A plug-in of 2,000 parameters in groups of 16, every fourth a choice of five. */
class WideProcessor final : public quillmoor::testing::StubAudioProcessor
{
public:
    struct Parameter final : juce::AudioProcessorParameter
    {
        Parameter (int i) : index (i) {}
        float getValue() const override { return value; }
        void setValue (float v) override { value = v; }
        float getDefaultValue() const override { return 0.5f; }
        // Index 1999 falls in group 1999 / 16 = 124 and is named "Band 124 Attack 1999", which the
        // benchmark's search text matches apart from its case.
        juce::String getName (int maxLength) const override { return ("Band " + juce::String (index / 16) + " Attack " + juce::String (index)).substring (0, maxLength); }
        juce::String getLabel() const override { return "ms"; }
        // Reverses getText: 0.5 is shown as "50.0 ms", and reading the leading number and dividing
        // by 100 gives 0.5 again.
        float getValueForText (const juce::String& text) const override { return text.getFloatValue() / 100.0f; }
        bool isDiscrete() const override { return index % 4 == 0; }
        // Has to use the same test as isDiscrete, so that the 500 discrete parameters are the ones
        // with five steps.
        int getNumSteps() const override { return index % 4 == 0 ? 5 : AudioProcessorParameter::getNumSteps(); }
        juce::String getText (float v, int) const override { return juce::String (v * 100.0f, 1) + " ms"; }

        int index;
        float value = 0.5f;
    };

    WideProcessor()
    {
        for (int g = 0; g < numParameters / 16; ++g)
        {
            auto group = std::make_unique<juce::AudioProcessorParameterGroup> ("band" + juce::String (g), "Band " + juce::String (g), "|");
            // Parameters are added in rising index order across the groups, so a parameter's place
            // in the processor equals its own index.
            for (int i = 0; i < 16; ++i)
                group->addChild (std::make_unique<Parameter> (g * 16 + i));
            addParameterGroup (std::move (group));
        }
    }

    const juce::String getName() const override { return "Wide"; }
};

/** The engine's automatable parameter for each id. */
class EngineSide final : public audioengine::Plugin
{
public:
    explicit EngineSide (const audioengine::PluginCreationInfo& info) : Plugin (info)
    {
        // The ids are the plain decimal indices "0" to "1999", the strings the benchmark's lookup
        // has to be given to find a parameter.
        for (int i = 0; i < numParameters; ++i)
            addParam (juce::String (i), "Param " + juce::String (i), { 0.0f, 1.0f });
    }

    juce::String getName() const override { return "Engine side"; }
    juce::String getPluginType() override { return "schemaBench"; }
    void initialise (const audioengine::PluginInitialisationInfo&) override {}
    void deinitialise() override {}
    void applyToBuffer (const audioengine::PluginRenderContext&) override {}
};

// Times only the building of one page; the engine, the edit and both plug-ins are made once,
// before the loop. The first argument is the page's offset, and the second switches the search on
// when it is not 0.
void SchemaPageOfTwoThousandParameters (benchmark::State& state)
{
    // Declared first so that it is destroyed last, after the engine and the other objects that
    // need JUCE running.
    juce::ScopedJuceInitialiser_GUI framework;
    audioengine::Engine engine (std::make_unique<audioengine::PropertyStorage> ("Quillmoor Schema Bench"), std::make_unique<audioengine::UIBehaviour>(),
                                std::make_unique<audioengine::EngineBehaviour>());
    auto edit = audioengine::createEmptyEdit (engine, {});
    audioengine::Plugin::Ptr side = new EngineSide ({ *edit, juce::ValueTree ("PLUGIN"), true });
    WideProcessor processor;
    juce::PluginDescription description;
    description.name = "Wide";
    description.pluginFormatName = "VST3";

    SchemaRequest request;
    request.insertId = "ins-1";
    request.offset = static_cast<int> (state.range (0));
    // An offset of 1500 with this limit asks for entries 1500 to 1999, the last full page.
    request.limit = 500;
    if (state.range (1) != 0)
        request.query = "attack 1999";

    // Hands out a raw pointer, which is good only while `side` keeps the plug-in alive, as it does
    // for the whole loop.
    const auto lookup = [&] (const juce::String& id) { return side->getAutomatableParameterByID (id).get(); };
    // DoNotOptimize makes the page count as used, so the compiler cannot drop the call being
    // timed.
    for (auto _ : state)
        benchmark::DoNotOptimize (buildParameterSchemaPage (processor, description, lookup, request));
}
// Each argument pair runs five times, and only the statistics over those runs are printed.
BENCHMARK (SchemaPageOfTwoThousandParameters)
    ->ArgNames ({ "offset", "query" })
    ->Args ({ 0, 0 })
    ->Args ({ 1500, 0 })
    ->Args ({ 0, 1 })
    ->Unit (benchmark::kMillisecond)
    ->Repetitions (5)
    ->ReportAggregatesOnly (true);
} // namespace
