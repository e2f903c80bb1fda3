#pragma once

#include "audioengine/model/GraphBuilder.h"

#include <juce_core/juce_core.h>

namespace audioengine
{
/** A graph that only lists what a real graph would process, in order: one line per
    node ("track <id>", "clip <id>", "plugin <id> <type>", "output <id> -> <dest>",
    "master"). Used where no audio is needed. */
class GraphPlan : public PlaybackGraph
{
public:
    juce::StringArray nodes;
};

/** Builds a GraphPlan. The engine's default builder. */
class PlanGraphBuilder : public GraphBuilder
{
public:
    std::unique_ptr<PlaybackGraph> buildGraph (Edit&, const GraphBuildOptions&) override;
};
} // namespace audioengine
