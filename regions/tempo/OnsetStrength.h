#pragma once

#include "foundation/Fft.h"

#include <array>
#include <vector>

namespace quillmoor::tempo
{
/** Onset strength at 22050 Hz, one value per 256 samples (86.13 a second): 2048-sample
    Hann-windowed frames, their power in 40 bands spaced logarithmically from 30 Hz to
    11 kHz, and the rise of each band's log power since the previous frame, summed over all
    bands and over three band groups. Single-threaded; one stream per object. */
class OnsetStrength
{
public:
    static constexpr int frameSize = 2048, hop = 256, bandCount = 40;

    /** Four onset signals of equal length: all bands, low (0–11), mid (12–29), high (30–39). */
    struct Signals
    {
        std::vector<double> all, low, mid, high;
    };

    OnsetStrength();

    /** Appends samples and analyses every frame they complete; the rest waits. */
    void push (const float* samples, int count);

    const Signals& signals() const noexcept { return onsets; }

    /** The first FFT bin of each band and the end of the last (41 values). */
    static std::array<int, bandCount + 1> bandEdges();

private:
    void analyseFrame();
    void transform();

    std::vector<float> frame;
    int filled = 0, sinceFrame = 0;
    bool primed = false;
    std::vector<double> window, re, im;
    Fft fft;
    std::array<double, bandCount> previous {};
    std::array<int, bandCount + 1> edges;
    Signals onsets;
};
} // namespace quillmoor::tempo
