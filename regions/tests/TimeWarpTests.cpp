/*
 * Checks how an audio file becomes one list of mono samples for timewarp, and what comes back when
 * it can't. The tests write small WAV files into a temporary folder, wrap the path in a request
 * and hand it to readMono with a format manager. Results come back by three routes: the samples as
 * return value, the sample rate and the error through references. A refused or cancelled read
 * gives no samples and fills the error, which errorOf turns into one line of text for comparison.
 */
#include "regions/TimeWarp.h"

#include "engine/AudioFormats.h"
#include "foundation/Json.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

using namespace quillmoor;

namespace
{
/** A 16-bit WAV file of the given channels (one list of samples each). */
juce::File writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate = 44100.0)
{
    // An output stream on an existing JUCE file starts at its end, so an old file would keep its
    // bytes in front of the new header.
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::WavAudioFormat wav;
    // The writer takes over the released stream, and its destructor completes the header and
    // closes the file when this function returns. Callers can therefore read the file at once.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.release(), rate, static_cast<unsigned> (channels.size()), 16, {}, 0));

    // The first list sets the frame count, so no other list may be longer. One empty list gives
    // one channel of 0 frames: a valid header with no audio behind it.
    juce::AudioBuffer<float> buffer (static_cast<int> (channels.size()), static_cast<int> (channels[0].size()));
    for (size_t c = 0; c < channels.size(); ++c)
        buffer.copyFrom (static_cast<int> (c), 0, channels[c].data(), static_cast<int> (channels[c].size()));

    writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    return file;
}

juce::var request (const juce::String& path)
{
    return json::object ({ { "filePath", path } });
}

// Code and message are joined by a space, so one comparison covers both, as in "INVALID_STATE
// Cancelled".
juce::String errorOf (const juce::var& reply)
{
    return reply["error"]["code"].toString() + " " + reply["error"]["message"].toString();
}

struct Formats
{
    Formats() { registerQuillmoorAudioFormats (manager); }
    juce::AudioFormatManager manager;
};
} // namespace

TEST (TimeWarpSource, ErrorRepliesAreObjectsWithAnErrorObject)
{
    EXPECT_EQ (json::toString (timewarp::cancelled(), json::Layout::compact), R"({"error":{"code":"INVALID_STATE","message":"Cancelled"}})");
    EXPECT_TRUE (timewarp::isError (timewarp::makeError ("UNKNOWN", "x")));
    // The "error" property has to be an object, though an empty one is enough. Plain text under
    // that name, a void reply or a reply without the property is no error.
    EXPECT_TRUE (timewarp::isError (json::object ({ { "error", json::object ({}) } })));
    EXPECT_FALSE (timewarp::isError (json::object ({ { "error", "text" } })));
    EXPECT_FALSE (timewarp::isError (juce::var()));
    EXPECT_FALSE (timewarp::isError (json::object ({ { "segments", juce::Array<juce::var>() } })));
}

TEST (TimeWarpSource, UnusableSourcesAreRefusedWithTheirOwnText)
{
    const auto folder = quillmoor::testing::makeTempFolder ("timewarp");
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("not audio");
    const auto empty = writeWav (folder.getChildFile ("empty.wav"), { {} });

    const struct
    {
        // An empty path and a relative one share a message, and a folder counts as a file not
        // found. The decode and empty-file messages carry just the file name, while the not-found
        // message carries the full path.
        juce::String path;
        juce::String expected;
    } cases[] = {
        { "", "VALIDATION filePath must be an absolute path to a local audio file" },
        { "music/a.wav", "VALIDATION filePath must be an absolute path to a local audio file" },
        { folder.getChildFile ("missing.wav").getFullPathName(), "NOT_FOUND Audio file not found: " + folder.getChildFile ("missing.wav").getFullPathName() },
        { folder.getFullPathName(), "NOT_FOUND Audio file not found: " + folder.getFullPathName() },
        { text.getFullPathName(), "VALIDATION Cannot decode audio file: notes.txt" },
        { empty.getFullPathName(), "VALIDATION Audio file is empty: empty.wav" },
    };

    Formats formats;
    for (const auto& c : cases)
    {
        double rate = 0.0;
        juce::var error;
        const auto samples = timewarp::readMono (request (c.path), formats.manager, {}, rate, error);
        EXPECT_TRUE (samples.empty()) << c.path;
        EXPECT_EQ (errorOf (error), c.expected) << c.path;
    }
}

TEST (TimeWarpSource, ReadMonoAveragesTheChannelsBlockByBlock)
{
    const auto folder = quillmoor::testing::makeTempFolder ("timewarp");
    const size_t frames = 40000; // three blocks
    std::vector<float> left (frames), right (frames);
    for (size_t i = 0; i < frames; ++i)
    {
        // The two channels differ so that an average can't be mistaken for either one: the result
        // alternates between (0.5 - 0.25) / 2 = 0.125 and (-0.5 - 0.25) / 2 = -0.375.
        left[i] = (i % 100) < 50 ? 0.5f : -0.5f;
        right[i] = -0.25f;
    }
    const auto file = writeWav (folder.getChildFile ("stereo.wav"), { left, right }, 48000.0);

    Formats formats;
    double rate = 0.0;
    juce::var error;
    const auto mono = timewarp::readMono (request (file.getFullPathName()), formats.manager, {}, rate, error);

    EXPECT_TRUE (error.isVoid());
    EXPECT_EQ (rate, 48000.0);
    ASSERT_EQ (mono.size(), frames);
    // A step of 997 moves the position within the 100-frame cycle back by 3 each time, so the
    // samples tested fall in both halves of the square wave. The tolerance leaves room for 16-bit
    // rounding, about 0.00003 a step.
    for (size_t i = 0; i < frames; i += 997)
        EXPECT_NEAR (mono[i], (left[i] + right[i]) / 2.0f, 1.0e-4f) << i;

    // The cancel check is asked before every block.
    int asked = 0;
    // The first question lets one block through and the second stops the read. The block already
    // read is dropped, and the count staying at 2 shows that nothing is asked after a cancel.
    const auto stopped = timewarp::readMono (request (file.getFullPathName()), formats.manager, [&asked] { return ++asked == 2; }, rate, error);
    EXPECT_TRUE (stopped.empty());
    EXPECT_EQ (asked, 2);
    EXPECT_EQ (errorOf (error), "INVALID_STATE Cancelled");
}
