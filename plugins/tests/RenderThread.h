#pragma once

#include "audioengine/dsp/Denormals.h"
#include "audioengine/live/RealTimeSection.h"
#include "audioengine/model/PublishedSnapshot.h"
#include "plugins/tests/BuiltInPluginTestSupport.h"

#include <atomic>
#include <functional>
#include <semaphore>
#include <thread>

namespace quillmoor::plugintests
{
/** Makes a new plug-in of one built-in type in a fixture's edit. */
using PluginFactory = std::function<juce::ReferenceCountedObjectPtr<QuillmoorPlugin> (EditFixture&)>;

template <typename T>
PluginFactory factoryFor()
{
    return [] (EditFixture& fixture) { return juce::ReferenceCountedObjectPtr<QuillmoorPlugin> (fixture.make<T>().get()); };
}

/** Runs a plug-in's blocks on a thread of their own, as the render thread does: each inside a
    real-time section and a snapshot read section (the message thread may refresh the tempo map,
    locking), with denormals flushed. The caller fills the context between blocks. */
class RenderThread
{
public:
    RenderThread (QuillmoorPlugin& p, audioengine::PluginRenderContext& c) : plugin (p), context (c), thread ([this] { run(); }) {}

    ~RenderThread()
    {
        stop = true;
        blockReady.release();
        thread.join();
    }

    /** Renders one block with the context as it is now and returns when it is done. */
    void renderBlock()
    {
        blockReady.release();
        blockDone.acquire();
    }

private:
    void run()
    {
        for (;;)
        {
            blockReady.acquire();
            if (stop)
                return;

            {
                const audioengine::realtime::ScopedSection section;
                const audioengine::SnapshotReadSection snapshots;
                const audioengine::dsp::ScopedDenormalGuard noDenormals;
                plugin.applyToBuffer (context);
            }
            blockDone.release();
        }
    }

    QuillmoorPlugin& plugin;
    audioengine::PluginRenderContext& context;
    std::binary_semaphore blockReady { 0 }, blockDone { 0 };
    std::atomic<bool> stop { false };
    std::thread thread;
};
} // namespace quillmoor::plugintests
