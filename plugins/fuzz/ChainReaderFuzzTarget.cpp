// libFuzzer entry over the FX Designer's chain reader and writer: any text is either refused
// with a message and no blocks, or read into a chain within its limits whose written form
// reads back into the same definitions and is written again the same way.
#include "plugins/fxdesigner/BlockSchema.h"
#include "plugins/fxdesigner/ChainTail.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
// Aborting is what makes libFuzzer report the input as a crash. Unlike assert, this check stays
// active when NDEBUG is defined.
void expect (bool holds, const char* what)
{
    if (! holds)
    {
        std::fprintf (stderr, "chain reader check: %s\n", what);
        std::abort();
    }
}

// Checks the limits on the finished definitions, independently of the reader's own path. An empty
// chain is within them.
bool isWithinLimits (const std::vector<quillmoor::GeneratedBlockDefinition>& blocks)
{
    using namespace quillmoor::chainlimits;

    if (blocks.size() > static_cast<size_t> (maxBlocks))
        return false;

    int delays = 0;

    for (const auto& block : blocks)
    {
        if (block.modules.empty() || block.modules.size() > static_cast<size_t> (maxModulesPerBlock))
            return false;

        // The name may exceed the limit by the three dots that mark a cut text. The ranges are
        // written as negated comparisons so that NaN, which fails every comparison, is rejected
        // too.
        if (block.id.isEmpty() || block.name.length() > maxTextCharacters + 3 || ! (block.volumeDb >= -60.0 && block.volumeDb <= 12.0)
            || ! (block.pan >= -1.0 && block.pan <= 1.0))
            return false;

        for (const auto& module : block.modules)
        {
            // Counted over the whole chain, not per block, and bypassed modules count as well.
            delays += module.type == "delay" ? 1 : 0;

            for (const auto& [name, value] : module.params)
                if (! std::isfinite (value))
                    return false;
        }
    }

    return delays <= maxDelayModules;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    using namespace quillmoor;

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (size));
    const auto result = parseChain (text);

    // A refusal is a valid outcome as long as it carries a message and no blocks.
    if (! result.ok)
    {
        expect (result.error.isNotEmpty(), "a refusal without its message");
        expect (result.blocks.empty(), "a refusal that hands out blocks");
        return 0;
    }

    expect (result.error.isEmpty(), "an accepted chain with an error");
    expect (isWithinLimits (result.blocks), "an accepted chain outside its limits");

    const auto written = chainToJson (result.blocks);
    const auto readBack = parseChain (written);
    expect (readBack.ok, "a written chain the reader refuses");
    expect (readBack.blocks == result.blocks, "a written chain that reads back differently");
    // The text contains the block ids, so this also relies on the reader keeping ids that are
    // unique and not empty instead of making fresh ones.
    expect (chainToJson (readBack.blocks) == written, "a chain written twice differently");

    for (const double bpm : { 0.0, 40.0, 120.0 })
    {
        const auto tail = estimateChainTailSeconds (result.blocks, bpm);
        const auto longest = longestChainDelaySeconds (result.blocks, bpm);
        // A NaN fails both comparisons, so it is caught here like a value out of range.
        expect (tail >= 0.0 && tail <= 3600.0, "a tail outside its bounds");
        expect (longest >= 0.0 && longest <= 5.0, "a longest delay outside its bounds");
    }

    return 0;
}
