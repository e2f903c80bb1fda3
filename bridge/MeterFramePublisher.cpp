/*
 * Rounds the levels in a meter frame, decides whether the frame goes out, and sends it whole or as
 * a reference. publish works on a rounded copy and compares its text with the last one sent, so
 * rounding has to come before the comparison. The last text, the repeat count and the sequence are
 * used without the lock and belong to the publishing thread; the large frame is written and read
 * under it.
 */
#include "bridge/MeterFramePublisher.h"

#include "foundation/Json.h"

#include <cmath>

namespace quillmoor::bridge
{
namespace
{
const juce::Identifier meterLevelNames[] { "peakL", "peakR", "rmsL", "rmsR" };

double meterLevelOf (const juce::var& value)
{
    // Text, void and other non-numeric values count as 0; a bool becomes 0 or 1.
    return value.isInt() || value.isInt64() || value.isDouble() || value.isBool() ? static_cast<double> (value) : 0.0;
}

/** A copy of one track's meter object with its four levels rounded; notes whether any
    level is above 0. */
juce::var roundedTrackMeter (const juce::var& track, bool& audible)
{
    auto* source = track.getDynamicObject();
    if (source == nullptr)
        return track;

    auto* copy = new juce::DynamicObject();
    for (const auto& member : source->getProperties())
    {
        const bool isLevel = std::find (std::begin (meterLevelNames), std::end (meterLevelNames), member.name) != std::end (meterLevelNames);
        if (! isLevel)
        {
            copy->setProperty (member.name, member.value);
            continue;
        }

        const auto rounded = MeterFramePublisher::roundLevel (meterLevelOf (member.value));
        audible = audible || rounded > 0.0;
        copy->setProperty (member.name, rounded);
    }
    return juce::var (copy);
}

/** The frame with every track's levels rounded, and whether it is silent. A frame that is
    not an object stays as it is and counts as silent. */
juce::var roundedMeterFrame (const juce::var& levels, bool& silent)
{
    silent = true;
    auto* source = levels.getDynamicObject();
    if (source == nullptr)
        return levels;

    bool audible = false;
    auto* frame = new juce::DynamicObject();
    for (const auto& member : source->getProperties())
    {
        if (member.name.toString() != "tracks" || ! member.value.isArray())
        {
            frame->setProperty (member.name, member.value);
            continue;
        }

        juce::Array<juce::var> tracks;
        for (const auto& track : *member.value.getArray())
            tracks.add (roundedTrackMeter (track, audible));
        frame->setProperty (member.name, tracks);
    }

    silent = ! audible;
    return juce::var (frame);
}
} // namespace

MeterFramePublisher::MeterFramePublisher (LargeFrameSink sink, int inlineLimit)
    : inlineLimitBytes (inlineLimit), largeFrameSink (std::move (sink))
{
}

double MeterFramePublisher::roundLevel (double level)
{
    // The negated test also turns NaN into 0, which a plain "level <= 0.0" would let through to
    // log10.
    if (! (level > 0.0))
        return 0.0;
    if (level >= 1.0)
        return 1.0;

    // The scale puts four digits before the point: for 0.012346 the floor of log10 is -2, so scale
    // is 100000, 1234.6 rounds to 1235 and the result is 0.01235.
    const auto scale = std::pow (10.0, 3.0 - std::floor (std::log10 (level)));
    return std::round (level * scale) / scale; // std::round rounds half away from zero
}

bool MeterFramePublisher::publish (const juce::var& levels, const Push& push)
{
    bool silent = true;
    auto frame = roundedMeterFrame (levels, silent);
    // This text is taken before "seq" is set; with the number in it, no two frames would compare
    // equal.
    const auto text = json::toString (frame, json::Layout::singleLine);

    // The count advances only when the three tests before it hold. Equal silent frames that find 0
    // to 29 are held back; the one that finds 30 goes out and the count starts again.
    if (silent && hasLast && text == lastText && repeatCount++ < maxHeldBackSilentRepeats)
        return false;

    lastText = text;
    hasLast = true;
    repeatCount = 0;
    ++sequence;

    if (auto* object = frame.getDynamicObject())
        object->setProperty ("seq", static_cast<juce::int64> (sequence));

    const auto frameText = json::toString (frame, json::Layout::singleLine);
    const auto size = static_cast<int> (frameText.getNumBytesAsUTF8());

    // The size includes "seq", and a frame of exactly the limit still travels inline.
    if (size > inlineLimitBytes)
    {
        setLargeFrame (frameText);
        push ("meterFrame", json::object ({ { "resourcePath", largeFramePath },
                                            { "byteSize", size },
                                            { "sequence", static_cast<juce::int64> (sequence) } }));
    }
    else
    {
        setLargeFrame (std::nullopt);
        push ("meterFrame", frame);
    }
    return true;
}

void MeterFramePublisher::reset()
{
    lastText.clear();
    hasLast = false;
    repeatCount = 0;
    setLargeFrame (std::nullopt);
}

void MeterFramePublisher::setLargeFrame (std::optional<juce::String> frameText)
{
    const juce::ScopedLock sl (lock);
    hasLargeFrame = frameText.has_value();
    latestLargeFrame = frameText.value_or (juce::String());

    // The sink runs while the lock is held, so it must not wait for another thread that is calling
    // getLatestLargeFrame, or both would stop.
    if (largeFrameSink != nullptr)
        largeFrameSink (std::move (frameText));
}

std::optional<juce::String> MeterFramePublisher::getLatestLargeFrame() const
{
    const juce::ScopedLock sl (lock);
    if (! hasLargeFrame)
        return std::nullopt;
    return latestLargeFrame;
}
} // namespace quillmoor::bridge
