#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

namespace quillmoor
{
/** One DSP module of a generated chain: a type from the fixed vocabulary and its
    parameters. After parseChain, params holds exactly the parameters of the type (plus
    tempoSync and noteValue for the delay and modulation types), each inside its bounds,
    keyed and ordered by name. Plain value; any thread. */
struct ModuleDefinition
{
    juce::String type;
    juce::String name;
    juce::String description;
    std::map<juce::String, double> params;
    bool bypassed = false;

    /** The stored value of a parameter, or fallback when the module has none of that name. */
    double getParam (const juce::String& paramName, double fallback) const;

    bool operator== (const ModuleDefinition&) const = default;
};

/** One block of a generated chain: a series of 1 to 8 modules in processing order, with
    its own volume (-60 .. 12 dB) and pan (-1 .. 1). Blocks of a chain run side by side on
    the same input. Plain value; any thread. */
struct GeneratedBlockDefinition
{
    juce::String id;
    juce::String name;
    juce::String description;
    double volumeDb = 0.0;
    double pan = 0.0;
    bool bypassed = false;
    std::vector<ModuleDefinition> modules;

    bool operator== (const GeneratedBlockDefinition&) const = default;
};

/** What parseChain read: the blocks in document order when ok, otherwise the first
    problem found (the blocks must then not be used). */
struct ChainResult
{
    bool ok = false;
    std::vector<GeneratedBlockDefinition> blocks;
    juce::String error;
};

/** Limits of a chain. */
namespace chainlimits
{
    inline constexpr int maxBlocks = 16;
    inline constexpr int maxModulesPerBlock = 8;
    inline constexpr int maxDelayModules = 16;
    inline constexpr int maxTextCharacters = 160;
    inline constexpr size_t maxChainTextBytes = 1024 * 1024;
    inline constexpr int maxJsonDepth = 32;
    inline constexpr int maxJsonValues = 65536;
}

/** Reads a chain from its JSON text (a bare array of blocks, or an object whose "chain"
    holds one), validating and normalising every block and module. Never throws; a refusal
    carries its text. Pure; any thread. */
ChainResult parseChain (const juce::String& json);

/** Writes blocks as the multi-line JSON array that parseChain reads back into the same
    definitions. Pure; any thread. */
juce::String chainToJson (const std::vector<GeneratedBlockDefinition>& blocks);

/** The default rate and feedback of the modulation module types ("chorus", "flanger",
    "phaser"). */
double modulationDefaultRateHz (const juce::String& type);
double modulationDefaultFeedback (const juce::String& type);
} // namespace quillmoor
