/*
 * Checks a cache that gives the length of an audio file in seconds and counts how often it had to
 * read one. Each test writes small files into a temporary folder and asks one cache about them,
 * then changes a file on disk and asks again, so both the remembered answer and its renewal are
 * covered. The expected lengths are frames over rate, for example 22050 / 44100 = 0.5 s.
 */
#include "GraphTestSupport.h"

#include "audioengine/engine/AudioFileLengthCache.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

using namespace graphtests;

namespace
{
TEST (AudioFileLengths, AFileIsReadOnceWhileItStaysAsItWas)
{
    const auto folder = quillmoor::testing::makeTempFolder ("lengths");
    const auto file = writeWav (folder.getChildFile ("take.wav"), noise (1, 22050), 44100.0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    ae::AudioFileLengthCache lengths;

    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ (lengths.getLengthInSeconds (file, formats), 0.5);
    // The second and third queries are answered from what the first one found.
    EXPECT_EQ (lengths.getNumReads(), 1);

    // Rewritten in place, and replaced by another file under the same name: read afresh.
    writeWav (file, noise (1, 44100), 44100.0);
    EXPECT_DOUBLE_EQ (lengths.getLengthInSeconds (file, formats), 1.0);
    const auto other = writeWav (folder.getChildFile ("other.wav"), noise (2, 11025), 44100.0);
    ASSERT_TRUE (other.moveFileTo (file));
    EXPECT_DOUBLE_EQ (lengths.getLengthInSeconds (file, formats), 0.25);
    // One read for each content the path has had: 0.5 s, 1.0 s and 0.25 s.
    EXPECT_EQ (lengths.getNumReads(), 3);
}

TEST (AudioFileLengths, WhatIsNotAReadableAudioFileIsZeroLong)
{
    const auto folder = quillmoor::testing::makeTempFolder ("unreadable");
    const auto text = folder.getChildFile ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio"));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    ae::AudioFileLengthCache lengths;

    // A missing file, a folder, text under an audio name and an empty File yield 0.0, not an
    // error.
    for (const auto& file : { folder.getChildFile ("missing.wav"), folder, text, juce::File() })
        EXPECT_EQ (lengths.getLengthInSeconds (file, formats), 0.0) << file.getFullPathName();

    // The same file made readable later is read again.
    writeWav (text, noise (1, 4410), 44100.0);
    EXPECT_DOUBLE_EQ (lengths.getLengthInSeconds (text, formats), 0.1);
}
} // namespace
