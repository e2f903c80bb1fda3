/*
 * Reads typed values out of one request's parameter object and falls back where a value has the
 * wrong kind. The plain readers fetch through read(), which notes the name before the lookup, and
 * then test the kind with isNumber() or the var's own checks. The tick and duration readers note
 * both names themselves and hand the whole object to the timepayload functions. While a
 * ParameterReadLog exists, activeLog points at it, and the noted names are gathered under its lock
 * until takeNames() empties the set.
 */
#include "commands/RequestParams.h"

#include "engine/TimePayloadReaders.h"

#include <atomic>
#include <cmath>

namespace quillmoor::commands
{
namespace
{
std::atomic<ParameterReadLog*> activeLog { nullptr };

// A boolean var would convert to 0 or 1, so the kind is tested first. isfinite then drops NaN and
// the infinities, which means integer() never has to clamp or cast them.
bool isNumber (const juce::var& value)
{
    return (value.isInt() || value.isInt64() || value.isDouble()) && std::isfinite (static_cast<double> (value));
}
} // namespace

juce::var RequestParams::read (const char* name) const
{
    ParameterReadLog::note (name);
    return params.getProperty (name, {});
}

juce::String RequestParams::text (const char* name, const juce::String& fallback) const
{
    const auto value = read (name);
    if (value.isString())
        return value.toString();
    if (value.isBool() || isNumber (value))
        return value.toString();

    return fallback;
}

bool RequestParams::flag (const char* name, bool fallback) const
{
    const auto value = read (name);
    if (value.isBool())
        return static_cast<bool> (value);
    if (isNumber (value))
        return static_cast<double> (value) != 0.0;

    return fallback;
}

double RequestParams::number (const char* name, double fallback) const
{
    const auto value = read (name);
    return isNumber (value) ? static_cast<double> (value) : fallback;
}

int RequestParams::integer (const char* name, int fallback) const
{
    // The clamp comes before the cast because converting a double outside int's range is
    // undefined. The fallback passes through it too. 2.9 gives 2, -2.9 gives -2 and 5e9 gives
    // 1000000.
    return static_cast<int> (juce::jlimit (-1.0e6, 1.0e6, number (name, fallback)));
}

bool RequestParams::has (const char* name) const
{
    ParameterReadLog::note (name);
    return params.hasProperty (name);
}

juce::var RequestParams::value (const char* name) const
{
    return read (name);
}

juce::StringArray RequestParams::texts (const char* name) const
{
    juce::StringArray result;
    // The var from read() is a temporary, but it shares its reference-counted array with params,
    // so items stays valid through the loop.
    if (const auto* items = read (name).getArray())
        for (const auto& item : *items)
            result.add (item.toString());

    return result;
}

std::vector<double> RequestParams::numbers (const char* name) const
{
    std::vector<double> result;
    if (const auto* items = read (name).getArray())
        for (const auto& item : *items)
            result.push_back (isNumber (item) ? static_cast<double> (item) : 0.0);

    return result;
}

std::optional<double> RequestParams::ticks (const char* ticksName, const char* millisName, const EngineManager& engine) const
{
    ParameterReadLog::note (ticksName);
    ParameterReadLog::note (millisName);
    return timepayload::ticksFromPayload (params, ticksName, millisName, engine);
}

std::optional<double> RequestParams::optionalTicks (const char* ticksName, const char* millisName, const EngineManager& engine) const
{
    ParameterReadLog::note (ticksName);
    ParameterReadLog::note (millisName);
    return timepayload::optionalTicksFromPayload (params, ticksName, millisName, engine);
}

std::optional<double> RequestParams::durationMillis (const char* ticksName, const char* millisName, const EngineManager& engine,
                                                     double fallback) const
{
    ParameterReadLog::note (ticksName);
    ParameterReadLog::note (millisName);
    return timepayload::durationMillisFromPayload (params, ticksName, millisName, engine, fallback);
}

//==============================================================================
ParameterReadLog::ParameterReadLog()
{
    activeLog.store (this);
}

ParameterReadLog::~ParameterReadLog()
{
    activeLog.store (nullptr);
}

std::set<juce::String> ParameterReadLog::takeNames()
{
    const std::scoped_lock guard (lock);
    // Hands over the names and leaves an empty set, so a second call returns just what was noted
    // in between.
    return std::exchange (names, {});
}

void ParameterReadLog::note (const char* name)
{
    if (auto* log = activeLog.load (std::memory_order_relaxed))
    {
        const std::scoped_lock guard (log->lock);
        log->names.insert (name);
    }
}
} // namespace quillmoor::commands
