// libFuzzer entry over the session document's parse and check: any text either parses under
// the limits or is refused with a message, any parsed value is either refused as a whole or
// checked, and checking a checked document again leaves nothing more out.
#include "hydration/DocumentCheck.h"

#include "foundation/Json.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace
{
void expect (bool holds, const char* what)
{
    if (! holds)
    {
        std::fprintf (stderr, "session document check: %s\n", what);
        std::abort();
    }
}

void checkTwice (const juce::var& document, const quillmoor::hydration::DocumentLimits& limits)
{
    using namespace quillmoor::hydration;

    const auto sentBefore = quillmoor::json::write (document, quillmoor::json::Layout::compact);
    const auto verdict = checkSessionDocument (document, limits);
    expect (quillmoor::json::write (document, quillmoor::json::Layout::compact) == sentBefore,
            "the check changed the document it was given");

    if (verdict.isRefused())
    {
        expect (verdict.refusal.startsWith ("Session document"), "a refusal without its message");
        return;
    }

    const auto& checked = *verdict.checked;
    expect (checked.failureCount >= checked.failures.size(), "fewer failures counted than listed");
    expect (checked.document.getDynamicObject() != nullptr, "a checked document that is not an object");

    const auto again = checkSessionDocument (checked.document, limits);
    expect (! again.isRefused(), "a checked document refused on a second check");
    expect (again.checked->failureCount == 0, "a checked document with more to leave out");
    expect (quillmoor::json::write (again.checked->document, quillmoor::json::Layout::compact)
                == quillmoor::json::write (checked.document, quillmoor::json::Layout::compact),
            "a second check changed a checked document");
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Small limits, so that inputs of a few kilobytes reach every one of them.
    quillmoor::hydration::DocumentLimits limits;
    limits.maxTrackRows = 6;
    limits.maxDepth = 16;
    limits.maxValues = 600;

    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto parsed = quillmoor::hydration::parseSessionDocument (text, limits);
    if (parsed.error.isNotEmpty())
    {
        expect (parsed.error.startsWith ("Session document"), "a parse failure without its message");
        return 0;
    }

    checkTwice (parsed.value, limits);
    return 0;
}
