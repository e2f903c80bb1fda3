#pragma once

#include "audioengine/render/EditRenderer.h"

namespace quillmoor::testing
{
/** Renders [0, seconds) of an Edit offline (at 48 kHz unless asked otherwise) into a 32-bit
    float WAV file, on the calling (message) thread, as the bounce does; answers the error
    text, empty on success. */
inline juce::String renderEditToWav (audioengine::Edit& edit, const juce::File& file, double seconds, double sampleRate = 48000.0)
{
    audioengine::Renderer::Parameters p (edit);
    p.destFile = file;
    p.time = { audioengine::TimePosition(), audioengine::TimeDuration::fromSeconds (seconds) };
    p.sampleRateForAudio = sampleRate;
    p.bitDepth = 32;
    p.checkNodesForAudio = false;
    const auto result = audioengine::EditRenderer::renderNow (p);
    return result.succeeded() ? juce::String() : result.error;
}
} // namespace quillmoor::testing
