#pragma once

#include <juce_core/juce_core.h>

namespace quillmoor
{
class EngineManager;
}

namespace quillmoor::hydration
{
/** What the passes that rebuild a session report to the run that applies them. Message
    thread. */
class PassHost
{
public:
    virtual ~PassHost() = default;

    /** The engine manager whose fresh Edit the passes fill. */
    virtual EngineManager& engine() = 0;

    /** Milliseconds since the run started. */
    virtual double elapsedMs() const = 0;

    /** One "hydrationProgress" push (no plug-in name, no paint token). */
    virtual void progress (const juce::String& phase, int current, int total) = 0;

    /** Records the completed profiler phase "native " + name that began `startOffsetMs`
        after the run started. */
    virtual void recordPhase (const juce::String& name, double startOffsetMs) = 0;

    /** Adds a context value to the running profile ("nativeTrackCount"). */
    virtual void addProfileContext (const juce::String& key, const juce::var& value) = 0;

    /** One failure of the load ("track 1001", "bus 1003"), in the order of the rows. */
    virtual void fail (const juce::String& detail) = 0;

    /** One whole log line, its "[session.hydrate] " prefix included. */
    virtual void log (const juce::String& line) = 0;
};

/** Applies a checked session document to the fresh Edit: tempo, tracks, buses, routing,
    arming and transport, in that order, synchronously, with the "Restoring tracks",
    "Restoring buses" and "Restoring transport" pushes and the phases "tracks and track
    properties", "buses", "routing" and "transport". Without a "tracks" array only the
    tempo and the transport are applied. A row whose track could not be made counts as a
    failure and gets none of its settings, lanes, routing or arming. Never throws; a value
    of the wrong kind reads as its default. */
void applySessionDocument (const juce::var& checkedDocument, PassHost& host);
} // namespace quillmoor::hydration
