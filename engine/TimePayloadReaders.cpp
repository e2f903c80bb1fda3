/*
 * Turns the time members of a payload object into ticks or milliseconds for the engine. Each
 * public reader sorts the members it reads into absent, refused or given through readPayloadTime,
 * answers no value when one is refused, and otherwise applies its own precedence between the two
 * units. Results that went through the tempo map are checked against the range again, because a
 * conversion can carry an accepted input past the limit. Nothing is kept between calls.
 */
#include "engine/TimePayloadReaders.h"

#include "engine/EngineManager.h"

#include <cmath>

namespace quillmoor::timepayload
{
namespace
{
/** One key of a time payload: absent (or a method), refused, or a number. */
struct PayloadTime
{
    enum class State
    {
        absent,
        refused,
        given
    };

    State state = State::absent;
    // Stays 0 for an absent key, which ticksFromPayload relies on to treat a missing tick count
    // like an explicit 0.
    double value = 0;
};

bool isPayloadTimeInRange (double value, bool negativeAllowed)
{
    // NaN and the infinities fail isfinite. With negativeAllowed there is no lower limit, since
    // the readers only look at the sign of a negative value.
    return std::isfinite (value) && value <= largestPayloadTime && (negativeAllowed || value >= 0);
}

PayloadTime readPayloadTime (const juce::var& payload, const juce::Identifier& key, bool negativeAllowed)
{
    const auto* object = payload.getDynamicObject();
    // A payload that is not an object has no dynamic object, so its keys count as absent, not as
    // refused.
    if (object == nullptr || ! object->hasProperty (key))
        return {};

    const auto& member = object->getProperty (key);
    if (member.isMethod())
        return {};

    // juce::var converts text as well, so "480" reads as 480.
    const auto value = static_cast<double> (member);
    if (! isPayloadTimeInRange (value, negativeAllowed))
        return { PayloadTime::State::refused, value };

    return { PayloadTime::State::given, value };
}

std::optional<double> checkedResult (double value)
{
    if (! isPayloadTimeInRange (value, true))
        return std::nullopt;

    return value;
}

double ticksAtMillis (const EngineManager& engine, double millis)
{
    return engine.timeToTicks (audioengine::TimePosition::fromSeconds (millis / 1000.0));
}
} // namespace

std::optional<double> ticksFromPayload (const juce::var& payload, const juce::Identifier& ticksKey,
                                        const juce::Identifier& millisKey, const EngineManager& engine)
{
    const auto ticks = readPayloadTime (payload, ticksKey, false);
    const auto millis = readPayloadTime (payload, millisKey, true);
    if (ticks.state == PayloadTime::State::refused || millis.state == PayloadTime::State::refused)
        return std::nullopt;

    // An absent tick count and an explicit 0 both arrive here as 0. At 120 BPM, 0 ticks with 500
    // ms gives one beat, 960 ticks.
    if (ticks.value == 0 && millis.state == PayloadTime::State::given && millis.value > 0)
        return checkedResult (ticksAtMillis (engine, millis.value));

    return ticks.value;
}

std::optional<double> optionalTicksFromPayload (const juce::var& payload, const juce::Identifier& ticksKey,
                                                const juce::Identifier& millisKey, const EngineManager& engine)
{
    const auto ticks = readPayloadTime (payload, ticksKey, true);
    const auto millis = readPayloadTime (payload, millisKey, true);
    if (ticks.state == PayloadTime::State::refused || millis.state == PayloadTime::State::refused)
        return std::nullopt;

    // Absence becomes -1, so one test below covers both a missing count and a negative one.
    const auto tickValue = ticks.state == PayloadTime::State::given ? ticks.value : -1.0;
    if (tickValue < 0 && millis.state == PayloadTime::State::given && millis.value >= 0)
        return checkedResult (ticksAtMillis (engine, millis.value));

    return tickValue;
}

std::optional<double> durationMillisFromPayload (const juce::var& payload, const juce::Identifier& ticksKey,
                                                 const juce::Identifier& millisKey, const EngineManager& engine,
                                                 double fallback)
{
    // The millisecond key is read only when the tick key is absent, so an out-of-range millisecond
    // value beside a usable tick count refuses nothing.
    const auto ticks = readPayloadTime (payload, ticksKey, true);
    if (ticks.state == PayloadTime::State::refused)
        return std::nullopt;

    if (ticks.state == PayloadTime::State::given)
    {
        if (ticks.value < 0)
            return ticks.value;

        // At a steady 120 BPM, 1920 ticks are 1.0 s and the answer is 1000.
        return checkedResult (engine.ticksToTime (ticks.value).inSeconds() * 1000.0);
    }

    const auto millis = readPayloadTime (payload, millisKey, true);
    switch (millis.state)
    {
        case PayloadTime::State::refused: return std::nullopt;
        case PayloadTime::State::given: return millis.value;
        case PayloadTime::State::absent: break;
    }

    return fallback;
}
} // namespace quillmoor::timepayload
