// libFuzzer entry over the bridge intake and the dispatcher, without a window.
#include "commands/fuzz/BridgeFuzzHarness.h"

#include <juce_events/juce_events.h>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static juce::ScopedJuceInitialiser_GUI framework;
    static quillmoor::commands::testing::BridgeFuzzHarness harness;
    harness.run (data, size);
    return 0;
}
