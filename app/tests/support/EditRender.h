#pragma once

#include "audioengine/render/EditRenderer.h"

#include <gtest/gtest.h>

namespace quillmoor::testing
{
/** Renders [0, seconds) of an Edit at 48 kHz into a 32-bit float WAV file, on the calling
    (message) thread, and answers the file. A failed render fails the test. */
inline juce::File renderEditToWav (audioengine::Edit& edit, const juce::File& file, double seconds)
{
    audioengine::Renderer::Parameters p (edit);
    p.destFile = file;
    p.time = { audioengine::TimePosition(), audioengine::TimeDuration::fromSeconds (seconds) };
    p.sampleRateForAudio = 48000.0;
    p.bitDepth = 32;
    p.checkNodesForAudio = false;
    const auto result = audioengine::EditRenderer::renderNow (p);
    EXPECT_TRUE (result.succeeded()) << result.error;
    return p.destFile;
}
} // namespace quillmoor::testing
