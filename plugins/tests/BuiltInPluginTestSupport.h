#pragma once

#include "audioengine/engine/Engine.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PluginManager.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/model/Edit.h"
#include "audioengine/model/Identifiers.h"

#include <gtest/gtest.h>

#include <memory>

namespace quillmoor::plugintests
{
/** An engine with an empty Edit, for making built-in plug-ins by hand. */
struct EditFixture : public ::testing::Test
{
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
    audioengine::PluginRenderContext context;
    context.destBuffer = &buffer;
    context.bufferStartSample = 0;
    context.bufferNumSamples = buffer.getNumSamples();
    context.editTime = { audioengine::TimePosition::fromSeconds (fromSeconds), audioengine::TimePosition::fromSeconds (toSeconds) };
    context.isPlaying = playing;
    return context;
}
} // namespace quillmoor::plugintests
