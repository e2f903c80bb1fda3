#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace audioengine::dsp
{
/** Entered at the top of every audio-thread and render-thread processing call: flush-to-zero
    and denormals-are-zero for the whole block, so that decaying filters and reverb tails never
    fall into slow denormal arithmetic. The built-in synth relies on it. */
using ScopedDenormalGuard = juce::ScopedNoDenormals;
} // namespace audioengine::dsp
