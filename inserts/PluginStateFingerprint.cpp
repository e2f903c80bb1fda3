/*
 * Reduces a plug-in's saved state and parameter values to one 64-bit number, so that two looks at
 * it can be compared cheaply. One running hash takes in the state bytes, their count and then each
 * parameter in list order; changing that order or the byte layout changes every fingerprint.
 */
#include "inserts/PluginStateFingerprint.h"

#include <cstring>

namespace quillmoor::plugin_state
{
namespace
{
constexpr std::uint64_t fnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr std::uint64_t fnvPrime = 0x100000001b3ull;

// Continues from the hash it is given, so successive calls act as one call over the joined bytes.
// A size of 0 leaves the hash as it was.
void mix (std::uint64_t& hash, const void* data, size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    for (size_t i = 0; i < size; ++i)
    {
        hash ^= bytes[i];
        hash *= fnvPrime;
    }
}

/** The value's bytes, least significant first, whatever the machine's order. */
template <typename Unsigned>
void mixLittleEndian (std::uint64_t& hash, Unsigned value)
{
    for (size_t i = 0; i < sizeof (Unsigned); ++i)
    {
        // The 16-bit value 0x0102 would go in as 02, then 01.
        const auto byte = static_cast<std::uint8_t> (value >> (8 * i));
        mix (hash, &byte, 1);
    }
}
} // namespace

std::optional<ProcessorFingerprint> fingerprintProcessor (juce::AudioProcessor& processor)
{
    juce::MemoryBlock state;
    try
    {
        processor.getStateInformation (state);
    }
    catch (...)
    {
        // A plug-in that throws here yields no reading at all, rather than the hash of a
        // half-written state.
        return std::nullopt;
    }

    ProcessorFingerprint reading;
    std::uint64_t hash = fnvOffsetBasis;
    mix (hash, state.getData(), state.getSize());
    // Taken before the size and parameters are mixed in, so it depends on the state bytes alone.
    reading.stateHash = hash;
    reading.stateSize = static_cast<std::uint64_t> (state.getSize());
    mixLittleEndian (hash, reading.stateSize);

    const auto& parameters = processor.getParameters();
    reading.values.reserve (static_cast<size_t> (parameters.size()));
    for (auto* parameter : parameters)
    {
        const float value = parameter != nullptr ? parameter->getValue() : 0.0f;
        std::uint32_t bits = 0;
        // Copies the exact bit pattern, so 0.0 and -0.0 count as different although they compare
        // equal.
        std::memcpy (&bits, &value, sizeof (bits));
        mixLittleEndian (hash, bits);
        reading.values.push_back (value);
    }

    reading.fingerprint = hash;
    return reading;
}
} // namespace quillmoor::plugin_state
