#pragma once

#include "plugins/fxdesigner/QuillmoorFxDesigner.h"
#include "plugins/tests/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

namespace quillmoor::fxdesignertests
{
using plugintests::EditFixture;

inline constexpr double testRate = 48000.0;
inline constexpr int testBlock = 512;

/** A chain of one block (id "a") holding the given module objects (JSON text, comma
    separated). */
inline juce::String chainOf (const juce::String& modules, const juce::String& blockFields = {})
{
    return "[{\"id\": \"a\"" + (blockFields.isEmpty() ? juce::String() : ", " + blockFields) + ", \"modules\": [" + modules + "]}]";
}

/** One module object. */
inline juce::String moduleOf (const juce::String& type, const juce::String& params, bool bypassed = false)
{
    return "{\"type\": \"" + type + "\", \"params\": {" + params + "}" + (bypassed ? ", \"bypassed\": true" : "") + "}";
}

/** Applies a chain, failing the test on a refusal. */
inline void apply (QuillmoorFxDesigner& designer, const juce::String& chain)
{
    juce::String error;
    ASSERT_TRUE (designer.applyChainJson (chain, error, false)) << error << " for " << chain;
}

/** An FX Designer made in the fixture's edit, prepared and holding the chain. */
inline juce::ReferenceCountedObjectPtr<QuillmoorFxDesigner> makeDesigner (EditFixture& fixture, const juce::String& chain,
                                                                          double rate = testRate, int blockSize = testBlock)
{
    auto designer = fixture.make<QuillmoorFxDesigner>();
    EditFixture::prepare (*designer, rate, blockSize);
    if (chain.isNotEmpty())
        apply (*designer, chain);
    return designer;
}

/** The audio after the designer processed it in blocks of `blockSize`. */
inline juce::AudioBuffer<float> processed (QuillmoorFxDesigner& designer, juce::AudioBuffer<float> audio, int blockSize = testBlock,
                                           const std::function<void (int)>& beforeBlock = {})
{
    plugintests::processInBlocks (designer, audio, blockSize, beforeBlock);
    return audio;
}

/** A buffer of `channels` x `samples` holding `value` everywhere. */
inline juce::AudioBuffer<float> constant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
    return b;
}

/** A buffer with one sample of 1 at `position` on every channel. */
inline juce::AudioBuffer<float> impulse (int channels, int samples, int position = 0)
{
    juce::AudioBuffer<float> b (channels, samples);
    b.clear();
    for (int c = 0; c < channels; ++c)
        b.setSample (c, position, 1.0f);
    return b;
}

/** The largest absolute difference of two buffers over [from, to). */
inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int from = 0, int to = -1)
{
    if (to < 0)
        to = std::min (a.getNumSamples(), b.getNumSamples());
    float largest = 0.0f;
    for (int c = 0; c < std::min (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = from; i < to; ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

/** Whether two buffers hold the same samples, bit for bit. */
inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * static_cast<size_t> (a.getNumSamples())) != 0)
            return false;
    return true;
}

/** Collects the lines written to the framework's logger while it lives. */
class CapturedLog final : private juce::Logger
{
public:
    CapturedLog() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~CapturedLog() override { juce::Logger::setCurrentLogger (previous); }

    juce::StringArray lines;

private:
    juce::Logger* previous;
    void logMessage (const juce::String& line) override { lines.add (line); }
};
} // namespace quillmoor::fxdesignertests
