#pragma once

#include <complex>
#include <map>
#include <memory>
#include <vector>

namespace quillmoor::telemetry
{
/** The level of the newest samples of a signal in 96 logarithmically spaced bands from
    20 Hz to 20 kHz, in dB (-120 at the floor). Message thread (the telemetry hub); after a
    size's first use at a sample rate an analysis allocates nothing. */
class SpectrumAnalyser
{
public:
    static constexpr int numBands = 96;
    static constexpr float floorDb = -120.0f;

    SpectrumAnalyser();
    ~SpectrumAnalyser();
    SpectrumAnalyser (SpectrumAnalyser&&) noexcept;
    SpectrumAnalyser& operator= (SpectrumAnalyser&&) noexcept;

    /** 4096 points up to 48480 Hz, 8192 up to 96960, 16384 up to 193920, 32768 above. */
    static int fftSizeForSampleRate (double sampleRate) noexcept;

    /** Analyses the last N samples of `samples` (zero-padded in front when fewer are given)
        and writes the 96 band levels to `result`. */
    void compute (const float* samples, int count, double sampleRate, float* result);

private:
    /** The FFT bins one band sums, or, when no bin centre lies inside it, the two bins
        around its geometric centre and the weight of the upper one. */
    struct Band
    {
        int lo = 1, hi = 0;
        int below = 1, above = 1;
        double weight = 0.0;
    };

    /** Everything one FFT size needs: a real transform planned once, the window and the
        bands of the last sample rate it served. */
    struct Plan
    {
        struct RealTransform;
        std::unique_ptr<RealTransform> fft;
        std::vector<float> window;
        double windowPowerSum = 0.0;
        std::vector<float> input;
        std::vector<std::complex<float>> bins;
        double bandsRate = 0.0;
        std::vector<Band> bands;

        Plan();
        ~Plan();
        Plan (Plan&&) noexcept;
        Plan& operator= (Plan&&) noexcept;
    };

    std::map<int, Plan> plans;

    Plan& planFor (int size, double sampleRate);
};
} // namespace quillmoor::telemetry
