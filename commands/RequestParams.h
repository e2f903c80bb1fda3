#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <set>

namespace quillmoor
{
class EngineManager;
}

namespace quillmoor::commands
{
/** The one reader of a bridge request's parameters, used by every command family. Each
    reader names one parameter and gives its fallback; one rule decides what each kind of
    value accepts:
    - text: a string as it is; a number or a boolean as its JSON text; the fallback when the
      parameter is absent or null (objects and arrays are not text: fallback too);
    - flag: a boolean; a finite number (true when not 0); anything else is the fallback;
    - number: a finite number only (booleans, texts and NaN are the fallback);
    - integer: a number, cut to a whole number and held at +-10^6;
    - positions and durations: the engine's time payload readers (ticks or milliseconds).
    Reading never changes the parameters. Any thread. */
class RequestParams
{
public:
    explicit RequestParams (const juce::var& params) : params (params) {}

    juce::String text (const char* name, const juce::String& fallback = {}) const;
    bool flag (const char* name, bool fallback = false) const;
    double number (const char* name, double fallback) const;
    int integer (const char* name, int fallback) const;

    /** Whether the parameter is there at all (null included). */
    bool has (const char* name) const;

    /** The parameter as it came (an object or array the caller reads on); void when absent. */
    juce::var value (const char* name) const;

    /** Every element of an array parameter as text; none for any other value. */
    juce::StringArray texts (const char* name) const;

    /** Every element of an array parameter as a number (an element that is no finite
        number reads as 0, so positions keep their meaning); none for any other value. */
    std::vector<double> numbers (const char* name) const;

    /** A position in ticks (see timepayload::ticksFromPayload): none when refused. Message thread. */
    std::optional<double> ticks (const char* ticksName, const char* millisName, const EngineManager&) const;

    /** A position that may be left out (see timepayload::optionalTicksFromPayload). Message thread. */
    std::optional<double> optionalTicks (const char* ticksName, const char* millisName, const EngineManager&) const;

    /** A duration in milliseconds (see timepayload::durationMillisFromPayload). Message thread. */
    std::optional<double> durationMillis (const char* ticksName, const char* millisName, const EngineManager&, double fallback) const;

    /** The parameters as they came, for a reader of a whole payload. */
    const juce::var& all() const noexcept { return params; }

private:
    juce::var read (const char* name) const;

    const juce::var& params;
};

/** Test support: while one exists, the name of every parameter any RequestParams reads,
    on any thread, is noted in it. One at a time. */
class ParameterReadLog
{
public:
    ParameterReadLog();
    ~ParameterReadLog();

    std::set<juce::String> takeNames();

    /** Called by the reader. */
    static void note (const char* name);

private:
    std::mutex lock;
    std::set<juce::String> names;

    JUCE_DECLARE_NON_COPYABLE (ParameterReadLog)
};
} // namespace quillmoor::commands
