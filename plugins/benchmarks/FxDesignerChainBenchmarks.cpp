// The FX Designer's chain reader and writer on the message thread: a full chain read and
// written back, and the refusal of hostile texts at the reader's limits.
#include "plugins/fxdesigner/BlockSchema.h"

#include <benchmark/benchmark.h>

namespace
{
/** 16 blocks of 8 modules of the heavier kinds, one delay in each block, every parameter
    given. */
juce::String fullChainText()
{
    // The compiler joins these adjacent literals into one string. Each ends with a comma except
    // the last, so the result is the inside of a JSON array, and a module added at the end needs a
    // comma put before it.
    const juce::String modules =
        R"({"type": "eq", "name": "EQ", "params": {"lowCutHz": 80, "lowGainDb": 2, "lowFreqHz": 160, "midGainDb": -3, "midFreqHz": 1200, "midQ": 1.4, "highGainDb": 1.5, "highFreqHz": 8000}},)"
        R"({"type": "compressor", "params": {"thresholdDb": -24, "ratio": 4, "attackMs": 5, "releaseMs": 120, "makeupGainDb": 6}},)"
        R"({"type": "saturator", "params": {"driveDb": 12, "toneHz": 6000, "mix": 0.5}},)"
        R"({"type": "delay", "params": {"timeMs": 375, "feedback": 0.4, "mix": 0.3, "tempoSync": 1, "noteValue": 6}},)"
        R"({"type": "reverb", "params": {"roomSize": 0.6, "damping": 0.4, "wet": 0.25, "width": 1}},)"
        R"({"type": "chorus", "params": {"rateHz": 0.8, "depth": 0.35, "feedback": 0.1, "mix": 0.35, "tempoSync": 0, "noteValue": 2}},)"
        R"({"type": "gate", "params": {"thresholdDb": -50, "rangeDb": -60, "attackMs": 1, "holdMs": 40, "releaseMs": 100}},)"
        R"({"type": "limiter", "params": {"thresholdDb": -1, "releaseMs": 80}})";

    juce::StringArray blocks;
    // Only the id differs between blocks, from "block-0" to "block-15"; the rest of the text is
    // repeated.
    for (int i = 0; i < 16; ++i)
        blocks.add (R"({"id": "block-)" + juce::String (i) + R"(", "name": "Block", "description": "A block of eight.", "volumeDb": -3.5, "pan": 0.25, "modules": [)"
                    + modules + "]}");

    return "[" + blocks.joinIntoString (",") + "]";
}

// The text is built once; each pass parses it and writes the parsed blocks back to JSON, so the
// time is the sum of both directions.
void parseAndWriteAFullChain (benchmark::State& state)
{
    const auto text = fullChainText();

    for (auto _ : state)
    {
        const auto result = quillmoor::parseChain (text);
        auto written = quillmoor::chainToJson (result.blocks);
        benchmark::DoNotOptimize (written);
    }

    state.SetLabel ("16 x 8 modules, " + std::to_string (text.getNumBytesAsUTF8()) + " bytes");
}
BENCHMARK (parseAndWriteAFullChain)->Unit (benchmark::kMicrosecond);

/** 17 blocks whose descriptions fill a mebibyte: read whole, then refused for their number. */
void refuseAMebibyteChain (benchmark::State& state)
{
    // Each block is 61034 bytes: 61000 for the description and 34 around it. Seventeen of them
    // with 16 commas and two brackets make 1037596 bytes, just under the 1048576 of a full
    // mebibyte, so the text stays shorter than the one in refuseATextOverTheSizeLimit. Lengthening
    // the description by even 700 characters would take it past that.
    const auto block = R"({"description": ")" + juce::String::repeatedString ("d", 61000) + R"(", "modules": []})";
    juce::StringArray blocks;
    for (int i = 0; i < 17; ++i)
        blocks.add (block);
    const auto text = "[" + blocks.joinIntoString (",") + "]";

    for (auto _ : state)
        benchmark::DoNotOptimize (quillmoor::parseChain (text));

    state.SetLabel (std::to_string (text.getNumBytesAsUTF8()) + " bytes");
}
BENCHMARK (refuseAMebibyteChain)->Unit (benchmark::kMillisecond);

void refuseATextOverTheSizeLimit (benchmark::State& state)
{
    // Well-formed JSON, an empty array padded with 1048576 spaces to 1048578 bytes, so that its
    // size is the only thing remarkable about it.
    const auto text = "[" + juce::String::repeatedString (" ", 1024 * 1024) + "]";

    for (auto _ : state)
        benchmark::DoNotOptimize (quillmoor::parseChain (text));
}
BENCHMARK (refuseATextOverTheSizeLimit)->Unit (benchmark::kMicrosecond);

void refuseAChainNestedTooDeeply (benchmark::State& state)
{
    // The 33 opening brackets are matched by 33 closing ones, which leaves the depth, not the
    // syntax or the 66-byte length, as the reason to refuse it.
    const auto text = juce::String::repeatedString ("[", 33) + juce::String::repeatedString ("]", 33);

    for (auto _ : state)
        benchmark::DoNotOptimize (quillmoor::parseChain (text));
}
BENCHMARK (refuseAChainNestedTooDeeply)->Unit (benchmark::kMicrosecond);
} // namespace
