// Saved plug-in states come from folders anyone can send: the value-tree reader and the
// reference check must take any bytes without crashing, reading past them or hanging.
#include "foundation/UntrustedValueTree.h"
#include "inserts/PluginStateSidecars.h"
#include "foundation/Json.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the reader; the rest is its input.
    if (size == 0)
        return 0;

    const auto* rest = data + 1;
    const auto restSize = size - 1;

    if ((data[0] & 1) == 0)
    {
        if (auto tree = quillmoor::untrusted::parseValueTree (rest, restSize))
        {
            // What it read writes back and reads again (values compare loosely: NaN is NaN).
            juce::MemoryOutputStream out;
            tree->writeToStream (out);
            const auto again = quillmoor::untrusted::parseValueTree (out.getData(), out.getDataSize());
            if (! again || again->getNumProperties() != tree->getNumProperties() || again->getNumChildren() != tree->getNumChildren())
                std::abort();
        }
    }
    else
    {
        const auto parsed = quillmoor::json::parse (std::string_view (reinterpret_cast<const char*> (rest), restSize));
        if (parsed.ok())
            if (const auto reference = quillmoor::plugin_state::checkReference (parsed.value))
                if (! reference->path.startsWith ("plugin-state/sha256-") || reference->path.containsChar ('\\') || reference->path.contains (".."))
                    std::abort();
    }

    return 0;
}
