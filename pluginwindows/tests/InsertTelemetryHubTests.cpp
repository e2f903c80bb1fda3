// Live readings of a built-in insert: a Utility playing a sine, drained and analysed by the
// hub's tick, and the subscriptions that decide what the plug-in records.
#include "pluginwindows/InsertTelemetryHub.h"

#include "foundation/Json.h"
#include "plugins/QuillmoorUtility.h"
#include "plugins/SpectrumAnalyser.h"
#include "plugins/tests/BuiltInPluginTestSupport.h"

#include <cmath>
#include <functional>
#include <optional>

namespace
{
using quillmoor::InsertTelemetryHub;
using quillmoor::QuillmoorPlugin;
using quillmoor::QuillmoorUtility;

// The hub's three callbacks read the members above it each time they are called. They are
// therefore declared before the hub, and a test can change what the hub sees by assigning to them.
// The id "u" is the one that leads to a plug-in.
struct Hub : quillmoor::plugintests::EditFixture
{
    juce::ReferenceCountedObjectPtr<QuillmoorUtility> utility = make<QuillmoorUtility>();
    // The sources that still exist. The empty one counts as alive as well; taking a name out
    // stands for its window closing.
    juce::StringArray alive { "", "ins-window" };
    std::vector<std::pair<juce::String, juce::var>> delivered;
    InsertTelemetryHub hub { [this] (const juce::String& id) -> QuillmoorPlugin* { return id == "u" ? utility.get() : nullptr; },
                             [this] (const juce::String& source, const juce::var& payload) { delivered.emplace_back (source, payload); },
                             [this] (const juce::String& source) { return alive.contains (source); } };

    // The rate and block size have to match the 48000 and 512 that playStereo works with.
    Hub() { prepare (*utility, 48000.0, 512); }

    /** `seconds` of a sine of `hz` at `gain` on both channels through the Utility. */
    void play (double seconds, double hz, float gain)
    {
        playStereo (seconds, [hz, gain] (double t)
                    {
                        const auto v = gain * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * t));
                        return std::pair { v, v };
                    });
    }

    /** `seconds` of the left and right values `signal` gives for each time in seconds. */
    void playStereo (double seconds, const std::function<std::pair<float, float> (double)>& signal)
    {
        juce::AudioBuffer<float> block (2, 512);
        // Plays whole blocks, so the length is rounded up: 0.5 s is 24000 samples and becomes 47
        // blocks, or 24064 samples.
        for (int start = 0; start < static_cast<int> (seconds * 48000); start += 512)
        {
            for (int i = 0; i < 512; ++i)
            {
                // Time runs on across the blocks, which keeps a sine free of jumps, but starts
                // from zero with each call.
                const auto [l, r] = signal ((start + i) / 48000.0);
                // Both channels are refilled for each block, so nothing the plug-in left in the
                // buffer is fed back to it.
                block.setSample (0, i, l);
                block.setSample (1, i, r);
            }
            auto context = quillmoor::plugintests::contextFor (block, 0.0, 0.01, true);
            utility->applyToBuffer (context);
        }
    }
};
} // namespace

TEST (InsertTelemetryHubKinds, KindNamesAreExactAndAnythingElseIsNothing)
{
    struct Case
    {
        const char* json;
        std::uint32_t mask;
    };
    // Each known name sets its own bit, and all five together give 31. A name in the wrong case or
    // an unknown one is skipped without spoiling the rest of the list. Anything but an array gives
    // 0, even a string that is a valid name.
    for (const auto& c : { Case { R"(["levels","Levels","unknown"])", 16u }, Case { R"(["gainReduction","spectrum","spectrumPre","stereo","levels"])", 31u },
                           Case { R"("levels")", 0u }, Case { "[]", 0u }, Case { "{}", 0u } })
        EXPECT_EQ (InsertTelemetryHub::kindsFromVar (juce::JSON::parse (c.json)), c.mask) << c.json;
}

TEST_F (Hub, ASineAtMinusSixDecibelsReadsAsSuchInLevelsSpectrumAndCorrelation)
{
    // 2, 8 and 16 ask for the spectrum, the stereo readings and the levels, 26 in all. The
    // plug-in's mask is set by the subscription itself, before any tick, so subscribe before
    // playing.
    const auto id = hub.subscribe ("u", 2 | 8 | 16, "");
    EXPECT_EQ (id, "telemetry-1");
    EXPECT_EQ (utility->telemetryKinds.load(), 26u);

    play (0.5, 1000.0, 0.5f); // -6.02 dBFS
    // A tick delivers before it returns, so the payload can be read on the next line. The time
    // passed in comes back as the timestamp.
    hub.tick (1000.0);
    ASSERT_EQ (delivered.size(), 1u);
    const auto& payload = delivered[0].second;
    EXPECT_EQ (payload["subscriptionId"].toString(), "telemetry-1");
    EXPECT_EQ (static_cast<int> (payload["timestamp"]), 1000);
    // Levels are whole hundredths of a decibel: 20 * log10 (0.5) is -6.02 dB, hence -602. The
    // tolerance of 10 is a tenth of a decibel.
    EXPECT_NEAR (static_cast<int> (payload["levels"]["inputDb100"]), -602, 10);
    EXPECT_NEAR (static_cast<int> (payload["levels"]["outputDb100"]), -602, 10);
    EXPECT_TRUE (static_cast<bool> (payload["transportRunning"]));
    // Scaled by 10000, so identical channels, a correlation of 1, read exactly 10000.
    EXPECT_EQ (static_cast<int> (payload["stereo"]["correlation1e4"]), 10000);
    EXPECT_EQ (payload["stereo"]["points1e4"].size(), 512) << "256 points, left and right";

    // The loudest band is the one holding 1 kHz: 96 log bands from 20 Hz to 20 kHz.
    const auto* bands = payload["spectrumDb10"].getArray();
    ASSERT_EQ (bands->size(), quillmoor::telemetry::SpectrumAnalyser::numBands);
    int loudest = 0;
    for (int b = 1; b < bands->size(); ++b)
        if (static_cast<int> ((*bands)[b]) > static_cast<int> ((*bands)[loudest]))
            loudest = b;
    // The lower edge of band b: b = 0 gives 20 Hz and b = 96 gives 20 kHz. 1 kHz falls into band
    // 54, which runs from about 974 to 1047 Hz.
    const auto edge = [] (int b) { return 20.0 * std::pow (1000.0, b / 96.0); };
    // The slack of 3 % is less than half a band, a band being about 7.5 % wide. Band 53 would
    // still pass, since 974 * 1.03 is just above 1000, but band 55 would not.
    EXPECT_LE (edge (loudest) * 0.97, 1000.0);
    EXPECT_GE (edge (loudest + 1) * 1.03, 1000.0) << "band " << loudest;

    // Nothing played since: no levels, no points, and the transport counts as stopped.
    delivered.clear();
    hub.tick (1033.0);
    ASSERT_EQ (delivered.size(), 1u);
    EXPECT_FALSE (delivered[0].second.hasProperty ("levels"));
    EXPECT_FALSE (static_cast<bool> (delivered[0].second["transportRunning"]));
    EXPECT_EQ (delivered[0].second["stereo"]["points1e4"].size(), 0);
}

TEST_F (Hub, CorrelationFollowsTheChannelsAndIsNullOnlyWhenBothAreTooQuiet)
{
    const auto sine = [] (double hz, double t) { return static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * hz * t)); };
    struct Case
    {
        const char* name;
        std::function<std::pair<float, float> (double)> signal;
        std::optional<int> correlation1e4; // none: null
        int tolerance = 0;
    };
    // A shift of 0.00025 s is a quarter of the 1 ms period, where the products cancel out to 0. An
    // offset leaves the result at 10000, so the mean is removed first. Silence or a constant on
    // one side gives 0, not null. An amplitude of 0.002 is about -54 dB, enough for a reading even
    // if the other side is at -80 dB; with both at -80 dB there is none.
    const Case cases[] = {
        { "identical", [&] (double t) { return std::pair { 0.5f * sine (1000, t), 0.5f * sine (1000, t) }; }, 10000 },
        { "inverted", [&] (double t) { return std::pair { 0.5f * sine (1000, t), -0.5f * sine (1000, t) }; }, -10000 },
        { "a quarter turn apart", [&] (double t) { return std::pair { 0.5f * sine (1000, t), 0.5f * sine (1000, t + 0.00025) }; }, 0, 2 },
        { "an offset is not a difference", [&] (double t) { return std::pair { 0.25f + 0.5f * sine (1000, t), 0.5f * sine (1000, t) }; }, 10000 },
        { "one side silent", [&] (double t) { return std::pair { 0.5f * sine (1000, t), 0.0f }; }, 0 },
        { "one side a constant", [&] (double t) { return std::pair { 0.5f * sine (1000, t), 0.3f }; }, 0 },
        { "one side loud enough", [&] (double t) { return std::pair { 0.0001f * sine (1000, t), 0.002f * sine (1000, t) }; }, 10000 },
        { "both below -60 dB", [&] (double t) { return std::pair { 0.0001f * sine (1000, t), 0.0001f * sine (1000, t) }; }, std::nullopt },
    };

    hub.subscribe ("u", 8, "");
    // The plug-in and the subscription carry over from case to case, so each signal has to play
    // long enough to push the previous one out of the window.
    for (const auto& c : cases)
    {
        playStereo (0.4, c.signal); // more than the 300 ms window
        delivered.clear();
        hub.tick (0);
        ASSERT_EQ (delivered.size(), 1u) << c.name;
        const auto value = delivered[0].second["stereo"]["correlation1e4"];
        if (! c.correlation1e4.has_value())
            EXPECT_TRUE (value.isVoid()) << c.name << ": " << value.toString();
        else
        {
            // A void value converts to 0, so without this check a missing reading would pass in
            // the cases that expect 0.
            ASSERT_FALSE (value.isVoid()) << c.name;
            EXPECT_NEAR (static_cast<int> (value), *c.correlation1e4, c.tolerance) << c.name;
        }
    }
}

TEST_F (Hub, EachSubscriptionGetsItsOwnPartsAndThePluginRecordsWhatTheyAskFor)
{
    // Two sources ask the same plug-in for different things. It records the union, 2 | 16 = 18,
    // while each payload holds just what its own subscription asked for.
    const auto spectrum = hub.subscribe ("u", 2, "");
    const auto levels = hub.subscribe ("u", 16, "ins-window");
    EXPECT_EQ (utility->telemetryKinds.load(), 18u);

    play (0.1, 440.0, 0.25f);
    hub.tick (0);
    ASSERT_EQ (delivered.size(), 2u);
    EXPECT_EQ (delivered[0].first, "");
    EXPECT_TRUE (delivered[0].second.hasProperty ("spectrumDb10"));
    EXPECT_FALSE (delivered[0].second.hasProperty ("levels"));
    EXPECT_EQ (delivered[1].first, "ins-window");
    EXPECT_TRUE (delivered[1].second.hasProperty ("levels"));
    EXPECT_FALSE (delivered[1].second.hasProperty ("spectrumDb10"));

    // The mask is worked out again from the subscriptions that remain, so the spectrum's bit goes
    // and 16 stays.
    hub.unsubscribe (spectrum);
    EXPECT_EQ (utility->telemetryKinds.load(), 16u);
    hub.unsubscribe ("telemetry-99"); // unknown: nothing
    EXPECT_EQ (hub.getNumSubscriptions(), 1);

    // The window that subscribed closes: its subscription goes at the next tick.
    alive.removeString ("ins-window");
    delivered.clear();
    hub.tick (33);
    EXPECT_TRUE (delivered.empty());
    EXPECT_EQ (utility->telemetryKinds.load(), 0u);
    EXPECT_EQ (hub.getNumSubscriptions(), 0);
    EXPECT_FALSE (hub.isTicking());

    EXPECT_EQ (hub.subscribe ("u", 16, ""), "telemetry-3") << "ids never repeat";
    // No plug-in answers to this id. The subscription is made all the same, and clearAll has to
    // cope with it while resetting the Utility's mask.
    hub.subscribe ("missing", 16, "");
    hub.clearAll();
    EXPECT_EQ (utility->telemetryKinds.load(), 0u);
    EXPECT_EQ (hub.getNumSubscriptions(), 0);
}

TEST_F (Hub, ASilenceThatWasMeasuredIsTheFloorAndAnUnpreparedPluginGivesNothing)
{
    hub.subscribe ("u", 16, "");
    // Zeros that were played are a measurement and read as the floor, -120 dB or -12000, whereas
    // levels are left out when nothing was played at all.
    play (0.02, 1000.0, 0.0f);
    hub.tick (0);
    ASSERT_EQ (delivered.size(), 1u);
    EXPECT_EQ (quillmoor::json::toString (delivered[0].second["levels"], quillmoor::json::Layout::compact), R"({"inputDb100":-12000,"outputDb100":-12000})");

    auto unprepared = make<QuillmoorUtility>();
    // Initialised directly, not through the fixture's helper, to get a sample rate of 0.
    unprepared->initialise ({ {}, 0.0, 512 });
    // The hub looks the plug-in up through this member, so the running subscription for "u" now
    // leads to the new instance.
    utility = unprepared;
    delivered.clear();
    hub.tick (33);
    EXPECT_TRUE (delivered.empty()) << "a sample rate of 0: no payload";
}
