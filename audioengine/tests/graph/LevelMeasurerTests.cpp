// Level measurement driven block by block, as the graph drives it: several readers, the loudest
// level since each take, RMS mode, and a reader that has left.

#include "audioengine/model/LevelMeasurer.h"

#include <gtest/gtest.h>

// Feeds one measurer hand-made blocks and reads the levels through two clients, each with its own
// held maximum that a take resets to -100 dB. The steps build on each other, so their order
// matters.
TEST (LevelMeasurer, ClientsTakeTheLoudestLevelAndClear)
{
    audioengine::LevelMeasurer measurer;
    audioengine::LevelMeasurer::Client a, b;
    measurer.addClient (a);
    measurer.addClient (b);

    juce::AudioBuffer<float> block (2, 64);
    block.clear();
    block.setSample (0, 10, 0.5f);
    block.setSample (1, 20, -1.0f);
    measurer.processBuffer (block, 0, 64);

    block.clear();
    block.setSample (0, 3, 0.25f);
    measurer.processBuffer (block, 0, 64);

    // 20 × log10 (0.5) is -6.0206 dB; the later 0.25 peak, about -12 dB, must not replace it.
    EXPECT_NEAR (a.getAndClearAudioLevel (0).dB, -6.0206f, 1e-3) << "the louder first block wins";
    EXPECT_NEAR (a.getAndClearAudioLevel (1).dB, 0.0f, 1e-4);
    EXPECT_EQ (a.getAndClearAudioLevel (0).dB, -100.0f) << "a take clears";
    EXPECT_NEAR (b.getAndClearAudioLevel (0).dB, -6.0206f, 1e-3) << "clients are independent";
    EXPECT_EQ (a.getAndClearAudioLevel (99).dB, -100.0f);

    measurer.setMode (audioengine::LevelMeasurer::Mode::RMS);
    // Alternating ±0.5 has a mean square of 0.25, so its RMS is 0.5, again -6.0206 dB.
    for (int i = 0; i < 64; ++i)
        block.setSample (0, i, i % 2 == 0 ? 0.5f : -0.5f);
    measurer.processBuffer (block, 0, 64);
    EXPECT_NEAR (a.getAndClearAudioLevel (0).dB, -6.0206f, 1e-3);

    // Drops the RMS block's level b still holds, so -100 below can only mean nothing new arrived.
    b.reset();
    measurer.removeClient (b);
    measurer.processBuffer (block, 0, 64);
    EXPECT_EQ (b.getAndClearAudioLevel (0).dB, -100.0f) << "a removed client hears nothing more";
}
