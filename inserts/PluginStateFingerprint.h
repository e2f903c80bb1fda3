#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmoor::plugin_state
{
/** What one look at a hosted plug-in saw: a 64-bit FNV-1a fingerprint over its state, the
    state's size (8 bytes, least significant first) and each parameter's normalised value
    (the 4 bytes of its 32-bit float, least significant first; a missing parameter counts as
    0), with the parts it was made from. */
struct ProcessorFingerprint
{
    std::uint64_t fingerprint = 0;
    std::uint64_t stateHash = 0;
    std::uint64_t stateSize = 0;
    std::vector<float> values;
};

/** The fingerprint of a plug-in's state and parameter values; nothing when the plug-in
    throws while it gives its state. Message thread. */
std::optional<ProcessorFingerprint> fingerprintProcessor (juce::AudioProcessor&);
} // namespace quillmoor::plugin_state
