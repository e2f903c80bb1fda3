// libFuzzer entry over the bridge intake and the dispatcher, without a window.
#include "commands/fuzz/BridgeFuzzHarness.h"

#include <juce_events/juce_events.h>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The framework and the harness live until the process ends; tearing them down from
    // exit handlers would race the framework's own statics.
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto* harness = new quillmoor::commands::testing::BridgeFuzzHarness();
    harness->run (data, size);
    return 0;
}
