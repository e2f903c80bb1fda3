#pragma once

#include "audioengine/model/Edit.h"
#include "plugins/RepeatGaps.h"

#include <condition_variable>
#include <mutex>

/** Small plug-ins the render tests put on tracks through the engine. */
namespace quillmoor::rendertests
{
namespace ae = audioengine;

/** Passes audio through and reports the tail length held in its state ("tailSeconds";
    may be infinite or NaN). */
class TailPlugin : public ae::Plugin
{
public:
    static constexpr const char* xmlTypeName = "testTail";

    explicit TailPlugin (const ae::PluginCreationInfo& info) : Plugin (info) {}
    ~TailPlugin() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Tail"; }
    juce::String getPluginType() override { return xmlTypeName; }
    bool noTail() override { return false; }
    double getTailLength() const override { return static_cast<double> (state.getProperty ("tailSeconds", 0.0)); }

    void initialise (const ae::PluginInitialisationInfo&) override {}
    void deinitialise() override {}
    void applyToBuffer (const ae::PluginRenderContext&) override {}
};

/** An echo: each input sample comes back once, "gapSeconds" later (state), at half its
    level; it reports that gap as its longest repeat gap, and no tail length, so that only
    the repeat gap keeps a render going through the silence before the echo. */
class EchoPlugin : public ae::Plugin, public RepeatGaps
{
public:
    static constexpr const char* xmlTypeName = "testEcho";

    explicit EchoPlugin (const ae::PluginCreationInfo& info) : Plugin (info) {}
    ~EchoPlugin() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Echo"; }
    juce::String getPluginType() override { return xmlTypeName; }
    bool noTail() override { return false; }
    double getLongestRepeatGapSeconds() const override { return static_cast<double> (state.getProperty ("gapSeconds", 0.0)); }

    void initialise (const ae::PluginInitialisationInfo& info) override
    {
        const auto samples = std::max (1, static_cast<int> (std::lround (getLongestRepeatGapSeconds() * info.sampleRate)));
        line.setSize (2, samples);
        line.clear();
        position = 0;
    }

    void deinitialise() override {}

    void applyToBuffer (const ae::PluginRenderContext& rc) override
    {
        auto& b = *rc.destBuffer;
        const auto channels = std::min (2, b.getNumChannels());

        for (int i = 0; i < rc.bufferNumSamples; ++i)
        {
            for (int c = 0; c < channels; ++c)
            {
                const auto in = b.getSample (c, rc.bufferStartSample + i);
                const auto echo = line.getSample (c, position);
                line.setSample (c, position, in);
                b.setSample (c, rc.bufferStartSample + i, in + 0.5f * echo);
            }

            position = (position + 1) % line.getNumSamples();
        }
    }

private:
    juce::AudioBuffer<float> line;
    int position = 0;
};

/** Passes audio through, but the first block waits in applyToBuffer until the test
    releases it: a render that cannot finish until the test says so. One gate per
    process, shared by every instance. */
class BlockingPlugin : public ae::Plugin
{
public:
    static constexpr const char* xmlTypeName = "testBlocking";

    explicit BlockingPlugin (const ae::PluginCreationInfo& info) : Plugin (info) {}
    ~BlockingPlugin() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Blocking"; }
    juce::String getPluginType() override { return xmlTypeName; }
    void initialise (const ae::PluginInitialisationInfo&) override {}
    void deinitialise() override {}

    void applyToBuffer (const ae::PluginRenderContext&) override
    {
        std::unique_lock lock (gate().mutex);
        ++gate().blocksEntered;
        gate().changed.notify_all();
        gate().changed.wait (lock, [] { return ! gate().closed; });
    }

    struct Gate
    {
        std::mutex mutex;
        std::condition_variable changed;
        bool closed = false;
        int blocksEntered = 0;
    };

    static Gate& gate()
    {
        static Gate g;
        return g;
    }

    /** Holds every render that reaches the plug-in. */
    static void close()
    {
        std::lock_guard lock (gate().mutex);
        gate().closed = true;
        gate().blocksEntered = 0;
    }

    static void open()
    {
        std::lock_guard lock (gate().mutex);
        gate().closed = false;
        gate().changed.notify_all();
    }

    /** True once a render is held in the plug-in (waits at most `ms`). */
    static bool waitUntilHeld (int ms)
    {
        std::unique_lock lock (gate().mutex);
        return gate().changed.wait_for (lock, std::chrono::milliseconds (ms), [] { return gate().blocksEntered > 0; });
    }
};

/** Sleeps a little in every block: a render that takes real time. */
class SlowPlugin : public ae::Plugin
{
public:
    static constexpr const char* xmlTypeName = "testSlow";

    explicit SlowPlugin (const ae::PluginCreationInfo& info) : Plugin (info) {}
    ~SlowPlugin() override { notifyListenersOfDeletion(); }

    juce::String getName() const override { return "Slow"; }
    juce::String getPluginType() override { return xmlTypeName; }
    void initialise (const ae::PluginInitialisationInfo&) override {}
    void deinitialise() override {}
    void applyToBuffer (const ae::PluginRenderContext&) override { juce::Thread::sleep (2); }
};

/** Registers the test plug-ins above with an engine's plug-in manager. */
template <typename PluginManager>
void registerRenderTestPlugins (PluginManager& plugins)
{
    plugins.template createBuiltInType<TailPlugin>();
    plugins.template createBuiltInType<EchoPlugin>();
    plugins.template createBuiltInType<BlockingPlugin>();
    plugins.template createBuiltInType<SlowPlugin>();
}
} // namespace quillmoor::rendertests
