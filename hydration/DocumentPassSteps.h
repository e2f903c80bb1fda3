#pragma once

#include "engine/EngineManager.h"
#include "hydration/DocumentPasses.h"

#include <vector>

/** The passes that applySessionDocument runs, in its order. Each takes the checked
    document (or its "tracks" rows) and reports through the same PassHost. Message thread. */
namespace quillmoor::hydration::passes
{
/** Per row of "tracks": the row's own id when its track was made under it; empty for a
    master row, a row whose creation failed and a row without an id of its own. Only
    these ids get routing and arming, so a failed row never reaches another row's track. */
using MadeTrackIds = std::vector<juce::String>;

/** Keeps one of the engine manager's batches open for its lifetime: `begin` when made,
    `end` when it goes. */
template <auto begin, auto end>
class EngineBatchScope
{
public:
    explicit EngineBatchScope (EngineManager& e) : engine (e) { (engine.*begin)(); }
    ~EngineBatchScope() { (engine.*end)(); }

private:
    EngineManager& engine;

    JUCE_DECLARE_NON_COPYABLE (EngineBatchScope)
};

/** Sets the first tempo ("tempo", 120 when absent). */
void applyTempo (const juce::var& document, PassHost&);

/** Creates the track rows in order with their settings and lanes, and sets the master
    from a master row. Pushes "Restoring tracks" 0..n of n. */
MadeTrackIds applyTrackRows (const juce::Array<juce::var>& rows, PassHost&);

/** Creates the rows of "buses" (when it is an array), pushing "Restoring buses" 0..m of m. */
void applyBusRows (const juce::var& document, PassHost&);

/** Sets the stored input and output routing of every made track row inside one routing
    batch, so the routed-input pass and the input sync run once at its end. */
void applyRouting (const juce::Array<juce::var>& rows, const MadeTrackIds&, PassHost&);

/** The armed rows: recording inputs cannot be armed in this version, so each armed row is
    logged as opening unarmed (not a failure). */
void applyArming (const juce::Array<juce::var>& rows, const MadeTrackIds&, PassHost&);

/** Metronome, count-in, time signature, loop range and playhead, pushing "Restoring
    transport" 0 and 1 of 1. */
void applyTransport (const juce::var& document, PassHost&);
} // namespace quillmoor::hydration::passes
