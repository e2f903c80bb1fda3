/*
 * Produces each output sample as a weighted sum of 32 input samples around its position in the
 * input. The constructor tabulates the weights, append() queues input, and emitWhile() advances
 * through the output, picks a table row by the fractional position and discards input it has
 * passed. Input positions are absolute, and inputBase is the position of the first sample still
 * held, so it must move with every erase.
 */
#include "regions/tempo/AnalysisResampler.h"

#include <cmath>

namespace quillmoor::tempo
{
namespace
{
/** The modified Bessel function of the first kind of order 0, by its power series. */
double besselI0 (double z)
{
    double sum = 1.0, term = 1.0;
    for (int m = 1; m <= 31; ++m)
    {
        // Each term is the previous one times (z / 2m) squared, so no factorial is needed.
        const auto factor = z / (2.0 * m);
        term *= factor * factor;
        sum += term;
        if (term < 1.0e-12 * sum)
            break;
    }
    return sum;
}
} // namespace

AnalysisResampler::AnalysisResampler (double rate)
    : inputRate (rate), step (rate == outputRate ? 1.0 : rate / outputRate), passthrough (rate == outputRate)
{
    if (passthrough)
        return;

    const double pi = 3.14159265358979323846;
    // For 44100 Hz input this is 0.91 × 0.5 = 0.455; input below the output rate gets 0.91.
    const auto cutoff = 0.91 * std::min (1.0, outputRate / inputRate);
    const auto normaliser = besselI0 (8.6);
    table.resize (static_cast<size_t> ((phases + 1) * taps));

    // One row more than there are phases, because emitWhile() rounds: a fraction of 0.9995 gives
    // row 512.
    for (int p = 0; p <= phases; ++p)
    {
        for (int t = 0; t < taps; ++t)
        {
            const auto x = static_cast<double> (t - 15) - static_cast<double> (p) / phases;
            const auto window = std::abs (x) < 16.0 ? besselI0 (8.6 * std::sqrt (1.0 - (x / 16.0) * (x / 16.0))) / normaliser : 0.0;
            // At x = 0 the quotient would be 0 / 0; its limit is the cutoff.
            const auto kernel = x != 0.0 ? std::sin (pi * cutoff * x) / (pi * x) : cutoff;
            table[static_cast<size_t> (p * taps + t)] = static_cast<float> (window * kernel);
        }
    }
}

void AnalysisResampler::append (const float* samples, int count)
{
    if (! passthrough)
        input.insert (input.end(), samples, samples + count);
    received += count;
}

long long AnalysisResampler::finalOutputCount() const
{
    return std::llround (static_cast<double> (received) * outputRate / inputRate);
}

// Not for an object that passes through, whose table and input stay empty.
void AnalysisResampler::emitWhile (std::vector<float>& out, long long target, bool flush)
{
    while (outputIndex < target)
    {
        const auto position = static_cast<double> (outputIndex) * step;
        const auto k = static_cast<long long> (std::floor (position));
        const auto p = std::llround ((position - static_cast<double> (k)) * phases);
        // The taps read k − 15 to k + 16, so k + 17 samples must have arrived.
        if (! flush && received < k + 17)
            break;

        const auto* row = table.data() + p * taps;
        double value = 0.0;
        for (int t = 0; t < taps; ++t)
        {
            const auto index = k - 15 + t;
            if (index >= 0 && index < received)
                value += static_cast<double> (row[t]) * static_cast<double> (input[static_cast<size_t> (index - inputBase)]);
        }
        out.push_back (static_cast<float> (value));
        ++outputIndex;
    }

    auto drop = static_cast<long long> (std::floor (static_cast<double> (outputIndex) * step)) - inputBase - 15;
    drop = std::min (drop, static_cast<long long> (input.size()));
    // Erasing from the front moves all that remains, so it is done only in large pieces.
    if (drop > 65536)
    {
        input.erase (input.begin(), input.begin() + drop);
        inputBase += drop;
    }
}
} // namespace quillmoor::tempo
