#pragma once

namespace quillmoor::amp
{
/** Which amp a processor models: a guitar amp (passive tone stack) or a bass amp (three-band EQ). */
enum class Kind
{
    guitar = 0,
    bass = 1
};

/** One amp model: the drive range the Gain knob spans, the waveshaper (0 tanh, 1 biased
    tanh, 2 x / (x^4 + 1)^(1/4), 3 soft knee above 0.7), the pre-filter (0 none, 1 high-pass
    60 Hz, 2 high-pass 120 Hz and a 900 Hz lift, 3 resonant high-pass 150 Hz and an 800 Hz
    lift, 4 the 800 Hz lift alone), the guitar tone-stack component set and the level trim
    after the shaper. */
struct ModelSpec
{
    double gainMinDb = 0.0, gainMaxDb = 0.0;
    int curve = 0;
    double bias = 0.0;
    int preFilter = 0;
    int toneStack = 0;
    double levelDb = 0.0;
};

/** One cabinet: a resonant high-pass, a peak and a fourth-order Butterworth low-pass, or
    none at all for a direct one. */
struct CabSpec
{
    bool direct = false;
    double hpHz = 0.0, hpQ = 0.0, peakHz = 0.0, peakDb = 0.0, peakQ = 0.0, lpHz = 0.0;
};

/** The four models and cabinets of each kind; an index outside 0..3 is limited to it. The
    page names them ("Clean", "Crunch", ... "4x12", "Direct"). */
const ModelSpec& modelSpec (Kind, int index) noexcept;
const CabSpec& cabSpec (Kind, int index) noexcept;
} // namespace quillmoor::amp
