/*
 * Checks the fingerprint of a plug-in's state against an independent computation in Python. A stub
 * processor supplies fixed state bytes and parameter values, and both sides hash the same three
 * things in the same order: the bytes, their count and each value. A change to the order, the
 * number widths or the byte order on the C++ side would therefore show as a mismatch. The
 * remaining checks separate the hash of the state from the full fingerprint and cover a plug-in
 * that throws.
 */
#include "inserts/PluginStateFingerprint.h"

#include "testing/ChildProcess.h"
#include "testing/StubAudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
/** A plug-in of fixed state bytes and parameter values; it may throw when asked its state. */
class FixedStateProcessor final : public quillmoor::testing::StubAudioProcessor
{
public:
    FixedStateProcessor (juce::String stateText, std::initializer_list<float> values, bool throwsOnState = false)
        : text (std::move (stateText)), throws (throwsOnState)
    {
        int index = 0;
        for (const auto value : values)
        {
            // The ids count up from "p0", since each parameter needs its own. The range is 0 to 1,
            // so the value given is also the normalised value.
            auto parameter = std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "p" + juce::String (index++), 1 }, "P", 0.0f, 1.0f, value);
            // The processor takes ownership of the parameter, so the unique pointer must let go of
            // it here.
            addParameter (parameter.release());
        }
    }

    void getStateInformation (juce::MemoryBlock& block) override
    {
        if (throws)
            throw std::runtime_error ("no state today");
        block.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    const juce::String getName() const override { return "Fixed"; }

private:
    juce::String text;
    bool throws;
};

/** The fingerprint Python computes for the same state bytes and values, in hexadecimal. */
juce::String pythonFingerprint (const juce::String& stateText, const juce::StringArray& values)
{
    // The script masks to 64 bits after each multiplication because Python integers don't wrap as
    // unsigned C++ ones do. The size goes in as 8 bytes and each value as a 4-byte float, all
    // little-endian.
    juce::StringArray arguments { "-c", R"(
import struct, sys
h = 0xcbf29ce484222325
def mix(data):
    global h
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xffffffffffffffff
state = sys.argv[1].encode()
mix(state)
mix(struct.pack('<Q', len(state)))
for v in sys.argv[2:]:
    mix(struct.pack('<f', float(v)))
print('%x' % h)
)", stateText };
    arguments.addArray (values);
    const auto finished = quillmoor::testing::runPython (arguments);
    EXPECT_TRUE (finished.succeeded()) << finished.errors;
    return finished.output.trim();
}
} // namespace

TEST (PluginStateFingerprint, CoversTheStateItsSizeAndEveryValueAsPythonComputesIt)
{
    FixedStateProcessor processor ("qm-state <gain>-6</gain>", { 0.25f, 0.5f, 1.0f });
    const auto reading = quillmoor::plugin_state::fingerprintProcessor (processor);
    ASSERT_TRUE (reading.has_value());
    // The cast to a signed type keeps the bits, and the hexadecimal text shows them without a sign
    // or leading zeros, as Python's %x does. The three values are exact in binary, so their
    // decimal texts give the same floats.
    EXPECT_EQ (juce::String::toHexString (static_cast<juce::int64> (reading->fingerprint)), pythonFingerprint ("qm-state <gain>-6</gain>", { "0.25", "0.5", "1.0" }));
    EXPECT_EQ (reading->stateSize, 24u);
    EXPECT_EQ (reading->values, (std::vector<float> { 0.25f, 0.5f, 1.0f }));

    // A value change moves the fingerprint, not the state's hash.
    processor.getParameters()[1]->setValue (0.75f);
    const auto moved = quillmoor::plugin_state::fingerprintProcessor (processor);
    EXPECT_NE (moved->fingerprint, reading->fingerprint);
    // The state text of the stub is fixed, so only the values differ between the two readings.
    EXPECT_EQ (moved->stateHash, reading->stateHash);

    FixedStateProcessor throwing ("x", { 0.5f }, true);
    // The exception has to end inside the call and become an empty result; it must not reach the
    // caller.
    EXPECT_FALSE (quillmoor::plugin_state::fingerprintProcessor (throwing).has_value());
}
