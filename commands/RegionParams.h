#pragma once

#include "commands/CommandDispatcher.h"
#include "commands/RequestParams.h"
#include "engine/EngineManager.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace quillmoor
{
class RegionManager;
}

namespace quillmoor::commands
{
class CommandHost;

/** A time key pair the page sent that no clip can be placed at. */
struct RefusedTime
{
    juce::String key;
};

/** The parameters of one region request, each with its default. Times go through the
    payload readers; a refused time throws RefusedTime so that nothing is changed. */
struct RegionParams : public RequestParams
{
    RegionParams (const juce::var& params, const EngineManager& e) : RequestParams (params), engine (e) {}

    const EngineManager& engine;

    using RequestParams::number;
    double number (const char* name) const { return number (name, 0.0); }

    double position (const char* ticksKey, const char* millisKey) const { return orRefused (ticks (ticksKey, millisKey, engine), ticksKey); }

    double optionalPosition (const char* ticksKey, const char* millisKey) const
    {
        return orRefused (optionalTicks (ticksKey, millisKey, engine), ticksKey);
    }

    double duration (const char* ticksKey, const char* millisKey, double fallback) const
    {
        return orRefused (durationMillis (ticksKey, millisKey, engine, fallback), ticksKey);
    }

    static double orRefused (std::optional<double> value, const char* key)
    {
        if (! value)
            throw RefusedTime { key };
        return *value;
    }
};

/** The MIDI region methods ("regions.createMidi", the note, controller, take, playback and
    real-time-property edits): the region dispatcher's last branches. Each pushes the region
    list before it answers, except a refused take selection. Nothing for another method. */
std::optional<juce::var> dispatchMidiRegionCommand (RegionManager&, CommandHost&, const juce::String& method, const RegionParams&);

/** "regions.createMidi" without the push and without the region's content in the answer:
    the region's light JSON, void, or a refusal. */
juce::var createMidiRegionUnanswered (RegionManager&, const RegionParams&);
} // namespace quillmoor::commands
