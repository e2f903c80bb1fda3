#pragma once

#include "regions/tempo/AnalysisResampler.h"
#include "regions/tempo/OnsetStrength.h"

#include <optional>
#include <vector>

namespace quillmoor::tempo
{
/** One tempo for a stream of mono audio, or none when it has no clear beat: onset
    strength at 22050 Hz, the beat period by autocorrelation with a prior around 120 bpm,
    refined through its multiples, then moved by octaves (double or half) on the evidence
    of three band groups. Fed block by block, asked once at the end. Single-threaded. */
class TempoEstimator
{
public:
    explicit TempoEstimator (double sampleRate);

    void push (const float* samples, int count);

    /** Flushes the resampler and decides; call once, after the last push. */
    std::optional<double> estimateBpm();

    /** Beats per minute of a period in onset frames. */
    static constexpr double bpmPerFrame = 60.0 * 22050.0 / 256.0;

private:
    AnalysisResampler resampler;
    OnsetStrength onsets;
    std::vector<float> block;
};

/** The decision steps, exposed for tests that check them against a reference. */
namespace detail
{
std::vector<double> minusLocalMean (const std::vector<double>& x);
std::vector<double> smoothedUnitMean (const std::vector<double>& x);

/** The tempo of four onset signals (after minusLocalMean), or none. */
std::optional<double> decideTempo (const OnsetStrength::Signals& signals);
} // namespace detail
} // namespace quillmoor::tempo
