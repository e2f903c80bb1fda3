/*
 * Assembles the engine from its services and takes them apart again. A null storage, UI or
 * behaviour argument is replaced by a default object, so the getters can always dereference. The
 * plug-in and device managers receive a reference to the engine while it is still being built, and
 * plug-in types are registered once all members exist. Destruction frees playback contexts first,
 * then closes devices, then destroys the members in reverse order.
 */
#include "audioengine/engine/Engine.h"
#include "audioengine/graph/AudioSourceCache.h"
#include "audioengine/graph/StreamedClipReader.h"

#include "audioengine/model/Edit.h"
#include "audioengine/graph/EditGraphBuilder.h"

namespace audioengine
{
Engine::Engine (std::unique_ptr<PropertyStorage> storage, std::unique_ptr<UIBehaviour> ui, std::unique_ptr<EngineBehaviour> behaviour)
    : propertyStorage (storage != nullptr ? std::move (storage) : std::make_unique<PropertyStorage> ("Engine")),
      uiBehaviour (ui != nullptr ? std::move (ui) : std::make_unique<UIBehaviour>()),
      engineBehaviour (behaviour != nullptr ? std::move (behaviour) : std::make_unique<EngineBehaviour>()),
      formatManager (std::make_unique<AudioFileFormatManager>()),
      audioSources (std::make_unique<graph::AudioSourceCache>()),
      clipReader (std::make_unique<graph::StreamedClipReader>()),
      pluginManager (std::make_unique<PluginManager> (*this)),
      deviceManager (std::make_unique<DeviceManager> (*this)),
      graphBuilder (std::make_unique<graph::EditGraphBuilder>())
{
    pluginManager->initialise();
}

Engine::~Engine()
{
    // Edits are owned by the program and must be gone before the engine; any still
    // registered lose their playback contexts here so no graph outlives the engine.
    for (auto* edit : activeEdits)
        edit->getTransport().freePlaybackContext();

    deviceManager->closeDevices();
}

void Engine::initialise()
{
    // Does nothing after the constructor's call, because the manager's own flag is already set.
    pluginManager->initialise();
}

void Engine::setGraphBuilder (std::unique_ptr<GraphBuilder> builder)
{
    jassert (builder != nullptr);
    // The previous builder is destroyed here, so a reference obtained earlier from
    // getGraphBuilder() no longer holds.
    graphBuilder = std::move (builder);
}
} // namespace audioengine
