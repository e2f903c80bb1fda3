// What inserts do to the sound, rendered offline at 48 kHz from sox-made files: a bypassed
// insert and a placeholder leave the mix bit for bit as it was, Utility follows its formula
// (numpy), a key input carries another track's audio into the plug-in, and the automation
// lanes of saved inserts play once the session is open, on tracks and on the master.
#include "app/tests/RegionBridgeSupport.h"
#include "app/tests/SessionOpenSupport.h"

#include "audioengine/engine/Engine.h"
#include "audioengine/plugins/ExternalPlugin.h"
#include "pluginscan/ApplicationDataFolder.h"
#include "inserts/PluginStateSidecars.h"
#include "inserts/tests/TestInsertPlugins.h"
#include "testing/ChildProcess.h"

namespace
{
using quillmoor::testing::compact;
using quillmoor::testing::params;

// Fixture for tests that work on inserts in a window driven through the bridge. A sound test
// typically makes its source files and tracks, renders a dry reference, adds an insert with
// addInsert(), moves its parameters with set() and renders again, so whatever differs between the
// two files is the insert's doing.
struct InsertSound : quillmoor::testing::RegionBridge
{
    InsertSound()
    {
        // The probe is a built-in type known only to the engine it is registered with. Doing it in
        // the constructor means a test body can ask addInsert() for "qmTestKeyProbe" by name; a
        // window made later with an engine of its own needs the registration again.
        engine.getEngine().getPluginManager().createBuiltInType<quillmoor::insertstests::KeyProbePlugin>();
    }

    /** Creates an insert through the bridge and waits until the native list has it. */
    juce::String addInsert (const juce::String& trackId, const juce::String& type)
    {
        const auto id = w.call ("inserts.create", params ({ { "trackId", trackId }, { "pluginType", type } }))["insertId"].toString();
        // The create call can answer with an id before the insert stands in the list, so the id is
        // handed out only after getInsertById() finds an object for it. Without the wait, a set()
        // or render straight after could run against a track that has no insert yet. A timeout
        // records a failure and still returns the id.
        EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return w.window.getInsertManager().getInsertById (id).isObject(); })) << type;
        return id;
    }

    // The value goes through as it is given: a number such as -6, or a text such as "-6 dB" that
    // the plug-in turns into a value. An error answer fails the test but does not stop it, so the
    // comparison that follows still reports what was heard.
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
    // The script takes the tone out of the dry mix and puts Utility's output in its place, so the
    // other track stays in the comparison untouched. Example at -6 dB and width 0: a tone sample
    // of 0.4 left and 0.2 right is scaled by 0.5012 to 0.2005 and 0.1002; mid is 0.1504 and side
    // 0, so both channels expect the dry value minus the tone's own sample plus 0.1504. 32-bit
    // integer files are first divided by 2^31 to reach the same scale as float ones.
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
    // A script that failed has no number to give, and an empty text would read as 0, a perfect
    // match. 1.0 is far above the limit the caller compares with, so the check fails too.
    return result.succeeded() ? result.output.trim().getDoubleValue() : 1.0;
}
} // namespace

// One dry render serves two comparisons: first bit for bit with a bypassed Utility and a
// placeholder in the chain, then against the formula once the bypass is lifted. The order matters,
// since the parameters set before the first comparison are the ones heard in the second.
TEST_F (InsertSound, BypassAndPlaceholdersLeaveTheMixAsItWasAndUtilityFollowsItsFormula)
{
    // Left and right carry different tones, so the side signal is not zero and a width of 0 really
    // changes the sound. With the same tone on both channels, a width control that did nothing
    // would pass.
    const auto tone = sox ("tone.wav", { "2", "sine", "440", "sine", "660", "gain", "-6" });
    const auto noise = sox ("noise.wav", { "2", "whitenoise", "gain", "-12" });
    const auto toneTrack = createTrack();
    const auto noiseTrack = createTrack();
    import (tone, "tone");
    import (noise, "noise");
    create (toneTrack, "tone", 0.0, 2.0);
    create (noiseTrack, "noise", 0.0, 2.0);
    // Rendered before any insert exists; both later comparisons measure against this file, so an
    // insert added above this line would hide its own effect.
    const auto dry = render ("dry.wav", 2.0);

    // A Utility set to -6 dB and no width, bypassed, and a placeholder on the noise.
    const auto utility = addInsert (toneTrack, "UTILITY");
    // Both values are far from neutral, so a bypass that still let the processing through could
    // not produce the dry file.
    set (utility, "gain", -6);
    set (utility, "width", 0);
    EXPECT_TRUE (static_cast<bool> (w.call ("inserts.setBypass", params ({ { "insertId", utility }, { "bypassed", true } }))["bypassed"]));

    // The placeholder is made by asking the insert manager directly, with the identity to keep
    // when the plug-in cannot be found. The assertion on its reason comes before the render: if no
    // placeholder had been made, an unchanged mix would say nothing about placeholders.
    quillmoor::InsertCreateRequest missing;
    missing.trackId = noiseTrack;
    missing.pluginType = "VST3-Gone-1";
    missing.keepWhenUnavailable = quillmoor::json::object ({ { "pluginType", "VST3-Gone-1" }, { "isExternal", true }, { "pluginName", "Gone" } });
    ASSERT_EQ (w.window.getInsertManager().createInsert (missing)["unavailable"]["reason"].toString(), "not_installed");

    // The comparison covers the whole files, so one sample that differs in its last bit is enough
    // to fail. That works with noise in the mix because the noise is a file made once and played
    // in both renders, not generated anew.
    EXPECT_TRUE (render ("bypassed.wav", 2.0).hasIdenticalContentTo (dry)) << "a bypassed insert or a placeholder changed the sound";

    w.call ("inserts.setBypass", params ({ { "insertId", utility }, { "bypassed", false } }));
    // With the bypass lifted, the same insert must now follow the formula at the values set
    // earlier. The limit is a small difference rather than identity, because the engine and numpy
    // reach the result by separate arithmetic.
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
    // Routed to nowhere, the key track adds nothing to the mix itself. Anything of it that is
    // heard must therefore have come in through the probe's key input.
    EXPECT_FALSE (w.call ("tracks.setOutputRouting", params ({ { "trackId", keyTrack }, { "routing", params ({ { "type", "none" } }) } })).hasProperty ("error"));

    const auto probe = addInsert (silentTrack, "qmTestKeyProbe");
    // Track ids are texts in these tests, but the key input carries the id as a number, hence
    // getLargeIntValue(). The answer checked next shows it the same way, without quotes around the
    // id.
    const auto keyed = w.call ("inserts.setKeyInput", params ({ { "insertId", probe }, { "keyInput", params ({ { "kind", "track" }, { "trackId", keyTrack.getLargeIntValue() } }) } }));
    EXPECT_EQ (compact (keyed["keyInput"]), R"({"kind":"track","trackId":)" + keyTrack + "}");

    // The expected mix names the music once, at full level. A key that did not arrive would leave
    // silence, and a key track that still reached the output would give the music twice; both are
    // far outside the limit.
    EXPECT_LT (largestDifference (render ("keyed.wav", 2.0), { { music, 0.0, 0.0, 2.0, 1.0, 1.0 } }), 1.0e-6);

    // Cleared, the probe hears nothing.
    w.call ("inserts.setKeyInput", params ({ { "insertId", probe }, { "keyInput", juce::var() } }));
    // An empty list of expected parts stands for silence. The key track still has its region and
    // still plays to nowhere, so this render shows that clearing the key, and not a missing
    // source, is what silences the probe.
    EXPECT_LT (largestDifference (render ("cleared.wav", 2.0), {}), 1.0e-9);
}

using quillmoor::testing::SessionOpen;

// Opens a whole session from JSON instead of building it by calls, so the lanes are there only
// because the load restored them. At 120 beats a minute the 3840 ticks of region and lanes are 2
// s, which is 960 ticks a beat and 1920 a second; both ramps therefore span the whole render.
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
    // The lanes name their inserts by id, "ins-pad" on an audio track and "ins-master" on the
    // master. The load has to succeed before a render means anything, hence an assertion here
    // rather than an expectation.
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
    // Worked example for the first window, k = 1: samples 4800 to 9600 are 0.1 to 0.2 s, with the
    // middle at 0.15 s. The pad's lane is then at -24 + 12 * 0.15 = -22.2 dB and the master's at
    // -6 * 0.15 = -0.9 dB, together -23.1 dB, which is what -24 + 6 * 1.5 / 10 gives.
    ASSERT_TRUE (finished.succeeded()) << finished.errors;
    // The number is the worst of the 18 windows, so one lane that did not play cannot be averaged
    // away. Without the master's ramp, for example, the last window, centred on 1.85 s, would be
    // 11.1 dB too loud.
    EXPECT_LT (finished.output.trim().getDoubleValue(), 0.5) << "dB away from both ramps (the gain moves in steps of 0.5 dB)";
}

// Three sessions are opened in turn, each in a window of its own: without inserts, with values
// inside their ranges, and with values beyond them. The second supplies the reference for the
// third, in the parameter list as well as in the rendered file.
TEST_F (SessionOpen, SavedEffectsReopenWithTheirValuesAndOutOfRangeValuesPlayClipped)
{
    // Noise through the built-in effects and amps, every parameter away from its default. The
    // second document is the first with values beyond their ranges where the first holds
    // the range's end: the restore clips them, so both sound the same, bit for bit.
    const auto document = [] (const juce::String& compressorRatio, const juce::String& limiterCeiling, const juce::String& deEsserFrequency,
                              const juce::String& tremoloNote, const juce::String& delayNote, const juce::String& delayFilter, const juce::String& ampModel,
                              const juce::String& bassCabinet, bool withInserts)
    {
        // The eight arguments are spliced into the text as bare JSON numbers, each at a parameter
        // whose clipping is under test. The other parameters are the same in every document with
        // inserts, so two such documents can differ only at those eight places.
        const auto inserts = R"([
          { "id": "i-comp", "trackId": "2001", "slotIndex": 0, "pluginType": "COMPRESSOR", "parameters": { "threshold": -30, "ratio": )" + compressorRatio
                             + R"(, "knee": 12, "attack": 5, "release": 250, "makeupGain": 3, "mix": 80, "externalKey": 1 } },
          { "id": "i-gate", "trackId": "2001", "slotIndex": 1, "pluginType": "GATE", "parameters": { "threshold": -50, "range": -60, "attack": 1, "hold": 20, "release": 200, "externalKey": 1 } },
          { "id": "i-exp", "trackId": "2001", "slotIndex": 2, "pluginType": "EXPANDER", "parameters": { "threshold": -45, "ratio": 3, "attack": 2, "release": 150, "range": -30, "mix": 90, "externalKey": 1 } },
          { "id": "i-ess", "trackId": "2001", "slotIndex": 3, "pluginType": "DE_ESSER", "parameters": { "frequency": )" + deEsserFrequency
                             + R"(, "range": 3000, "threshold": -25, "reduction": 8, "mode": 1, "externalKey": 1 } },
          { "id": "i-trem", "trackId": "2001", "slotIndex": 4, "pluginType": "TREMOLO", "parameters": { "rate": 6, "depth": 70, "waveform": 1, "stereoPhase": 90, "tempoSync": 1, "noteValue": )"
                             + tremoloNote + R"( } },
          { "id": "i-pan", "trackId": "2001", "slotIndex": 5, "pluginType": "AUTO_PAN", "parameters": { "rate": 3, "depth": 60, "waveform": 2, "phase": 90, "noteValue": 3 } },
          { "id": "i-lim", "trackId": "2001", "slotIndex": 6, "pluginType": "LIMITER", "parameters": { "inputGain": 6, "ceiling": )" + limiterCeiling
                             + R"(, "release": 20 } },
          { "id": "i-dly", "trackId": "2001", "slotIndex": 7, "pluginType": "DELAY", "parameters": { "tempoSync": 1, "delayTimeLeft": 120, "delayTimeRight": 90, "noteValueLeft": )"
                             + delayNote + R"(, "noteValueRight": 13, "sync": 0, "feedback": 60, "filterFreq": )" + delayFilter
                             + R"(, "mix": 40, "channelMode": 0 } },
          { "id": "i-rev", "trackId": "2001", "slotIndex": 8, "pluginType": "REVERB", "parameters": { "size": 70, "decay": 3, "damping": 30, "predelay": 12, "mix": 25, "tailLowCut": 150, "tailHighCut": 9000 } },
          { "id": "i-gtr", "trackId": "2001", "slotIndex": 9, "pluginType": "GUITAR_AMP", "parameters": { "ampModel": )" + ampModel
                             + R"(, "inputGain": 3, "gain": 70, "bass": 30, "mid": 60, "treble": 80, "presence": 40, "master": 45, "mix": 75, "cabType": 1, "gateEnabled": 0, "gateThreshold": -60 } },
          { "id": "i-bass", "trackId": "2001", "slotIndex": 10, "pluginType": "BASS_AMP", "parameters": { "ampModel": 2, "gain": 55, "bass": 60, "mid": 40, "treble": 65, "master": 55, "mix": 90, "cabType": )"
                             + bassCabinet + R"(, "inputGain": -2, "presence": 70, "gateEnabled": 0, "gateThreshold": -70 } } ])";
        // Without inserts the list built above is left out altogether and an empty array takes its
        // place, so the arguments of such a call have no effect on the document.
        return quillmoor::json::parse (R"({ "tempo": 120,
          "tracks": [ { "id": "2001", "type": "audio", "name": "Noise", "channelCount": 2, "channelPans": [ -1, 1 ] } ],
          "clips": [ { "clipId": "clip-noise", "file": "noise.wav" } ],
          "regions": [ { "id": "r-1", "trackId": "2001", "clipId": "clip-noise", "startTicks": 0, "endTicks": 3840 } ],
          "inserts": )" + (withInserts ? juce::String (inserts) : juce::String ("[]")) + " }").value;
    };

    const auto parametersOf = [this]
    {
        // One row for each insert, its id followed by its parameters as compact JSON. Comparing
        // the joined text checks the order of the inserts, the order of the parameters and the
        // values all at once. The lambda captures the fixture, so after replaceWindow() it reads
        // the window that is open then.
        juce::StringArray rows;
        const auto all = w->call ("inserts.getAll");
        for (int i = 0; i < all.size(); ++i)
            rows.add (all[i]["id"].toString() + " " + compact (all[i]["parameters"]));
        return rows.joinIntoString ("\n");
    };

    ASSERT_TRUE (static_cast<bool> (open (document ("", "", "", "", "", "", "", "", false))["success"]));
    const auto dry = render ("dry", 2.0);

    // A new window makes the next load start from nothing, so no insert or value of the session
    // before can be mistaken for a restored one.
    replaceWindow();
    ASSERT_TRUE (static_cast<bool> (open (document ("20", "0", "2000", "15", "15", "200", "3", "0", true))["success"]));
    const auto inRange = parametersOf();
    // The list also shows parameters the document does not mention, at the value a new insert has:
    // "listen" of the de-esser and "tempoSync" of the auto-pan, both 0. A parameter added to one
    // of these effects, or moved to another position, changes this text.
    EXPECT_EQ (inRange,
               "i-comp {\"threshold\":-30,\"ratio\":20,\"knee\":12,\"attack\":5,\"release\":250,\"makeupGain\":3,\"mix\":80,\"externalKey\":1}\n"
               "i-gate {\"threshold\":-50,\"range\":-60,\"attack\":1,\"hold\":20,\"release\":200,\"externalKey\":1}\n"
               "i-exp {\"threshold\":-45,\"ratio\":3,\"attack\":2,\"release\":150,\"range\":-30,\"mix\":90,\"externalKey\":1}\n"
               "i-ess {\"frequency\":2000,\"range\":3000,\"threshold\":-25,\"reduction\":8,\"mode\":1,\"listen\":0,\"externalKey\":1}\n"
               "i-trem {\"rate\":6,\"depth\":70,\"waveform\":1,\"stereoPhase\":90,\"tempoSync\":1,\"noteValue\":15}\n"
               "i-pan {\"rate\":3,\"depth\":60,\"waveform\":2,\"phase\":90,\"tempoSync\":0,\"noteValue\":3}\n"
               "i-lim {\"inputGain\":6,\"ceiling\":0,\"release\":20}\n"
               "i-dly {\"tempoSync\":1,\"delayTimeLeft\":120,\"delayTimeRight\":90,\"noteValueLeft\":15,\"noteValueRight\":13,\"sync\":0,"
               "\"feedback\":60,\"filterFreq\":200,\"mix\":40,\"channelMode\":0}\n"
               "i-rev {\"size\":70,\"decay\":3,\"damping\":30,\"predelay\":12,\"mix\":25,\"tailLowCut\":150,\"tailHighCut\":9000}\n"
               "i-gtr {\"ampModel\":3,\"inputGain\":3,\"gain\":70,\"bass\":30,\"mid\":60,\"treble\":80,\"presence\":40,\"master\":45,\"mix\":75,"
               "\"cabType\":1,\"gateEnabled\":0,\"gateThreshold\":-60}\n"
               "i-bass {\"ampModel\":2,\"gain\":55,\"bass\":60,\"mid\":40,\"treble\":65,\"master\":55,\"mix\":90,\"cabType\":0,\"inputGain\":-2,"
               "\"presence\":70,\"gateEnabled\":0,\"gateThreshold\":-70}");
    const auto first = render ("in-range", 2.0);
    // Guards the bit-for-bit check below. If the chain let the noise through unprocessed, the two
    // documents would sound the same whatever the restore did with their values.
    EXPECT_GT (largestDifference (first, dry), 0.05) << "the effects left the noise as it was";

    replaceWindow();
    // Each value lies beyond the end used in the previous document: ratio 500 for 20, ceiling 3
    // for 0, frequency -5 for 2000, both note values 99 for 15, filter -5 for 200, guitar amp
    // model 7 for 3 and bass cabinet -2 for 0. Upper and lower ends are both covered.
    ASSERT_TRUE (static_cast<bool> (open (document ("500", "3", "-5", "99", "99", "-5", "7", "-2", true))["success"]));
    // Comparing the lists before the sound tells two failures apart: a value that was stored
    // unclipped shows here, while one that is listed clipped but played otherwise shows only in
    // the render.
    EXPECT_EQ (parametersOf(), inRange);
    EXPECT_TRUE (render ("beyond", 2.0).hasIdenticalContentTo (first)) << "values beyond their ranges play differently from the ends";
}

namespace
{
/** A plug-in of a format's file or URI, as the window's scanner lists it (the project's
    LV2 bundles beside the system's); its identifier. */
juce::String listPlugin (quillmoor::testing::HeadlessWindow& w, const juce::String& format, const juce::String& file)
{
    auto& plugins = w.window.getEngineManager().getEngine().getPluginManager();
    // The LV2 folders are set before the formats are asked, since an LV2 plug-in is looked up by
    // its URI and is found only in folders the format knows. For a VST3 file the call changes
    // nothing that the lookup needs.
    plugins.refreshLV2Folders (juce::FileSearchPath (quillmoor::testing::testLv2Folder().getFullPathName() + ";/usr/lib/lv2"));

    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* f : plugins.getFormatManager().getFormats())
        if (f->getName() == format)
            f->findAllTypesForFile (found, file);

    // An expectation and not an assertion, because a function that returns a value cannot use a
    // fatal one. The check after it does the stopping: with nothing found, getFirst() would be
    // null and is dereferenced below.
    EXPECT_EQ (found.size(), 1) << format << " " << file;
    if (found.isEmpty())
        return {};

    // The order matters: the description goes into the known list first and the snapshot is
    // published after it, because inserts and catalog work from what was published. The array owns
    // the description and frees it at the end of the function, so the known list keeps a copy and
    // the identifier is built before returning.
    plugins.knownPluginList.addType (*found.getFirst());
    w.window.getInsertManager().getScanner().publishPluginSnapshot();
    return found.getFirst()->createIdentifierString();
}

// A VST3 plug-in is found by the path of its bundle, an LV2 one by its URI. Any format name other
// than "VST3" gets the URI.
juce::String listTestEffect (quillmoor::testing::HeadlessWindow& w, const juce::String& format)
{
    return listPlugin (w, format, format == "VST3" ? quillmoor::testing::testPluginBundle ("QM Test Effect").getFullPathName()
                                                   : juce::String (quillmoor::testing::testEffectUri));
}

/** The id of a hosted plug-in's parameter by its name (formats number them differently). */
juce::String parameterIdOf (quillmoor::InsertManager& inserts, const juce::String& insertId, const juce::String& name)
{
    // The name is used as the search text to keep the reply short, but a search can bring back
    // other parameters that match it too. The loop therefore takes only an entry whose name is
    // exactly the one asked for.
    const auto schema = inserts.getInsertParameterSchema (insertId, name, {}, 0, 0, false);
    if (const auto* entries = schema["parameters"].getArray())
        for (const auto& entry : *entries)
            if (entry["name"].toString() == name)
                return entry["id"].toString();

    // Reports the whole schema, so a renamed parameter can be spotted in the log, and returns an
    // empty id; the caller carries on with that.
    ADD_FAILURE() << "no " << name << " in " << compact (schema);
    return {};
}

/** The indices of a file's non-zero samples (either channel) and the largest value, as
    "index,... peak" (numpy). */
juce::String nonZeroSamples (const juce::File& file)
{
    // A frame counts as non-zero when either channel exceeds 1e-7, which lets rounding residue
    // pass as silence. At most eight indices are printed, but the peak is taken over the whole
    // file. An impulse of 1.0 at one second reads "48000 1.0000". Samples are taken as stored, so
    // the peak is on a scale of 1 only for a float file.
    const auto result = quillmoor::testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
data = w.read(sys.argv[1])[1].astype(np.float64).reshape(-1, 2)
where = np.nonzero(np.any(np.abs(data) > 1e-7, axis=1))[0]
print(",".join(str(i) for i in where[:8]), "%.4f" % np.max(np.abs(data)))
)", file.getFullPathName() });
    EXPECT_TRUE (result.succeeded()) << result.errors;
    return result.output.trim();
}

/** The type the plug-in browser's catalog offers for a product name, or empty. */
juce::String catalogTypeOf (quillmoor::testing::HeadlessWindow& w, const juce::String& name)
{
    // Takes the first entry with that name. An empty result means the product is not offered at
    // all, which the callers see as a mismatch with the identifier they expect.
    const auto catalog = w.call ("inserts.getAvailablePluginsPage");
    for (int i = 0; i < catalog.size(); ++i)
        if (catalog[i]["name"].toString() == name)
            return catalog[i]["type"].toString();
    return {};
}

/** The largest difference between `rendered` and `reference` scaled by `gain` (numpy). */
double largestDifferenceFromScaled (const juce::File& rendered, const juce::File& reference, double gain)
{
    // Only the length both files share is compared, and samples are taken as stored, so the two
    // must have the same format; here both come from render(). The gain is passed with nine
    // decimals, so 0.501187 reaches the script unrounded.
    const auto result = quillmoor::testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
got, ref = (w.read(p)[1].astype(np.float64) for p in sys.argv[1:3])
n = min(len(got), len(ref))
print(np.max(np.abs(got[:n] - ref[:n] * float(sys.argv[3]))))
)", rendered.getFullPathName(), reference.getFullPathName(), juce::String (gain, 9) });
    EXPECT_TRUE (result.succeeded()) << result.errors;
    // As in the Utility comparison, a failed script yields 1.0, above every limit used with this
    // function, instead of the 0 that an empty output would read as.
    return result.succeeded() ? result.output.trim().getDoubleValue() : 1.0;
}
} // namespace

// Follows one product through both formats: the VST3 copy is compared with the dry render, the LV2
// copy with the VST3 render. Both are listed before the first insert is made, so each has to be
// made as the copy whose identifier was asked for.
TEST_F (InsertSound, AnInstalledPlugInGoesIntoASlotInEitherFormatAndIsHeard)
{
    const auto tone = sox ("tone.wav", { "2", "sine", "440", "sine", "660", "gain", "-6" });
    const auto track = createTrack();
    import (tone, "tone");
    create (track, "tone", 0.0, 2.0);
    const auto dry = render ("dry.wav", 2.0);

    const auto vst3 = listTestEffect (w, "VST3");
    const auto lv2 = listTestEffect (w, "LV2");
    auto& inserts = w.window.getInsertManager();

    // The VST3 copy, as the list names it; "-6 dB" is read by the plug-in itself.
    const auto first = addInsert (track, vst3);
    const auto listed = inserts.getInsertById (first);
    EXPECT_EQ (listed["format"].toString(), "VST3");
    EXPECT_TRUE (static_cast<bool> (listed["isExternal"]));
    EXPECT_EQ (listed["pluginPath"].toString(), quillmoor::testing::testPluginBundle ("QM Test Effect").getFullPathName());
    // The unique id is shown as text in lower-case hexadecimal, not as a decimal number.
    EXPECT_TRUE (listed["pluginUniqueId"].toString().containsOnly ("0123456789abcdef")) << compact (listed);
    set (first, parameterIdOf (inserts, first, "Gain"), "-6 dB");
    const auto vst3Render = render ("vst3.wav", 2.0);
    // -6 dB is a factor of 10^(-6/20) = 0.501187, so each sample of the render is held against the
    // dry one times that factor.
    EXPECT_LT (largestDifferenceFromScaled (vst3Render, dry, 0.501187), 1.0e-4);

    // Bypassed, it leaves the sound bit for bit as it was.
    w.call ("inserts.setBypass", params ({ { "insertId", first }, { "bypassed", true } }));
    EXPECT_TRUE (render ("bypassed.wav", 2.0).hasIdenticalContentTo (dry));

    // Its state is read, its parameters are described, and it names no notes.
    EXPECT_TRUE (inserts.readPluginState (first).valid);
    const auto schema = inserts.getInsertParameterSchema (first, "gain", {}, 0, 0, true);
    // The search text "gain" is written in lower case and still finds "Gain", and the total counts
    // matches of the search rather than all parameters of the plug-in.
    EXPECT_EQ (static_cast<int> (schema["total"]), 1) << compact (schema);
    EXPECT_EQ (schema["parameters"][0]["name"].toString(), "Gain");
    EXPECT_EQ (schema["pluginIdentity"]["format"].toString(), "VST3");
    EXPECT_EQ (compact (inserts.getInsertNoteNames (first)["notes"]), "[]");
    // The request takes a list of inserts and answers for each of them. A VST3 insert gets a
    // refusal in its own row, with success false and a reason, while the call as a whole still
    // returns a list.
    EXPECT_EQ (compact (w.call ("inserts.refreshProcessors", params ({ { "insertIds", juce::Array<juce::var> { first } } }))),
               R"([{"insertId":")" + first + R"(","success":false,"error":"Processor refresh is only required for Audio Units"}])");

    // The LV2 copy of the same processor sounds the same (its parameters come in another
    // order).
    w.call ("inserts.delete", params ({ { "insertId", first } }));
    // Added only after the VST3 insert was deleted. With both in the chain the two gains would add
    // up to -12 dB and the comparison with the VST3 render would fail.
    const auto second = addInsert (track, lv2);
    EXPECT_EQ (inserts.getInsertById (second)["format"].toString(), "LV2");
    EXPECT_EQ (inserts.getInsertById (second)["pluginPath"].toString(), quillmoor::testing::testEffectUri);
    // The parameter's id is looked up again for this insert, because an id taken from the VST3
    // copy may stand for another parameter here.
    set (second, parameterIdOf (inserts, second, "Gain"), "-6 dB");
    EXPECT_LT (largestDifferenceFromScaled (render ("lv2.wav", 2.0), vst3Render, 1.0), 1.0e-6);
}

// The two copies of the impulse add up, which turns alignment into one number: 0.5 + 0.5 = 1.0 at
// a single sample. If the delayed track were not compensated, two separate places of 0.5 would
// show instead.
TEST_F (InsertSound, APlugInsLatencyIsCompensatedFromTheFirstRender)
{
    // Two tracks play the same impulse at 1.0 s; one goes through a plug-in with latency.
    const auto impulse = folder.getChildFile ("impulse.wav");
    // 96000 frames at 48 kHz are 2 s, and the only non-zero frame is number 48000, exactly 1.0 s
    // in. Half of full scale leaves room for the two tracks to add without passing 1.0.
    const auto written = quillmoor::testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
data = np.zeros((96000, 2), dtype=np.float32)
data[48000] = 0.5
w.write(sys.argv[1], 48000, data)
)", impulse.getFullPathName() });
    ASSERT_TRUE (written.succeeded()) << written.errors;
    import (impulse, "impulse");

    const auto qmEffect = listTestEffect (w, "VST3");
    const auto dpl = listPlugin (w, "LV2", "http://gareus.org/oss/lv2/dpl#stereo");

    // The flag says whether the test has to switch latency on through a parameter. It does for QM
    // Test Effect; for dpl nothing is set and its latency is taken as the plug-in comes.
    for (const auto& [type, latencyOn] : { std::pair { qmEffect, true }, std::pair { dpl, false } })
    {
        SCOPED_TRACE (type);
        const auto delayed = createTrack();
        const auto plain = createTrack();
        create (delayed, "impulse", 0.0, 2.0);
        create (plain, "impulse", 0.0, 2.0);

        const auto insert = addInsert (delayed, type);
        if (latencyOn)
            set (insert, parameterIdOf (w.window.getInsertManager(), insert, "Latency"), "On");

        // No render comes between adding the insert, or switching its latency on, and this one.
        // Compensation that took hold only after a first pass would therefore fail here.
        EXPECT_EQ (nonZeroSamples (render ("latency.wav", 2.0)), "48000 1.0000");

        // Both tracks go before the next round. Left in place, they would add their impulses to
        // the next render, and its peak would be 2.0 instead of 1.0.
        w.call ("tracks.delete", params ({ { "trackId", delayed } }));
        w.call ("tracks.delete", params ({ { "trackId", plain } }));
    }
}

// Unlike the key probe, this plug-in sits on a track that plays something of its own, so the test
// also shows that the side-chain reaches the plug-in separately from the track's audio and does
// not replace it.
TEST_F (InsertSound, AnInstalledPlugInsSideChainHearsTheKeyTrack)
{
    // QM Test Effect adds its side-chain at "Key Mix" 1: keyed from a track that goes
    // nowhere, the mix is the tone plus that track.
    const auto tone = sox ("tone.wav", { "2", "sine", "440", "gain", "-12" });
    const auto noise = sox ("noise.wav", { "2", "whitenoise", "gain", "-12" });
    import (tone, "tone");
    import (noise, "noise");
    const auto toneTrack = createTrack();
    const auto keyTrack = createTrack();
    create (toneTrack, "tone", 0.0, 2.0);
    create (keyTrack, "noise", 0.0, 2.0);
    w.call ("tracks.setOutputRouting", params ({ { "trackId", keyTrack }, { "routing", params ({ { "type", "none" } }) } }));

    const auto insert = addInsert (toneTrack, listTestEffect (w, "VST3"));
    auto& inserts = w.window.getInsertManager();
    // Read from the listed insert before any key is set: support for a key input is a property of
    // the hosted plug-in and must not depend on one being connected.
    EXPECT_TRUE (static_cast<bool> (inserts.getInsertById (insert)["supportsKeyInput"]));
    set (insert, parameterIdOf (inserts, insert, "Key Mix"), 1);

    const auto keyed = w.call ("inserts.setKeyInput", params ({ { "insertId", insert }, { "keyInput", params ({ { "kind", "track" }, { "trackId", keyTrack.getLargeIntValue() } }) } }));
    EXPECT_EQ (compact (keyed["keyInput"]), R"({"kind":"track","trackId":)" + keyTrack + "}");
    // Tone and noise are each expected once at full level. The noise track has no output, so its
    // part can only have come through the side-chain, and the tone's part shows that the plug-in
    // still passes its main input unchanged.
    EXPECT_LT (largestDifference (render ("keyed.wav", 2.0), { { tone, 0.0, 0.0, 2.0, 1.0, 1.0 }, { noise, 0.0, 0.0, 2.0, 1.0, 1.0 } }), 1.0e-5);
}

// The round trip runs through the file system: set a gain, save, delete the insert, make it again
// from the saved reference alone and listen. The dry render at the start is what the -6 dB are
// measured against at the end.
TEST_F (InsertSound, AnInstalledPlugInsStateIsSavedBesideTheSessionAndComesBack)
{
    const auto tone = sox ("tone.wav", { "2", "sine", "440", "sine", "660", "gain", "-6" });
    const auto track = createTrack();
    import (tone, "tone");
    create (track, "tone", 0.0, 2.0);
    const auto dry = render ("dry.wav", 2.0);

    // States are stored relative to the session file, so the project path has to be set before a
    // save asks for them, and its folder has to exist. The session file itself need not be there:
    // only its location is used.
    const auto sessionFile = w.window.getFileSystemManager().sessionsDir().getChildFile ("s1/s1.qms");
    ASSERT_TRUE (sessionFile.getParentDirectory().createDirectory());
    EXPECT_FALSE (w.call ("session.setProjectPath", params ({ { "path", sessionFile.getFullPathName() } })).hasProperty ("error"));

    auto& inserts = w.window.getInsertManager();
    const auto type = listTestEffect (w, "VST3");
    const auto insert = addInsert (track, type);
    set (insert, parameterIdOf (inserts, insert, "Gain"), "-6 dB");

    // A save writes the plug-in's state into a file the reference names and checks.
    const auto saved = w.call ("inserts.getAll", params ({ { "includeExternalState", true } }));
    const auto reference = saved[0]["externalStateRef"];
    // The reference holds a path relative to the session file, which lets a project folder be
    // moved as a whole.
    const auto sidecar = sessionFile.getSiblingFile (reference["path"].toString());
    ASSERT_TRUE (sidecar.existsAsFile()) << compact (saved);
    EXPECT_EQ (static_cast<juce::int64> (reference["size"]), sidecar.getSize());
    // The digest is checked with an outside program, so a fault shared by writing and checking
    // cannot hide. sha256sum prints the digest, blanks and the file name, hence the cut at the
    // first blank.
    const auto sum = quillmoor::testing::runToEnd ({ "sha256sum", sidecar.getFullPathName() });
    EXPECT_EQ (reference["sha256"].toString(), sum.output.upToFirstOccurrenceOf (" ", false, false));

    // Made again from that reference (as a session load does), it plays at -6 dB.
    w.call ("inserts.delete", params ({ { "insertId", insert } }));
    // The request carries the type, the old id and the reference, but no parameter values. If the
    // new insert plays at -6 dB, the gain can only have come out of the state file.
    quillmoor::InsertCreateRequest again;
    again.trackId = track;
    again.pluginType = type;
    again.insertId = insert;
    again.externalStateRef = reference;
    again.keepWhenUnavailable = quillmoor::json::object ({ { "pluginType", type }, { "isExternal", true }, { "format", "VST3" } });
    EXPECT_EQ (inserts.createInsert (again)["id"].toString(), insert);
    EXPECT_LT (largestDifferenceFromScaled (render ("restored.wav", 2.0), dry, 0.501187), 1.0e-4);
}

// Parameters are served in pages: the bridge's answer names a resource, and the page itself is
// fetched from that path. The test covers the limits of a page, its single use, the search, the
// revision and the number of pages that may wait unread.
TEST_F (InsertSound, AHostedPlugInWithHundredsOfParametersIsDescribedPageByPage)
{
    // LSP's eight-band compressor: far more parameters than the insert list carries.
    const auto track = createTrack();
    const auto insert = addInsert (track, listPlugin (w, "LV2", "http://lsp-plug.in/plugins/lv2/mb_compressor_lr"));
    auto* listed = w.window.getInsertManager().getInsertById (insert)["parameters"].getDynamicObject();
    ASSERT_NE (listed, nullptr);
    // The insert list stops at 128 parameters although the plug-in has 413, as the schema's total
    // shows below. A parameter beyond that point can only be reached through the schema.
    EXPECT_EQ (listed->getProperties().size(), 128);

    // Starts from the insert's id and adds the keys given, so schema ({}) asks for a page with the
    // default limit. Each successful call puts one page into the store, whether or not it is read
    // afterwards, which matters for the count further down.
    const auto schema = [&] (std::initializer_list<std::pair<const char*, juce::var>> extra)
    {
        auto request = params ({ { "insertId", insert } });
        for (const auto& [key, value] : extra)
            request.getDynamicObject()->setProperty (key, value);
        return w.answer ("inserts.getParameterSchema", request);
    };
    // The reply has only the path; the page is the JSON text behind it. When the resource is gone
    // the result is void, so a lookup of "parameters" in it has size 0.
    const auto read = [&] (const juce::var& reply)
    {
        const auto served = w.window.getResource ("/" + reply["resourcePath"].toString());
        return served ? juce::JSON::parse (juce::String::fromUTF8 (reinterpret_cast<const char*> (served->data.data()), static_cast<int> (served->data.size())))
                      : juce::var();
    };

    // A limit of 0 is not taken as "none" but replaced by 100, while the total still tells how
    // many there are. At the other end, 501 is cut to 500 below, which is enough for all 413 on
    // one page.
    const auto first = schema ({ { "limit", 0 } });
    EXPECT_EQ (static_cast<int> (first["total"]), 413) << compact (first);
    EXPECT_EQ (static_cast<int> (first["limit"]), 100);
    const auto firstPage = read (first);
    EXPECT_EQ (firstPage["parameters"].size(), 100);
    EXPECT_FALSE (w.window.getResource ("/" + first["resourcePath"].toString()).has_value()) << "a page is served once";

    const auto whole = schema ({ { "limit", 501 } });
    EXPECT_EQ (static_cast<int> (whole["limit"]), 500);
    EXPECT_EQ (read (whole)["parameters"].size(), 413);
    // The revision describes the layout and not the request: a page of 100 and one holding
    // everything carry the same one, so a reader can tell that its pages belong together.
    EXPECT_EQ (whole["schemaRevision"].toString(), first["schemaRevision"].toString());

    // A search keeps only what matches; a value change keeps the layout's revision.
    const auto attack = read (schema ({ { "query", "attack" }, { "limit", 500 } }));
    ASSERT_GT (attack["parameters"].size(), 0);
    EXPECT_LT (attack["parameters"].size(), 413);
    for (const auto& entry : *attack["parameters"].getArray())
        EXPECT_TRUE (compact (entry).containsIgnoreCase ("attack")) << compact (entry);
    const auto someId = firstPage["parameters"][5]["id"].toString();
    set (insert, someId, 0.75);
    EXPECT_EQ (schema ({})["schemaRevision"].toString(), first["schemaRevision"].toString());

    // Pages nobody reads fill the store; a new session empties it.
    juce::StringArray unread;
    // The count is exact. The pages above were read and have left the store, except the one from
    // the revision check just before, which still waits. This loop runs 23 times and makes that 24
    // unread pages, so the next request is the one refused.
    for (int i = 1; i < 24; ++i)
        unread.add (schema ({})["resourcePath"].toString());
    EXPECT_EQ (compact (schema ({})), R"({"error":{"code":"INVALID_STATE","message":"Parameter schema resource cache is busy"}})");
    // The reset is checked on a page that was never read: its path served nothing yet, so its
    // absence shows that the reset removed it and not an earlier read.
    w.call ("session.reset");
    EXPECT_FALSE (w.window.getResource ("/" + unread[0]).has_value());
}

TEST_F (InsertSound, AHostedSwitchTakesTheTextsItShows)
{
    // x42-eq's "Highpass" shows "On" and "Off"; JUCE's own text lookup would read "On" as 0.
    const auto track = createTrack();
    const auto insert = addInsert (track, listPlugin (w, "LV2", "http://gareus.org/oss/lv2/fil4#stereo"));
    auto& inserts = w.window.getInsertManager();
    const auto highpass = parameterIdOf (inserts, insert, "Highpass");

    // The values alternate 1, 0, 1, so each step has to change the parameter and a text that was
    // ignored would leave the previous value behind. "off" and " ON " also show that case and
    // surrounding blanks do not matter.
    for (const auto& [text, expected] : { std::pair { "On", 1.0 }, std::pair { "off", 0.0 }, std::pair { " ON ", 1.0 } })
    {
        set (insert, highpass, text);
        EXPECT_EQ (static_cast<double> (inserts.getInsertById (insert)["parameters"][juce::Identifier (highpass)]), expected) << text;
    }
}

// Files are told apart by name and rewrites by modification time. The test moves from a full save
// to a save without changes and then to one with a single change, counting the files at each step.
TEST_F (InsertSound, ASaveWritesOnlyTheStatesThatChangedSinceTheLastOne)
{
    const auto track = createTrack();
    const auto type = listTestEffect (w, "VST3");
    const auto a = addInsert (track, type);
    const auto b = addInsert (track, type);
    // The scope is "all" for every state or "dirty" for those changed since they were last saved.
    // Either way the answer is the full insert list with its references.
    const auto save = [&] (const char* scope)
    {
        return w.call ("inserts.getAll", params ({ { "includeExternalState", true }, { "externalStateScope", scope } }));
    };
    const auto referenceOf = [] (const juce::var& list, const juce::String& id)
    {
        for (int i = 0; i < list.size(); ++i)
            if (list[i]["id"].toString() == id)
                return list[i]["externalStateRef"];
        return juce::var();
    };

    // With no project path there is no folder to write to, and the save says so instead of
    // returning a list without states. This has to run before the path is set below.
    EXPECT_EQ (compact (save ("all")), R"({"error":{"code":"IO","message":"No active project path for external plugin state."}})");

    const auto sessionFile = w.window.getFileSystemManager().sessionsDir().getChildFile ("changed-only/changed-only.qms");
    ASSERT_TRUE (sessionFile.getParentDirectory().createDirectory());
    ASSERT_FALSE (w.call ("session.setProjectPath", params ({ { "path", sessionFile.getFullPathName() } })).hasProperty ("error"));
    const auto stateFolder = sessionFile.getSiblingFile ("plugin-state");
    const auto files = [&] { return stateFolder.findChildFiles (juce::File::findFiles, false); };
    // A name made from the contents stays the same when the same state is written again, so the
    // file count alone would not reveal a rewrite; the time does.
    const auto modified = [&] (const juce::String& relative) { return sessionFile.getSiblingFile (relative).getLastModificationTime().toMilliseconds(); };

    // Each state is a file named by its contents: saved again unchanged, the same files.
    const auto first = save ("all");
    const auto pathOfA = referenceOf (first, a)["path"].toString();
    const auto pathOfB = referenceOf (first, b)["path"].toString();
    ASSERT_TRUE (pathOfA.startsWith ("plugin-state/")) << compact (first);
    ASSERT_EQ (files().size(), 2);
    EXPECT_EQ (compact (referenceOf (save ("all"), a)), compact (referenceOf (first, a)));
    EXPECT_EQ (files().size(), 2);
    // The time is taken after the second full save, so the later comparisons speak only of the
    // saves marked "dirty".
    const auto written = modified (pathOfA);

    // A save of what changed, right after, writes nothing, and no save marks the session edited.
    w.pushes.clear();
    EXPECT_FALSE (save ("dirty").hasProperty ("error"));
    EXPECT_EQ (files().size(), 2);
    EXPECT_EQ (modified (pathOfA), written);

    // One parameter changed: only that insert's state is written, in a file of its own.
    set (b, parameterIdOf (w.window.getInsertManager(), b, "Gain"), "-6 dB");
    // Cleared after the parameter change and before the save. The change itself may rightly mark
    // the session edited; only pushes from here on count against the save.
    w.pushes.clear();
    const auto second = save ("dirty");
    const auto changed = referenceOf (second, b)["path"].toString();
    EXPECT_NE (changed, pathOfB) << compact (second);
    // Two files from the first save and one new: the earlier state of b stays on disk under its
    // old name, so a session file saved before still finds what it refers to.
    EXPECT_EQ (files().size(), 3);
    EXPECT_EQ (modified (pathOfA), written);
    EXPECT_EQ (static_cast<juce::int64> (referenceOf (second, b)["size"]), sessionFile.getSiblingFile (changed).getSize());
    w.call ("inserts.getAll");
    for (const auto& [event, data] : w.pushes)
        EXPECT_NE (event, "nativeSessionStateChanged") << "a save marked the session edited";
}

namespace
{
/** A request sent without waiting: its result lands in the shared value once answered. */
std::shared_ptr<juce::var> postUnanswered (quillmoor::testing::HeadlessWindow& w, const juce::String& method, const juce::var& parameters)
{
    // The callback keeps its own share of the value, so an answer that arrives after the caller
    // has returned still has somewhere to land. Until then the value is void, which is what the
    // callers wait on. Only "result" is stored: a reply without one leaves the value void, as if
    // unanswered.
    auto result = std::make_shared<juce::var>();
    // The number comes from the same counter the window helper keeps, increased first, so this
    // request is not confused with one already under way.
    const auto text = quillmoor::json::toString (quillmoor::json::object ({ { "method", method }, { "id", ++w.nextId }, { "params", parameters } }),
                                                 quillmoor::json::Layout::compact);
    w.window.handleBridgeMessage ({ juce::var (text) }, [result] (const juce::var& v) { *result = juce::JSON::parse (v.toString())["result"]; }, {}, {});
    return result;
}

/** The files of a project folder's plug-in state folder, by name. */
juce::StringArray stateFiles (const juce::File& sessionFile)
{
    juce::StringArray names;
    for (const auto& file : sessionFile.getSiblingFile ("plugin-state").findChildFiles (juce::File::findFiles, false))
        names.add (file.getFileName());
    // Sorted, because a directory lists its files in no promised order and callers compare whole
    // lists. A project without a state folder gives an empty list.
    names.sort (false);
    return names;
}

/** What a save answers while a session's plug-ins are still being restored. */
constexpr auto saveWhileLoading = R"({"error":{"code":"HYDRATING","message":"The session is still loading; save again once it has opened."}})";
} // namespace

// Holds a load half way and asks for a save in the meantime. Answering it then would give a list
// in which a plug-in is missing or not yet restored, and a session file written from that would
// lose its state.
TEST_F (InsertSound, ASaveAskedForWhileTheSessionsPlugInsAreRestoredWaitsForTheLoad)
{
    const auto type = listTestEffect (w, "VST3");
    const auto sessionFile = w.window.getFileSystemManager().sessionsDir().getChildFile ("loading/loading.qms");
    ASSERT_TRUE (sessionFile.getParentDirectory().createDirectory());
    ASSERT_FALSE (w.call ("session.setProjectPath", params ({ { "path", sessionFile.getFullPathName() } })).hasProperty ("error"));

    // Shown on screen, the load holds before making the plug-in until the page has painted
    // the dialog naming it: the restore is under way for as long as the test needs.
    w.shownOnScreen = true;
    const auto document = quillmoor::json::object ({
        { "tracks", juce::Array<juce::var> { quillmoor::json::object ({ { "id", "1001" }, { "type", "audio" }, { "name", "Vox" } }) } },
        { "inserts", juce::Array<juce::var> { quillmoor::json::object ({ { "id", "ins-fx" }, { "trackId", "1001" }, { "slotIndex", 0 }, { "pluginType", type },
                                                                          { "pluginName", "QM Test Effect" } }) } } });
    // Posted without waiting, because this request cannot be answered until the page reports its
    // painting further down. A waiting call would block the test from ever getting there.
    const auto hydrated = postUnanswered (w, "session.hydrate", document);

    juce::var announcement;
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&]
    {
        // A progress push with a token above 0 is one the load waits on; the others only inform.
        // The token is kept, since the page has to return that very number to release the load.
        for (const auto& [event, data] : w.pushes)
            if (event == "hydrationProgress" && static_cast<int> (data["paintToken"]) > 0)
                announcement = data;
        return announcement.isObject();
    }, quillmoor::testing::hangLimitMs));
    // Proves that the load is really held. Had it already finished, the two saves below would be
    // answered normally and the test would check nothing.
    ASSERT_TRUE (hydrated->isVoid()) << compact (*hydrated);
    EXPECT_EQ (announcement["pluginName"].toString(), "QM Test Effect") << compact (announcement);

    for (const auto* method : { "inserts.getAll", "inserts.getById" })
        EXPECT_EQ (compact (w.call (method, params ({ { "includeExternalState", true }, { "insertId", "ins-fx" } }))), saveWhileLoading) << method;
    EXPECT_FALSE (sessionFile.getSiblingFile ("plugin-state").exists()) << "a refused save wrote a state";

    // The page paints; the plug-in is made, the load answers, and the same save is served.
    EXPECT_EQ (compact (w.call ("session.hydrateProgressPainted", params ({ { "token", announcement["paintToken"] }, { "paintedText", "Loading QM Test Effect" } }))),
               R"({"released":true})");
    w.clock.advance (16);
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return ! hydrated->isVoid(); }, quillmoor::testing::hangLimitMs));
    EXPECT_TRUE (static_cast<bool> ((*hydrated)["success"])) << compact (*hydrated);

    const auto saved = w.call ("inserts.getAll", params ({ { "includeExternalState", true } }));
    EXPECT_EQ (saved[0]["id"].toString(), "ins-fx") << compact (saved);
    EXPECT_TRUE (sessionFile.getSiblingFile (saved[0]["externalStateRef"]["path"].toString()).existsAsFile()) << compact (saved);
}

// Tests what counts as saved when writing happens on another thread: the state captured for the
// file, not whatever the plug-in holds by the time the file is written.
TEST_F (InsertSound, AChangeMadeWhileASaveWaitsToBeWrittenIsSavedByTheNextOne)
{
    const auto track = createTrack();
    const auto insert = addInsert (track, listTestEffect (w, "VST3"));
    const auto gain = parameterIdOf (w.window.getInsertManager(), insert, "Gain");
    const auto sessionFile = w.window.getFileSystemManager().sessionsDir().getChildFile ("held/held.qms");
    ASSERT_TRUE (sessionFile.getParentDirectory().createDirectory());
    ASSERT_FALSE (w.call ("session.setProjectPath", params ({ { "path", sessionFile.getFullPathName() } })).hasProperty ("error"));
    const auto saveDirty = [&] { return w.call ("inserts.getAll", params ({ { "includeExternalState", true }, { "externalStateScope", "dirty" } })); };
    // A new insert counts as changed, so the first "dirty" save already writes a state. It is the
    // first of the three files counted at the end.
    const auto first = saveDirty()[0]["externalStateRef"];
    ASSERT_TRUE (first.isObject());

    // The lane the save writes on is busy with another job.
    auto& lanes = w.window.getBridgeWorkerPools();
    // Shared with the job, which therefore keeps the event alive even if an assertion ends the
    // test early. The wait has a limit, so in that case the lane is released by itself.
    auto held = std::make_shared<juce::WaitableEvent>();
    lanes.addJob (quillmoor::BridgeWorkerPools::localIo, [held] { held->wait (quillmoor::testing::hangLimitMs); });

    // A change, a save that captures it and waits for the lane, and a second change meanwhile.
    set (insert, gain, "-6 dB");
    const auto waiting = postUnanswered (w, "inserts.getAll", params ({ { "includeExternalState", true }, { "externalStateScope", "dirty" } }));
    // Two jobs on the lane are the one holding it and the save's own. Only then has the save
    // captured the -6 dB; changing the gain earlier could let -12 dB slip into this save and leave
    // nothing for the next.
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return lanes.getNumJobs (quillmoor::BridgeWorkerPools::localIo) == 2; }, quillmoor::testing::hangLimitMs));
    set (insert, gain, "-12 dB");
    held->signal();
    ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([&] { return ! waiting->isVoid(); }, quillmoor::testing::hangLimitMs));
    const auto second = w.resolved (*waiting)[0]["externalStateRef"];
    ASSERT_TRUE (second.isObject()) << compact (*waiting);
    EXPECT_NE (second["path"].toString(), first["path"].toString());

    // The next save of what changed writes the later state; the one after writes nothing.
    const auto third = saveDirty()[0]["externalStateRef"];
    // If finishing a save simply marked the insert as unchanged, the -12 dB set in between would
    // count as saved and never reach a file. The insert has to stay marked until a save has
    // captured its latest change.
    EXPECT_NE (third["path"].toString(), second["path"].toString()) << "the change made during the save was not saved";
    // One file for each state saved: as created, at -6 dB and at -12 dB. The last save still
    // returns a reference although it writes nothing, so the list is complete after every save.
    EXPECT_EQ (stateFiles (sessionFile).size(), 3);
    EXPECT_EQ (compact (saveDirty()[0]["externalStateRef"]), compact (third));
    EXPECT_EQ (stateFiles (sessionFile).size(), 3);
}

namespace
{
/** Set in a copy of this test program that runs inside a private mount namespace. */
bool inPrivateMountNamespace()
{
    return juce::SystemStats::getEnvironmentVariable ("QM_TEST_PRIVATE_MOUNTS", {}) == "1";
}

/** Runs the current test again in a copy of this program inside a private mount namespace,
    where a read-only bind mount binds root too and goes with the copy; the copy's outcome.
    Skips the test where the machine grants no such namespace. */
void rerunInPrivateMountNamespace()
{
    // Runs the harmless command "true" in such a namespace first, so a machine that refuses one
    // leads to a skipped test and not a failed one. GTEST_SKIP returns from this function, and the
    // caller returns straight after it.
    const auto probe = quillmoor::testing::runToEnd ({ "unshare", "--mount", "--propagation", "private", "true" });
    if (! probe.succeeded())
        GTEST_SKIP() << "no private mount namespace on this machine: " << probe.errors;

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    // The filter is built from the running test's own suite and name, so the copy runs that test
    // and no other. The variable set by "env" is what makes the copy go on to the test body;
    // without it the copy would start another copy, and so on.
    const auto copy = quillmoor::testing::runToEnd ({ "unshare", "--mount", "--propagation", "private", "env", "QM_TEST_PRIVATE_MOUNTS=1", self,
                                                      juce::String ("--gtest_filter=") + test->test_suite_name() + "." + test->name() },
                                                    quillmoor::testing::hangLimitMs);
    EXPECT_TRUE (copy.succeeded()) << copy.output << copy.errors;
    // The exit code alone is not enough: a filter that matches nothing, or a test skipped inside
    // the copy, also ends in success, but then the line counts 0 tests.
    EXPECT_TRUE (copy.output.contains ("[  PASSED  ] 1 test")) << copy.output;
}

/** Makes a folder read-only (true) or writable again (false) for everyone, root included,
    by a bind mount of the folder onto itself. */
bool mountReadOnly (const juce::File& folder, bool readOnly)
{
    // Permission bits do not hold root back, while a read-only mount does. Binding the folder onto
    // itself makes it a mount of its own, which can then be remounted read-only without touching
    // the rest of the file system.
    const auto path = folder.getFullPathName();
    // The bind is made only on the way to read-only. Making the folder writable again remounts the
    // one already there, so that call relies on an earlier one with true.
    if (readOnly && ! quillmoor::testing::runToEnd ({ "mount", "--bind", path, path }).succeeded())
        return false;
    return quillmoor::testing::runToEnd ({ "mount", "-o", readOnly ? "remount,bind,ro" : "remount,bind,rw", path }).succeeded();
}
} // namespace

TEST_F (InsertSound, ASaveIntoAFolderThatCannotBeWrittenSaysSoAndSucceedsOnceItCanBe)
{
    // In the ordinary run the test ends here, before anything is mounted, and takes its result
    // from the copy. Only the copy gets past this line.
    if (! inPrivateMountNamespace())
        return rerunInPrivateMountNamespace();

    const auto track = createTrack();
    addInsert (track, listTestEffect (w, "VST3"));
    const auto sessionFile = w.window.getFileSystemManager().sessionsDir().getChildFile ("read-only/read-only.qms");
    ASSERT_TRUE (sessionFile.getParentDirectory().createDirectory());
    ASSERT_FALSE (w.call ("session.setProjectPath", params ({ { "path", sessionFile.getFullPathName() } })).hasProperty ("error"));
    const auto save = [&] (const char* scope)
    {
        return w.call ("inserts.getAll", params ({ { "includeExternalState", true }, { "externalStateScope", scope } }));
    };

    ASSERT_TRUE (mountReadOnly (sessionFile.getParentDirectory(), true));
    // Checks the mount itself by trying to create a file. If the folder could still be written,
    // the save below would succeed and its failure would be blamed on the wrong thing.
    EXPECT_FALSE (sessionFile.getSiblingFile ("probe").create()) << "the folder can still be written";
    EXPECT_EQ (compact (save ("all")), R"({"error":{"code":"IO","message":"Could not create external plugin state directory."}})");
    EXPECT_FALSE (sessionFile.getSiblingFile ("plugin-state").exists());

    // Writable again: the state the failed save held is written by a save of what changed.
    ASSERT_TRUE (mountReadOnly (sessionFile.getParentDirectory(), false));
    // Asks for "dirty" on purpose: the state was never written, so the failed attempt must not
    // have marked it as saved. Otherwise this save would have nothing to write and no valid
    // reference to give.
    const auto reference = save ("dirty")[0]["externalStateRef"];
    ASSERT_TRUE (reference.isObject()) << compact (reference);
    const auto sidecar = sessionFile.getSiblingFile (reference["path"].toString());
    const auto sum = quillmoor::testing::runToEnd ({ "sha256sum", sidecar.getFullPathName() });
    EXPECT_EQ (reference["sha256"].toString(), sum.output.upToFirstOccurrenceOf (" ", false, false)) << sum.errors;
}

TEST_F (InsertSound, ASavedStateNestedTooDeeplyOpensItsPlugInAsNew)
{
    const auto type = listTestEffect (w, "VST3");
    const auto sessionFile = w.window.getFileSystemManager().sessionsDir().getChildFile ("deep/deep.qms");
    ASSERT_TRUE (sessionFile.getParentDirectory().createDirectory());
    ASSERT_FALSE (w.call ("session.setProjectPath", params ({ { "path", sessionFile.getFullPathName() } })).hasProperty ("error"));

    // 100,000 trees inside each other in the engine's stream format, beside the session
    // under the name its digest gives.
    juce::MemoryOutputStream deep;
    // Builds the nested tree as a flat run of bytes, so making it needs no recursion. Each level
    // writes a type name, 0 properties and its number of children: 1 for levels 0 to 99999, and 0
    // for level 100000, which closes the chain.
    for (int level = 0; level <= 100000; ++level)
    {
        deep.writeString ("PLUGIN");
        deep.writeCompressedInt (0);
        deep.writeCompressedInt (level < 100000 ? 1 : 0);
    }
    juce::String error;
    // File and reference are made from the same bytes, so size and digest agree. What keeps this
    // state from being applied is then its depth, not a missing or altered file.
    ASSERT_TRUE (quillmoor::plugin_state::writeSidecar (deep.getMemoryBlock(), sessionFile.getParentDirectory(), error)) << error;

    const auto document = quillmoor::json::object ({
        { "tracks", juce::Array<juce::var> { quillmoor::json::object ({ { "id", "1001" }, { "type", "audio" }, { "name", "Vox" } }) } },
        { "inserts", juce::Array<juce::var> { quillmoor::json::object ({ { "id", "ins-deep" }, { "trackId", "1001" }, { "slotIndex", 0 }, { "pluginType", type },
                                                                         { "externalStateRef", quillmoor::plugin_state::makeReference (deep.getMemoryBlock()) } }) } } });
    EXPECT_TRUE (static_cast<bool> (w.answer ("session.hydrate", document)["success"]));

    // The plug-in is there, with the settings a new one has.
    const auto restored = w.call ("inserts.getById", params ({ { "insertId", "ins-deep" } }));
    EXPECT_FALSE (restored.hasProperty ("unavailable")) << compact (restored);
    // The yardstick is a second insert of the same type, created now and never touched, rather
    // than a fixed list of defaults. The test therefore holds when the plug-in's defaults change.
    EXPECT_EQ (compact (restored["parameters"]), compact (w.call ("inserts.getById", params ({ { "insertId", addInsert ("1001", type) } }))["parameters"]));
}

TEST_F (InsertSound, PlugInsThatNameNoNotesListNone)
{
    const auto track = createTrack();
    for (const auto& [format, file] : { std::pair { "VST3", "/usr/lib/vst3/ZamComp.vst3" }, std::pair { "LV2", "urn:zamaudio:ZamComp" } })
    {
        const auto insert = addInsert (track, listPlugin (w, format, file));
        // The answer must hold a list that is empty, not lack one, so a reader can walk through it
        // without a special case for plug-ins that name no notes.
        EXPECT_EQ (compact (w.call ("inserts.getNoteNames", params ({ { "insertId", insert } }))["notes"]), "[]") << format;
    }
}

TEST_F (InsertSound, ANewerCopyThatCannotBeMadeGivesWayToTheInstalledOne)
{
    // The scan lists a "9.9" copy of QM Test Effect whose bundle offers no factory.
    auto& plugins = w.window.getEngineManager().getEngine().getPluginManager();
    const auto real = listTestEffect (w, "VST3");
    const auto description = plugins.knownPluginList.getTypeForIdentifierString (real);
    ASSERT_NE (description, nullptr);
    // Starts from the real description so that name and maker agree and the two count as one
    // product. The higher version makes this the preferred copy, and the different file and unique
    // id give it an identifier of its own.
    auto newer = *description;
    newer.version = "9.9";
    newer.fileOrIdentifier = quillmoor::testing::testPluginBundle ("NoFactory").getFullPathName();
    newer.uniqueId = newer.deprecatedUid = description->uniqueId + 1;
    plugins.knownPluginList.addType (newer);
    w.window.getInsertManager().getScanner().publishPluginSnapshot();

    const auto offered = [&] { return catalogTypeOf (w, "QM Test Effect"); };
    // Has to hold before the insert is tried: it shows that the newer copy really was the
    // preferred one, so the change of offer at the end is due to the failure.
    ASSERT_EQ (offered(), newer.createIdentifierString());

    // Asked for, it answers the copy that loads; the failed copy is offered no more.
    const auto track = createTrack();
    const auto insert = addInsert (track, newer.createIdentifierString());
    // The request names the newer copy, yet the insert made has the path of the installed one. The
    // failure is recorded under the newer copy's identifier only, which is why the catalog can go
    // on offering the product.
    EXPECT_EQ (w.window.getInsertManager().getInsertById (insert)["pluginPath"].toString(), description->fileOrIdentifier);
    EXPECT_TRUE (w.window.getInsertManager().getFailedExternalPluginIds().contains (newer.createIdentifierString()));
    EXPECT_EQ (offered(), real);
}

namespace
{
/** The start after a run that crashed while QM Test Effect's VST3 copy was being made: the
    instantiation pedal naming that copy is there when the window's scanner starts. */
struct PedalOfACrashedVst3Copy
{
    PedalOfACrashedVst3Copy()
    {
        // The pedal is a text file holding the path of the plug-in that was being made. Found at
        // start-up, it means that the previous run ended during that step.
        const auto pedal = quillmoor::pluginscan::applicationDataFolder().getChildFile ("plugin-instantiate-pedal.txt");
        EXPECT_TRUE (pedal.getParentDirectory().createDirectory());
        EXPECT_TRUE (pedal.replaceWithText (quillmoor::testing::testPluginBundle ("QM Test Effect").getFullPathName()));
    }
};

// The order of the bases carries the meaning: C++ constructs them from left to right, so the pedal
// file is written before InsertSound builds the window whose scanner looks for it. Swapped, the
// scanner would start without a pedal and nothing would be blocked.
struct InsertSoundAfterACrash : PedalOfACrashedVst3Copy, InsertSound
{
};
} // namespace

TEST_F (InsertSoundAfterACrash, ACrashBlockedVst3CopyGivesWayToTheSameProductsLv2Copy)
{
    const auto tone = sox ("tone.wav", { "2", "sine", "440", "gain", "-6" });
    const auto track = createTrack();
    import (tone, "tone");
    create (track, "tone", 0.0, 2.0);
    const auto dry = render ("dry.wav", 2.0);

    auto& inserts = w.window.getInsertManager();
    auto& scanner = inserts.getScanner();
    const auto vst3 = listTestEffect (w, "VST3");
    const auto lv2 = listTestEffect (w, "LV2");
    // Everything below depends on the block being in force, so the test stops here if the pedal
    // was not turned into an entry. The blocklist holds the bundle's path, the same text the pedal
    // had.
    ASSERT_TRUE (scanner.getInstantiationBlocklist().contains (quillmoor::testing::testPluginBundle ("QM Test Effect").getFullPathName()))
        << scanner.getInstantiationBlocklist().joinIntoString (", ");

    // The browser offers the product once, as the copy that may run.
    EXPECT_EQ (catalogTypeOf (w, "QM Test Effect"), lv2);

    // Added from the browser, the LV2 copy is made (the blocked VST3 copy is passed over
    // without running its code) and heard.
    const auto insert = addInsert (track, lv2);
    const auto listed = inserts.getInsertById (insert);
    EXPECT_EQ (listed["format"].toString(), "LV2") << compact (listed);
    EXPECT_EQ (listed["pluginPath"].toString(), quillmoor::testing::testEffectUri);
    set (insert, parameterIdOf (inserts, insert, "Gain"), "-6 dB");
    EXPECT_LT (largestDifferenceFromScaled (render ("fallback.wav", 2.0), dry, 0.501187), 1.0e-4);

    // Asked for by the blocked copy itself (a session saved before the crash), the block
    // holds for the product: nothing of it runs.
    const auto failures = w.pushes.size();
    w.call ("inserts.create", params ({ { "trackId", track }, { "pluginType", vst3 } }));
    juce::var failure;
    EXPECT_TRUE (quillmoor::testing::runMessageLoopUntil ([&]
    {
        for (auto k = failures; k < w.pushes.size(); ++k)
            if (w.pushes[k].first == "insertCreationFailed")
                failure = w.pushes[k].second;
        return failure.isObject();
    }));
    // Asking for the blocked copy brings no fallback: the LV2 copy is reported as refused as well,
    // although the same copy was made a moment ago when it was asked for by its own identifier.
    EXPECT_EQ (compact (failure["attempts"]), R"(["VST3: unavailable or blocked","LV2: unavailable or blocked"])") << compact (failure);

    // Unblocked, the VST3 copy is offered again.
    scanner.unblockInstantiationPlugin (quillmoor::testing::testPluginBundle ("QM Test Effect").getFullPathName());
    // The catalog is built from the published snapshot, so lifting the block shows there only
    // after publishing again. Then the VST3 copy takes the product's single place back from the
    // LV2 one.
    scanner.publishPluginSnapshot();
    EXPECT_EQ (catalogTypeOf (w, "QM Test Effect"), vst3);
}

namespace
{
/** A saved list as the page writes it into the session document: each insert with
    "keepWhenUnavailable", the identity keys it has. */
juce::var asThePageSavesThem (const juce::var& list)
{
    juce::Array<juce::var> saved;
    for (int i = 0; i < list.size(); ++i)
    {
        // A clone, because objects in a juce::var are shared: adding the property to the row
        // itself would change the caller's list too.
        auto insert = list[i].clone();
        auto keep = quillmoor::json::object ({});
        // Only keys the insert has are copied, so a built-in keeps a short identity without the
        // path or maker of a hosted plug-in. These are the values from which a placeholder can be
        // shown and matched again later.
        for (const auto* key : { "pluginType", "isExternal", "pluginId", "pluginName", "manufacturer", "format", "pluginPath", "pluginUniqueId" })
            if (insert.hasProperty (key))
                keep.getDynamicObject()->setProperty (key, insert[key]);
        insert.getDynamicObject()->setProperty ("keepWhenUnavailable", keep);
        saved.add (insert);
    }
    return saved;
}

/** Each plug-in state file of a project as "name size modified". */
juce::StringArray stateFilesWithTimes (const juce::File& sessionFile)
{
    // With the time in milliseconds, a file rewritten with the same contents still gives a
    // different line, which the name and size would not. The names come sorted, so two lists can
    // be compared directly.
    juce::StringArray lines;
    for (const auto& name : stateFiles (sessionFile))
    {
        const auto file = sessionFile.getSiblingFile ("plugin-state").getChildFile (name);
        lines.add (name + " " + juce::String (file.getSize()) + " " + juce::String (file.getLastModificationTime().toMilliseconds()));
    }
    return lines;
}
} // namespace

// Builds a session, saves it, opens the file in a new window and compares the two in four ways:
// the text of a second save, the state files on disk, the kind of each insert and the sound.
TEST_F (SessionOpen, ASessionWithEveryKindOfInsertReopensAsItWasSavedAndSoundsTheSame)
{
    // The plug-ins a machine has: QM Test Effect, ZamComp in both formats, the key probe.
    const auto install = [this]
    {
        // Registration and plug-in list belong to one window, so this lambda runs again after
        // replaceWindow(). Skipped there, the hosted plug-ins and the probe would not be found and
        // would open as placeholders.
        engine().getEngine().getPluginManager().createBuiltInType<quillmoor::insertstests::KeyProbePlugin>();
        listPlugin (*w, "VST3", "/usr/lib/vst3/ZamComp.vst3");
        return std::pair { listTestEffect (*w, "VST3"), listPlugin (*w, "LV2", "urn:zamaudio:ZamComp") };
    };
    const auto [effect, zamLv2] = install();

    // The tone through QM Test Effect and a Utility whose gain rises from -24 to 0 dB; the
    // key track through ZamComp (bypassed) and, keyed, through the probe on a third track;
    // a master Utility whose gain falls from 0 to -12 dB; a plug-in not installed here and a
    // built-in of a later version.
    const auto lane = [] (const char* id, const char* trackId, const char* insertId, double from, double to)
    {
        return quillmoor::json::object ({ { "id", id }, { "trackId", trackId },
                                          { "target", quillmoor::json::object ({ { "type", "INSERT" }, { "insertId", insertId }, { "parameterId", "gain" } }) },
                                          { "points", juce::Array<juce::var> { quillmoor::json::object ({ { "position", quillmoor::json::object ({ { "ticks", 0 } }) }, { "value", from } }),
                                                                               quillmoor::json::object ({ { "position", quillmoor::json::object ({ { "ticks", 3840 } }) }, { "value", to } }) } } });
    };
    const auto track = [] (const char* id, const char* name, juce::Array<juce::var> lanes = {})
    {
        // The type follows from the id: "999" is the master and every other id an audio track.
        return quillmoor::json::object ({ { "id", id }, { "type", juce::String (id) == "999" ? "master" : "audio" }, { "name", name }, { "channelCount", 2 },
                                          { "channelPans", juce::Array<juce::var> { -1, 1 } }, { "automationLanes", lanes } });
    };
    const auto insert = [] (const char* id, const char* trackId, int slot, const juce::String& type, std::initializer_list<std::pair<const char*, juce::var>> extra = {})
    {
        // The extra pairs are set on top of the basic row, so an insert carries only the keys it
        // needs and a plain Utility has no trace of the others.
        auto row = quillmoor::json::object ({ { "id", id }, { "trackId", trackId }, { "slotIndex", slot }, { "pluginType", type } });
        for (const auto& [key, value] : extra)
            row.getDynamicObject()->setProperty (key, value);
        return row;
    };
    const auto gone = quillmoor::json::object ({ { "pluginType", "VST3-Gone-1" }, { "isExternal", true }, { "pluginName", "Gone" }, { "format", "VST3" } });
    const auto later = quillmoor::json::object ({ { "pluginType", "FOO_EFFECT" }, { "isExternal", false } });
    auto document = quillmoor::json::object ({
        { "tempo", 120 },
        { "tracks", juce::Array<juce::var> { track ("1001", "Tone", { lane ("lane-tone", "1001", "ins-utility", -24, 0) }), track ("1002", "Key"), track ("1003", "Probe"),
                                             track ("999", "Master", { lane ("lane-master", "999", "ins-master", 0, -12) }) } },
        { "clips", juce::Array<juce::var> { quillmoor::json::object ({ { "clipId", "clip-tone" }, { "file", "pad-a.wav" } }),
                                            quillmoor::json::object ({ { "clipId", "clip-key" }, { "file", "pad-b.wav" } }) } },
        { "regions", juce::Array<juce::var> { quillmoor::json::object ({ { "id", "r-1" }, { "trackId", "1001" }, { "clipId", "clip-tone" }, { "startTicks", 0 }, { "endTicks", 3840 } }),
                                              quillmoor::json::object ({ { "id", "r-2" }, { "trackId", "1002" }, { "clipId", "clip-key" }, { "startTicks", 0 }, { "endTicks", 2880 } }) } },
        { "inserts", juce::Array<juce::var> {
              insert ("ins-effect", "1001", 0, effect, { { "pluginName", "QM Test Effect" } }),
              insert ("ins-utility", "1001", 1, "UTILITY"),
              insert ("ins-zam", "1002", 0, zamLv2, { { "bypassed", true } }),
              insert ("ins-gone", "1002", 1, "VST3-Gone-1", { { "isExternal", true }, { "pluginName", "Gone" }, { "format", "VST3" }, { "keepWhenUnavailable", gone } }),
              insert ("ins-probe", "1003", 0, "qmTestKeyProbe", { { "keyInput", quillmoor::json::object ({ { "kind", "track" }, { "trackId", 1002 } }) } }),
              insert ("ins-later", "1003", 1, "FOO_EFFECT", { { "keepWhenUnavailable", later } }),
              insert ("ins-master", "999", 0, "UTILITY") } } });
    ASSERT_TRUE (static_cast<bool> (open (document)["success"]));

    // QM Test Effect at -6 dB with its gain open to automation.
    const auto gain = parameterIdOf (w->window.getInsertManager(), "ins-effect", "Gain");
    ASSERT_FALSE (w->call ("inserts.setParameter", params ({ { "insertId", "ins-effect" }, { "paramId", gain }, { "value", "-6 dB" } })).hasProperty ("error"));
    ASSERT_FALSE (w->call ("inserts.setAutomationEnabledParams", params ({ { "insertId", "ins-effect" }, { "parameterIds", juce::Array<juce::var> { gain } } }))
                      .hasProperty ("error"));

    // Saved as the page saves: the project path, then the list with the plug-ins' states.
    const auto sessionFile = w->window.getFileSystemManager().sessionsDir().getChildFile ("seven/seven.qms");
    ASSERT_TRUE (sessionFile.getParentDirectory().createDirectory());
    const auto setProjectPath = [&] { return w->call ("session.setProjectPath", params ({ { "path", sessionFile.getFullPathName() } })); };
    ASSERT_FALSE (setProjectPath().hasProperty ("error"));
    const auto savedText = servedText (w->answer ("inserts.getAll", params ({ { "includeExternalState", true } })));
    const auto savedList = quillmoor::json::parse (savedText).value;
    // All seven are listed, the two placeholders included. An insert that cannot run must still be
    // saved, or opening a session on a machine without a plug-in would remove it for good.
    ASSERT_EQ (savedList.size(), 7) << savedText;
    // The file gets the list as the window saved it, not the one this test wrote by hand, so the
    // second opening works from real saved data.
    document.getDynamicObject()->setProperty ("inserts", asThePageSavesThem (savedList));
    ASSERT_TRUE (sessionFile.replaceWithText (quillmoor::json::toString (document, quillmoor::json::Layout::multiLine)));
    const auto stateFilesSaved = stateFilesWithTimes (sessionFile);
    // QM Test Effect and ZamComp have a state file each. The Utilities, the probe and the two
    // placeholders need none, and ZamComp gets one although it is bypassed.
    ASSERT_EQ (stateFilesSaved.size(), 2) << "one state for each hosted plug-in";
    const auto first = render ("first", 4.0);

    // Opened in a fresh window as the page opens it.
    replaceWindow();
    install();
    // Set before the load, since the references in the file are paths relative to the session and
    // could not be resolved without it.
    ASSERT_FALSE (setProjectPath().hasProperty ("error"));
    auto driver = page (quillmoor::testing::PageDriver::readDocument (sessionFile));
    EXPECT_EQ (compact (driver.hydrateFromFile (driver.writeRequestFile())), R"({"success":true,"hydrationGeneration":1})");
    EXPECT_EQ (driver.restorePageState().joinIntoString ("\n"), "");
    // The placeholders count as completed too: five running inserts and two placeholders make 7 of
    // 7. A load that waited for the missing plug-in would stay pending.
    EXPECT_EQ (compact (driver.finalize()), R"({"success":true,"pending":false,"pluginsComplete":7,"pluginsTotal":7})");
    juce::StringArray restoring;
    for (const auto& line : progress())
        if (line.startsWith ("Restoring plug-ins"))
            restoring.add (line);
    EXPECT_EQ (restoring[restoring.size() - 1], "Restoring plug-ins 7/7 g1") << restoring.joinIntoString (", ");

    // The same save serves the same text, byte for byte, and writes no file.
    EXPECT_EQ (servedText (w->answer ("inserts.getAll", params ({ { "includeExternalState", true } }))), savedText);
    // Unchanged times show that the second save recognised each state as already on disk. This
    // needs the restored plug-ins to give back exactly the bytes they were given.
    EXPECT_EQ (stateFilesWithTimes (sessionFile), stateFilesSaved);

    const auto reopened = w->call ("inserts.getAll");
    juce::StringArray kinds;
    for (int i = 0; i < reopened.size(); ++i)
    {
        const auto& unavailable = reopened[i]["unavailable"];
        // A placeholder is named by its reason and a running insert by its type, so one line shows
        // both the order and which inserts came back alive.
        kinds.add (reopened[i]["id"].toString() + " " + (unavailable.isObject() ? unavailable["reason"] : reopened[i]["pluginType"]).toString());
    }
    EXPECT_EQ (kinds.joinIntoString (", "), "ins-effect " + effect + ", ins-utility UTILITY, ins-zam " + zamLv2 + ", ins-gone not_installed, "
                                            "ins-probe qmTestKeyProbe, ins-later unsupported_by_this_version, ins-master UTILITY");

    // It sounds as it did, sample for sample, and both ramps play.
    const auto second = render ("second", 4.0);
    // Compares the complete files byte by byte and, on a difference, prints the place of the first
    // one, which helps to find the moment in the sound.
    const auto same = quillmoor::testing::runToEnd ({ "cmp", first.getFullPathName(), second.getFullPathName() });
    EXPECT_TRUE (same.succeeded()) << same.output << same.errors;

    // Left channel: the tone's 330 Hz at -6 dB, -24 -> 0 dB and 0 -> -12 dB over 2 s; the
    // key's 660 Hz twice (its track and the probe) through the master's ramp only.
    const auto ramps = quillmoor::testing::runPython ({ "-c", R"(
import sys, numpy as np, scipy.io.wavfile as w
def left(path):
    rate, data = w.read(path)
    scale = float(2 ** 31) if data.dtype == np.int32 else 1.0
    return data.astype(np.float64).reshape(len(data), -1)[:, 0] / scale
got, tone, key = left(sys.argv[1]), left(sys.argv[2]), left(sys.argv[3])
def amplitude(x, f, a, b):
    t = np.arange(a, b) / 48000.0
    return 2 * np.abs(np.sum(x[a:b] * np.exp(-2j * np.pi * f * t))) / (b - a)
worst = 0.0
for k in range(2, 14):
    a, b = k * 4800, (k + 1) * 4800
    s = (k + 0.5) / 10
    for f, source, expected in ((330, tone, -30 + 6 * s), (660, key, 20 * np.log10(2) - 6 * s)):
        level = 20 * np.log10(amplitude(got, f, a, b) / amplitude(source, f, a, b))
        worst = max(worst, abs(level - expected))
print(worst)
)", second.getFullPathName(), media.getChildFile ("pad-a.wav").getFullPathName(), media.getChildFile ("pad-b.wav").getFullPathName() });
    ASSERT_TRUE (ramps.succeeded()) << ramps.errors;
    // Worked example for k = 2, centred on 0.25 s: the tone is at -6 - 24 + 12 * 0.25 - 6 * 0.25 =
    // -28.5 dB, the key at 6.02 - 1.5 = 4.52 dB since it is heard twice. A window of 4800 samples
    // holds 33 whole cycles of 330 Hz and 66 of 660 Hz, so neither tone leaks into the other's
    // reading. The windows end at 1.4 s because the key's region ends at 2880 ticks, 1.5 s.
    EXPECT_LT (ramps.output.trim().getDoubleValue(), 0.5) << "dB away from the ramps (the gain moves in steps of 0.5 dB)";
}
