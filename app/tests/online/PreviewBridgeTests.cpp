// "preview." and "liveStream." through the main window's bridge on a pumped device, with
// streams from the hostile test server; and the odd requests a page could send.
#include "app/tests/HeadlessWindow.h"

#include "services/tests/FileServiceTestSupport.h"
#include "services/tests/NetworkTestSupport.h"
#include "testing/ScriptedAudioDeviceType.h"

using namespace quillmoor;
using namespace quillmoor::services::testing;
using quillmoor::testing::HeadlessWindow;
using quillmoor::testing::compact;
using quillmoor::testing::params;

namespace
{
/** A window whose session devices run on a pumped output at 48 kHz (or none at all). */
struct PreviewWindow : HeadlessWindow
{
    // The type is registered under the same name, "Scripted", that the base window is given, and
    // before prepareSessionAudioDevices asks for "In" and "Out" by name. With openOutput false the
    // type is still registered but this constructor opens no device, which is what the refusal for
    // a missing output needs.
    explicit PreviewWindow (bool openOutput = true) : HeadlessWindow ("Scripted")
    {
        quillmoor::testing::ScriptedDevice output { "Out" };
        // One block size only, so play() can be reckoned in time: a block is 512 / 48000, about
        // 10.7 ms.
        output.bufferSizes = { 512 };
        window.getEngineManager().getAudioDeviceManager().addAudioDeviceType (std::make_unique<quillmoor::testing::ScriptedAudioDeviceType> (
            "Scripted", std::vector<quillmoor::testing::ScriptedDevice> { { "In" } }, std::vector { output }));
        if (openOutput)
        {
            EXPECT_EQ (window.getEngineManager().prepareSessionAudioDevices ("In", "Out", 48000)["success"], juce::var (true));
        }
    }

    // Needs an open scripted device, because the cast result is dereferenced unchecked. A window
    // built with openOutput false must not call this, nor play(), which goes through it.
    quillmoor::testing::ScriptedAudioDevice& device()
    {
        return *dynamic_cast<quillmoor::testing::ScriptedAudioDevice*> (window.getEngineManager().getAudioDeviceManager().getCurrentAudioDevice());
    }

    /** The loop's ticks for `blocks` blocks of audio: the device plays, the window publishes. */
    void play (int blocks)
    {
        // The device renders before the window's timer callback runs, so each callback sees the
        // position that block reached. The short sleep gives other threads a turn between blocks,
        // and the drain at the end lets messages still queued be handled before a test reads the
        // pushes.
        for (int i = 0; i < blocks; ++i)
        {
            device().pump (1);
            window.timerCallback();
            juce::Thread::sleep (1);
        }
        quillmoor::testing::drainMessageLoop (10);
    }

    // Every push of that name since the window was built, in the order recorded. The result is a
    // fresh array, so a wait has to call this again each time round to see new arrivals.
    juce::Array<juce::var> pushesOf (const juce::String& event)
    {
        juce::Array<juce::var> found;
        for (const auto& [name, data] : pushes)
            if (name == event)
                found.add (data);
        return found;
    }
};

// Writes a stereo 16-bit file at 48 kHz, the rate the device is opened at; tone (0.5) holds 24000
// frames.
juce::File tone (double seconds)
{
    const auto file = quillmoor::testing::makeTempFolder ("preview").getChildFile ("tone.wav");
    juce::AudioBuffer<float> audio (2, static_cast<int> (seconds * 48000));
    // The channel number shifts the phase by one radian, so left and right differ.
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, 0.25f * std::sin (i * 0.05f + c));
    juce::WavAudioFormat wav;
    // The writer owns the output stream. Both go when the function returns, which completes the
    // WAV header and closes the file before the caller opens it.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000, 2, 16, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}
} // namespace

TEST (PreviewBridge, AFilePreviewPlaysSeeksClampsAndEndsOnce)
{
    PreviewWindow w;
    const auto file = tone (0.5);

    EXPECT_EQ (compact (w.call ("preview.play", params ({ { "filePath", file.getFullPathName() } }))), R"({"started":true})");
    EXPECT_TRUE (static_cast<bool> (w.lastPush ("previewState")["playing"]));

    w.call ("preview.seek", params ({ { "sec", -5 } }));
    EXPECT_EQ (static_cast<double> (w.lastPush ("previewState")["currentTimeSec"]), 0.0);
    // Past the end clamps to the length of the file, 0.5 s, just as -5 clamped to 0.
    w.call ("preview.seek", params ({ { "sec", 99 } }));
    EXPECT_NEAR (static_cast<double> (w.lastPush ("previewState")["currentTimeSec"]), 0.5, 1e-9);
    // Back to the start so that the whole file plays: 24000 frames take about 47 blocks of 512,
    // and the 80 played next leave room for the end to be noticed and published.
    w.call ("preview.seek", params ({ { "sec", 0 } }));

    // Played to its end: exactly one state says it ended, and the player lets the file go.
    w.play (80);
    // Counts over all states pushed so far, so an end reported by the seek to 0.5 s would also
    // count and break the expected 1. A state without "ended" reads as false.
    int ended = 0;
    for (const auto& state : w.pushesOf ("previewState"))
        ended += static_cast<bool> (state["ended"]) ? 1 : 0;
    EXPECT_EQ (ended, 1);
    EXPECT_FALSE (w.window.getOnlineServices().getFilePreview().isLoaded());
}

TEST (PreviewBridge, RefusalsNameTheirReasonAndLeaveNothingPlaying)
{
    PreviewWindow w;
    const auto broken = quillmoor::testing::makeTempFolder ("broken").getChildFile ("broken.wav");
    broken.replaceWithText ("not audio at all");

    struct Case
    {
        juce::var params;
        juce::String reply;
    };
    // Each case passes the checks before it and fails the next: no path, a relative path, an
    // absolute path with no file, then a file that exists but does not decode.
    const Case cases[] = {
        { params ({}), R"({"started":false,"error":"Preview file path is empty"})" },
        { params ({ { "filePath", "music/a.wav" } }), R"({"started":false,"error":"Preview file path must be absolute: music/a.wav"})" },
        { params ({ { "filePath", "/nowhere/a.wav" } }), R"({"started":false,"error":"Preview file does not exist: /nowhere/a.wav"})" },
        { params ({ { "filePath", broken.getFullPathName() } }),
          R"({"started":false,"error":"Preview audio decoder could not open: )" + broken.getFullPathName() + "\"}" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (compact (w.call ("preview.play", c.params)), c.reply);
        EXPECT_FALSE (w.window.getOnlineServices().getFilePreview().isLoaded());
    }

    EXPECT_EQ (w.call ("preview.frob").toString(), "error: unknown preview method: preview.frob");
    EXPECT_EQ (w.call ("liveStream.frob").toString(), "error: unknown liveStream method: liveStream.frob");

    // Without an open output nothing would sound.
    PreviewWindow silent (false);
    // The tone is a valid file, so the missing output is the one reason left to refuse it.
    EXPECT_EQ (compact (silent.call ("preview.play", params ({ { "filePath", tone (0.1).getFullPathName() } }))),
               R"({"started":false,"error":"Preview needs an audio output; none is open."})");
}

TEST (PreviewBridge, LiveStreamsOpenPlayAndEndThroughTheBridge)
{
    PreviewWindow w;

    // Addresses: https, or http only to this machine.
    EXPECT_EQ (compact (w.call ("liveStream.open", params ({ { "kind", "lumbrel" }, { "url", "http://example.com/generate" } }))),
               R"({"error":"Live streams must use https."})");
    // No url is given here, and an empty address gets the same refusal as a plain http one. This
    // kind names its decoder even when it refuses.
    EXPECT_EQ (compact (w.call ("liveStream.open", params ({ { "kind", "vessa" } }))), R"({"decoder":"native","error":"Live streams must use https."})");
    EXPECT_EQ (compact (w.call ("liveStream.open")), R"({"error":"Unknown live stream kind: "})");
    // An id that was never opened is answered like a stream that is over.
    EXPECT_EQ (compact (w.call ("liveStream.play", params ({ { "streamId", "ls-99" } }))), R"({"started":false,"error":"The live stream has already ended."})");

    // A framed answer whose format and audio arrive, then its result; the body is large, so
    // it travels as a snapshot.
    std::string stream;
    // A frame is one type byte, the payload length in four bytes with the highest first, then the
    // payload. The 192000 bytes of audio below give the length bytes 00 02 EE 00.
    const auto frame = [&stream] (char type, const std::string& payload)
    {
        const auto n = static_cast<std::uint32_t> (payload.size());
        stream += { type, static_cast<char> (n >> 24), static_cast<char> (n >> 16), static_cast<char> (n >> 8), static_cast<char> (n) };
        stream += payload;
    };
    frame (1, R"({"sampleRate":48000,"channels":2})");
    // One second of audio: 48000 frames of 2 channels at 2 bytes a sample. The receivedSec of 1.0
    // at the end rests on this size.
    frame (2, std::string (48000 * 4, '\x10'));
    frame (3, std::string (30000, 'r'));
    const auto fixture = quillmoor::testing::makeTempFolder ("stream").getChildFile ("framed.bin");
    fixture.replaceWithData (stream.data(), stream.size());
    HostileServer server ({ "--mode", "stream", "--file", fixture.getFullPathName(), "--content-type", "application/x-quillmoor-audio-stream", "--chunks", "random" });

    // Its request arrives whole through a stored request file (the body is too large inline).
    const auto body = juce::String::repeatedString ("x", 300000);
    const auto request = json::toString (json::object ({ { "method", "liveStream.open" }, { "id", "s1" },
                                                         { "params", params ({ { "kind", "lumbrel" }, { "url", server.url ("/generate") },
                                                                               { "body", body }, { "headers", params ({ { "X-Key\r\nEvil", "a\r\nb" } }) } }) } }),
                                         json::Layout::compact);
    // The hash must be taken from the very text that is sent as contents. The reply's resourceFile
    // is then what dispatchResource takes, and its answer is that of the liveStream.open inside.
    const auto written = w.call ("bridge.writeRequestResource", params ({ { "contents", request }, { "sha256", sha256Of (request) } }));
    ASSERT_TRUE (static_cast<bool> (written["success"])) << compact (written);
    const auto opened = w.call ("bridge.dispatchResource", params ({ { "resourceFile", written["resourceFile"] } }));
    // Still the first id: the opens refused above used up no number.
    EXPECT_EQ (opened["streamId"].toString(), "ls-1") << compact (opened);
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return w.pushesOf ("liveStreamDone").size() == 1; }, 30000));

    const auto logged = server.requests()[0];
    // The body is plain ASCII, so its length in characters is also its length in bytes.
    EXPECT_EQ (static_cast<int> (logged["bytes"]), body.length());
    EXPECT_EQ (logged["headers"]["x-keyevil"].toString(), "ab") << "no line break reaches the request's headers";

    const auto done = w.pushesOf ("liveStreamDone")[0];
    // Cut before bodyResource, whose details are checked by fetching it. Were that member missing,
    // nothing would be cut and the closing brace would fail the comparison.
    EXPECT_EQ (compact (done).upToFirstOccurrenceOf (",\"bodyResource\"", false, false), R"({"streamId":"ls-1","ok":true,"status":200)");
    const auto snapshot = w.window.getResource ("/" + done["bodyResource"]["resourcePath"].toString());
    ASSERT_TRUE (snapshot.has_value());
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (snapshot->data.data()), static_cast<int> (snapshot->data.size()));
    EXPECT_EQ (juce::JSON::parse (text)["body"].toString(), juce::String (std::string (30000, 'r')));
    EXPECT_GE (w.pushesOf ("liveStream").size(), 1);
    // The last push carries the running total, however many pushes the audio was reported in.
    EXPECT_EQ (static_cast<double> (w.pushesOf ("liveStream").getLast()["receivedSec"]), 1.0);
}
