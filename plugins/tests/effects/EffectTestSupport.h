#pragma once

#include "audioengine/dsp/Denormals.h"
#include "foundation/Json.h"
#include "plugins/tests/BuiltInPluginTestSupport.h"
#include "testing/ChildProcess.h"
#include "testing/TestSupport.h"

#include <cmath>
#include <functional>
#include <map>

namespace quillmoor::plugintests
{
/** Runs the buffer through the plug-in in blocks of `blockSize`; `beforeBlock` may change
    parameters. Channels 2 and 3, when present, are the key. */
inline void processInBlocks (QuillmoorPlugin& plugin, juce::AudioBuffer<float>& audio, int blockSize,
                             const std::function<void (int start)>& beforeBlock = {})
{
    audioengine::dsp::ScopedDenormalGuard noDenormals;

    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        if (beforeBlock)
            beforeBlock (start);

        audioengine::PluginRenderContext context;
        context.destBuffer = &audio;
        context.bufferStartSample = start;
        context.bufferNumSamples = std::min (blockSize, audio.getNumSamples() - start);
        plugin.applyToBuffer (context);
    }
}

inline void setParam (audioengine::Plugin& plugin, const juce::String& id, float value)
{
    auto parameter = plugin.getAutomatableParameterByID (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setParameter (value, juce::sendNotification);
}

using ParamList = std::vector<std::pair<const char*, float>>;

inline void setParams (audioengine::Plugin& plugin, const ParamList& params)
{
    for (const auto& [id, value] : params)
        setParam (plugin, id, value);
}

/** A sine of `amplitude` at `hz` in every channel. */
inline juce::AudioBuffer<float> sine (int channels, int samples, double rate, double hz, float amplitude)
{
    juce::AudioBuffer<float> b (channels, samples);

    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c)
            b.setSample (c, i, amplitude * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / rate)));

    return b;
}

/** Deterministic noise in [-amplitude, amplitude), a different sequence per channel. */
inline juce::AudioBuffer<float> noise (int channels, int samples, float amplitude, int seed = 7)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> b (channels, samples);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));

    return b;
}

inline juce::File writeRaw (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    file.deleteFile();
    juce::FileOutputStream out (file);

    for (int c = 0; c < audio.getNumChannels(); ++c)
        out.write (audio.getReadPointer (c), sizeof (float) * static_cast<size_t> (audio.getNumSamples()));

    return file;
}

/** The block length the effect tests render with unless a test says otherwise. */
inline constexpr int effectBlockSize = 512;

/** A fresh effect of type Effect with the given parameters, prepared at `rate`, run over
    `audio` in blocks. */
template <typename Effect>
juce::AudioBuffer<float> renderEffect (EditFixture& fixture, const ParamList& params, juce::AudioBuffer<float> audio, double rate)
{
    auto effect = fixture.make<Effect>();
    setParams (*effect, params);
    EditFixture::prepare (*effect, rate, effectBlockSize);
    processInBlocks (*effect, audio, effectBlockSize);
    return audio;
}

/** Parameter changes made at block starts, by the sample index where the block starts. */
using ParamChanges = std::vector<std::pair<int, ParamList>>;

/** A fresh effect of type Effect, prepared at `rate` and run in blocks, with `changes` made
    at the blocks they name. */
template <typename Effect>
juce::AudioBuffer<float> renderWithChanges (EditFixture& fixture, const ParamList& params, const ParamChanges& changes,
                                            juce::AudioBuffer<float> audio, double rate)
{
    auto effect = fixture.make<Effect>();
    setParams (*effect, params);
    EditFixture::prepare (*effect, rate, effectBlockSize);
    processInBlocks (*effect, audio, effectBlockSize,
                     [&] (int start)
                     {
                         for (const auto& [at, changed] : changes)
                             if (at == start)
                                 setParams (*effect, changed);
                     });
    return audio;
}

/** Renders collected for one run of a reference script, which prints a JSON object of
    numbers keyed by case name. */
class ReferenceRun
{
public:
    ReferenceRun (const char* scriptName, const char* prefix)
        : script (testing::sourceFolder().getChildFile ("plugins/tests/reference").getChildFile (scriptName)),
          folder (testing::makeTempFolder (prefix))
    {
    }

    /** The renders go with the run: a test that makes hundreds keeps only one run's on disk. */
    ~ReferenceRun() { folder.deleteRecursively(); }

    /** Adds a case: its input and output audio, and any further fields. */
    void add (const juce::String& name, const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
              const juce::NamedValueSet& fields)
    {
        juce::DynamicObject::Ptr entry = new juce::DynamicObject();
        entry->setProperty ("name", name);
        entry->setProperty ("channels", input.getNumChannels());
        const auto index = juce::String (cases.size());
        entry->setProperty ("input", writeRaw (folder.getChildFile (index + "-in.raw"), input).getFullPathName());
        entry->setProperty ("output", writeRaw (folder.getChildFile (index + "-out.raw"), output).getFullPathName());

        for (const auto& field : fields)
            entry->setProperty (field.name, field.value);

        cases.add (juce::var (entry.get()));
    }

    /** Adds a case of output audio only, for scripts that measure what comes out. */
    void addOutput (const juce::String& name, const juce::AudioBuffer<float>& output, const juce::NamedValueSet& fields)
    {
        juce::DynamicObject::Ptr entry = new juce::DynamicObject();
        entry->setProperty ("name", name);
        entry->setProperty ("channels", output.getNumChannels());
        entry->setProperty ("output", writeRaw (folder.getChildFile (juce::String (cases.size()) + "-out.raw"), output).getFullPathName());

        for (const auto& field : fields)
            entry->setProperty (field.name, field.value);

        cases.add (juce::var (entry.get()));
    }

    static juce::var paramsOf (const ParamList& params)
    {
        juce::DynamicObject::Ptr object = new juce::DynamicObject();
        for (const auto& [id, value] : params)
            object->setProperty (id, value);
        return juce::var (object.get());
    }

    /** Changes as the scripts read them: [{"at": sample, "params": {...}}]. */
    static juce::var changesOf (const ParamChanges& changes)
    {
        juce::Array<juce::var> list;
        for (const auto& [at, params] : changes)
        {
            juce::DynamicObject::Ptr change = new juce::DynamicObject();
            change->setProperty ("at", at);
            change->setProperty ("params", paramsOf (params));
            list.add (juce::var (change.get()));
        }
        return list;
    }

    /** Runs the script once over every case; the result per case name. */
    std::map<juce::String, double> run()
    {
        const auto casesFile = folder.getChildFile ("cases.json");
        EXPECT_TRUE (casesFile.replaceWithText (json::toString (juce::var (cases), json::Layout::multiLine)));
        const auto finished = testing::runPython ({ script.getFullPathName(), casesFile.getFullPathName() }, 600000);
        EXPECT_TRUE (finished.ranToEnd && finished.exitCode == 0) << finished.errors;

        std::map<juce::String, double> results;
        const auto parsed = testing::parseJson (finished.output);
        if (auto* object = parsed.getDynamicObject())
            for (const auto& property : object->getProperties())
                results[property.name.toString()] = static_cast<double> (property.value);

        return results;
    }

private:
    juce::File script, folder;
    juce::Array<juce::var> cases;
};
} // namespace quillmoor::plugintests
