#pragma once

#include "audioengine/plugins/ExternalPlugin.h"
#include "audioengine/tests/graph/GraphTestSupport.h"

#include <testing/TestSupport.h>

namespace externaltests
{
using namespace graphtests;

enum class Format
{
    vst3,
    lv2
};

inline const char* formatName (Format f) { return f == Format::vst3 ? "VST3" : "LV2"; }

/** The descriptions a format gives one file or URI, read here (our own plug-ins only). */
inline juce::OwnedArray<juce::PluginDescription> describe (ae::Engine& engine, const juce::String& formatName, const juce::String& file)
{
    juce::OwnedArray<juce::PluginDescription> found;

    for (auto* format : engine.getPluginManager().getFormatManager().getFormats())
        if (format->getName() == formatName)
            format->findAllTypesForFile (found, file);

    return found;
}

/** QM Test Effect in one format. */
inline juce::PluginDescription testEffect (ae::Engine& engine, Format format)
{
    const auto file = format == Format::vst3 ? quillmoor::testing::testPluginBundle ("QM Test Effect").getFullPathName()
                                             : juce::String (quillmoor::testing::testEffectUri);
    const auto found = describe (engine, formatName (format), file);
    EXPECT_EQ (found.size(), 1) << formatName (format) << " " << file;
    return found.isEmpty() ? juce::PluginDescription() : *found.getFirst();
}

/** A plug-in's parameter by its name (the formats number QM Test Effect's differently). */
inline ae::AutomatableParameter& parameterNamed (ae::Plugin& plugin, const juce::String& name)
{
    for (auto* p : plugin.getAutomatableParameters())
        if (p->getParameterName() == name)
            return *p;

    ADD_FAILURE() << "no parameter " << name;
    static ae::AutomatableParameter* none = nullptr;
    return *none;
}

/** The normalised value of QM Test Effect's "Gain" for a level in dB (-60..12, linear). */
inline float gainValue (double dB) { return static_cast<float> ((dB + 60.0) / 72.0); }

/** Lets the engine's LV2 format know the project's test bundles. */
inline void useTestLv2Bundles (ae::Engine& engine)
{
    engine.getPluginManager().refreshLV2Folders (juce::FileSearchPath (quillmoor::testing::testLv2Folder().getFullPathName()));
}

/** A new external plug-in for a description, listed as known, first on a track. */
inline ae::ExternalPlugin* addExternal (EngineWithEdit& rig, ae::AudioTrack& track, const juce::PluginDescription& description)
{
    rig.engine->getPluginManager().knownPluginList.addType (description);
    auto plugin = rig.edit->getPluginCache().createNewPlugin (ae::ExternalPlugin::create (*rig.engine, description));
    auto* external = dynamic_cast<ae::ExternalPlugin*> (plugin.get());

    if (external != nullptr)
        track.pluginList.insertPlugin (plugin, 0, nullptr);

    return external;
}

/** An engine whose LV2 format knows the project's test bundles, with one empty Edit. */
struct ExternalRig : EngineWithEdit
{
    ExternalRig() { useTestLv2Bundles (*engine); }

    ae::ExternalPlugin* addExternal (ae::AudioTrack& track, const juce::PluginDescription& description)
    {
        return externaltests::addExternal (*this, track, description);
    }

    /** A track that plays `file` from the start for `seconds`. */
    ae::AudioTrack* addTrackPlaying (const juce::File& file, double seconds, bool mono = false)
    {
        auto* track = mono ? addMonoTrack() : addTrack();
        ae::insertWaveClip (*track, file.getFileNameWithoutExtension(), file,
                            { { ae::TimePosition(), ae::TimeDuration::fromSeconds (seconds) }, {} }, ae::DeleteExistingClips::no);
        return track;
    }
};

/** Runs the reference script; its output on failure. */
inline ::testing::AssertionResult reference (const juce::StringArray& arguments)
{
    auto all = arguments;
    all.insert (0, quillmoor::testing::sourceFolder().getChildFile ("audioengine/tests/external/reference/render_reference.py").getFullPathName());
    const auto finished = quillmoor::testing::runPython (all);

    if (finished.succeeded())
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << arguments.joinIntoString (" ") << ": " << finished.output << finished.errors;
}

/** Stereo noise written by numpy. */
inline juce::File numpyNoise (const juce::File& file, double seconds, double rate, int seed = 7)
{
    EXPECT_TRUE (reference ({ "noise", file.getFullPathName(), juce::String (seconds), juce::String ((int) rate), juce::String (seed) }));
    return file;
}

} // namespace externaltests

namespace externaltests
{
/** A parameter with an id of its own ("drive", 0..1) that counts the values set on it,
    whoever sets them. */
class CountingParameter final : public juce::AudioProcessorParameterWithID
{
public:
    CountingParameter() : juce::AudioProcessorParameterWithID (juce::ParameterID { "drive", 1 }, "Drive") {}

    float getValue() const override { return value.load(); }

    void setValue (float v) override
    {
        ++valuesSet;
        value = v;
    }

    float getDefaultValue() const override { return 0.5f; }
    juce::String getText (float v, int) const override { return juce::String (v, 3); }
    float getValueForText (const juce::String& text) const override { return text.getFloatValue(); }

    std::atomic<int> valuesSet { 0 };

private:
    std::atomic<float> value { 0.5f };
};

/** An in-process processor the instance-creation hook hands out: one parameter "drive",
    stereo in and out, output = input x 2 x drive; it takes MIDI. Its destructor reports. */
class FakeProcessor final : public juce::AudioPluginInstance
{
public:
    explicit FakeProcessor (std::function<void()> onDestroyed = {})
        : juce::AudioPluginInstance (BusesProperties().withInput ("In", juce::AudioChannelSet::stereo())
                                                      .withOutput ("Out", juce::AudioChannelSet::stereo())),
          destroyed (std::move (onDestroyed))
    {
        // Through the processor: a plug-in instance keeps this call for hosted parameters.
        static_cast<juce::AudioProcessor&> (*this).addParameter (drive = new CountingParameter());
    }

    ~FakeProcessor() override
    {
        if (destroyed)
            destroyed();
    }

    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        d.name = "Fake";
        d.pluginFormatName = "Fake";
        d.fileOrIdentifier = "fake:processor";
    }

    const juce::String getName() const override { return "Fake"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        buffer.applyGain (2.0f * drive->getValue());
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    CountingParameter* drive = nullptr;

private:
    std::function<void()> destroyed;
};

/** The description the fake processors are asked for by. */
inline juce::PluginDescription fakeDescription()
{
    juce::PluginDescription d;
    d.name = "Fake";
    d.pluginFormatName = "Fake";
    d.fileOrIdentifier = "fake:processor";
    d.uniqueId = d.deprecatedUid = 0x1234;
    d.numInputChannels = d.numOutputChannels = 2;
    return d;
}

/** Installs a hook that makes fake processors for the time it lives, then puts the
    previous one back. */
struct ScopedFakeProcessors
{
    explicit ScopedFakeProcessors (ae::PluginManager& m, std::function<void()> onDestroyed = {}) : manager (m)
    {
        previous = std::exchange (manager.instanceCreationHook,
                                  [this, onDestroyed] (const juce::PluginDescription&, double, int, juce::String&)
                                  {
                                      ++made;
                                      return std::make_unique<FakeProcessor> (onDestroyed);
                                  });
    }

    ~ScopedFakeProcessors() { manager.instanceCreationHook = previous; }

    ae::PluginManager& manager;
    ae::PluginManager::InstanceCreationHook previous;
    int made = 0;
};
} // namespace externaltests
