#pragma once

#include "audioengine/engine/AudioFileLengthCache.h"
#include "audioengine/engine/DeviceManager.h"
#include "audioengine/engine/EngineBehaviour.h"
#include "audioengine/engine/PluginManager.h"
#include "audioengine/engine/PropertyStorage.h"
#include "audioengine/engine/UIBehaviour.h"
#include "audioengine/model/GraphBuilder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace audioengine
{
class Edit;

namespace graph
{
    class AudioSourceCache;
    class StreamedClipReader;
}

/** The format managers the program fills, and the lengths of the files read through them
    (kept per path while a file is unchanged, so a file written at a new path, or rewritten
    at its old one, is read afresh at once). */
struct AudioFileFormatManager
{
    juce::AudioFormatManager readFormatManager, writeFormatManager;
    AudioFileLengthCache lengths;
};

/** The engine object: owns the behaviour hooks, settings, device and plug-in
    managers, and the graph builder every Edit's transport uses. Message thread. */
class Engine
{
public:
    Engine (std::unique_ptr<PropertyStorage>, std::unique_ptr<UIBehaviour>, std::unique_ptr<EngineBehaviour>);
    ~Engine();

    /** Registers the engine's plug-in types. Does not open devices. */
    void initialise();

    PropertyStorage& getPropertyStorage() const { return *propertyStorage; }
    UIBehaviour& getUIBehaviour() const { return *uiBehaviour; }
    EngineBehaviour& getEngineBehaviour() const { return *engineBehaviour; }
    DeviceManager& getDeviceManager() const { return *deviceManager; }
    PluginManager& getPluginManager() const { return *pluginManager; }
    AudioFileFormatManager& getAudioFileFormatManager() const { return *formatManager; }

    /** The clip files every graph of this engine reads, opened once and shared. */
    graph::AudioSourceCache& getAudioSourceCache() const { return *audioSources; }

    /** The background thread that reads ahead of every clip of the live graphs. */
    graph::StreamedClipReader& getStreamedClipReader() const { return *clipReader; }

    /** The builder of playback graphs. The default only lays out a plan; the audio
        side installs the real one. */
    GraphBuilder& getGraphBuilder() const { return *graphBuilder; }
    void setGraphBuilder (std::unique_ptr<GraphBuilder>);

    /** Edits alive in this engine (registered by the Edit itself). */
    const juce::Array<Edit*>& getActiveEdits() const { return activeEdits; }
    void registerEdit (Edit& e) { activeEdits.addIfNotAlreadyThere (&e); }
    void unregisterEdit (Edit& e) { activeEdits.removeFirstMatchingValue (&e); }

private:
    std::unique_ptr<PropertyStorage> propertyStorage;
    std::unique_ptr<UIBehaviour> uiBehaviour;
    std::unique_ptr<EngineBehaviour> engineBehaviour;
    std::unique_ptr<AudioFileFormatManager> formatManager;
    std::unique_ptr<graph::AudioSourceCache> audioSources;
    std::unique_ptr<graph::StreamedClipReader> clipReader;
    std::unique_ptr<PluginManager> pluginManager;
    std::unique_ptr<DeviceManager> deviceManager;
    std::unique_ptr<GraphBuilder> graphBuilder;
    juce::Array<Edit*> activeEdits;

    JUCE_DECLARE_NON_COPYABLE (Engine)
};
} // namespace audioengine
