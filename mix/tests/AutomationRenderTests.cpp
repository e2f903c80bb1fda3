// What the lanes do to the sound: offline renders of a sine under volume and mute lanes,
// compared sample by sample with numpy.
#include "mix/tests/AutomationTestSupport.h"

namespace quillmoor
{
namespace
{
constexpr double automationRenderRate = 44100.0;

/** Compares a render with the source under the fader law: mode "ramp" gives the largest
    difference from x[n] * gain(p(n)) * 0.70711 on both channels, where the fader position
    p rises from 0 to 0.7408182 over `rampEnd` seconds; mode "mute" the largest difference
    from a reference render before `muteAt` seconds and the peak from `muteAt` + 1024
    samples on. */
const char* const compareScript = R"(
import json, sys
import numpy as np
from scipy.io import wavfile
mode, render_path, other_path, at = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
rate, y = wavfile.read(render_path)
_, other = wavfile.read(other_path)
y = y.astype(np.float64)
other = other.astype(np.float64)
if mode == "ramp":
    n = np.arange(len(y))
    p = np.minimum(n / rate / at, 1.0) * 0.7408182
    with np.errstate(divide="ignore"):
        gain = np.where(p > 0, 10 ** ((20 * np.log(np.maximum(p, 1e-30)) + 6) / 20), 0.0)
    x = other[: len(y)]
    expected = x * gain * 0.70711
    print(json.dumps({"error": float(max(np.max(np.abs(y[:, c] - expected)) for c in range(2))), "length": len(y)}))
else:
    edge = int(round(at * rate))
    print(json.dumps({"error": float(np.max(np.abs(y[:edge] - other[:edge]))),
                      "peakAfter": float(np.max(np.abs(y[edge + 1024:]))), "length": len(y)}))
)";

struct AutomationRender : public AutomationFixture
{
    juce::File folder = testing::makeTempFolder ("automation-render");
    juce::File sine = writeSineFile (folder.getChildFile ("sine.wav"), 1000.0, 5.0, automationRenderRate);
    int renders = 0;
    juce::String id;

    void SetUp() override
    {
        AutomationFixture::SetUp();
        manager->setTempo (120.0);
        id = manager->createTrack ("audio", {}, -1, {}, {}, {}, 1)["id"].toString();
        placeClip (*manager->findTrackById (id), sine, 0.0, 5.0);
    }

    juce::File render (double seconds)
    {
        audioengine::Renderer::Parameters params (*manager->getEdit());
        params.destFile = folder.getChildFile ("render-" + juce::String (++renders) + ".wav");
        params.time = { audioengine::TimePosition(), audioengine::TimeDuration::fromSeconds (seconds) };
        params.sampleRateForAudio = automationRenderRate;
        params.bitDepth = 32;
        params.checkNodesForAudio = false;

        const auto result = audioengine::EditRenderer::renderNow (params);
        EXPECT_TRUE (result.succeeded()) << result.error;
        return params.destFile;
    }

    juce::var compare (const char* mode, const juce::File& rendered, const juce::File& other, double at)
    {
        const auto finished = testing::runPython ({ "-c", compareScript, mode, rendered.getFullPathName(), other.getFullPathName(), juce::String (at) });
        EXPECT_TRUE (finished.succeeded()) << finished.errors;
        return testing::parseJson (finished.output);
    }

    juce::var tickRamp() const
    {
        auto ramp = lane ("V", id, "TRACK", "volume", {});
        ramp.getDynamicObject()->setProperty ("points", json::parse (R"([{"position": {"ticks": 0}, "value": -100},
                                                                         {"position": {"ticks": 3840}, "value": 0}])").value);
        return ramp;
    }
};

TEST_F (AutomationRender, VolumeLaneRampsEverySampleAndFollowsTheTempo)
{
    manager->setAutomationLane (tickRamp());
    EXPECT_LT (static_cast<double> (compare ("ramp", render (3.0), sine, 2.0)["error"]), 1.0e-4);

    // Our engine keeps curve points at their seconds; the lane is written again at the
    // new times of its ticks.
    manager->setTempo (60.0);
    EXPECT_LT (static_cast<double> (compare ("ramp", render (5.0), sine, 4.0)["error"]), 1.0e-4);
}

TEST_F (AutomationRender, MuteLaneSilencesFromItsStep)
{
    const auto unmuted = render (2.0);
    manager->setAutomationLane (lane ("M", id, "TRACK", "mute", { { 0, 0 }, { 1000, 1 } }, "boolean"));

    const auto result = compare ("mute", render (2.0), unmuted, 1.0);
    EXPECT_LT (static_cast<double> (result["error"]), 1.0e-6);
    EXPECT_EQ (static_cast<double> (result["peakAfter"]), 0.0);

    // The user's mute waits while the lane plays, and holds once automation is off.
    manager->setTrackMute (id, true);
    auto& track = *manager->findTrackById (id);
    EXPECT_FALSE (track.isMuted (false));
    EXPECT_TRUE (static_cast<bool> (track.state["qmUserMuted"]));

    // Past the step the lane mutes, and that is what switching it off hands back.
    manager->seekToTicks (2880.0);
    manager->setTrackAutomationMode (id, "off");
    EXPECT_TRUE (track.isMuted (false));
}
} // namespace
} // namespace quillmoor
