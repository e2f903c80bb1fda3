/*
 * Checks how pan settings reach the plugins and, in the last two tests, the rendered sound. A mono
 * audio track is panned by its volume plugin, with the Edit's pan depth stored there as a pan law.
 * A stereo track keeps one pan for each channel as text in its state and applies them through a
 * separate channel pan plugin that has its own depth. The tests set the depth or the pans through
 * the manager, then read the stored text, the plugin parameters and the audio to see that they
 * agree.
 */
#include "audioengine/model/VolumeAndPanPlugin.h"
#include "audioengine/tests/graph/GraphTestSupport.h"
#include "foundation/Json.h"
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
struct TrackPan : public TrackFixture
{
    // Writes the type and channel count straight into the state. No pans are stored and no channel
    // pan is added here; a test that needs them calls the manager itself.
    audioengine::AudioTrack& addStereoTrack (const juce::String& id)
    {
        auto& track = addTrack (id, "audio");
        track.state.setProperty ("qmChannelCount", 2, nullptr);
        return track;
    }

    audioengine::AudioTrack& addMonoTrack (const juce::String& id)
    {
        auto& track = addTrack (id, "audio");
        track.state.setProperty ("qmChannelCount", 1, nullptr);
        return track;
    }

    // The plugin must not be null and must have a parameter with this id, since both pointers are
    // followed directly.
    static float param (audioengine::Plugin* plugin, const char* id)
    {
        return plugin->getAutomatableParameterByID (id)->getCurrentValue();
    }

    static juce::StringArray pluginTypes (const audioengine::AudioTrack& track)
    {
        juce::StringArray types;
        for (auto* plugin : track.pluginList)
            types.add (plugin->getPluginType());
        return types;
    }
};

/** A sine of `frequency` Hz at amplitude 0.5 on each channel. */
juce::AudioBuffer<float> sines (std::initializer_list<double> frequencies, int samples, double rate)
{
    // There is one channel for each frequency, so one value makes a mono buffer and two make a
    // stereo one.
    juce::AudioBuffer<float> b (static_cast<int> (frequencies.size()), samples);
    int channel = 0;

    for (const auto frequency : frequencies)
    {
        for (int i = 0; i < samples; ++i)
            b.setSample (channel, i, 0.5f * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * frequency * i / rate)));
        ++channel;
    }

    return b;
}

double rmsDb (const juce::AudioBuffer<float>& b, int channel, int start, int length)
{
    // Silence gives -300 dB rather than minus infinity, so differences between two levels stay
    // finite.
    return juce::Decibels::gainToDecibels (static_cast<double> (b.getRMSLevel (channel, start, length)), -300.0);
}
} // namespace

TEST_F (TrackPan, DepthsSetTheMonoVolumeLawAndEveryChannelPanDepth)
{
    auto& mono = addMonoTrack ("1");
    auto& stereo = addStereoTrack ("2");
    auto& midi = addTrack ("3", "midi");
    auto* channelPan = manager->ensureChannelPanPlugin (stereo, false);
    ASSERT_NE (channelPan, nullptr);
    // A known law is set by hand so the loop can show that depth changes leave a stereo track's
    // volume plugin alone.
    stereo.getVolumePlugin()->setPanLaw (2);

    // The four accepted depths map to laws 1 to 4 in the order -2.5, -3.0, -4.5, -6.0. Here -3.0
    // comes last, so it is the depth that the refused calls below must leave in place.
    for (const auto& [depth, law] : { std::pair { -2.5, 1 }, { -4.5, 3 }, { -6.0, 4 }, { -3.0, 2 } })
    {
        ASSERT_TRUE (manager->setPanDepth (depth));
        EXPECT_EQ (manager->getPanDepth(), depth);
        EXPECT_EQ (mono.getVolumePlugin()->getStoredPanLaw(), law) << depth;
        EXPECT_FLOAT_EQ (param (channelPan, "depth"), static_cast<float> (depth));
        EXPECT_EQ (stereo.getVolumePlugin()->getStoredPanLaw(), 2) << "a stereo track is panned by its channel pan";
        EXPECT_FALSE (midi.getVolumePlugin()->getStoredPanLaw().has_value());
    }

    EXPECT_FALSE (manager->setPanDepth (-3.5));
    EXPECT_FALSE (manager->setPanDepth (-5.0));
    EXPECT_EQ (manager->getPanDepth(), -3.0);

    // A depth need only be very close to an accepted one: -2.5000001 picks the law of -2.5, yet
    // the depth is kept exactly as given.
    ASSERT_TRUE (manager->setPanDepth (-2.5000001));
    EXPECT_EQ (manager->getPanDepth(), -2.5000001) << "stored as given";
    EXPECT_EQ (mono.getVolumePlugin()->getStoredPanLaw(), 1);
}

TEST_F (TrackPan, OnlyAudioTracksOfOneChannelAreMono)
{
    struct Case
    {
        const char* type;
        juce::var channels;
        bool mono;
    };

    // A missing channel count is treated as one channel, but a missing type is not treated as
    // audio, so an empty type with one channel is not mono.
    for (const auto& c : { Case { "audio", 1, true }, Case { "audio", {}, true }, Case { "audio", 2, false }, Case { "midi", 1, false },
                           Case { "aux", 1, false }, Case { "", 1, false } })
    {
        auto& track = addTrack ({}, c.type);
        if (! c.channels.isVoid())
            track.state.setProperty ("qmChannelCount", c.channels, nullptr);
        EXPECT_EQ (EngineManager::isMonoAudioTrack (track), c.mono) << c.type << " " << c.channels.toString();
    }
}

TEST_F (TrackPan, TheChannelPanGoesRightAfterTheVolumePluginOrLast)
{
    auto& mono = addMonoTrack ("1");
    // The second argument forces creation. Without it a mono track gets no channel pan, and the
    // null result means "not needed" here.
    EXPECT_EQ (manager->ensureChannelPanPlugin (mono, false), nullptr);
    EXPECT_EQ (EngineManager::findChannelPanPlugin (mono), nullptr);

    ASSERT_TRUE (manager->setPanDepth (-6.0));
    auto* forced = manager->ensureChannelPanPlugin (mono, true);
    ASSERT_NE (forced, nullptr);
    EXPECT_EQ (mono.pluginList.indexOf (forced), mono.pluginList.indexOf (mono.getVolumePlugin()) + 1);
    // The depth was set before the plugin existed, so a new channel pan has to take the Edit's
    // current depth when it is made.
    EXPECT_FLOAT_EQ (param (forced, "depth"), -6.0f);
    EXPECT_EQ (manager->ensureChannelPanPlugin (mono, true), forced) << "one per track";

    auto& stereo = addStereoTrack ("2");
    // Without a volume plugin there is nothing to go after, so the channel pan is added at the end
    // of the list.
    stereo.getVolumePlugin()->removeFromParent();
    auto* appended = manager->ensureChannelPanPlugin (stereo, false);
    ASSERT_NE (appended, nullptr);
    EXPECT_EQ (stereo.pluginList.indexOf (appended), stereo.pluginList.size() - 1);
    EXPECT_EQ (appended->getPluginType(), "channelpan");
    EXPECT_FALSE (appended->canBeAddedToRack());
}

TEST_F (TrackPan, NewTracksGetTheirChannelPanAndTheLaw)
{
    ASSERT_TRUE (manager->setPanDepth (-4.5));
    auto& stereo = addStereoTrack ("1");
    auto& mono = addMonoTrack ("2");
    // The same call serves both kinds of track. The stereo one gets the plugin, the hard-panned
    // default text and the depth; the mono one gets only the law, 3 for -4.5 dB.
    manager->setUpPansOfNewTrack (stereo);
    manager->setUpPansOfNewTrack (mono);

    EXPECT_EQ (pluginTypes (stereo), juce::StringArray ({ "volume", "channelpan", "level" }));
    EXPECT_EQ (stereo.state["qmChannelPans"].toString(), "-1,1");
    EXPECT_FLOAT_EQ (param (EngineManager::findChannelPanPlugin (stereo), "depth"), -4.5f);
    EXPECT_EQ (pluginTypes (mono), juce::StringArray ({ "volume", "level" }));
    EXPECT_FALSE (mono.state.hasProperty ("qmChannelPans"));
    EXPECT_EQ (mono.getVolumePlugin()->getStoredPanLaw(), 3);
}

//==============================================================================
TEST_F (TrackPan, StereoPansAreStoredAsTextAndDriveTheChannelPan)
{
    struct Case
    {
        juce::var stored;  // void: never stored
        double pan;
        int channelIndex;
        const char* text;
        float panL, panR;
    };

    // Index -1 sets the first channel, as 0 does, and index 2 changes nothing. Only the addressed
    // entry is rewritten: "0.2,0.7,0.9" with 1.7 at index 1 is limited to 1 and becomes
    // "0.2,1,0.9", third entry included. Numbers are written with up to six decimals, so 0.1234567
    // becomes 0.123457. In "x,," the "x" stays in the text but drives the plugin as 0.
    const Case cases[] = {
        { {}, 0.25, 1, "-1,0.25", -1.0f, 0.25f },
        { {}, 0.5, -1, "0.5,1", 0.5f, 1.0f },
        { "0.3", -0.4, 1, "0.3,-0.4", 0.3f, -0.4f },
        { "", 0.1234567, 0, "0.123457,1", 0.123457f, 1.0f },
        { "0.2,0.7,0.9", 1.7, 1, "0.2,1,0.9", 0.2f, 1.0f },
        { "0.2,0.6", 0.1, 2, "0.2,0.6", 0.2f, 0.6f },
        { "x,,", -3.0, 1, "x,-1,", 0.0f, -1.0f },
    };

    int n = 0;
    for (const auto& c : cases)
    {
        // All cases share one Edit, so each track needs an id of its own for setTrackPan to find
        // the right one.
        const auto id = juce::String (100 + n++);
        auto& track = addStereoTrack (id);
        if (! c.stored.isVoid())
            track.state.setProperty ("qmChannelPans", c.stored, nullptr);
        // Starts off centre so that the check below proves the volume plugin is put back to 0,
        // leaving the channel pan alone to place the channels.
        track.getVolumePlugin()->setPan (0.5f);

        const auto reply = manager->setTrackPan (id, c.pan, c.channelIndex);
        EXPECT_EQ (reply["id"].toString(), id);
        EXPECT_EQ (track.state["qmChannelPans"].toString(), c.text) << c.stored.toString();
        EXPECT_EQ (track.getVolumePlugin()->getPan(), 0.0f);

        // The track was made without a channel pan, so finding one here shows that setTrackPan
        // adds it when needed.
        auto* channelPan = EngineManager::findChannelPanPlugin (track);
        ASSERT_NE (channelPan, nullptr);
        EXPECT_FLOAT_EQ (param (channelPan, "panL"), c.panL) << c.text;
        EXPECT_FLOAT_EQ (param (channelPan, "panR"), c.panR) << c.text;
    }
}

TEST_F (TrackPan, MonoPansSnapToTheCentreAndStayInRange)
{
    auto& mono = addMonoTrack ("1");
    auto& untyped = addTrack ("2");

    // Pans of 0.004 and -0.005 become exactly 0, while 0.006 is kept. Values beyond the range are
    // limited to -1 or 1.
    for (const auto& [pan, applied] : { std::pair { 0.004, 0.0f }, { -0.005, 0.0f }, { 0.006, 0.006f }, { 1.7, 1.0f }, { -3.0, -1.0f } })
    {
        // The channel index makes no difference on the mono path: 1 here and -1 on the next line
        // give the same pan.
        manager->setTrackPan ("1", pan, 1);
        manager->setTrackPan ("2", pan, -1);
        EXPECT_EQ (mono.getVolumePlugin()->getPan(), applied) << pan;
        EXPECT_EQ (untyped.getVolumePlugin()->getPan(), applied) << "no channel count takes the mono path";
    }

    EXPECT_FALSE (mono.state.hasProperty ("qmChannelPans"));
    EXPECT_EQ (EngineManager::findChannelPanPlugin (mono), nullptr);
}

TEST_F (TrackPan, TheMasterAnswersItsJsonAndUnknownTracksAnError)
{
    // The text is taken before the call, so both the reply and the state afterwards can be shown
    // to be unchanged by a pan on the master.
    const auto masterBefore = json::toString (manager->serializeMasterTrack(), json::Layout::compact);
    EXPECT_EQ (json::toString (manager->setTrackPan ("999", 0.5, -1), json::Layout::compact), masterBefore);
    EXPECT_EQ (json::toString (manager->serializeMasterTrack(), json::Layout::compact), masterBefore);

    // An unknown track gets an error object here, where getTrackById and setTrackColor answer
    // void.
    EXPECT_EQ (json::toString (manager->setTrackPan ("77", 0.5, -1), json::Layout::compact),
               R"({"error":{"code":"NOT_FOUND","message":"Track not found: 77"}})");
}

//==============================================================================
TEST_F (TrackPan, ACentredMonoTrackRendersEachSideAtThePanDepth)
{
    const auto folder = testing::makeTempFolder ("pandepth");
    const auto source = graphtests::writeWav (folder.getChildFile ("sine.wav"), sines ({ 1000.0 }, 22050, 44100.0), 44100.0);
    auto& track = addMonoTrack ("1");
    audioengine::insertWaveClip (track, "sine", source, { { {}, audioengine::TimeDuration::fromSeconds (0.5) }, {} },
                                 audioengine::DeleteExistingClips::no);
    // The level is measured from the written file, so the comparison below contains only the
    // change made by the track. The window, samples 2048 to 18431, lies inside the 22050 samples
    // of the half-second clip and leaves out both of its ends.
    const auto sourceDb = rmsDb (graphtests::readWav (source), 0, 2048, 16384);

    // The expected values are the gains heard on each side at the centre: -6.02 dB is a factor of
    // one half and -3.01 dB a factor of the square root of one half.
    for (const auto& [depth, sideDb] : { std::pair { -2.5, -2.51 }, { -3.0, -3.01 }, { -4.5, -4.52 }, { -6.0, -6.02 } })
    {
        ASSERT_TRUE (manager->setPanDepth (depth));
        const auto rendered = graphtests::renderToBuffer (*manager->getEdit(), folder.getChildFile (juce::String (depth) + ".wav"), 0.5);
        ASSERT_EQ (rendered.getNumChannels(), 2);
        EXPECT_NEAR (rmsDb (rendered, 0, 2048, 16384) - sourceDb, sideDb, 0.02) << depth;
        EXPECT_NEAR (rmsDb (rendered, 1, 2048, 16384) - sourceDb, sideDb, 0.02) << depth;
    }
}

TEST_F (TrackPan, CentredStereoChannelsRenderAsTheirSumAtTheDepth)
{
    const auto folder = testing::makeTempFolder ("stereopan");
    // Two different frequencies keep the channels distinguishable, so a render that dropped or
    // doubled one of them could not match the sum.
    const auto input = sines ({ 440.0, 660.0 }, 22050, 44100.0);
    const auto source = graphtests::writeWav (folder.getChildFile ("stereo.wav"), input, 44100.0);
    auto& track = addStereoTrack ("1");
    track.state.setProperty ("qmChannelPans", "-1,1", nullptr);
    ASSERT_NE (manager->ensureChannelPanPlugin (track, false), nullptr);
    EXPECT_EQ (pluginTypes (track), juce::StringArray ({ "volume", "channelpan", "level" }));

    audioengine::insertWaveClip (track, "stereo", source, { { {}, audioengine::TimeDuration::fromSeconds (0.5) }, {} },
                                 audioengine::DeleteExistingClips::no);

    // One call sets one channel, so centring both takes two. The reply to the second shows both
    // pans at 0.
    manager->setTrackPan ("1", 0.0, 0);
    const auto reply = manager->setTrackPan ("1", 0.0, 1);
    EXPECT_EQ (json::toString (reply["channelPans"], json::Layout::compact), "[0,0]");
    EXPECT_EQ (static_cast<double> (reply["pan"]), 0.0);

    // The gain applies to each channel before they are added: the square root of 0.5 for -3 dB and
    // 0.5 for -6 dB.
    for (const auto& [depth, gain] : { std::pair { -3.0, std::sqrt (0.5) }, { -6.0, 0.5 } })
    {
        ASSERT_TRUE (manager->setPanDepth (depth));
        const auto rendered = graphtests::renderToBuffer (*manager->getEdit(), folder.getChildFile (juce::String (depth) + ".wav"), 0.5);
        ASSERT_EQ (rendered.getNumChannels(), 2);

        // Past the first 20 ms the channel pan has glided from the hard-panned defaults.
        for (int i = 1024; i < 20000; ++i)
        {
            // With both channels centred, left and right carry the same sum. Input samples of 0.5
            // and 0.25 at -6 dB, for example, are expected as 0.375 on each side.
            const auto expected = gain * (static_cast<double> (input.getSample (0, i)) + input.getSample (1, i));
            ASSERT_NEAR (rendered.getSample (0, i), expected, 1.0e-4) << depth << " dB, sample " << i;
            ASSERT_NEAR (rendered.getSample (1, i), expected, 1.0e-4) << depth << " dB, sample " << i;
        }
    }
}
} // namespace quillmoor
