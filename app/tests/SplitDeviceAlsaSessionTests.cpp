// A session on the split driver type over libasound: the ALSA JACK plug-in's PCMs of the
// test home's .asoundrc on a private JACK server, the input fed by a sine client and the
// output recorded by a capture client of the test, driven over the bridge of a headless
// main window as the page drives it. A region plays out of the output PCM sample for
// sample, and a take from the input PCM holds the input's sine.
#include "app/tests/HeadlessWindow.h"

#include "audioengine/testing/JackSignalClient.h"
#include "devices/SplitCoreAudioIODevice.h"
#include "devices/SplitCoreAudioIODeviceType.h"
#include "testing/AlsaTestPcms.h"
#include "testing/ChildProcess.h"
#include "testing/JackCaptureClient.h"

#include <algorithm>
#include <cmath>

namespace quillmoor::testing
{
namespace
{
// The region covers 0.5 s to 2.5 s of the timeline. At this rate its two seconds are 96000 frames,
// the full length of the tone made below.
constexpr double rate = 48000, regionStart = 0.5, regionSeconds = 2.0;

// Null when no device is open or when the open one belongs to another driver type.
SplitCoreAudioIODevice* splitDevice (HeadlessWindow& w)
{
    return dynamic_cast<SplitCoreAudioIODevice*> (w.window.getEngineManager().getAudioDeviceManager().getCurrentAudioDevice());
}

// Walks the manager's types and takes the first that is the split one. The test needs the type
// itself to ask its backend for the default PCM's name.
SplitCoreAudioIODeviceType* splitType (HeadlessWindow& w)
{
    for (auto* type : w.window.getEngineManager().getAudioDeviceManager().getAvailableDeviceTypes())
        if (auto* split = dynamic_cast<SplitCoreAudioIODeviceType*> (type))
            return split;
    return nullptr;
}

/** The names "devices.getAudio" lists on one side, in its order. */
juce::StringArray listed (const juce::var& list, bool inputs)
{
    // A reply that is not an array has size 0 and gives an empty list, which the name checks then
    // report.
    juce::StringArray names;
    for (int i = 0; i < list.size(); ++i)
        if (static_cast<bool> (list[i]["isInput"]) == inputs)
            names.add (list[i]["name"].toString());
    return names;
}

/** numpy's comparison of what the output PCM played with the region's source: the capture
    aligned on the source by cross-correlation, then the largest difference over the region
    and a quarter second of silence on each side, both channels. */
juce::var compareWithSource (const juce::File& source, const juce::File& left, const juce::File& right)
{
    // scipy widens 24-bit samples to the top of 32-bit integers, hence the division by 2^31. The
    // lag is the capture frame at which the source begins, found on the left channel and used for
    // both, so a shift between the channels shows as a difference. The margin is 12000 frames, so
    // 120000 are compared. A capture too short for that window counts as a difference of 1.0 and
    // fails the limit.
    const auto finished = runPython ({ "-c", R"(
import json, sys
import numpy as np
from scipy.io import wavfile
from scipy.signal import correlate
rate, src = wavfile.read(sys.argv[1])
src = src.astype(np.float64) / 2.0**31
got = [np.fromfile(p, dtype=np.float32).astype(np.float64) for p in sys.argv[2:4]]
lag = int(np.argmax(correlate(got[0], src[:, 0], mode='valid', method='fft')))
margin = rate // 4
worst = 0.0
for k in range(2):
    expected = np.zeros(len(src) + 2 * margin)
    expected[margin:margin + len(src)] = src[:, k]
    window = got[k][lag - margin:lag - margin + len(expected)]
    worst = max(worst, float(np.abs(window - expected).max())) if len(window) == len(expected) and lag >= margin else 1.0
print(json.dumps({"lag": lag, "maxDifference": worst, "frames": len(got[0])}))
)", source.getFullPathName(), left.getFullPathName(), right.getFullPathName() });
    EXPECT_TRUE (finished.succeeded()) << finished.errors;
    return juce::JSON::parse (finished.output);
}

/** numpy's least-squares fit of the input's sine (440 Hz) to a take: its amplitude and the
    largest difference from the fitted sine. */
juce::var fitInputSine (const juce::File& take)
{
    // A sine of unknown phase is a sum of a sine and a cosine part, so a linear fit finds it
    // without searching for the phase. The amplitude is the root of the sum of their squares:
    // parts of 0.15 and 0.20 give 0.25. Integer samples are scaled to the range of floats first,
    // float takes stay as they are, and the first channel is the one judged.
    const auto finished = runPython ({ "-c", R"(
import json, sys
import numpy as np
from scipy.io import wavfile
rate, raw = wavfile.read(sys.argv[1])
x = raw.astype(np.float64)
if np.issubdtype(raw.dtype, np.integer):
    x /= 2.0**31 if raw.dtype == np.int32 else 2.0**15
x = x.reshape(len(x), -1)[:, 0]
t = np.arange(len(x)) / rate
basis = np.stack([np.sin(2 * np.pi * 440.0 * t), np.cos(2 * np.pi * 440.0 * t)], axis=1)
coefficients = np.linalg.lstsq(basis, x, rcond=None)[0]
print(json.dumps({"amplitude": float(np.hypot(*coefficients)), "maxDifference": float(np.abs(basis @ coefficients - x).max()), "frames": len(x)}))
)", take.getFullPathName() });
    EXPECT_TRUE (finished.succeeded()) << finished.errors;
    return juce::JSON::parse (finished.output);
}

// Writes bare 32-bit floats without a header, the layout that np.fromfile reads in the comparison.
// A repeated run replaces the files of the one before.
void writeFloats (const juce::File& file, const std::vector<float>& samples)
{
    file.replaceWithData (samples.data(), samples.size() * sizeof (float));
}
} // namespace

TEST (SplitDeviceAlsaSession, ARegionPlaysThroughTheOutputPcmAsNumpyExpectsAndATakeFromTheInputPcmHoldsItsSine)
{
    if (! jackPcmPluginInstalled())
        GTEST_SKIP() << "the ALSA JACK plug-in (libasound2-plugins) is not installed";

    // The private server has to be up before the clients and the window connect to it. Being
    // declared first, it also goes last when the test ends.
    TestPcmsOnJack pcms (true);
    ASSERT_TRUE (pcms.up);
    // The phase comes from the running frame number and not from the position in the block, so the
    // sine goes on without a jump from one block to the next. A jump would spoil the fit of a
    // single sine to the take.
    audioengine::testing::JackSignalClient sine ("qmsine", 1, [] (int, juce::int64 first, float* out, int frames)
    {
        for (int i = 0; i < frames; ++i)
            out[i] = 0.25f * static_cast<float> (std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * static_cast<double> (first + i) / rate));
    });
    // Room for eight seconds. A playback run lasts about three, so it fits with time to spare.
    JackCaptureClient recorder ("qmrec", 2, static_cast<int> (rate) * 8);   // where "qm_out" plays
    ASSERT_TRUE (sine.isOpen() && recorder.isOpen());

    const auto folder = makeTempFolder ("split-session");
    const auto source = folder.getChildFile ("tone.wav");
    // Two seconds of a 1000 Hz tone on two channels, at half of full scale and at the device's own
    // rate, so no resampling stands between the file and the output.
    ASSERT_TRUE (runToEnd ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "24", source.getFullPathName(), "synth", "2", "sine", "1000", "vol", "0.5" })
                     .succeeded());

    HeadlessWindow w { HeadlessWindow::WithAlsaSplit {} };
    auto& engine = w.window.getEngineManager();
    // The transport used below belongs to this edit, so it has to exist before playback is set up.
    engine.createNewEdit();

    const auto settings = w.call ("devices.setDriverType", params ({ { "driverType", SplitCoreAudioIODevice::typeName } }));
    ASSERT_EQ (settings["currentDriverType"].toString(), SplitCoreAudioIODevice::typeName) << compact (settings);

    // The PCMs' descriptions on their own sides, the "default" PCM first on both.
    auto* type = splitType (w);
    ASSERT_NE (type, nullptr);
    const auto defaultId = type->getBackend().defaultDevice (false);
    // The id is dereferenced on the next line, so a backend without a default has to end the test
    // here.
    ASSERT_TRUE (defaultId.has_value());
    const auto defaultName = type->getBackend().deviceName (*defaultId);
    const auto list = w.call ("devices.getAudio");
    const auto inputs = listed (list, true), outputs = listed (list, false);
    // Indexing an empty StringArray gives an empty string, so a missing list shows up as a failed
    // comparison and not as a crash.
    EXPECT_EQ (inputs[0], defaultName) << inputs.joinIntoString (" | ");
    EXPECT_EQ (outputs[0], defaultName) << outputs.joinIntoString (" | ");
    // Each PCM serves one direction, so it must be listed on its own side and be absent from the
    // other.
    EXPECT_TRUE (inputs.contains ("Quillmoor test input") && ! inputs.contains ("Quillmoor test output")) << inputs.joinIntoString (" | ");
    EXPECT_TRUE (outputs.contains ("Quillmoor test output") && ! outputs.contains ("Quillmoor test input")) << outputs.joinIntoString (" | ");

    const auto opened = w.call ("devices.prepareSessionAudio",
                                params ({ { "inputDeviceId", "Quillmoor test input" }, { "outputDeviceId", "Quillmoor test output" }, { "sampleRate", 48000 } }));
    ASSERT_TRUE (static_cast<bool> (opened["success"])) << compact (opened);
    // Fetched after the opening, since that is what creates the device in use. The pointer serves
    // both the playback and the take, so nothing in between may reopen the device.
    auto* device = splitDevice (w);
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "Quillmoor test input + Quillmoor test output");
    // The path tells how the two sides are joined: here an input and an output run together with a
    // FIFO between them.
    EXPECT_EQ (device->readDropoutTelemetry().path, "split_fifo");

    const auto trackId = w.call ("tracks.create", params ({ { "type", "audio" }, { "channelCount", 2 } }))["id"].toString();
    ASSERT_TRUE (w.call ("clips.import", params ({ { "filePath", source.getFullPathName() }, { "clipId", "tone" } }))["error"].isVoid());
    // The test counts 1920 ticks to a second, so the region runs from tick 960 to tick 4800.
    const auto region = w.call ("regions.create", params ({ { "trackId", trackId }, { "clipId", "tone" }, { "startTicks", regionStart * 1920.0 },
                                                             { "endTicks", (regionStart + regionSeconds) * 1920.0 } }));
    ASSERT_TRUE (region["error"].isVoid()) << compact (region);
    auto& transport = engine.getEdit()->getTransport();

    // The first 500 ms of the device's run settle its FIFO; from then on no output cycle may
    // find it short. The server's clock counts the time: the capture client hears every cycle.
    recorder.restart();
    // Half the rate is 24000 frames, so this returns once the server has run for 500 ms, however
    // long that takes on the wall clock.
    ASSERT_TRUE (runMessageLoopUntil ([&] { return recorder.getNumFrames() >= static_cast<int> (rate / 2); }, hangLimitMs));

    juce::var result;
    // The function returns true to ask for another run and false when the run can be judged.
    // Whatever it starts has to be reset at its top, as it may be called several times.
    const bool clean = audioengine::testing::runWithoutServerXruns ([&] (int run)
    {
        // The counters run on from one attempt to the next, so each attempt remembers where they
        // stood and judges the increase alone.
        const auto settled = device->readDropoutTelemetry();
        const auto serverXruns = recorder.getServerXruns();
        const auto pcmXruns = device->getXRunCount();

        w.call ("transport.seek", params ({ { "ticks", 0 } }));
        // The recording starts before playback does, so the capture holds the silence ahead of the
        // region that the comparison reads.
        recorder.restart();
        EXPECT_TRUE (static_cast<bool> (w.call ("transport.play")["isPlaying"]));
        // Plays until 3.0 s, half a second past the region's end, which covers the quarter second
        // of silence compared after it.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return transport.getPosition().inSeconds() >= regionStart + regionSeconds + 0.5; }, hangLimitMs));
        transport.stop (false, false);
        const auto after = device->readDropoutTelemetry();

        EXPECT_EQ (after.path, "split_fifo");
        // An unchanged serial shows that the device was not restarted during the run, so the
        // underrun counts before and after belong to the same stretch.
        EXPECT_EQ (after.startSerial, settled.startSerial) << "the device ran on";
        const auto xruns = (recorder.getServerXruns() - serverXruns) + (device->getXRunCount() - pcmXruns);
        // An xrun of the server or a PCM breaks the sound outside the FIFO under test. Such a run
        // is given up before the checks below can blame the device for it.
        if (xruns > 0)
        {
            std::cout << "run " << run << ": " << xruns << " server or PCM xruns; playing again" << std::endl;
            return true;
        }

        // Compared with the count after settling and not with zero, because the FIFO may run short
        // in the first 500 ms.
        EXPECT_EQ (after.underrunEvents, settled.underrunEvents) << "FIFO underruns after the first 500 ms";
        const auto left = folder.getChildFile ("left.f32"), right = folder.getChildFile ("right.f32");
        writeFloats (left, recorder.samples (0));
        writeFloats (right, recorder.samples (1));
        result = compareWithSource (source, left, right);
        std::cout << "run " << run << ": " << compact (result) << std::endl;
        return false;
    });

    ASSERT_TRUE (clean) << "five runs all had xruns";
    // The tone peaks near 0.5, so one lost, doubled or shifted sample would exceed this limit by
    // far.
    EXPECT_LT (static_cast<double> (result["maxDifference"]), 1e-4) << compact (result);
    // The region begins half a second into playback, so its start must lie beyond the 12000 frames
    // of silence that are compared ahead of it.
    EXPECT_GT (static_cast<int> (result["lag"]), static_cast<int> (rate / 4)) << compact (result);

    // A take from the input PCM holds the sine the input's client plays.
    const auto takeTrack = w.call ("tracks.create", params ({ { "type", "audio" }, { "name", "Take" } }))["id"].toString();
    // The take track listens to the input device's first channel, where the sine client's single
    // channel arrives.
    const auto routed = w.call ("tracks.setInputRouting", params ({ { "trackId", takeTrack },
                                                                    { "routing", params ({ { "type", "device" }, { "sourceId", "Input 1" } }) } }));
    ASSERT_TRUE (routed["error"].isVoid()) << compact (routed);
    // Arming comes after the routing and before the start, so that recording finds a track with an
    // input to record from.
    const auto armed = w.call ("tracks.setArm", params ({ { "trackId", takeTrack }, { "armed", true } }));
    ASSERT_TRUE (armed["error"].isVoid()) << compact (armed);

    juce::var fit;
    const bool cleanTake = audioengine::testing::runWithoutServerXruns ([&] (int run)
    {
        const auto serverXruns = recorder.getServerXruns();
        const auto pcmXruns = device->getXRunCount();
        // Pushes pile up over repeated takes, so the wait below looks for one more than there were
        // before and is not content with an older take's message.
        const auto completions = std::count_if (w.pushes.begin(), w.pushes.end(), [] (const auto& p) { return p.first == "recordingComplete"; });

        w.call ("transport.seek", params ({ { "ticks", 0 } }));
        const auto started = w.call ("recording.start");
        EXPECT_TRUE (static_cast<bool> (started["isRecording"])) << compact (started);
        // Two seconds of timeline give the take about 96000 frames, well over the 48000 asked for
        // at the end.
        EXPECT_TRUE (runMessageLoopUntil ([&] { return transport.getPosition().inSeconds() >= 2.0; }, hangLimitMs));
        w.call ("recording.stop");
        // The end of the take is announced by a push that arrives while the message loop runs, so
        // the file is not looked for right after the stop call.
        EXPECT_TRUE (runMessageLoopUntil ([&]
        {
            return std::count_if (w.pushes.begin(), w.pushes.end(), [] (const auto& p) { return p.first == "recordingComplete"; }) > completions;
        }, hangLimitMs));
        const auto xruns = (recorder.getServerXruns() - serverXruns) + (device->getXRunCount() - pcmXruns);
        if (xruns > 0)
        {
            std::cout << "take " << run << ": " << xruns << " server or PCM xruns; recording again" << std::endl;
            return true;
        }

        // Searched from the back, so a repeated take finds its own message and not that of a
        // discarded one.
        const auto done = std::find_if (w.pushes.rbegin(), w.pushes.rend(), [] (const auto& p) { return p.first == "recordingComplete"; });
        if (done == w.pushes.rend())
            return false;   // no take came: the wait above failed already
        const juce::File take (w.resolved (done->second)["filePath"].toString());
        EXPECT_TRUE (take.existsAsFile()) << take.getFullPathName();
        fit = fitInputSine (take);
        std::cout << "take " << run << ": " << compact (fit) << std::endl;
        return false;
    });
    ASSERT_TRUE (cleanTake) << "five takes all had xruns";
    // The sine client plays at 0.25, so a matching amplitude shows that the input reaches the file
    // at unchanged level. It also rules out a silent take, which would pass the difference check.
    EXPECT_NEAR (static_cast<double> (fit["amplitude"]), 0.25, 1e-3) << compact (fit);
    // One sine has to fit the whole take, so a gap or a repeated block anywhere would shift the
    // phase and show here.
    EXPECT_LT (static_cast<double> (fit["maxDifference"]), 1e-4) << compact (fit);
    EXPECT_GT (static_cast<int> (fit["frames"]), static_cast<int> (rate)) << compact (fit);
    // Reached when no ASSERT has ended the test earlier; otherwise the recordings stay behind to
    // be examined.
    folder.deleteRecursively();
}
} // namespace quillmoor::testing
