// Routings heard: offline renders of the live Edit through the playback graph, measured
// with sox.
#include "foundation/Json.h"
#include "mix/tests/TrackTestSupport.h"

namespace quillmoor
{
namespace
{
constexpr double renderRate = 48000.0;

struct RoutingRenderFixture : public TrackFixture
{
    juce::File folder = testing::makeTempFolder ("routing-render");

    /** A track named `name` playing a mono sine of `hz` over [start, start + 0.5 s). */
    audioengine::AudioTrack& sineTrack (const juce::String& id, const juce::String& name, double hz, double start)
    {
        auto& track = addTrack (id);
        track.setName (name);

        placeClip (track, writeSineFile (folder.getChildFile (name + ".wav"), hz, 0.5, renderRate), start, 0.5);
        return track;
    }

    juce::File render (const juce::String& name)
    {
        return renderFirstSecond (*manager->getEdit(), folder.getChildFile (name + ".wav"), renderRate);
    }

    /** The RMS level of the left channel over [start, start + 0.5 s), in dB, from sox's
        "stat"; -200 for digital silence. */
    static double rmsDb (const juce::File& file, double start)
    {
        const auto rms = soxStat (file, "RMS     amplitude", { "remix", "1", "trim", juce::String (start), "0.5" });
        return rms > 0.0 ? 20.0 * std::log10 (rms) : -200.0;
    }

    static juce::var routing (const char* type, const char* idKey = nullptr, const juce::String& id = {})
    {
        auto value = json::object ({ { "type", type } });
        if (idKey != nullptr)
            value.getDynamicObject()->setProperty (idKey, id);
        return value;
    }
};

TEST_F (RoutingRenderFixture, OutputThroughABusSoundsAsDirectAndNoneSilencesIt)
{
    sineTrack ("1", "A", 1000.0, 0.0);
    addTrack ("50", "bus").setName ("Bus 1");

    const auto direct = rmsDb (render ("direct"), 0.0);
    ASSERT_GT (direct, -12.0);

    const auto routed = manager->setTrackOutputRouting ("1", routing ("bus", "targetId", "50"));
    EXPECT_EQ (static_cast<juce::int64> (routed["outputDestinationTrackId"]), 50);
    EXPECT_NEAR (rmsDb (render ("through-bus"), 0.0), direct, 0.01);

    manager->setTrackOutputRouting ("50", routing ("none"));
    EXPECT_EQ (rmsDb (render ("bus-none"), 0.0), -200.0);

    manager->setTrackOutputRouting ("50", {});
    const auto back = manager->setTrackOutputRouting ("1", {});
    EXPECT_FALSE (back.getDynamicObject()->hasProperty ("outputDestinationTrackId"));
    EXPECT_TRUE (back["outputRouting"].isVoid());
    EXPECT_NEAR (rmsDb (render ("default-again"), 0.0), direct, 0.01);
}

TEST_F (RoutingRenderFixture, ARoutedInputIsGatedUntilMonitoredThenReplacesTheTracksClips)
{
    // A sounds in the first half second, B's own clip in the second.
    sineTrack ("1", "A", 440.0, 0.0);
    sineTrack ("2", "B", 660.0, 0.5);

    manager->setTrackInputRouting ("2", routing ("track", "sourceId", "1"));
    auto file = render ("unmonitored");
    EXPECT_EQ (rmsDb (file, 0.0), -200.0) << "A goes only into B, where the unmonitored input is gated";
    EXPECT_GT (rmsDb (file, 0.5), -12.0) << "B's own clip plays";

    manager->setTrackInputMonitor ("2", true);
    file = render ("monitored");
    EXPECT_GT (rmsDb (file, 0.0), -12.0) << "A is heard through B";
    EXPECT_EQ (rmsDb (file, 0.5), -200.0) << "B's own clip makes way for its input";
}
} // namespace
} // namespace quillmoor
