#pragma once

#include <memory>

namespace audioengine
{
class Edit;

/** What a graph is built for. */
struct GraphBuildOptions
{
    double sampleRate = 44100.0;
    int blockSize = 512;
    bool forRendering = false;
};

/** A complete playback graph of an Edit, built on the message thread. The audio
    side's own graph types derive from this; the transport only owns and swaps it. */
class PlaybackGraph
{
public:
    virtual ~PlaybackGraph() = default;

    /** The total latency the graph compensates, in samples. */
    virtual int getLatencySamples() const { return 0; }
};

/** Builds playback graphs. The transport calls it on the message thread whenever a
    (re)build is due; an implementation returns the finished graph or null to keep
    the current one. One builder serves live playback and offline renders. */
class GraphBuilder
{
public:
    virtual ~GraphBuilder() = default;
    virtual std::unique_ptr<PlaybackGraph> buildGraph (Edit&, const GraphBuildOptions&) = 0;
};
} // namespace audioengine
