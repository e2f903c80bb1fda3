// What external plug-ins do to the sound of a render, checked against numpy: gain, bypass,
// the side-chain key, latency compensation, and a plug-in of another maker (Debian's
// ZamComp) in both formats on mono and stereo tracks.

#include "ExternalTestSupport.h"

#include "audioengine/graph/EditGraphBuilder.h"

using namespace externaltests;

namespace
{
// Each test builds a rig with a plug-in on a track, renders the Edit to a WAV file and judges the
// samples. Where the result should be a known multiple of another file, the Python script compares
// the two files; other tests compare buffers, look for impulses or measure levels. Sources,
// renders and the graph built by hand share this one rate, so sample positions and lengths can be
// compared directly. A render taken before a plug-in is added, or before its state is copied,
// serves as the baseline for later ones.
constexpr double rate = 48000.0;

// The samples come back as a buffer, and the file stays on disk for the reference script, which
// works on paths.
juce::AudioBuffer<float> render (ae::Edit& edit, const juce::File& file, double seconds)
{
    return renderToBuffer (edit, file, seconds, rate);
}

// Carries only the format; each test builds its own rig, so no plug-in or Edit is shared between
// them.
class ExternalSound : public ::testing::TestWithParam<Format>
{
};
} // namespace

INSTANTIATE_TEST_SUITE_P (Formats, ExternalSound, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return juce::String (formatName (info.param)).toStdString(); });

TEST_P (ExternalSound, GainScalesTheSoundAndADisabledPluginIsNoPluginAtAll)
{
    const auto folder = quillmoor::testing::makeTempFolder ("gain");
    const auto noise = numpyNoise (folder.getChildFile ("noise.wav"), 2.0, rate);

    ExternalRig rig;
    auto* track = rig.addTrackPlaying (noise, 2.0);
    // Taken before any plug-in is on the track, so it is the plain sound of the clip through the
    // engine.
    const auto none = render (*rig.edit, folder.getChildFile ("none.wav"), 2.0);

    auto* fx = rig.addExternal (*track, testEffect (*rig.engine, GetParam()));
    ASSERT_NE (fx, nullptr);
    ASSERT_NE (fx->getAudioPluginInstance(), nullptr) << fx->getLoadError();

    fx->setEnabled (false);
    // Kept by name because it is used twice: it must equal the render without a plug-in, and it is
    // then the file the gain is measured against.
    const auto bypassedFile = folder.getChildFile ("bypassed.wav");
    EXPECT_TRUE (sameSamples (render (*rig.edit, bypassedFile, 2.0), none)) << "disabled renders bit for bit like no plug-in";

    fx->setEnabled (true);
    // -6 dB is (-6 + 60) / 72 = 0.75 on the normalised scale.
    parameterNamed (*fx, "Gain").setParameter (gainValue (-6.0), juce::sendNotification);
    const auto gainFile = folder.getChildFile ("gain.wav");
    render (*rig.edit, gainFile, 2.0);

    // The factor is 10^(-6/20), about 0.501187, handed over with twelve decimals so that rounding
    // the text does not eat into the tolerance. Measuring against the engine's own render leaves
    // only the plug-in's gain as the difference.
    EXPECT_TRUE (reference ({ "scaled", gainFile.getFullPathName(), bypassedFile.getFullPathName(),
                              juce::String (std::pow (10.0, -6.0 / 20.0), 12), "1e-6" }));
}

TEST_P (ExternalSound, AKeyedPluginOnASilentTrackPlaysItsKey)
{
    const auto folder = quillmoor::testing::makeTempFolder ("key");
    const auto noise = numpyNoise (folder.getChildFile ("noise.wav"), 2.0, rate);

    ExternalRig rig;
    auto* source = rig.addTrackPlaying (noise, 2.0);
    // With no output of its own, the source can reach the mix only through the plug-in's key
    // input.
    source->getOutput().setOutputToNothing();

    auto* silent = rig.addTrack();
    auto* fx = rig.addExternal (*silent, testEffect (*rig.engine, GetParam()));
    ASSERT_NE (fx, nullptr);
    // The main pair comes first and the key pair after it. Both formats must give the same list.
    ASSERT_EQ (fx->getInputChannelNames(), juce::StringArray ({ "Left", "Right", "Key Left", "Key Right" }));

    // Turns the mix fully to the key, since the track's own input is silent and would leave
    // nothing to hear.
    parameterNamed (*fx, "Key Mix").setParameter (1.0f, juce::sendNotification);
    fx->setSidechainSourceID (source->itemID);

    const auto keyedFile = folder.getChildFile ("keyed.wav");
    render (*rig.edit, keyedFile, 2.0);
    // A factor of 1 against the source file itself: the key has to come through at its full level
    // and in its place.
    EXPECT_TRUE (reference ({ "scaled", keyedFile.getFullPathName(), noise.getFullPathName(), "1", "1e-6" }));
}

TEST_P (ExternalSound, LatencyIsCompensatedAndKnownBeforeTheFirstBlock)
{
    const auto folder = quillmoor::testing::makeTempFolder ("latency");
    // One second long, with a single sample of 0.5 at position 24000, so any shift in time shows
    // up as another index.
    const auto impulse = writeImpulse (folder.getChildFile ("impulse.wav"), 48000, 24000, 0.5f, rate);

    ExternalRig rig;
    // Both tracks play the same impulse through the same effect; they differ only in the Latency
    // switch set below.
    auto* late = rig.addExternal (*rig.addTrackPlaying (impulse, 1.0), testEffect (*rig.engine, GetParam()));
    auto* onTime = rig.addExternal (*rig.addTrackPlaying (impulse, 1.0), testEffect (*rig.engine, GetParam()));
    ASSERT_TRUE (late != nullptr && onTime != nullptr);

    parameterNamed (*late, "Latency").setParameter (1.0f, juce::sendNotification);

    // A VST3 tells its host of a new latency through the message thread; an LV2 only runs.
    if (GetParam() == Format::vst3)
    {
        // Building the graph before the instance reports 64 samples would test the old latency, so
        // the message loop runs until it does.
        ASSERT_TRUE (quillmoor::testing::runMessageLoopUntil ([late] { return late->getAudioPluginInstance()->getLatencySamples() == 64; }));
    }

    {
        ae::graph::EditGraphOptions options;
        options.forRendering = true;
        options.sampleRate = rate;
        const auto graph = ae::graph::buildEditGraph (*rig.edit, options);
        // The graph has processed nothing yet, so the latency must have been found while it was
        // being built.
        EXPECT_EQ (graph->getLatencySamples(), 64) << "before any block";
        EXPECT_EQ (late->getLatencySamples (rate), 64);
        // The delay added for the mix belongs to the graph and is not counted as the plug-in's own
        // latency.
        EXPECT_EQ (onTime->getLatencySamples (rate), 0);
    }

    const auto mix = render (*rig.edit, folder.getChildFile ("mix.wav"), 1.0);
    const auto quiet = juce::Decibels::decibelsToGain (-120.0f);

    for (int c = 0; c < mix.getNumChannels(); ++c)
    {
        // Without compensation the late track would sound at 24064 and the other at 24000, giving
        // two indices. Delaying the second track alone would put both at 24064, so the render must
        // also take the graph's latency off the start.
        EXPECT_EQ (nonZeroSamples (mix, c, quiet), std::vector<int> { 24000 }) << "channel " << c;
        // A single impulse was written at 0.5; a higher peak shows that the two add up on the same
        // sample.
        EXPECT_GT (std::abs (mix.getSample (c, 24000)), 0.5f) << "both impulses land together";
    }
}

//==============================================================================
namespace
{
struct ZamCase
{
    // Shown with each failure through SCOPED_TRACE, as one test body runs all the cases.
    const char* name;
    const char* format;
    // A bundle path for VST3 and a URI for LV2, since each format identifies its plug-ins in its
    // own way.
    const char* file;
    bool monoTrack;
};
} // namespace

// Runs state saving and mono handling against a plug-in not built by this project, where
// parameters and layouts are not under the tests' control.
TEST (ExternalSoundOfOtherMakers, ZamCompRendersFiniteAudioAndTheSameAfterAStateRoundTrip)
{
    const ZamCase cases[] = {
        { "VST3 on a stereo track", "VST3", "/usr/lib/vst3/ZamComp.vst3", false },
        { "VST3 on a mono track", "VST3", "/usr/lib/vst3/ZamComp.vst3", true },
        { "LV2 on a stereo track", "LV2", "urn:zamaudio:ZamComp", false },
        { "LV2 on a mono track", "LV2", "urn:zamaudio:ZamComp", true },
    };

    const auto folder = quillmoor::testing::makeTempFolder ("zam");
    const auto noise = numpyNoise (folder.getChildFile ("noise.wav"), 10.0, rate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new engine and Edit for each case, so nothing is left over from the format or track
        // before it.
        ExternalRig rig;
        const auto found = describe (*rig.engine, c.format, c.file);
        // An ASSERT leaves the whole test, so without the plug-in the remaining cases do not run
        // either.
        ASSERT_EQ (found.size(), 1) << "zam-plugins is installed by scripts/install-deps.sh";

        auto* track = rig.addTrackPlaying (noise, 10.0, c.monoTrack);
        auto* zam = rig.addExternal (*track, *found.getFirst());
        ASSERT_NE (zam->getAudioPluginInstance(), nullptr) << zam->getLoadError();

        // A strong setting, so that the round trip has something to carry.
        for (auto* p : zam->getAutomatableParameters())
            p->setParameter (0.8f, juce::sendNotification);

        // This render is both the subject of the check for finite samples and the baseline for the
        // restored copy.
        const auto first = render (*rig.edit, folder.getChildFile ("first.wav"), 10.0);

        // Stops at the first bad sample; ten seconds hold 480000 per channel, and reporting each
        // one would bury the cause.
        for (int ch = 0; ch < first.getNumChannels(); ++ch)
            for (int i = 0; i < first.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (first.getSample (ch, i))) << "channel " << ch << " sample " << i;

        // The order matters: the state goes into the tree, the tree is copied, and only then does
        // the original leave the track.
        zam->flushPluginStateToValueTree();
        auto copyState = zam->state.createCopy();
        // Without the old id the copy counts as a plug-in of its own and is given a new one.
        copyState.removeProperty (ae::IDs::id, nullptr);
        zam->removeFromParent();

        auto copy = rig.edit->getPluginCache().createNewPlugin (copyState);
        ASSERT_NE (copy, nullptr);
        track->pluginList.insertPlugin (copy, 0, nullptr);

        // The copy knows only what the saved state told it, so any setting lost on the way would
        // show up as different samples.
        EXPECT_TRUE (sameSamples (render (*rig.edit, folder.getChildFile ("second.wav"), 10.0), first));
    }
}

TEST (ExternalSoundOfOtherMakers, AnLv2CompressorHearsItsSettingsAndItsKey)
{
    // JUCE's LV2 host puts ZamComp's side-chain port into the main input bus, and makes a new
    // instance from the old one's state when a render prepares it at its own rate.
    const ZamCase cases[] = {
        { "stereo with a mono key", "LV2", "urn:zamaudio:ZamCompX2", false },
        { "mono with a mono key", "LV2", "urn:zamaudio:ZamComp", true },
    };

    const auto folder = quillmoor::testing::makeTempFolder ("zamkey");
    const auto noise = numpyNoise (folder.getChildFile ("noise.wav"), 2.0, rate);
    // Measures channel 0 only, which exists on mono and stereo renders alike.
    const auto rms = [] (const juce::AudioBuffer<float>& b) { return b.getRMSLevel (0, 0, b.getNumSamples()); };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ExternalRig rig;
        auto* key = rig.addTrackPlaying (noise, 2.0);
        // The key track must not be heard itself, or its noise would add to every level measured
        // below.
        key->getOutput().setOutputToNothing();
        // A track without clips, used later as a key that carries no signal.
        auto* silence = rig.addTrack();
        auto* track = rig.addTrackPlaying (noise, 2.0, c.monoTrack);
        // Measured before the plug-in is added; all the limits below are relative to this level.
        const auto dry = rms (render (*rig.edit, folder.getChildFile ("dry.wav"), 2.0));

        const auto found = describe (*rig.engine, c.format, c.file);
        ASSERT_EQ (found.size(), 1) << "zam-plugins is installed by scripts/install-deps.sh";
        auto* zam = rig.addExternal (*track, *found.getFirst());
        ASSERT_NE (zam->getAudioPluginInstance(), nullptr) << zam->getLoadError();
        // Four names are expected in both cases, although the plug-ins differ in channel layout; a
        // missing key would make the side-chain steps below meaningless.
        ASSERT_EQ (zam->getInputChannelNames().size(), 4) << "the key is offered";

        // The lowest threshold and the highest ratio, set before the render prepares it.
        parameterNamed (*zam, "Threshold").setParameter (0.0f, juce::sendNotification);
        // Both settings are at the ends of their ranges, so settings lost when the render prepares
        // the plug-in would leave the sound much louder than the limit allows.
        parameterNamed (*zam, "Ratio").setParameter (1.0f, juce::sendNotification);
        // A fifth of the dry level is about 14 dB down, far more than rounding or a small gain
        // change could explain.
        EXPECT_LT (rms (render (*rig.edit, folder.getChildFile ("compressed.wav"), 2.0)), dry * 0.2f);

        parameterNamed (*zam, "Sidechain").setParameter (1.0f, juce::sendNotification);
        zam->setSidechainSourceID (key->itemID);
        // The key is the same noise as the track's own sound, so the compressor should press down
        // about as hard as before and the same limit applies.
        EXPECT_LT (rms (render (*rig.edit, folder.getChildFile ("keyed.wav"), 2.0)), dry * 0.2f) << "keyed from noise";
        zam->setSidechainSourceID (silence->itemID);
        // Only the key has changed since the last render. Silence never rises over the threshold,
        // so the sound should pass within 5 % of the dry level; a compressor still listening to
        // its own input would stay far below it.
        EXPECT_NEAR (rms (render (*rig.edit, folder.getChildFile ("unkeyed.wav"), 2.0)), dry, dry * 0.05f) << "keyed from silence";
    }
}
