// Live streams against the test server, which sends every answer in random piece sizes:
// the framed format and its refusals, AAC decoded against ffmpeg and numpy, and the
// manager's peak reports.
#include "foundation/Json.h"
#include "services/live/LiveStreamManager.h"
#include "services/live/LumbrelFrameParser.h"
#include "services/tests/FileServiceTestSupport.h"
#include "services/tests/NetworkTestSupport.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using namespace quillmoor;
using namespace quillmoor::services::testing;
using Mode = LiveStreamFetcher::Mode;

namespace
{
/** One framed-stream frame: type, big-endian length, payload. */
std::string frame (std::uint8_t type, const std::string& payload, std::optional<std::uint32_t> claimedLength = std::nullopt)
{
    // A claimed length lets a test announce more than it sends: frame (2, "", 16777217) gives the
    // bytes 02 01 00 00 01 and no payload.
    const auto length = claimedLength.value_or (static_cast<std::uint32_t> (payload.size()));
    std::string bytes { static_cast<char> (type), static_cast<char> (length >> 24), static_cast<char> (length >> 16),
                        static_cast<char> (length >> 8), static_cast<char> (length) };
    return bytes + payload;
}

/** Interleaved 16-bit little-endian samples of a test signal. */
std::string pcm (int frames, int channels)
{
    std::string bytes;
    for (int i = 0; i < frames * channels; ++i)
    {
        // Sample 0 is -32768 (bytes 00 80) and sample 1 is -24849 (ef 9e). As 7919 is odd, values
        // repeat only after 65536 samples, so the 60000 used below all differ and a lost or
        // shifted sample cannot go unnoticed.
        const auto sample = static_cast<std::int16_t> ((i * 7919) % 65536 - 32768);
        bytes += static_cast<char> (sample & 0xff);
        bytes += static_cast<char> ((sample >> 8) & 0xff);
    }
    return bytes;
}

juce::File fixture (const std::string& bytes, const juce::String& name = "stream.bin")
{
    const auto file = quillmoor::testing::makeTempFolder ("stream").getChildFile (name);
    file.replaceWithData (bytes.data(), bytes.size());
    return file;
}

/** What one fetch delivered: its buffer and its one completion. */
struct Fetched
{
    std::shared_ptr<LiveAudioBuffer> buffer;
    juce::StringArray meta;
    // Counted instead of flagged, so a second completion shows up as 2.
    int completions = 0;
    bool ok = false;
    int status = -1;
    juce::String body;
};

/** Runs a fetch of `url` to its end (bounded) and answers what it delivered. */
Fetched fetchToEnd (Mode mode, const juce::String& url)
{
    // The callbacks share ownership of the result but hold `lock` and `ended` by reference, so the
    // fetcher must be gone before those two are.
    auto result = std::make_shared<Fetched>();
    std::mutex lock;
    std::condition_variable ended;

    LiveStreamFetcher::Callbacks callbacks;
    callbacks.buffer = [result, &lock] (std::shared_ptr<LiveAudioBuffer> b) { const std::lock_guard g (lock); result->buffer = std::move (b); };
    callbacks.meta = [result, &lock] (const juce::String& text) { const std::lock_guard g (lock); result->meta.add (text); };
    callbacks.completion = [result, &lock, &ended] (bool ok, int status, const juce::String& body)
    {
        const std::lock_guard g (lock);
        ++result->completions;
        result->ok = ok;
        result->status = status;
        result->body = body;
        ended.notify_all();
    };

    {
        // The inner block destroys the fetcher before the result is read without the lock. `wait`
        // is declared after the fetcher and therefore released before it, so a callback still
        // waiting for the lock can finish.
        LiveStreamFetcher fetcher ({ mode, url, "X-Test: yes\r\n", R"({"prompt":"a song"})", 300000 }, callbacks);
        fetcher.start();
        std::unique_lock wait (lock);
        // The predicate also covers a completion that came before this thread began to wait, whose
        // notification would otherwise be missed.
        EXPECT_TRUE (ended.wait_for (wait, std::chrono::minutes (2), [&] { return result->completions > 0; })) << url;
    }
    return *result;
}

Fetched fetchFramed (const std::string& bytes, const juce::String& contentType = "application/x-quillmoor-audio-stream")
{
    // Random piece sizes can cut a frame's header or payload anywhere. The server outlives the
    // fetch, because the return value is complete before the server is destroyed.
    HostileServer server ({ "--mode", "stream", "--file", fixture (bytes).getFullPathName(), "--content-type", contentType, "--chunks", "random" });
    return fetchToEnd (Mode::framed, server.url ("/generate"));
}

std::string storedFrames (const LiveAudioBuffer& buffer)
{
    std::string bytes;
    buffer.visitFrames (0, buffer.getPublishedFrames(), [&bytes] (const std::int16_t* frames, int count)
    {
        // Four bytes make one frame: two channels of 16 bits. The samples are copied in the
        // machine's own byte order, so comparing them with `pcm` needs a little-endian machine.
        bytes.append (reinterpret_cast<const char*> (frames), static_cast<size_t> (count) * 4);
    });
    return bytes;
}
} // namespace

//==============================================================================
TEST (LiveStreams, AFramedStreamFillsTheBufferWithExactlyItsAudio)
{
    const auto audio = pcm (30000, 2);
    // The signal is 120000 bytes. The first audio frame carries bytes 0 to 40000, which is 10000
    // whole frames and one odd byte; the second starts again at 40000. Dropping the odd byte gives
    // exactly 40000 + 80000 bytes, while keeping it would shift everything after it. The type 3
    // frame ends the stream and supplies the completion's body, so the type 5 frame behind it, an
    // error in the next test, does no harm.
    const auto stream = frame (1, R"({"sampleRate":48000,"channels":2,"title":"Song"})") + frame (2, audio.substr (0, 40001))
                        + frame (2, audio.substr (40000)) + frame (3, R"({"songId":"s-1"})") + frame (5, "never read");

    const auto fetched = fetchFramed (stream);
    EXPECT_EQ (fetched.completions, 1);
    EXPECT_TRUE (fetched.ok);
    EXPECT_EQ (fetched.status, 200);
    EXPECT_EQ (fetched.body, R"({"songId":"s-1"})");
    ASSERT_NE (fetched.buffer, nullptr);
    EXPECT_EQ (fetched.buffer->getSampleRate(), 48000.0);
    EXPECT_TRUE (fetched.buffer->isFinished());
    EXPECT_EQ (storedFrames (*fetched.buffer), audio) << "the odd byte of the first audio frame is dropped, not shifted into the next";
    EXPECT_EQ (fetched.meta, juce::StringArray ({ R"({"sampleRate":48000,"channels":2,"title":"Song"})" }));
}

TEST (LiveStreams, BrokenFramesErrorsAndOtherAnswersEndTheStream)
{
    const auto malformed = juce::String (LiveStreamFetcher::malformedBody);
    struct Case
    {
        const char* what;
        std::string bytes;
        juce::String contentType;
        bool ok;
        int status;
        juce::String body;
    };
    // 16777217 is one byte past the limit. Its frame has no payload, so getting 502 and not the
    // early end's 0 shows that the header alone is enough to refuse it. The early-end case opens
    // with "{}", so a format frame may leave out both fields, and three channels are refused for
    // the channels alone. An error frame's payload is written out again as JSON: spaces appear
    // after the colons, and a plain string keeps its quotes. Without a status it counts as 500. An
    // answer of another content type is passed on as text, unless it is too long.
    const Case cases[] = {
        { "an unknown frame type", frame (2, pcm (10, 2)) + frame (5, "x"), "application/x-quillmoor-audio-stream", false, 502, malformed },
        { "a length past 16 MiB", frame (2, "", 16777217), "application/x-quillmoor-audio-stream", false, 502, malformed },
        { "a format outside the rates", frame (1, R"({"sampleRate":5,"channels":2})"), "application/x-quillmoor-audio-stream", false, 502, malformed },
        { "three channels", frame (1, R"({"channels":3})"), "application/x-quillmoor-audio-stream", false, 502, malformed },
        { "an early end", frame (1, "{}") + frame (2, pcm (100, 2)), "application/x-quillmoor-audio-stream", false, 0,
          LiveStreamFetcher::earlyEndBody },
        { "an error frame", frame (4, R"({"status":429,"payload":{"error":"Too many songs","retryAfter":30}})"),
          "application/x-quillmoor-audio-stream", false, 429, R"({"error": "Too many songs", "retryAfter": 30})" },
        { "an error frame without status", frame (4, R"({"payload":"busy"})"), "application/x-quillmoor-audio-stream", false, 500, "\"busy\"" },
        { "a short text answer", "queued as job 7", "text/plain", true, 200, "queued as job 7" },
        { "a 2 MB text answer", std::string (2000000, 'a'), "text/plain", false, 502, malformed },
    };

    for (const auto& c : cases)
    {
        const auto fetched = fetchFramed (c.bytes, c.contentType);
        EXPECT_EQ (fetched.completions, 1) << c.what;
        EXPECT_EQ (fetched.ok, c.ok) << c.what;
        EXPECT_EQ (fetched.status, c.status) << c.what;
        EXPECT_EQ (fetched.body, c.body) << c.what;
        // Some of these answers end before there is any audio format, so a buffer is not required.
        // One that was handed out must be marked finished even after an error, or its reader could
        // not tell that no more audio will come.
        if (fetched.buffer != nullptr)
        {
            EXPECT_TRUE (fetched.buffer->isFinished()) << c.what;
        }
    }

    // Refused answers: their status and (bounded) text; no connection at all.
    HostileServer refusing ({ "--mode", "status", "--status", "503" });
    const auto refused = fetchToEnd (Mode::aac, refusing.url());
    EXPECT_EQ (refused.status, 503);
    EXPECT_EQ (refused.body, "status 503 from the test server");
    // Nothing is expected to listen on port 1 of this machine, so the connection itself fails and
    // there is no HTTP answer to report.
    const auto unreachable = fetchToEnd (Mode::pcmRelay, "http://127.0.0.1:1/stream");
    EXPECT_FALSE (unreachable.ok);
    EXPECT_EQ (unreachable.body, "connection failed");
}

//==============================================================================
namespace
{
/** `ffmpeg`-made ADTS of a 10 s sine at 48 kHz stereo, and numpy's 16-bit conversion of
    ffmpeg's own decoding of it: above 1.0 gives 32767, else clamped at -1.0, times 32767,
    truncated toward zero. */
struct AacFixture
{
    juce::File folder = quillmoor::testing::makeTempFolder ("aac");
    // Both paths are built from `folder`, so they must stay declared after it.
    juce::File adts = folder.getChildFile ("sine.aac"), reference = folder.getChildFile ("reference.s16");

    AacFixture()
    {
        runTool ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=10:sample_rate=48000", "-ac", "2", "-c:a", "aac",
                   "-f", "adts", adts.getFullPathName() });
        // The reference comes from decoding the ADTS file and not from the sine itself: AAC is
        // lossy, so only another decoding of the same bytes can match exactly.
        const auto decoded = folder.getChildFile ("decoded.f32");
        runTool ({ "ffmpeg", "-v", "error", "-i", adts.getFullPathName(), "-f", "f32le", decoded.getFullPathName() });
        // For example 1.2 becomes 32767, -1.5 becomes -32767, and 0.5 gives 16383.5, which is cut
        // to 16383. Rounding instead of truncating would make the byte comparison fail.
        const auto convert = quillmoor::testing::runPython ({ "-c", "import numpy as np, sys\n"
                                                                  "x = np.fromfile(sys.argv[1], dtype=np.float32)\n"
                                                                  "y = np.where(x > 1, np.float32(32767), np.trunc(np.maximum(x, np.float32(-1)) * np.float32(32767)))\n"
                                                                  "y.astype('<i2').tofile(sys.argv[2])\n",
                                                              decoded.getFullPathName(), reference.getFullPathName() });
        EXPECT_TRUE (convert.succeeded()) << convert.errors;
    }

    /** The ADTS bytes with `junk` spliced in after every 20th frame. */
    std::string withJunk (const std::string& junk) const
    {
        juce::MemoryBlock data;
        adts.loadFileAsData (data);
        const auto* bytes = static_cast<const std::uint8_t*> (data.getData());
        std::string out;
        // An ADTS header has at least 7 bytes, so the condition keeps the reads of bytes 3 to 5
        // inside the data. The walk needs well-formed headers: a length of 0 would never advance.
        for (size_t at = 0, frames = 0; at + 7 <= data.getSize(); ++frames)
        {
            // The frame length has 13 bits, spread over three bytes as 2 + 8 + 3, and includes the
            // header. Low bits 0 in byte 3, then 2e and 7f, give 0 + 368 + 3 = 371 bytes.
            const auto length = ((bytes[at + 3] & 0x03u) << 11) | (bytes[at + 4] << 3) | (bytes[at + 5] >> 5);
            out.append (reinterpret_cast<const char*> (bytes + at), length);
            // Counting starts at 0, so the junk follows frames 19, 39 and so on, always on a frame
            // boundary.
            if (frames % 20 == 19)
                out += junk;
            at += length;
        }
        return out;
    }
};
} // namespace

TEST (LiveStreams, AacDecodesExactlyAsFfmpegAndResynchronisesOverJunk)
{
    const AacFixture aac;
    juce::MemoryBlock reference;
    aac.reference.loadFileAsData (reference);

    {
        HostileServer server ({ "--mode", "stream", "--file", aac.adts.getFullPathName(), "--content-type", "audio/aac", "--chunks", "random" });
        const auto fetched = fetchToEnd (Mode::aac, server.url());
        EXPECT_TRUE (fetched.ok) << fetched.body;
        ASSERT_NE (fetched.buffer, nullptr);
        EXPECT_EQ (fetched.buffer->getSampleRate(), 48000.0);
        const auto stored = storedFrames (*fetched.buffer);
        // The sizes must agree before memcmp, which would otherwise read past the shorter block.
        ASSERT_EQ (stored.size(), reference.getSize());
        EXPECT_EQ (std::memcmp (stored.data(), reference.getData(), stored.size()), 0);
    }

    // Junk between frames: the parser finds the next frame.
    {
        std::string junk;
        // The mask keeps every byte below 80 hex (the first are 11, 48 and 85), so the junk never
        // contains the ff byte that begins an ADTS sync word, and no false frame can start inside
        // it.
        for (int i = 0; i < 1024; ++i)
            junk += static_cast<char> ((i * 37 + 11) & 0x7f);
        HostileServer server ({ "--mode", "stream", "--file", fixture (aac.withJunk (junk), "junk.aac").getFullPathName(), "--content-type", "audio/aac",
                                "--chunks", "random" });
        const auto fetched = fetchToEnd (Mode::aac, server.url());
        EXPECT_TRUE (fetched.ok) << fetched.body;
        ASSERT_NE (fetched.buffer, nullptr);
        // Both sides are in bytes. Finding the next frame may cost some audio around each splice,
        // so nine tenths of the reference is enough here, where the undisturbed stream had to
        // match exactly.
        EXPECT_GE (fetched.buffer->getPublishedFrames() * 4, static_cast<juce::int64> (reference.getSize()) * 9 / 10);
    }

    // Junk alone is no stream.
    {
        HostileServer server ({ "--mode", "stream", "--file", fixture (std::string (200000, 'j'), "junk-only.aac").getFullPathName(), "--content-type",
                                "audio/aac" });
        const auto fetched = fetchToEnd (Mode::aac, server.url());
        EXPECT_FALSE (fetched.ok);
        // The server did answer, but the status is 0, as for a stream that ends early: the failure
        // lies in the stream and not in the HTTP answer.
        EXPECT_EQ (fetched.status, 0);
        EXPECT_EQ (fetched.body, "The live stream could not be decoded.");
    }
}

//==============================================================================
TEST (LiveStreamManager, SixtySecondsBetweenTwoTicksArriveAsSixPeakReports)
{
    // 60 s of relay audio whose left side is positive and right side negative.
    std::string relay;
    for (int i = 0; i < 44100 * 60; ++i)
    {
        // Left climbs from 1000 to 16999 and starts over; right falls from 0 to -8191 and starts
        // over. Neither changes sign, which makes the expected minimum and maximum of each side
        // easy to predict.
        const auto left = static_cast<std::int16_t> (1000 + i % 16000), right = static_cast<std::int16_t> (-(i % 8192));
        relay += { static_cast<char> (left & 0xff), static_cast<char> (left >> 8), static_cast<char> (right & 0xff), static_cast<char> (right >> 8) };
    }
    HostileServer server ({ "--mode", "stream", "--file", fixture (relay, "relay.pcm").getFullPathName(), "--content-type", "audio/L16" });

    std::mutex lock;
    std::condition_variable exited;
    bool fetchEnded = false;
    // The second hook signals that the fetch has ended. Waiting for it means all 60 seconds have
    // arrived before the first tick, so the number of reports does not depend on timing.
    LiveStreamFetcher::setTestHooks ({ {}, [&] { const std::lock_guard g (lock); fetchEnded = true; exited.notify_all(); } });

    juce::AudioDeviceManager devices;
    StreamingPreviewPlayer player (devices);
    // Declared before `streams`, whose callback refers to it, so it is still alive when the
    // manager is destroyed.
    std::vector<std::pair<juce::String, juce::var>> pushes;
    LiveStreamManager streams (player, [&pushes] (const juce::String& event, const juce::var& data) { pushes.emplace_back (event, data); });

    LiveStreamManager::OpenRequest request;
    request.url = server.url ("/relay");
    const auto id = streams.open (request);
    EXPECT_EQ (id, "ls-1");
    {
        std::unique_lock wait (lock);
        ASSERT_TRUE (exited.wait_for (wait, std::chrono::minutes (2), [&] { return fetchEnded; }));
    }
    // The hook refers to locals of this test, so it is removed before the second stream below is
    // opened.
    LiveStreamFetcher::setTestHooks ({});

    streams.tick();
    // Six peak reports and the final message, all from one tick. The 2646000 frames make 1200
    // buckets of 2205 frames, and a report holds 200 of them, hence six.
    ASSERT_EQ (pushes.size(), 7u);
    for (int i = 0; i < 6; ++i)
    {
        const auto& [event, data] = pushes[static_cast<size_t> (i)];
        EXPECT_EQ (event, "liveStream");
        // Reports come in order and without gaps: they start at buckets 0, 200, 400 and so on up
        // to 1000.
        EXPECT_EQ (static_cast<int> (data["peaksFrom"]), i * 200);
        EXPECT_EQ (data["leftMin"].size(), 200);
        // This is the total received so far, not the position of the report, so it is the same in
        // all six.
        EXPECT_EQ (static_cast<double> (data["receivedSec"]), 60.0);
        EXPECT_EQ (static_cast<double> (data["leftMin"][0]), 0.0) << "a bucket of positive samples has the minimum 0";
        EXPECT_EQ (static_cast<double> (data["rightMax"][0]), 0.0);
    }
    // The first bucket covers frames 0 to 2204. Neither ramp has started over by then, so its last
    // frame holds the peak of both sides.
    EXPECT_EQ (static_cast<double> (pushes[0].second["leftMax"][0]), 0.098) << "(1000 + 2204) / 32768, to 3 decimals";
    EXPECT_EQ (static_cast<double> (pushes[0].second["rightMin"][0]), -0.067) << "-2204 / 32768, to 3 decimals";
    // The end is announced after the last peaks, so a listener that stops at this event has
    // already received all of them.
    EXPECT_EQ (pushes[6].first, "liveStreamDone");
    EXPECT_EQ (json::toString (pushes[6].second, json::Layout::compact), R"({"streamId":"ls-1","ok":true,"status":200,"body":""})");
    EXPECT_EQ (streams.getNumStreams(), 0) << "an ended stream nobody previews is closed at once";

    // Ids are never given out twice.
    EXPECT_EQ (streams.open (request), "ls-2");
    streams.closeAll();
}
