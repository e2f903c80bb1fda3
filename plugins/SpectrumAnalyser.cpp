#include "plugins/SpectrumAnalyser.h"

#include <cmath>

namespace quillmoor::telemetry
{
int SpectrumAnalyser::fftSizeForSampleRate (double sampleRate) noexcept
{
    if (sampleRate > 193920.0)
        return 32768;
    if (sampleRate > 96960.0)
        return 16384;
    if (sampleRate > 48480.0)
        return 8192;
    return 4096;
}

SpectrumAnalyser::Plan& SpectrumAnalyser::planFor (int size)
{
    auto& plan = plans[size];

    if (plan.fft == nullptr)
    {
        int order = 0;
        while ((1 << order) < size)
            ++order;

        plan.fft = std::make_unique<juce::dsp::FFT> (order);
        plan.window.resize (static_cast<size_t> (size));
        plan.windowPowerSum = 0.0;

        // The periodic Hann window.
        for (int j = 0; j < size; ++j)
        {
            const auto w = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * j / size);
            plan.window[static_cast<size_t> (j)] = static_cast<float> (w);
            plan.windowPowerSum += w * w;
        }

        plan.workBuffer.assign (2 * static_cast<size_t> (size), 0.0f);
    }

    return plan;
}

void SpectrumAnalyser::compute (const float* samples, int count, double sampleRate, float* result)
{
    const auto size = fftSizeForSampleRate (sampleRate);
    auto& plan = planFor (size);
    auto& work = plan.workBuffer;
    std::fill (work.begin(), work.end(), 0.0f);

    for (int j = 0; j < size; ++j)
    {
        const auto i = count - size + j;
        work[static_cast<size_t> (j)] = (i < 0 ? 0.0f : samples[i]) * plan.window[static_cast<size_t> (j)];
    }

    plan.fft->performRealOnlyForwardTransform (work.data(), true);

    const auto binWidth = sampleRate / size;
    const auto top = size / 2 - 1;
    const auto norm = 0.25 * size * plan.windowPowerSum;
    const auto power = [&work, norm] (int bin)
    {
        const auto re = static_cast<double> (work[static_cast<size_t> (2 * bin)]);
        const auto im = static_cast<double> (work[static_cast<size_t> (2 * bin + 1)]);
        return (re * re + im * im) / norm;
    };

    for (int k = 0; k < numBands; ++k)
    {
        const auto fLo = 20.0 * std::pow (1000.0, k / static_cast<double> (numBands));
        const auto fHi = 20.0 * std::pow (1000.0, (k + 1) / static_cast<double> (numBands));
        const auto lo = std::max (1, static_cast<int> (std::ceil (fLo / binWidth)));
        const auto hi = std::min (top, static_cast<int> (std::ceil (fHi / binWidth)) - 1);
        double energy = 0.0;

        if (hi >= lo)
        {
            for (int b = lo; b <= hi; ++b)
                energy += power (b);
        }
        else
        {
            // No bin centre inside the band: the value at its geometric centre.
            const auto centre = std::sqrt (fLo * fHi) / binWidth;
            const auto j = juce::jlimit (1, top, static_cast<int> (std::floor (centre)));
            const auto t = juce::jlimit (0.0, 1.0, centre - j);
            energy = (1.0 - t) * power (j) + t * power (std::min (j + 1, top));
        }

        result[k] = energy > 0.0 ? std::max (floorDb, static_cast<float> (10.0 * std::log10 (energy))) : floorDb;
    }
}
} // namespace quillmoor::telemetry
