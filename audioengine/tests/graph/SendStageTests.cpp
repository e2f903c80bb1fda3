// The send pan-and-gain stage, measured on the output of the bus that returns it.

#include "GraphTestSupport.h"

#include "audioengine/model/AuxSendPlugin.h"

#include <testing/TestSupport.h>

#include <gtest/gtest.h>

using namespace graphtests;

namespace
{
// One row of the table: the source, the send settings and the level expected on either side of the
// bus. An empty extra means no further change.
struct SendCase
{
    const char* name;
    bool stereoSource;
    ae::AuxSendPlugin::PanLaw law;
    float depthDb, panL, panR;
    std::function<void (ae::AuxSendPlugin&, ae::AudioTrack& source)> extra;
    float left, right;   // bus output for a source of left 0.5, right 0.25 (mono: 0.5)
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in failures,
// where it would otherwise dump the bytes of the struct.
void PrintTo (const SendCase& c, std::ostream* os) { *os << c.name; }

class SendStage : public ::testing::TestWithParam<SendCase> {};

// The source is a constant level, so an output sample divided by the input level is the gain of
// the send stage, with no alignment to worry about.
TEST_P (SendStage, BusOutputFollowsLawDepthPanAndGain)
{
    const auto& c = GetParam();
    const auto folder = quillmoor::testing::makeTempFolder ("send");
    EngineWithEdit e;

    juce::AudioBuffer<float> dc (c.stereoSource ? 2 : 1, 4096);
    for (int i = 0; i < dc.getNumSamples(); ++i)
    {
        dc.setSample (0, i, 0.5f);
        if (c.stereoSource)
            dc.setSample (1, i, 0.25f);
    }

    auto* source = c.stereoSource ? e.addTrack() : e.addMonoTrack();
    ae::insertWaveClip (*source, "dc", writeWav (folder.getChildFile ("dc.wav"), dc, 44100.0),
                        { { ae::TimePosition(), ae::TimeDuration::fromSamples (4096, 44100.0) }, {} }, ae::DeleteExistingClips::no);
    // The source's own path is cut so that the bus alone reaches the output. Otherwise the direct
    // signal would add to the level being measured.
    source->getOutput().setOutputToNothing();

    // A mono track's send sits in front of its fader, so it sees the one channel.
    auto plugin = source->pluginList.insertPlugin (ae::AuxSendPlugin::create (4), c.stereoSource ? -1 : 0);
    auto& send = dynamic_cast<ae::AuxSendPlugin&> (*plugin);
    // This and the pan settings are the baseline. The extra step runs after them, so a row can
    // override them, as "sendLevelMinus6" does with the gain.
    send.setGainDb (0.0f);
    send.setPanLaw (c.law, c.depthDb);
    send.panLParam->setParameter (c.panL, juce::sendNotification);
    send.panRParam->setParameter (c.panR, juce::sendNotification);
    if (c.extra)
        c.extra (send, *source);

    // Bus number 4 must match the number given to the send above, or nothing arrives here.
    auto* bus = e.addTrack();
    bus->pluginList.insertPlugin (ae::AuxReturnPlugin::create (4), 0);

    const auto out = renderToBuffer (*e.edit, folder.getChildFile ("bus.wav"), 4096 / 44100.0);
    // 4096 / 44100 s has to turn back into exactly 4096 samples; the loop below reads up to index
    // 4095.
    ASSERT_EQ (out.getNumSamples(), 4096);

    for (int i : { 0, 1, 2000, 4095 })  // sample 0: no ramp in the first block
    {
        EXPECT_NEAR (out.getSample (0, i), c.left, 1e-5) << "sample " << i;
        EXPECT_NEAR (out.getSample (1, i), c.right, 1e-5) << "sample " << i;
    }
}

using Law = ae::AuxSendPlugin::PanLaw;
// The source levels of the left and right channel; a mono source has the first one.
constexpr float half = 0.5f, quarter = 0.25f;

// Pan -1 sends a channel to the left and 1 to the right, so the swapped row puts 0.25 on the left
// and 0.5 on the right. A depth of -6 means a centre factor of exactly 0.5, whereas a gain of -6
// dB is 10^(-6/20) = 0.50118723; "sendLevelMinus6" has both, giving 0.5 * 0.5 * 0.50118723 =
// 0.1253. A mute value of 0.5 already counts as muted.
INSTANTIATE_TEST_SUITE_P (Graph, SendStage, ::testing::Values (
    SendCase { "monoLaw1Depth3", false, Law::sinLaw, -3.0f, 0.0f, 1.0f, {}, half * centre, half * centre },
    SendCase { "monoLaw1Depth6", false, Law::sinLaw, -6.0f, 0.0f, 1.0f, {}, half * 0.5f, half * 0.5f },
    SendCase { "stereoLaw0Identity", true, Law::stereoPair, -3.0f, -1.0f, 1.0f, {}, half, quarter },
    SendCase { "stereoLaw0Swapped", true, Law::stereoPair, -3.0f, 1.0f, -1.0f, {}, quarter, half },
    SendCase { "monoBusLaw2PanRight", false, Law::constantPower, -3.0f, 1.0f, 0.0f, {}, 0.0f, half },
    SendCase { "sendMuteAtHalf", false, Law::sinLaw, -3.0f, 0.0f, 1.0f,
               [] (auto& s, auto&) { s.muteParam->setParameter (0.5f, juce::sendNotification); }, 0.0f, 0.0f },
    SendCase { "phaseInverted", false, Law::sinLaw, -3.0f, 0.0f, 1.0f,
               [] (auto& s, auto&) { s.setPhaseInverted (true); }, -half * centre, -half * centre },
    SendCase { "sendLevelMinus6", false, Law::sinLaw, -6.0f, 0.0f, 1.0f,
               [] (auto& s, auto&) { s.setGainDb (-6.0f); }, half * 0.5f * 0.50118723f, half * 0.5f * 0.50118723f },
    SendCase { "followsTrackFader", false, Law::sinLaw, -3.0f, 0.0f, 1.0f,
               [] (auto& s, auto& t) { s.setFollowsTrackFader (true); t.getVolumePlugin()->setVolumeDb (-6.0f); },
               half * centre * 0.50118723f, half * centre * 0.50118723f },
    SendCase { "disabledSendIsSilent", false, Law::sinLaw, -3.0f, 0.0f, 1.0f,
               [] (auto& s, auto&) { s.setEnabled (false); }, 0.0f, 0.0f }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace

TEST (UnityGain, ARenderThroughUntouchedFadersPansAndA0dBSendIsTheSourceBitForBit)
{
    const auto folder = quillmoor::testing::makeTempFolder ("unity");
    EngineWithEdit e;

    const auto source = noise (2, 8192, 5);
    // Unlike the source in the send stage test, this track keeps its normal output, so the direct
    // signal and the bus meet in the mix.
    auto* track = e.addTrack();
    ae::insertWaveClip (*track, "noise", writeWav (folder.getChildFile ("noise.wav"), source, 44100.0),
                        { { ae::TimePosition(), ae::TimeDuration::fromSamples (8192, 44100.0) }, {} }, ae::DeleteExistingClips::no);

    // The send passes the pair straight through at 0 dB after the (untouched) fader; its bus
    // returns it to the master beside the track, so the mix is the source twice: exact in
    // floating point only when every stage on the way multiplies by exactly one.
    auto plugin = track->pluginList.insertPlugin (ae::AuxSendPlugin::create (1), -1);
    auto& send = dynamic_cast<ae::AuxSendPlugin&> (*plugin);
    send.setGainDb (0.0f);
    send.setPanLaw (ae::AuxSendPlugin::PanLaw::stereoPair, -3.0f);
    send.panLParam->setParameter (-1.0f, juce::sendNotification);
    send.panRParam->setParameter (1.0f, juce::sendNotification);
    // Brings the track fader's gain into the send as well, which adds one more multiplication that
    // has to be by exactly one.
    send.setFollowsTrackFader (true);

    auto* bus = e.addTrack();
    bus->pluginList.insertPlugin (ae::AuxReturnPlugin::create (1), 0);

    const auto out = renderToBuffer (*e.edit, folder.getChildFile ("mix.wav"), 8192 / 44100.0);
    ASSERT_EQ (out.getNumSamples(), 8192);

    // Differences are counted instead of reported one by one, since a single wrong gain could fail
    // all 16384 comparisons. Exact equality is fair here: x + x and 2 * x give the same float, as
    // doubling alters the exponent and not the digits.
    int differing = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            differing += out.getSample (c, i) == 2.0f * source.getSample (c, i) ? 0 : 1;

    EXPECT_EQ (differing, 0) << "first pair: " << out.getSample (0, 0) << " for " << 2.0f * source.getSample (0, 0);
}
