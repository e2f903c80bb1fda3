// What inserts do to the sound, rendered offline at 48 kHz from sox-made files: a bypassed
// insert and a placeholder leave the mix bit for bit as it was, Utility follows its formula
// (numpy), a key input carries another track's audio into the plug-in, and the automation
// lanes of saved inserts play once the session is open, on tracks and on the master.
#include "app/tests/RegionBridgeSupport.h"
#include "app/tests/SessionOpenSupport.h"

#include "audioengine/engine/Engine.h"
#include "inserts/tests/TestInsertPlugins.h"
#include "testing/ChildProcess.h"

namespace
{
using quillmoor::testing::compact;
using quillmoor::testing::params;

struct InsertSound : quillmoor::testing::RegionBridge
{
    InsertSound()
    {
        engine.getEngine().getPluginManager().createBuiltInType<quillmoor::insertstests::KeyProbePlugin>();
    }

    /** Creates an insert through the bridge and waits until the native list has it. */
    juce::String addInsert (const juce::String& trackId, const juce::String& type)
    {
        const auto id = w.call ("inserts.create", params ({ { "trackId", trackId }, { "pluginType", type } }))["insertId"].toString();
        EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return w.window.getInsertManager().getInsertById (id).isObject(); })) << type;
        return id;
    }

    void set (const juce::String& insertId, const juce::String& paramId, const juce::var& value)
    {
        const auto answer = w.call ("inserts.setParameter", params ({ { "insertId", insertId }, { "paramId", paramId }, { "value", value } }));
        EXPECT_FALSE (answer.hasProperty ("error")) << compact (answer);
    }
};

/** The largest difference between `rendered` and `dry` with the tone's part replaced by
    Utility's output for `gainDb` and `width` (percent), computed by numpy. */
double largestDifferenceFromUtility (const juce::File& rendered, const juce::File& dry, const juce::File& tone, double gainDb, double width)
{
    const auto result = quillmoor::testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
def read(path):
    rate, data = w.read(path)
    scale = float(2 ** 31) if data.dtype == np.int32 else 1.0
    return data.astype(np.float64).reshape(len(data), -1) / scale
got, dry, tone = read(sys.argv[1]), read(sys.argv[2]), read(sys.argv[3])
g, width = 10 ** (float(sys.argv[4]) / 20), float(sys.argv[5]) / 100
left, right = tone[:, 0] * g, tone[:, 1] * g
mid, side = (left + right) / 2, (left - right) / 2 * width
n = min(len(got), len(tone))
expected = dry.copy()
expected[:n, 0] += mid[:n] + side[:n] - tone[:n, 0]
expected[:n, 1] += mid[:n] - side[:n] - tone[:n, 1]
print(np.max(np.abs(got - expected)))
)", rendered.getFullPathName(), dry.getFullPathName(), tone.getFullPathName(), juce::String (gainDb), juce::String (width) });
    EXPECT_TRUE (result.succeeded()) << result.errors;
    return result.succeeded() ? result.output.trim().getDoubleValue() : 1.0;
}
} // namespace

TEST_F (InsertSound, BypassAndPlaceholdersLeaveTheMixAsItWasAndUtilityFollowsItsFormula)
{
    const auto tone = sox ("tone.wav", { "2", "sine", "440", "sine", "660", "gain", "-6" });
    const auto noise = sox ("noise.wav", { "2", "whitenoise", "gain", "-12" });
    const auto toneTrack = createTrack();
    const auto noiseTrack = createTrack();
    import (tone, "tone");
    import (noise, "noise");
    create (toneTrack, "tone", 0.0, 2.0);
    create (noiseTrack, "noise", 0.0, 2.0);
    const auto dry = render ("dry.wav", 2.0);

    // A Utility set to -6 dB and no width, bypassed, and a placeholder on the noise.
    const auto utility = addInsert (toneTrack, "UTILITY");
    set (utility, "gain", -6);
    set (utility, "width", 0);
    EXPECT_TRUE (static_cast<bool> (w.call ("inserts.setBypass", params ({ { "insertId", utility }, { "bypassed", true } }))["bypassed"]));

    quillmoor::InsertCreateRequest missing;
    missing.trackId = noiseTrack;
    missing.pluginType = "VST3-Gone-1";
    missing.keepWhenUnavailable = quillmoor::json::object ({ { "pluginType", "VST3-Gone-1" }, { "isExternal", true }, { "pluginName", "Gone" } });
    ASSERT_EQ (w.window.getInsertManager().createInsert (missing)["unavailable"]["reason"].toString(), "not_installed");

    EXPECT_TRUE (render ("bypassed.wav", 2.0).hasIdenticalContentTo (dry)) << "a bypassed insert or a placeholder changed the sound";

    w.call ("inserts.setBypass", params ({ { "insertId", utility }, { "bypassed", false } }));
    EXPECT_LT (largestDifferenceFromUtility (render ("utility.wav", 2.0), dry, tone, -6.0, 0.0), 1.0e-5);
}

TEST_F (InsertSound, AKeyInputCarriesAnotherTracksAudioIntoThePlugIn)
{
    // The probe sits on a silent track and plays its key; the key's own track goes nowhere.
    const auto music = sox ("music.wav", { "2", "sine", "330", "sine", "550", "gain", "-6" });
    const auto silentTrack = createTrack();
    const auto keyTrack = createTrack();
    import (music, "music");
    create (keyTrack, "music", 0.0, 2.0);
    EXPECT_FALSE (w.call ("tracks.setOutputRouting", params ({ { "trackId", keyTrack }, { "routing", params ({ { "type", "none" } }) } })).hasProperty ("error"));

    const auto probe = addInsert (silentTrack, "qmTestKeyProbe");
    const auto keyed = w.call ("inserts.setKeyInput", params ({ { "insertId", probe }, { "keyInput", params ({ { "kind", "track" }, { "trackId", keyTrack.getLargeIntValue() } }) } }));
    EXPECT_EQ (compact (keyed["keyInput"]), R"({"kind":"track","trackId":)" + keyTrack + "}");

    EXPECT_LT (largestDifference (render ("keyed.wav", 2.0), { { music, 0.0, 0.0, 2.0, 1.0, 1.0 } }), 1.0e-6);

    // Cleared, the probe hears nothing.
    w.call ("inserts.setKeyInput", params ({ { "insertId", probe }, { "keyInput", juce::var() } }));
    EXPECT_LT (largestDifference (render ("cleared.wav", 2.0), {}), 1.0e-9);
}

using quillmoor::testing::SessionOpen;

TEST_F (SessionOpen, SavedLanesOfInsertsPlayOnTracksAndOnTheMaster)
{
    // The pad (stereo, 2 s) through a Utility whose gain rises from -24 to 0 dB, then a
    // master Utility whose gain falls from 0 to -12 dB: together -24 + 6 dB a second.
    const auto document = quillmoor::json::parse (R"({
      "tempo": 120,
      "tracks": [ { "id": "2001", "type": "audio", "name": "Pad", "channelCount": 2, "channelPans": [ -1, 1 ],
                    "automationLanes": [ { "id": "lane-pad", "trackId": "2001", "target": { "type": "INSERT", "insertId": "ins-pad", "parameterId": "gain" },
                                           "points": [ { "position": { "ticks": 0 }, "value": -24 }, { "position": { "ticks": 3840 }, "value": 0 } ] } ] },
                  { "id": "999", "type": "master",
                    "automationLanes": [ { "id": "lane-master", "trackId": "999", "target": { "type": "INSERT", "insertId": "ins-master", "parameterId": "gain" },
                                           "points": [ { "position": { "ticks": 0 }, "value": 0 }, { "position": { "ticks": 3840 }, "value": -12 } ] } ] } ],
      "clips": [ { "clipId": "clip-pad", "file": "pad-a.wav" } ],
      "regions": [ { "id": "r-1", "trackId": "2001", "clipId": "clip-pad", "startTicks": 0, "endTicks": 3840 } ],
      "inserts": [ { "id": "ins-pad", "trackId": "2001", "slotIndex": 0, "pluginType": "UTILITY" },
                   { "id": "ins-master", "trackId": "999", "slotIndex": 0, "pluginType": "UTILITY" } ]
    })").value;
    ASSERT_EQ (compact (open (document)), R"({"success":true,"hydrationGeneration":1})");

    // The level of each 100 ms against the pad's, away from the ends.
    const auto finished = quillmoor::testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
def read(path):
    rate, data = w.read(path)
    scale = float(2 ** 31) if data.dtype == np.int32 else 1.0
    return data.astype(np.float64).reshape(len(data), -1) / scale
got, pad = read(sys.argv[1]), read(sys.argv[2])
worst = 0.0
for k in range(1, 19):
    a, b = k * 4800, (k + 1) * 4800
    level = 20 * np.log10(np.sqrt(np.mean(got[a:b] ** 2)) / np.sqrt(np.mean(pad[a:b] ** 2)))
    worst = max(worst, abs(level - (-24 + 6 * (k + 0.5) / 10)))
print(worst)
)", render ("lanes", 2.0).getFullPathName(), media.getChildFile ("pad-a.wav").getFullPathName() });
    ASSERT_TRUE (finished.succeeded()) << finished.errors;
    EXPECT_LT (finished.output.trim().getDoubleValue(), 0.5) << "dB away from both ramps (the gain moves in steps of 0.5 dB)";
}
