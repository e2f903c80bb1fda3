/*
 * Feeds small JSON payloads to three readers of times and compares the answers, where nullopt
 * means that the value was refused. Each table goes through expectReads, which parses a row and
 * hands it to a lambda that adds the keys and the fixture's manager. The edit runs at 120 bpm,
 * where 500 ms make one beat of 960 ticks; the expected figures follow from that.
 */
#include "engine/TimePayloadReaders.h"
#include "engine/tests/EngineTestSupport.h"

namespace quillmoor::timepayload
{
namespace
{
const juce::Identifier startTicks { "startTicks" }, startMillis { "startMillis" };
const juce::Identifier fadeInTicks { "fadeInTicks" }, fadeInMs { "fadeInMs" };

juce::var payload (const char* text)
{
    auto parsed = json::parse (text);
    EXPECT_TRUE (parsed.ok()) << text;
    return parsed.value;
}

struct TimePayloadFixture : ::testing::Test
{
    // The manager's initialiser has already run when this body starts, although it is declared
    // below.
    TimePayloadFixture() { manager->createNewEdit(); } // 120 bpm

    std::unique_ptr<EngineManager> manager = enginetests::makeEngineManager();
};

// An empty expected value means refused, which differs from the -1 some readers give for a time
// that is absent.
struct Case
{
    const char* payload;
    std::optional<double> expected;
};

void expectReads (const std::vector<Case>& cases, const std::function<std::optional<double> (const juce::var&)>& read)
{
    for (const auto& c : cases)
    {
        const auto value = read (payload (c.payload));
        // A mismatch returns from this function and ends the table, so the expected value below is
        // read only when both sides have one.
        ASSERT_EQ (value.has_value(), c.expected.has_value()) << c.payload;
        if (value)
        {
            EXPECT_NEAR (*value, *c.expected, 1e-9) << c.payload;
        }
    }
}

TEST_F (TimePayloadFixture, PositionsDefaultToTheTimelineStart)
{
    // Zero ticks give way to the milliseconds, so 500 ms reads as 960, while 480 ticks win over
    // them. Negative milliseconds become 0 but negative ticks are refused. The largest tick
    // accepted is 2^40, and one more is refused.
    expectReads ({ { R"({})", 0.0 },
                   { R"({"startTicks": 0, "startMillis": 500})", 960.0 },
                   { R"({"startTicks": 480, "startMillis": 500})", 480.0 },
                   { R"({"startMillis": 0})", 0.0 },
                   { R"({"startMillis": -20})", 0.0 },
                   { R"({"startTicks": -1})", std::nullopt },
                   { R"({"startTicks": 1099511627777})", std::nullopt },
                   { R"({"startTicks": 1099511627776})", 1099511627776.0 },
                   { R"({"startMillis": 1e300})", std::nullopt },
                   { "[1]", 0.0 } },
                 [this] (const juce::var& p) { return ticksFromPayload (p, startTicks, startMillis, *manager); });
}

TEST_F (TimePayloadFixture, OptionalPositionsAnswerMinusOneWhenNotGiven)
{
    // Here -1 ticks count as not given, so 250 ms are used and read as 480 ticks.
    expectReads ({ { R"({})", -1.0 },
                   { R"({"startMillis": 0})", 0.0 },
                   { R"({"startMillis": 1500})", 2880.0 },
                   { R"({"startTicks": -1, "startMillis": 250})", 480.0 },
                   { R"({"startTicks": 10, "startMillis": 250})", 10.0 },
                   { R"({"startTicks": -1})", -1.0 },
                   { R"({"startMillis": -1})", -1.0 },
                   { R"({"startTicks": 2e12})", std::nullopt } },
                 [this] (const juce::var& p) { return optionalTicksFromPayload (p, startTicks, startMillis, *manager); });
}

TEST_F (TimePayloadFixture, DurationsLetThePresentTickKeyWin)
{
    // Unlike for positions, zero ticks win over the milliseconds. 960 ticks come back as 500 ms,
    // and the final -1.0 is the answer when neither key is present.
    expectReads ({ { R"({"fadeInTicks": 960, "fadeInMs": 100})", 500.0 },
                   { R"({"fadeInTicks": 0, "fadeInMs": 100})", 0.0 },
                   { R"({"fadeInTicks": -1})", -1.0 },
                   { R"({"fadeInMs": 100})", 100.0 },
                   { R"({})", -1.0 },
                   { R"({"fadeInMs": 2e12})", std::nullopt },
                   { R"({"fadeInTicks": 2e12, "fadeInMs": 10})", std::nullopt } },
                 [this] (const juce::var& p) { return durationMillisFromPayload (p, fadeInTicks, fadeInMs, *manager, -1.0); });
}

TEST_F (TimePayloadFixture, ATimeThatIsNotFiniteIsRefused)
{
    // JSON has no way to write NaN or infinity, so these values are set on an object directly.
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    for (const auto bad : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity() })
    {
        object->setProperty (startTicks, bad);
        const juce::var p (object.get());
        EXPECT_FALSE (ticksFromPayload (p, startTicks, startMillis, *manager)) << bad;
        EXPECT_FALSE (optionalTicksFromPayload (p, startTicks, startMillis, *manager)) << bad;
        EXPECT_FALSE (durationMillisFromPayload (p, startTicks, startMillis, *manager, 0)) << bad;
    }
}
} // namespace
} // namespace quillmoor::timepayload
