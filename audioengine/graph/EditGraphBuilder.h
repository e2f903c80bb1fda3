#pragma once

#include "audioengine/graph/CompiledGraph.h"
#include "audioengine/model/GraphBuilder.h"

namespace audioengine
{
class Edit;
}

namespace audioengine::graph
{
/** What to build, beyond rate and block size: the parts a renderer can choose. */
struct EditGraphOptions
{
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool forRendering = false;

    /** Track masks by getAllTracks() index; an empty mask means every track. */
    juce::BigInteger tracksToDo;
    /** Tracks processed without their own output reaching the mix. */
    juce::BigInteger silentTracks;

    /** Without plug-ins only the engine's own stages (volume, meters, sends, returns) run. */
    bool usePlugins = true;
    bool useMasterPlugins = true;

    /** Live graphs: every wave clip reads through the engine's reader thread (ClipStream).
        Otherwise streamed files are decoded by the thread that processes the graph. */
    bool streamClips = false;
};

/** Reads an Edit into a GraphDescription. Message thread; the Edit is not changed. */
GraphDescription describeEdit (Edit&, const EditGraphOptions&);

/** Builds a compiled graph of an Edit. Message thread. */
std::unique_ptr<CompiledGraph> buildEditGraph (Edit&, const EditGraphOptions&);

/** The engine's graph builder for live playback and renders alike. */
class EditGraphBuilder : public GraphBuilder
{
public:
    std::unique_ptr<PlaybackGraph> buildGraph (Edit&, const GraphBuildOptions&) override;
    void waitUntilReadyToPlay (Edit&, PlaybackGraph&) override;
};
} // namespace audioengine::graph
