#include "diagnostics/RunMarkerWriter.h"

#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using quillmoor::diagnostics::RunMarkerWriter;
using WaitPoint = RunMarkerWriter::WaitPoint;

namespace
{
/** A bound for waits that end on an event long before it; it only keeps a broken writer
    from hanging the test. */
constexpr int generousMs = 60'000;
constexpr std::chrono::milliseconds generous { generousMs };

juce::var state (int n)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("n", n);
    return juce::var (o);
}

/** Records every write and can hold the writer thread inside one. */
struct RecordingFile
{
    void write (const juce::File&, const std::string& text)
    {
        std::unique_lock<std::mutex> lock (mutex);
        const bool holdThis = holdNext && std::this_thread::get_id() != testThread;

        if (holdThis)
        {
            holdNext = false;
            held = true;
            changed.notify_all();
            changed.wait (lock, [this] { return ! held; });
        }

        texts.push_back (text);
        changed.notify_all();
    }

    void waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock (mutex);
        ASSERT_TRUE (changed.wait_for (lock, generous, [this] { return held; }));
    }

    void release()
    {
        std::lock_guard<std::mutex> lock (mutex);
        held = false;
        changed.notify_all();
    }

    std::vector<std::string> waitForWrites (std::size_t count)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, generous, [&] { return texts.size() >= count; });
        return texts;
    }

    RunMarkerWriter::FileWriter writer()
    {
        return [this] (const juce::File& target, const std::string& text) { write (target, text); };
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    bool holdNext = false, held = false;
    const std::thread::id testThread = std::this_thread::get_id();
};

/** Lets the held write go on when the writer reaches `point`. */
RunMarkerWriter::WaitObserver releaseAt (RecordingFile& file, WaitPoint point)
{
    return [&file, point] (WaitPoint reached)
    {
        if (reached == point)
            file.release();
    };
}

} // namespace

TEST (RunMarkerWriter, QueuedStatesCollapseWhileTheWriterIsBusy)
{
    RecordingFile file;
    const auto folder = quillmoor::testing::makeTempFolder();
    RunMarkerWriter writer (file.writer());
    writer.setTarget (folder.getChildFile ("current-run.json"));

    writer.persist (state (1), RunMarkerWriter::Mode::queued); // the first state is written at once
    file.holdNext = true;
    writer.persist (state (2), RunMarkerWriter::Mode::queued);
    file.waitUntilHeld();

    writer.persist (state (3), RunMarkerWriter::Mode::queued);
    writer.persist (state (4), RunMarkerWriter::Mode::queued);
    file.release();

    const auto texts = file.waitForWrites (3);
    EXPECT_EQ (texts, (std::vector<std::string> { R"({"n": 1})", R"({"n": 2})", R"({"n": 4})" }));
    writer.stop (2000, true);
    EXPECT_EQ (file.waitForWrites (3).size(), 3u); // nothing was left pending
}

TEST (RunMarkerWriter, AnOlderStateNeverReplacesANewerOne)
{
    RecordingFile file;
    const auto folder = quillmoor::testing::makeTempFolder();
    RunMarkerWriter writer (file.writer());
    writer.setTarget (folder.getChildFile ("current-run.json"));

    const auto older = writer.takeSequenceNumber();
    const auto newer = writer.takeSequenceNumber();
    EXPECT_TRUE (writer.writeIfNewer (state (2), newer, 0));
    EXPECT_FALSE (writer.writeIfNewer (state (1), older, 0));
    EXPECT_FALSE (writer.writeIfNewer (state (2), newer, 0));
    EXPECT_EQ (file.waitForWrites (1), (std::vector<std::string> { R"({"n": 2})" }));
}

TEST (RunMarkerWriter, StopFlushesTheStateTheThreadHadNotTaken)
{
    // The held write is let go only once the stop has taken state 3 away from the thread.
    RecordingFile file;
    const auto folder = quillmoor::testing::makeTempFolder();
    RunMarkerWriter writer (file.writer(), releaseAt (file, WaitPoint::stopWaitsForThread));
    writer.setTarget (folder.getChildFile ("current-run.json"));

    writer.persist (state (1), RunMarkerWriter::Mode::queued);
    file.holdNext = true;
    writer.persist (state (2), RunMarkerWriter::Mode::queued);
    file.waitUntilHeld();
    writer.persist (state (3), RunMarkerWriter::Mode::queued);

    writer.stop (generousMs, true);

    // After the stop every state is written on the caller's thread.
    writer.persist (state (4), RunMarkerWriter::Mode::queued);
    EXPECT_EQ (file.waitForWrites (4), (std::vector<std::string> { R"({"n": 1})", R"({"n": 2})", R"({"n": 3})", R"({"n": 4})" }));
}

TEST (RunMarkerWriter, WritesWaitForTheFolderToExist)
{
    const auto folder = quillmoor::testing::makeTempFolder().getChildFile ("Diagnostics");
    const auto marker = folder.getChildFile ("current-run.json");
    RunMarkerWriter writer;
    writer.setTarget (marker);

    writer.persist (state (1), RunMarkerWriter::Mode::immediate);
    EXPECT_FALSE (marker.exists());

    ASSERT_TRUE (folder.createDirectory());
    writer.persist (state (2), RunMarkerWriter::Mode::immediate);
    EXPECT_EQ (marker.loadFileAsString(), R"({"n": 2})");
}

TEST (RunMarkerWriter, TheMarkerIsOneLineOfValidJson)
{
    auto* o = new juce::DynamicObject();
    o->setProperty ("tail", juce::String ("bell\x07 and\nnew line"));
    o->setProperty ("list", juce::Array<juce::var> { 1, 2.5, juce::var() });
    const auto text = RunMarkerWriter::markerText (juce::var (o));

    EXPECT_EQ (text.find ('\n'), std::string::npos);
    juce::var parsed;
    ASSERT_TRUE (juce::JSON::parse (juce::String::fromUTF8 (text.data(), static_cast<int> (text.size())), parsed).wasOk()) << text;
    EXPECT_EQ (parsed["tail"].toString(), juce::String ("bell\x07 and\nnew line"));
}

TEST (RunMarkerWriter, AFinalStateWaitsForAWriteStillInProgress)
{
    // The writer thread is stuck inside a write when the stop gives up on it; the final
    // (clean-shutdown) state must still be the last one written.
    // The held write is let go only once the final state is waiting for it.
    RecordingFile file;
    const auto folder = quillmoor::testing::makeTempFolder();
    RunMarkerWriter writer (file.writer(), releaseAt (file, WaitPoint::writeWaitsForFile));
    writer.setTarget (folder.getChildFile ("current-run.json"));

    writer.persist (state (1), RunMarkerWriter::Mode::queued);
    file.holdNext = true;
    writer.persist (state (2), RunMarkerWriter::Mode::queued);
    file.waitUntilHeld();
    writer.stop (50, true); // gives up: the thread stays held until the final state waits

    EXPECT_TRUE (writer.writeIfNewer (state (99), writer.takeSequenceNumber(), generousMs));

    EXPECT_EQ (file.waitForWrites (3), (std::vector<std::string> { R"({"n": 1})", R"({"n": 2})", R"({"n": 99})" }));
}
