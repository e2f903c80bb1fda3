#pragma once

#include <juce_dsp/juce_dsp.h>

#include <map>
#include <memory>
#include <vector>

namespace quillmoor::telemetry
{
/** The level of the newest samples of a signal in 96 logarithmically spaced bands from
    20 Hz to 20 kHz, in dB (-120 at the floor). Message thread (the telemetry hub); after a
    size's first use an analysis allocates nothing. */
class SpectrumAnalyser
{
public:
    static constexpr int numBands = 96;
    static constexpr float floorDb = -120.0f;

    /** 4096 points up to 48480 Hz, 8192 up to 96960, 16384 up to 193920, 32768 above. */
    static int fftSizeForSampleRate (double sampleRate) noexcept;

    /** Analyses the last N samples of `samples` (zero-padded in front when fewer are given)
        and writes the 96 band levels to `result`. */
    void compute (const float* samples, int count, double sampleRate, float* result);

private:
    struct Plan
    {
        std::unique_ptr<juce::dsp::FFT> fft;
        std::vector<float> window;
        double windowPowerSum = 0.0;
        std::vector<float> workBuffer;
    };

    std::map<int, Plan> plans;

    Plan& planFor (int size);
};
} // namespace quillmoor::telemetry
