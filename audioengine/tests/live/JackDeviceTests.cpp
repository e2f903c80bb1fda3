// The engine on a real JACK server (dummy back end): it plays through the device the program
// opens, and a server that dies under it leaves nothing waiting.

#include "RecordingTestSupport.h"

#include "audioengine/testing/JackSignalClient.h"
#include "audioengine/testing/OpenJackDevice.h"
#include "audioengine/testing/PrivateJackServer.h"

#include <testing/TestSupport.h>

#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace livetests;

namespace
{
// The exit code is not looked at, so a failed call returns whatever lines it printed. Trimming
// keeps the final line break from adding an empty entry.
juce::StringArray jackPorts (const juce::String& server)
{
    juce::String output;
    run ({ "jack_lsp", "-s", server }, &output);
    return juce::StringArray::fromLines (output.trim());
}

using audioengine::testing::PrivateJackServer;
} // namespace

TEST (JackDevice, PlaysASineThroughTheServerAtItsLevelAndCountsStalledCallbacksAsXruns)
{
    // A server of the test's own: on a shared one, ports of other tests' clients may appear
    // beside the engine's while it opens.
    PrivateJackServer jack;
    if (jack.pid <= 0 || ! jack.isUp())
        GTEST_SKIP() << "A private JACK server could not start (the machine's JACK registry may be full)";
    const auto server = jack.name;

    const auto folder = quillmoor::testing::makeTempFolder ("jack");
    const auto sine = folder.getChildFile ("sine.wav");
    // Six seconds cover the 0.2 s wait and the 3 s recording below, so the clip does not end while
    // the recorder listens.
    ASSERT_EQ (run ({ "sox", "-n", "-r", "48000", "-c", "2", "-b", "16", sine.getFullPathName(), "synth", "6", "sine", "1000", "vol", "-6dB" }), 0);

    // The baseline for findNewPorts, so it has to be read before the engine opens its client.
    const auto portsBefore = jackPorts (server);
    EngineWithEdit e;
    e.engine->getPluginManager().createBuiltInType<LiveProbe>();
    ASSERT_TRUE (ae::testing::openEngineOnJack (*e.engine, 48000.0, 512));
    e.engine->getDeviceManager().dispatchPendingUpdates();

    // The engine's client is the one whose ports appeared just now; on a busy server they
    // can show in the port list a moment after the device opened.
    juce::String left, right;
    // Fills left and right as a side effect and returns true once a new left port shows. The comma
    // puts both assignments under the if; the right name is derived, not looked up, so "x:out_1"
    // gives "x:out_2".
    const auto findNewPorts = [&]
    {
        for (auto& port : jackPorts (server))
            if (! portsBefore.contains (port) && port.endsWith (":out_1"))
                left = port, right = port.replace (":out_1", ":out_2");
        return left.isNotEmpty();
    };
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil (findNewPorts, 10000));

    auto* track = e.addTrack();
    auto probe = e.addPlugin (*track, LiveProbe::xmlTypeName);
    auto* p = dynamic_cast<LiveProbe*> (probe.get());
    ae::insertWaveClip (*track, "sine", sine, { { ae::TimePosition(), ae::TimeDuration::fromSeconds (6.0) }, {} },
                        ae::DeleteExistingClips::no);
    e.edit->getTransport().play (false);
    // Playback must be under way before the recorder starts, or the take would open with a long
    // silence.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return e.edit->getTransport().getPosition().inSeconds() > 0.2; }));

    const auto recorded = folder.getChildFile ("recorded.wav");
    juce::String recorderOutput;
    ASSERT_EQ (run ({ "jack_rec", "-f", recorded.getFullPathName(), "-d", "3", "-b", "32", left, right }, &recorderOutput), 0)
        << recorderOutput;

    // Zeros at both ends are trimmed, then a tenth of a second (4800 samples) is cut from each
    // side, so start and stop edges do not count. The peak is the strongest FFT bin turned into
    // Hz; the level is compared in dB with seconds 1 to 4 of the source.
    const juce::String script = R"(
import json, sys
import numpy as np
from scipy.io import wavfile
rate, rec = wavfile.read(sys.argv[1])
_, ref = wavfile.read(sys.argv[2])
scale = float(np.iinfo(rec.dtype).max + 1) if np.issubdtype(rec.dtype, np.integer) else 1.0
rec = np.trim_zeros(rec.astype(np.float64)[:, 0] / scale)[rate // 10 : -rate // 10]
ref = ref.astype(np.float64)[:, 0] / 32768.0
spectrum = np.abs(np.fft.rfft(rec * np.hanning(len(rec))))
peak = np.argmax(spectrum) * rate / len(rec)
rms = lambda x: 20 * np.log10(np.sqrt(np.mean(x * x)))
print(json.dumps({"peak": peak, "rmsDifference": rms(rec) - rms(ref[rate:4 * rate]), "samples": len(rec)}))
)";
    juce::String analysis;
    ASSERT_EQ (run ({ "/usr/bin/python3", "-c", script, recorded.getFullPathName(), sine.getFullPathName() }, &analysis), 0) << analysis;
    const auto result = quillmoor::testing::parseJson (analysis);
    EXPECT_GT ((int) result["samples"], 48000);
    // A full 3 s take leaves about 134400 samples, so a bin is about 0.36 Hz wide and 2 Hz is
    // between five and six bins. The 0.1 dB below allows about 1.2 % in amplitude.
    EXPECT_NEAR ((double) result["peak"], 1000.0, 2.0);
    EXPECT_NEAR ((double) result["rmsDifference"], 0.0, 0.1);

    // A plug-in that stalls the device thread in five blocks: five xruns at least (more is
    // fine, the dummy back end reports extra ones on a loaded machine).
    auto& devices = e.engine->getDeviceManager();
    const auto xrunsBefore = devices.deviceManager.getXRunCount();
    // Three block periods, 32 ms against 10.7 ms for one block, so a stalled callback cannot meet
    // its deadline. The length is set before the count, or the device thread could begin a stall
    // with the old length.
    p->stallSeconds = 3.0 * 512.0 / 48000.0;
    p->stallsToDo = 5;
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return p->stallsToDo.load() == 0; }, 10000));
    // The count may reach zero while the last stall is still running. Waiting for at least three
    // more blocks lets that callback end and its xrun and timing be recorded before they are read.
    const auto blocks = p->blocks.load();
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return p->blocks.load() > blocks + 2; }));
    EXPECT_GE (devices.deviceManager.getXRunCount(), xrunsBefore + 5);
    EXPECT_GE (devices.readCallbackTiming().maxSeconds, p->stallSeconds.load());

    e.edit->getTransport().stop (false, false);
    e.edit->getTransport().freePlaybackContext();
    devices.closeDevices();
    EXPECT_EQ (devices.getEngineCallback().getNumRegisteredContexts(), 0);
}

TEST (JackDevice, AServerKilledDuringPlaybackLeavesNothingWaiting)
{
    // Declared before the engine, so it is destroyed after it.
    PrivateJackServer server;
    ASSERT_GT (server.pid, 0);
    if (! server.isUp())
        GTEST_SKIP() << "A private JACK server could not start (the machine's JACK registry may be full)";

    EngineWithEdit e;
    ASSERT_TRUE (ae::testing::openEngineOnJack (*e.engine, 48000.0, 512));
    e.engine->getDeviceManager().dispatchPendingUpdates();
    // This reference is used again after closeDevices(), so the callback object has to outlive the
    // device it served.
    auto& callback = e.engine->getDeviceManager().getEngineCallback();

    auto* track = e.addTrack();
    e.addPlugin (*track, SineInstrument::xmlTypeName, 0);
    e.edit->getTransport().play (false);
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return e.edit->getTransport().getPosition().inSeconds() > 0.1; }));

    // Read before the kill; afterwards the stop could already be counted and the wait would never
    // end in success.
    const auto stopsBefore = callback.getNumDeviceStops();
    server.kill();
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return callback.getNumDeviceStops() > stopsBefore; }, 10000))
        << "the engine callback is told that the device stopped";

    // The clock starts once the stop has been reported, so the 2 s limit covers the teardown alone
    // and not the time taken to notice the dead server.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    e.edit->getTransport().stop (false, false);
    e.edit->getTransport().freePlaybackContext();
    e.engine->getDeviceManager().closeDevices();
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - start, 2000.0) << "nothing waited for a callback";
    EXPECT_EQ (callback.getNumRegisteredContexts(), 0);
}

TEST (JackDevice, ARecordingOfAJackInputHoldsTheSignalFedInAndMatchesItsClip)
{
    PrivateJackServer server;   // the dummy back end: two capture ports
    ASSERT_GT (server.pid, 0);
    if (! server.isUp())
        GTEST_SKIP() << "A private JACK server could not start (the machine's JACK registry may be full)";

    // 10 s of 440 Hz: a whole number of its 1200-sample repeats, so the loop is seamless.
    const auto folder = quillmoor::testing::makeTempFolder ("jackinput");
    const auto sine = folder.getChildFile ("a440.wav");
    // 1200 samples hold exactly 11 cycles (440 * 1200 / 48000), and the file holds 400 such
    // repeats.
    ASSERT_EQ (run ({ "sox", "-n", "-r", "48000", "-c", "1", "-b", "24", sine.getFullPathName(), "synth", "10", "sine", "440", "vol", "-6dB" }), 0);
    const auto source = readWav (sine);
    // The feeder wraps at this length, so one sample more or less would put a jump into the signal
    // at each pass.
    ASSERT_EQ (source.getNumSamples(), 480000);

    RecordingRig rig { RecordingRig::NoDevice {} };
    ASSERT_TRUE (ae::testing::openEngineOnJack (*rig.engine, 48000.0, 512, 2));
    rig.engine->getDeviceManager().dispatchPendingUpdates();
    auto input = rig.engine->getDeviceManager().getWaveInDevice (0);
    ASSERT_NE (input, nullptr);

    // Called on the client's own thread, reading source by reference: source is declared earlier
    // and so outlives the feeder. The wrap is taken in 64 bits before the cast, so a long-running
    // position does not overflow; first 479900 with i 100 reads sample 0.
    ae::testing::JackSignalClient feeder ("quillmoor-feeder", 1, [&] (int, juce::int64 first, float* out, int frames)
    {
        for (int i = 0; i < frames; ++i)
            out[i] = source.getSample (0, (int) ((first + i) % source.getNumSamples()));
    });
    ASSERT_TRUE (feeder.isOpen());

    // The engine's first input hears the feeder only.
    const auto engineInputs = feeder.findPorts (":in_1$");
    ASSERT_EQ (engineInputs.size(), 1) << engineInputs.joinIntoString (", ");
    // JACK mixes everything connected to an input port, so a capture port left connected would be
    // added to the sine.
    for (auto& capture : feeder.findPorts ("^system:capture_"))
        feeder.disconnect (capture, engineInputs[0]);
    ASSERT_TRUE (feeder.connect (feeder.getPortName (0), engineInputs[0]));

    auto* track = rig.addTrack ("Jack");
    rig.arm (*input, *track);
    input->setMonitorMode (ae::InputDevice::MonitorMode::off);
    auto& devices = rig.engine->getDeviceManager();

    // One offset into the source's 1200-sample repeat lines the take up; aligned, the samples
    // agree within 24-bit quantisation.
    const juce::String script = R"(
import json, sys
import numpy as np
from scipy.io import wavfile
def read(path):
    rate, x = wavfile.read(path)
    x = x.astype(np.float64)
    return x / 2.0**31 if np.abs(x).max() > 2.0**23 else x / 2.0**23
take, src = read(sys.argv[1]), read(sys.argv[2])
window = take[:2400]
scores = [np.max(np.abs(window - np.take(src, np.arange(o, o + 2400), mode='wrap'))) for o in range(1200)]
best = int(np.argmin(scores))
matches = [o for o in range(1200) if scores[o] <= 2.0 / 2.0**23]
aligned = np.take(src, np.arange(best, best + len(take)), mode='wrap')
print(json.dumps({"offsets": len(matches), "maxDifference": float(np.max(np.abs(take - aligned))) * 2.0**23}))
)";

    // A server that missed a cycle (a loaded machine; the server here is not real-time) gave
    // the engine a gap, which the take rightly holds: that take is removed and one more made.
    juce::var result;
    juce::String analysis;
    // Returning true asks for another take, false ends the attempts. Results are kept outside the
    // lambda so that the last take can be judged after it.
    const bool clean = audioengine::testing::runWithoutServerXruns ([&] (int attempt)
    {
        const auto xrunsBefore = devices.deviceManager.getXRunCount();
        // The wait is relative to this position, because a repeated attempt need not start at
        // zero.
        const auto from = rig.transport().getPosition().inSeconds();
        EXPECT_TRUE (rig.transport().record (false));
        EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return rig.transport().getPosition().inSeconds() >= from + 3.0; }, 20000));
        rig.transport().stop (false, false);
        const bool glitched = devices.deviceManager.getXRunCount() > xrunsBefore;

        const auto clips = waveClipsOf (*track);
        // This holds on a repeat as well, because a rejected take is removed before the next one
        // starts.
        EXPECT_EQ (clips.size(), 1);
        if (clips.isEmpty())
            return false;
        const auto take = clips[0]->getOriginalFile();
        const auto recorded = readWav (take);
        // File and clip may differ by one block at most, 512 samples or 10.7 ms. The 0.5 s below
        // is wider since the stop comes from a polled position.
        EXPECT_NEAR (recorded.getNumSamples() / 48000.0, clips[0]->getPosition().getLength().inSeconds(), 512.0 / 48000.0);
        EXPECT_NEAR (clips[0]->getPosition().getLength().inSeconds(), 3.0, 0.5);

        analysis = {};
        // The script tries 1200 offsets on the first 2400 samples, then compares the whole take at
        // the best one, in 24-bit steps. Its reader tells the scaling by size: this sine peaks
        // near 2^30 if the samples were shifted up to 32 bits, near 2^22 if not.
        EXPECT_EQ (run ({ "/usr/bin/python3", "-c", script, take.getFullPathName(), sine.getFullPathName() }, &analysis), 0) << analysis;
        result = quillmoor::testing::parseJson (analysis);
        // Both conditions are needed. A take that came through an xrun intact is kept, and a
        // mismatch without an xrun is not retried but fails the checks at the end.
        if (glitched && (double) result["maxDifference"] > 1.0)
        {
            std::cout << "take " << attempt << ": the JACK server reported xruns during it; recording again" << std::endl;
            clips[0]->removeFromParent();
            return true;
        }
        return false;
    });

    ASSERT_TRUE (clean) << "five takes all had server xruns";
    // 11 and 1200 share no factor, so no second offset gives the same samples: the closest one is
    // off by up to about 22000 steps, against a limit of 2. Zero matches would mean that the
    // opening of the take is not the source.
    EXPECT_EQ ((int) result["offsets"], 1) << analysis;
    EXPECT_LE ((double) result["maxDifference"], 1.0) << analysis;

    // The context is freed while the device is still open, and only then is the device closed.
    rig.transport().freePlaybackContext();
    rig.engine->getDeviceManager().closeDevices();
}
