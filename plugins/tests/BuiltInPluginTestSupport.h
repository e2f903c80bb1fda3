/*
 * Lets tests drive built-in plug-ins without a host: a fixture builds an engine and an empty Edit,
 * make creates a plug-in on a state tree, prepare initialises it, and contextFor wraps a buffer
 * for applyToBuffer. The probe plug-ins log each block they are handed and apply a known gain, so
 * a test can check both the arguments and the audio.
 */
#pragma once

#include "audioengine/engine/Engine.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PluginManager.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"
#include "plugins/QuillmoorPlugin.h"

#include <gtest/gtest.h>

#include <memory>

namespace quillmoor::plugintests
{
/** A built-in type that records what each processBlock call saw and doubles the audio. */
class ProbePlugin : public QuillmoorPlugin
{
public:
    static constexpr const char* xmlTypeName = "testProbe";

    // The pointers are kept for comparing addresses, not for reading samples later: the buffer may
    // be gone or changed by the time a test looks at the call.
    struct Call
    {
        int numSamples = 0;
        int numChannels = 0;
        const juce::AudioBuffer<float>* buffer = nullptr;
        audioengine::TimeRange time;
        bool running = false;
        int numKeyChannels = 0;
        const float* key0 = nullptr;
    };

    explicit ProbePlugin (const audioengine::PluginCreationInfo& info, bool withKey = false) : QuillmoorPlugin (info)
    {
        // Gives the probe one declared float, which starts at 2, and one declared string, so tests
        // can compare how the two kinds are stored and restored.
        addFloatParam ("amount", "Amount", 0.0f, 10.0f, 2.0f, 0.0f);
        if (withKey)
            addExternalKeyParam();
        addStringParam ("mode", "soft");
    }

    juce::String getName() const override { return "Probe"; }
    juce::String getPluginType() override { return xmlTypeName; }
    void prepareToPlay (double, int) override { ++prepareCount; }

    void processBlock (juce::AudioBuffer<float>& buffer, int numSamples) override
    {
        calls.push_back ({ numSamples, buffer.getNumChannels(), &buffer, getBlockTimeRange(), isTransportRunning(), getNumKeyChannels(),
                           getKeyChannel (0) });
        // A gain of 2 shows how often a sample was processed: 0.25 becomes 0.5 after one pass and
        // 1.0 after two.
        buffer.applyGain (0, numSamples, 2.0f);
    }

    using QuillmoorPlugin::firstBlockPending;
    std::vector<Call> calls;
    int prepareCount = 0;
};

/** The probe with the side-chain key switch. */
class KeyedProbePlugin final : public ProbePlugin
{
public:
    // Hides the base's name so that make<KeyedProbePlugin> writes this type into the state;
    // getPluginType is overridden to agree with it.
    static constexpr const char* xmlTypeName = "testKeyedProbe";

    explicit KeyedProbePlugin (const audioengine::PluginCreationInfo& info) : ProbePlugin (info, true) {}
    juce::String getPluginType() override { return xmlTypeName; }
};

/** An engine with an empty Edit, for making built-in plug-ins by hand. */
struct EditFixture : public ::testing::Test
{
    // Must stay declared before edit, which is built from *engine. Members are destroyed in
    // reverse order, so the Edit goes first while its engine still exists.
    std::unique_ptr<audioengine::Engine> engine = makeEngine();
    std::unique_ptr<audioengine::Edit> edit = audioengine::createEmptyEdit (*engine, {});

    static std::unique_ptr<audioengine::Engine> makeEngine()
    {
        auto e = std::make_unique<audioengine::Engine> (std::make_unique<audioengine::PropertyStorage> ("Quillmoor Plugin Tests"),
                                                        std::make_unique<audioengine::UIBehaviour>(),
                                                        std::make_unique<audioengine::EngineBehaviour>());
        e->initialise();
        return e;
    }

    /** A new plug-in of class T on a PLUGIN element of its type (or the given element). */
    template <typename T>
    juce::ReferenceCountedObjectPtr<T> make (juce::ValueTree state = {})
    {
        // A tree passed in is used as it is, its type property included, which lets a test imitate
        // a saved element.
        if (! state.isValid())
        {
            state = juce::ValueTree (audioengine::IDs::PLUGIN);
            state.setProperty (audioengine::IDs::type, T::xmlTypeName, nullptr);
        }

        return new T (audioengine::PluginCreationInfo { *edit, state, true });
    }

    template <typename T>
    static void prepare (T& plugin, double rate, int blockSize)
    {
        plugin.initialise ({ {}, rate, blockSize });
    }
};

/** A render context over a whole buffer, playing the given stretch of the timeline. */
inline audioengine::PluginRenderContext contextFor (juce::AudioBuffer<float>& buffer, double fromSeconds = 0.0, double toSeconds = 0.0,
                                                    bool playing = false)
{
    // Holds only the buffer's address, so the buffer must outlive the context. With the default
    // times the edit range is empty, which stands for a stopped transport.
    audioengine::PluginRenderContext context;
    context.destBuffer = &buffer;
    context.bufferStartSample = 0;
    context.bufferNumSamples = buffer.getNumSamples();
    context.editTime = { audioengine::TimePosition::fromSeconds (fromSeconds), audioengine::TimePosition::fromSeconds (toSeconds) };
    context.isPlaying = playing;
    return context;
}
} // namespace quillmoor::plugintests
