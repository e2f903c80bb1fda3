#pragma once

#include <cmath>

/** The page's gains are decibels; the engine's volume parameters hold a fader position
    exp((dB - 6) / 20), worked out in single precision (+6 dB is the top of the travel). */
namespace quillmoor::gain
{
/** The fader position of a gain: 0 at -100 dB or below. No ceiling: callers limit it to
    the parameter they write. */
inline float faderPositionForDecibels (double gainDb) noexcept
{
    return gainDb > -100.0 ? std::exp (static_cast<float> ((gainDb - 6.0) * 0.05)) : 0.0f;
}

/** A fader position as the decibels the page shows: -100 for silence. */
inline float decibelsForFaderPosition (float position) noexcept
{
    return position > 0.0f ? 20.0f * std::log (position) + 6.0f : -100.0f;
}
} // namespace quillmoor::gain
