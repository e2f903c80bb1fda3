#pragma once

#include "audioengine/live/Metronome.h"
#include "audioengine/model/GraphBuilder.h"

#include <memory>

namespace audioengine
{
/** What a live context hands to the device in one piece: the Edit's graph and the click
    sounds made for it at the same rate. Freed together on the message thread. */
class LiveGraph : public PlaybackGraph
{
public:
    LiveGraph (std::unique_ptr<PlaybackGraph> g, std::shared_ptr<const ClickSounds> c)
        : graph (std::move (g)), clicks (std::move (c))
    {
        jassert (graph != nullptr && clicks != nullptr);
    }

    PlaybackGraph& getGraph() const noexcept { return *graph; }
    const ClickSounds& getClickSounds() const noexcept { return *clicks; }

    int getLatencySamples() const override { return graph->getLatencySamples(); }
    bool hasPluginLatencyChanged() const override { return graph->hasPluginLatencyChanged(); }
    double getSampleRate() const noexcept override { return graph->getSampleRate(); }
    int getBlockSize() const noexcept override { return graph->getBlockSize(); }

    void takeOverFrom (PlaybackGraph& previous) noexcept override
    {
        if (auto* live = dynamic_cast<LiveGraph*> (&previous))
            graph->takeOverFrom (live->getGraph());
        else
            graph->takeOverFrom (previous);
    }

    bool isReadyToPlayFrom (const ProcessContext& context) noexcept override { return graph->isReadyToPlayFrom (context); }

    void process (const ProcessContext& context, juce::AudioBuffer<float>& output, int outputStart) noexcept override
    {
        graph->process (context, output, outputStart);
    }

private:
    std::unique_ptr<PlaybackGraph> graph;
    std::shared_ptr<const ClickSounds> clicks;
};
} // namespace audioengine
