/*
 * Checks the parts that decide when meter levels, transport state, polls and loop ends are passed
 * on and when they are held back. The meter publisher takes a frame and a push function on each
 * call, rounds and numbers the frame, and sends it inline or, when it is too large, as a reference
 * to a text handed over beforehand. The others get tick counts, times or positions as arguments,
 * so no test needs a real clock. All of them carry state between calls, which makes the order of
 * calls part of what is tested.
 */
#include "bridge/LoopRangeEndWatch.h"
#include "bridge/MeterFramePublisher.h"
#include "bridge/PluginWindowTransportPace.h"
#include "bridge/TickCadence.h"

#include "foundation/Json.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quillmoor;
using namespace quillmoor::bridge;

namespace
{
/** Every push a publisher made, as (event, single-line data text). */
struct RecordedPushes
{
    std::vector<std::pair<juce::String, juce::var>> pushes;

    MeterFramePublisher::Push sink()
    {
        return [this] (const juce::String& event, const juce::var& data) { pushes.emplace_back (event, data); };
    }
};

// Silent frames built here also carry audible true, so the publisher has to judge silence by the
// levels, and with rms at 0 the peaks decide.
juce::var meterFrame (std::initializer_list<double> peaks)
{
    juce::Array<juce::var> tracks;
    int id = 1;
    for (auto peak : peaks)
        tracks.add (json::object ({ { "trackId", juce::String (id++) }, { "peakL", peak }, { "peakR", peak },
                                    { "rmsL", 0.0 }, { "rmsR", 0.0 }, { "audible", true } }));
    return json::object ({ { "tracks", tracks }, { "preFader", false } });
}
} // namespace

TEST (MeterFramePublisher, RoundsLevelsToFourSignificantDigits)
{
    // Four significant digits are not four decimal places: 0.00123456 becomes 0.001235, and 5e-7
    // survives. Levels outside 0 to 1 are clamped, so 1.2 gives 1 and -0.1 gives 0.
    const struct
    {
        double level, rounded;
    } cases[] {
        { 0.123456, 0.1235 }, { 0.00123456, 0.001235 }, { 1.2, 1.0 }, { 1.0, 1.0 }, { -0.1, 0.0 }, { 0.0, 0.0 },
        { 0.99996, 1.0 },     { 0.12345, 0.1235 },     // half away from zero
        { 5e-7, 5e-7 },
    };

    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (MeterFramePublisher::roundLevel (c.level), c.rounded) << c.level;
}

TEST (MeterFramePublisher, SendsRoundedFramesWithAGrowingSequence)
{
    MeterFramePublisher publisher;
    RecordedPushes recorded;

    auto levels = meterFrame ({ 0.123456 });
    levels["tracks"][0].getDynamicObject()->setProperty ("rmsL", "loud"); // not a number: reads as 0
    EXPECT_TRUE (publisher.publish (levels, recorded.sink()));
    EXPECT_TRUE (publisher.publish (levels, recorded.sink())) << "an audible frame goes out even when unchanged";

    ASSERT_EQ (recorded.pushes.size(), 2u);
    EXPECT_EQ (recorded.pushes[0].first, "meterFrame");
    EXPECT_EQ (json::toString (recorded.pushes[0].second, json::Layout::compact),
               R"({"tracks":[{"trackId":"1","peakL":0.1235,"peakR":0.1235,"rmsL":0,"rmsR":0,"audible":true}],"preFader":false,"seq":1})");
    EXPECT_EQ (static_cast<int> (recorded.pushes[1].second["seq"]), 2);
    // Copying a var shares its nested objects, so the publisher has to round a deep copy, or the
    // caller's frame would change with it.
    EXPECT_DOUBLE_EQ (static_cast<double> (levels["tracks"][0]["peakL"]), 0.123456) << "the meter manager's frame is not changed";

    RecordedPushes odd;
    EXPECT_TRUE (publisher.publish ("not a frame", odd.sink())) << "a frame that is not an object is sent as it is";
    EXPECT_EQ (odd.pushes.at (0).second, juce::var ("not a frame"));
}

TEST (MeterFramePublisher, HoldsBackThirtySilentRepeatsAndSendsTheThirtyFirst)
{
    MeterFramePublisher publisher;
    RecordedPushes recorded;
    // The level -0.5 is clamped to 0, so this frame counts as silent. Step 0 goes out, steps 1 to
    // 30 are held, 31 goes out, 32 to 61 are held and 62 goes out.
    const auto silent = meterFrame ({ 0.0, -0.5 });

    std::vector<int> sentAt;
    for (int step = 0; step < 63; ++step)
        if (publisher.publish (silent, recorded.sink()))
            sentAt.push_back (step);

    EXPECT_EQ (sentAt, (std::vector<int> { 0, 31, 62 }));
    // Held frames take no number, so three sent frames give 3. Further down the sound is 4, the
    // silence after it 5, and the frame after the reset 6.
    EXPECT_EQ (publisher.getSequence(), 3);

    EXPECT_TRUE (publisher.publish (meterFrame ({ 0.5 }), recorded.sink())) << "sound breaks the hold";
    EXPECT_TRUE (publisher.publish (silent, recorded.sink())) << "a silent frame after a different one goes out";
    EXPECT_FALSE (publisher.publish (silent, recorded.sink()));

    publisher.reset();
    EXPECT_TRUE (publisher.publish (silent, recorded.sink())) << "after a reset the next frame goes out in full";
    EXPECT_EQ (static_cast<int> (recorded.pushes.back().second["seq"]), 6) << "a reset keeps the sequence";
}

TEST (MeterFramePublisher, LargeFramesTravelByReferenceAndAreHandedOverBeforeThePush)
{
    std::optional<juce::String> served;
    MeterFramePublisher publisher ([&] (std::optional<juce::String> frame) { served = std::move (frame); });

    juce::Array<juce::var> tracks;
    for (int i = 0; i < 800; ++i)
        tracks.add (json::object ({ { "trackId", juce::String (i) }, { "peakL", 0.25 } }));
    const auto large = json::object ({ { "tracks", tracks } });

    std::optional<juce::String> servedWhenPushed;
    juce::var reference;
    publisher.publish (large, [&] (const juce::String&, const juce::var& data)
    {
        servedWhenPushed = served;
        reference = data;
    });

    ASSERT_TRUE (servedWhenPushed.has_value()) << "the frame is in place before the page hears of it";
    EXPECT_EQ (reference["resourcePath"].toString(), "quillmoor/bridge-snapshots/meter-frame-latest.json");
    EXPECT_EQ (static_cast<int> (reference["byteSize"]), (int) servedWhenPushed->getNumBytesAsUTF8());
    EXPECT_GT (static_cast<int> (reference["byteSize"]), MeterFramePublisher::defaultInlineLimitBytes);
    // The path carries no number, so the sequence is what ties a reference to the text behind it.
    EXPECT_EQ (static_cast<int> (json::parse (*servedWhenPushed).value.getProperty ("seq", {})), static_cast<int> (reference["sequence"]));
    EXPECT_EQ (publisher.getLatestLargeFrame(), servedWhenPushed);

    RecordedPushes small;
    publisher.publish (meterFrame ({ 0.5 }), small.sink());
    EXPECT_FALSE (served.has_value()) << "an inline frame withdraws the large one";
    EXPECT_TRUE (small.pushes.at (0).second.hasProperty ("tracks"));

    publisher.publish (large, small.sink());
    publisher.reset();
    EXPECT_FALSE (served.has_value());
    EXPECT_FALSE (publisher.getLatestLargeFrame().has_value());
}

TEST (MeterFramePublisher, AFrameOfExactlyTheLimitIsInline)
{
    const auto frame = meterFrame ({ 0.5 });
    // Cloned because setProperty would otherwise change frame as well. A new publisher numbers its
    // first frame 1, and rounding leaves 0.5 as it is, so this text has the size that is held
    // against the limit.
    auto withSeq = frame.clone();
    withSeq.getDynamicObject()->setProperty ("seq", 1);
    const auto size = (int) json::toString (withSeq, json::Layout::singleLine).getNumBytesAsUTF8();

    for (const auto& [limit, inline_] : { std::pair { size, true }, std::pair { size - 1, false } })
    {
        MeterFramePublisher publisher ({}, limit);
        RecordedPushes recorded;
        publisher.publish (frame, recorded.sink());
        EXPECT_EQ (recorded.pushes.at (0).second.hasProperty ("tracks"), inline_) << limit;
    }
}

//==============================================================================
TEST (PluginWindowTransportPace, FollowsThePositionRules)
{
    // A moving position is compared with the last one sent plus the time since then. At 10100 ms
    // it should be 1100: 1150 is off by 50 and passes as expected, 1151 is off by 51 and is sent.
    // A jump still waits until 100 ms have gone by. Without a jump, a moving position is sent
    // again after 1000 ms. A stopped one needs a move of 1 ms and the same 100 ms.
    struct Case
    {
        const char* what;
        juce::String subset;
        double positionMs;
        bool moving;
        double nowMs;
        bool send;
    };

    // Last sent: subset "a", position 1000 ms, at 10000 ms.
    const Case cases[] {
        { "tempo or play state changed", "b", 1000, false, 10001, true },
        { "stopped, unmoved", "a", 1000, false, 20000, false },
        { "stopped, moved 0.5 ms", "a", 1000.5, false, 20000, false },
        { "stopped, moved 1 ms within 100 ms", "a", 1001, false, 10099, false },
        { "stopped, moved 1 ms after 100 ms", "a", 1001, false, 10100, true },
        { "moving as extrapolated, within a second", "a", 1999, true, 10999, false },
        { "moving as extrapolated, after a second", "a", 2000, true, 11000, true },
        { "jumped 51 ms, within 100 ms", "a", 1101, true, 10050, false },
        { "jumped 51 ms, after 100 ms", "a", 1151, true, 10100, true },
        { "drifted 50 ms: still extrapolated", "a", 1150, true, 10100, false },
    };

    for (const auto& c : cases)
    {
        PluginWindowTransportPace pace;
        EXPECT_TRUE (pace.shouldSend ("a", 0, false, 0)) << "the first state always goes";
        pace.noteSent ("a", 1000, 10000);
        EXPECT_EQ (pace.shouldSend (c.subset, c.positionMs, c.moving, c.nowMs), c.send) << c.what;
    }
}

//==============================================================================
TEST (TickCadence, FiresOnEveryNthTickThatReachesIt)
{
    TickCadence every12;
    std::vector<int> fired;
    // The count has to reach 12 first, so the poll comes on the twelfth call, index 11, and not at
    // once.
    for (int tick = 0; tick < 36; ++tick)
        if (every12.fire (12))
            fired.push_back (tick);
    EXPECT_EQ (fired, (std::vector<int> { 11, 23, 35 }));

    // A count-in polls on every tick, whatever the count was; afterwards the next poll
    // comes once the count has reached 12 again.
    TickCadence transport;
    for (int tick = 0; tick < 5; ++tick)
        EXPECT_FALSE (transport.fire (12));
    // An interval of 1 is due at any count and starts the count again. If the five earlier ticks
    // were kept, the next poll would come too soon.
    EXPECT_TRUE (transport.fire (1));
    EXPECT_TRUE (transport.fire (1));
    // Starts at 1 to include the call that ends the loop: eleven refusals and one poll make 12.
    int ticksToNextPoll = 1;
    while (! transport.fire (12))
        ++ticksToNextPoll;
    EXPECT_EQ (ticksToNextPoll, 12);
}

TEST (LoopRangeEndWatch, ReportsOncePerCrossing)
{
    LoopRangeEndWatch watch;
    const double end = 3840;

    // One watch sees these rows in order. A position equal to the end counts as reached. Going
    // back before the end, or stopping, arms the watch again, so 4000 is reported twice.
    const struct
    {
        bool active;
        double position;
        bool reports;
    } ticks[] {
        { true, 3000, false }, { true, 3840, true },  { true, 3900, false }, // at the end: once
        { true, 100, false },  { true, 4000, true },                         // next pass
        { false, 4000, false }, { true, 4000, true },                        // stopped, then playing past the end
    };

    for (size_t i = 0; i < std::size (ticks); ++i)
        EXPECT_EQ (watch.reachedEnd (ticks[i].active, ticks[i].position, end), ticks[i].reports) << "tick " << i;
}
