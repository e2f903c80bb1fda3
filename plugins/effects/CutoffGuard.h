#pragma once

#include <algorithm>

namespace quillmoor
{
/** A filter cutoff as the effects design it: the control's 20 Hz .. 20 kHz, and never
    above 0.49 of the sample rate, where a bilinear design turns unstable (at 32 or
    22.05 kHz, 20 kHz lies at or past the Nyquist frequency). */
inline float designableCutoff (float hz, double sampleRate) noexcept
{
    return std::min (std::clamp (hz, 20.0f, 20000.0f), static_cast<float> (0.49 * sampleRate));
}
} // namespace quillmoor
