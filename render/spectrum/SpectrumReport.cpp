// The report of one track's spectrum measurement, made from its accumulator after the
// render: levels, named bands, third octaves, tone figures, resonant peaks, stereo image
// and decay.
#include "foundation/Json.h"
#include "render/spectrum/SpectrumAccumulator.h"

#include <cmath>
#include <limits>

namespace quillmoor::spectrum
{
namespace
{
// Points 0 to 217, 24 to the octave, run from 30 Hz to about 15.8 kHz.
constexpr int peakGridSize = 218;

// A figure that can't be computed is reported as a void var, not as a number that could pass for a
// measurement.
juce::var orNull (bool present, double value)
{
    return present ? juce::var (value) : juce::var();
}

/** The median of the values: the middle one, or the mean of the two middle ones. */
double median (std::vector<double> values)
{
    // Minus infinity loses every max, so in findPeaks a side with no grid points leaves the
    // decision to the other side.
    if (values.empty())
        return -std::numeric_limits<double>::infinity();

    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Takes fractional positions too, so interpolated peaks and edges convert to Hz the same way;
// position 24 is 60 Hz.
double gridCentre (double position) { return 30.0 * std::pow (2.0, position / 24.0); }

/** The value at index round (fraction (n - 1)) of sorted values, rounding halves away from zero. */
double sortedAt (const std::vector<double>& sorted, double fraction)
{
    // Needs at least one value. Of 10 values, fraction 0.95 gives round (8.55) = 9, the largest,
    // and 0.5 gives round (4.5) = 5.
    const auto index = static_cast<std::int64_t> (std::round (fraction * static_cast<double> (sorted.size() - 1)));
    return sorted[static_cast<size_t> (std::clamp<std::int64_t> (index, 0, static_cast<std::int64_t> (sorted.size()) - 1))];
}
} // namespace

// Closes the accumulation first, because the averages, the active frames and the envelope levels
// below all rely on the closing frame and the padding being in.
juce::var SpectrumAccumulator::finish (const juce::String& trackId)
{
    close();

    // At least 1, so a track of length 0 divides its zero sums by 1 and comes out silent.
    const auto frames = static_cast<double> (std::max<std::int64_t> (1, frameCount));
    std::vector<double> average (binCount);
    double total = 0.0;
    for (int k = 0; k < binCount; ++k)
        total += average[static_cast<size_t> (k)] = spectrumSum[static_cast<size_t> (k)] / frames;

    double loudestFrame = 0.0;
    for (const auto p : framePowerHistory)
        loudestFrame = std::max (loudestFrame, p);

    // Active frames lie within 30 dB of the loudest one. Burst and persistence use only these, so
    // pauses don't pull them down. The p > 0 test matters for a silent track, where 0 >= 0 would
    // make every frame active.
    std::vector<std::int64_t> active;
    for (std::int64_t f = 0; f < frameCount; ++f)
        if (const auto p = framePowerHistory[static_cast<size_t> (f)]; p > 0.0 && p >= loudestFrame * 0.001)
            active.push_back (f);

    // Levels of the samples themselves.
    const auto rmsDb = length > 0 ? powerDb (energy / (2.0 * static_cast<double> (length))) : -120.0;
    // powerDb expects a mean square, hence the squared peak: a peak of 0.5 reads about -6 dB.
    const auto peakDb = powerDb (samplePeak * samplePeak);
    // The mean of the worse channel, so opposite offsets in left and right don't cancel.
    const auto dc = length > 0 ? std::max (std::abs (channelSums[0]), std::abs (channelSums[1])) / static_cast<double> (length) : 0.0;

    // Named bands with their bursts over the active frames.
    juce::Array<juce::var> bands;
    for (size_t b = 0; b < kBands.size(); ++b)
    {
        const auto& band = kBands[b];
        const auto power = bandPower (average.data(), band.lowHz, band.highHz, binWidth);

        // Stays void when no frame is active or the band's median power is zero, as the ratio
        // would have no meaning.
        juce::var burst;
        if (! active.empty())
        {
            std::vector<double> values;
            // The history is flat with one row of kBands.size() values per transform, so band b of
            // frame f is at f * 11 + b.
            for (const auto f : active)
                values.push_back (bandHistory[static_cast<size_t> (f) * kBands.size() + b]);
            std::sort (values.begin(), values.end());
            // The burst is how far the 95th percentile rises above the median, capped at 60 dB. A
            // steady band gives 0; one whose high value is ten times its median gives 10 dB.
            const auto middle = sortedAt (values, 0.5), high = sortedAt (values, 0.95);
            if (middle > 0.0)
                burst = std::min (60.0, 10.0 * std::log10 (high / middle));
        }

        bands.add (json::object ({ { "band", band.name },
                                   { "lowHz", band.lowHz },
                                   { "highHz", band.highHz < 0.0 ? sampleRate / 2.0 : band.highHz },
                                   { "levelDb", powerDb (power) },
                                   { "sharePct", total > 0.0 ? power * 100.0 / total : 0.0 },
                                   { "burstDb", burst } }));
    }

    // Third octaves and the top end.
    juce::Array<juce::var> thirds;
    std::vector<double> thirdPowers;
    for (int i = 0; i < thirdOctaveCount; ++i)
    {
        thirdPowers.push_back (bandPower (average.data(), thirdOctaveLow (i), thirdOctaveHigh (i), binWidth));
        thirds.add (json::object ({ { "centerHz", thirdOctaveCentre (i) }, { "levelDb", powerDb (thirdPowers.back()) } }));
    }

    juce::var topEnd;
    // Searches from the top for the highest third octave within 40 dB of the loudest; a silent
    // track leaves the figure void.
    if (const auto loudest = *std::max_element (thirdPowers.begin(), thirdPowers.end()); loudest > 0.0)
        for (int i = thirdOctaveCount - 1; i >= 0; --i)
            if (thirdPowers[static_cast<size_t> (i)] >= loudest * 1e-4)
            {
                topEnd = thirdOctaveCentre (i);
                break;
            }

    // Centroid from 20 Hz, flatness from 20 Hz to 16 kHz.
    const auto k20 = firstBinFrom (20.0, binWidth);
    double weighted = 0.0, above20 = 0.0;
    for (int k = k20; k < binCount; ++k)
    {
        // Each bin's frequency is weighted by its power; dividing by above20 later gives the
        // centroid.
        weighted += k * binWidth * average[static_cast<size_t> (k)];
        above20 += average[static_cast<size_t> (k)];
    }

    // At low sample rates 16 kHz lies beyond the last bin, so the range is cut at binCount.
    const auto k16k = std::min (firstBinFrom (16000.0, binWidth), binCount);
    double logSum = 0.0, flatSum = 0.0;
    for (int k = k20; k < k16k; ++k)
    {
        // The floor keeps an empty bin from sending the logarithm to minus infinity. Flatness is
        // the geometric mean over the arithmetic one: 1 for equal bins, near 0 when a few
        // dominate.
        logSum += std::log (std::max (average[static_cast<size_t> (k)], 1e-30));
        flatSum += average[static_cast<size_t> (k)];
    }
    const auto flatBins = static_cast<double> (std::max (1, k16k - k20));

    // Stereo image.
    const auto [cross, leftPower, rightPower] = std::tuple (stereoSums[0], stereoSums[1], stereoSums[2]);
    // Void when both channels are silent, 0 when only one is, since the quotient would divide by
    // zero.
    juce::var correlation;
    if (leftPower > 0.0 && rightPower > 0.0)
        correlation = std::clamp (cross / std::sqrt (leftPower * rightPower), -1.0, 1.0);
    else if (leftPower > 0.0 || rightPower > 0.0)
        correlation = 0.0;

    // The sums cover all transforms, so dividing by frames gives the mean channel power. At -80 dB
    // or less the low end counts as silent and both its figures stay void, as ratios of residue
    // would mislead.
    const auto lowPower = (lowEndSums[1] + lowEndSums[2]) / 2.0 / frames;
    const auto lowSilent = ! (lowPower > 0.0) || powerDb (lowPower) <= -80.0;
    juce::var lowCorrelation, sideToMid;
    if (! lowSilent)
    {
        lowCorrelation = lowEndSums[1] > 0.0 && lowEndSums[2] > 0.0
                             ? std::clamp (lowEndSums[0] / std::sqrt (lowEndSums[1] * lowEndSums[2]), -1.0, 1.0)
                             : 0.0;
        const auto mid = lowEndSums[3], side = lowEndSums[4];
        // A mono low end has no side power, so the floor and the clamp give -120 dB; with no mid
        // power but some side, the result is 120 dB.
        sideToMid = mid > 0.0 ? std::clamp (10.0 * std::log10 (std::max (side, 1e-30) / mid), -120.0, 120.0) : (side > 0.0 ? 120.0 : -120.0);
    }

    // Decay from the 10 ms envelope.
    std::vector<double> levels (envelope.size());
    double loudestBlock = 0.0;
    for (size_t b = 0; b < envelope.size(); ++b)
    {
        // The last block may be partial and is averaged over its own frames: 1000 frames in blocks
        // of 441 leave 118 for the third. Dividing by the full block would make the end look
        // quieter.
        const auto blockFrames = std::min<std::int64_t> (envelopeBlock, length - static_cast<std::int64_t> (b) * envelopeBlock);
        levels[b] = blockFrames >= 1 ? envelope[b] / (2.0 * static_cast<double> (blockFrames)) : 0.0;
        loudestBlock = std::max (loudestBlock, levels[b]);
    }

    juce::var lastLoud, toMinus60;
    if (loudestBlock > 0.0)
    {
        // Finds the last block within 20 dB of the loudest, where the decay is taken to start.
        size_t last = 0;
        for (size_t b = 0; b < levels.size(); ++b)
            if (levels[b] >= loudestBlock * 0.01)
                last = b;

        lastLoud = static_cast<double> (last) * 0.01;
        // The 60 dB fall is measured from that last loud block, not from the loudest. With last =
        // 200 and the first block quiet enough at 350, the report says 2.0 s and 1.5 s. If the
        // track ends sooner, the second figure stays void.
        for (size_t c = last + 1; c < levels.size(); ++c)
            if (levels[c] <= levels[last] * 1e-6)
            {
                toMinus60 = static_cast<double> (c - last) * 0.01;
                break;
            }
    }

    return json::object ({ { "trackId", trackId },
                           { "durationSeconds", static_cast<double> (length) / sampleRate },
                           { "sampleRate", sampleRate },
                           { "rmsDb", rmsDb },
                           { "samplePeakDb", peakDb },
                           { "crestDb", peakDb - rmsDb },
                           { "clippedSampleCount", static_cast<juce::int64> (clippedSamples) },
                           { "flatTopRunCount", static_cast<juce::int64> (flatTopRuns) },
                           { "dcOffsetDb", powerDb (dc * dc) },
                           { "bands", bands },
                           { "thirdOctave", thirds },
                           { "centroidHz", orNull (total > 0.0 && above20 > 0.0, above20 > 0.0 ? weighted / above20 : 0.0) },
                           { "flatness", orNull (total > 0.0 && flatSum > 0.0, flatSum > 0.0 ? std::exp (logSum / flatBins) / (flatSum / flatBins) : 0.0) },
                           { "topEndHz", topEnd },
                           { "peaks", total > 0.0 ? findPeaks (average, active) : juce::var (juce::Array<juce::var>()) },
                           { "stereo", json::object ({ { "correlation", correlation }, { "lowEndCorrelation", lowCorrelation }, { "lowEndSideToMidDb", sideToMid } }) },
                           { "tail", json::object ({ { "lastLoudSeconds", lastLoud }, { "toMinus60Seconds", toMinus60 } }) } });
}

// Works on a logarithmic grid of band levels: picks local maxima, keeps those that stand out from
// both sides, thins them by distance, then refines each one's frequency, width and persistence.
juce::var SpectrumAccumulator::findPeaks (const std::vector<double>& average, const std::vector<std::int64_t>& active) const
{
    std::vector<double> v (peakGridSize);
    // Each point sums a band of one semitone either way while points are half a semitone apart, so
    // neighbours overlap and the curve is smooth.
    for (int b = 0; b < peakGridSize; ++b)
        v[static_cast<size_t> (b)] = powerDb (bandPower (average.data(), gridCentre (b) * 0.9438743126816935, gridCentre (b) * 1.0594630943592953, binWidth));

    const auto at = [&v] (int b) { return v[static_cast<size_t> (b)]; };
    // Maxima more than 45 dB below the loudest point are ignored.
    const auto floor = *std::max_element (v.begin(), v.end()) - 45.0;

    struct Candidate
    {
        int band;
        double prominence;
    };

    std::vector<Candidate> candidates;
    for (int b = 1; b < peakGridSize - 1; ++b)
    {
        // Strict on the left and loose on the right, so a plateau counts once, at its lower edge:
        // of -20, -10, -10, -20 only the first -10 passes.
        if (! (at (b) > at (b - 1) && at (b) >= at (b + 1) && at (b) >= floor))
            continue;

        // The higher of the two side medians is the reference, so the edge of a step, which stands
        // out on one side only, isn't taken for a resonance.
        double sides = -std::numeric_limits<double>::infinity();
        for (const auto d : { -1, 1 })
        {
            std::vector<double> values;
            // Starts 5 points away to leave out the peak's own slopes and reaches 24, one octave.
            for (int m = 5; m <= 24; ++m)
                if (const auto i = b + d * m; i >= 0 && i < peakGridSize)
                    values.push_back (at (i));
            sides = std::max (sides, median (values));
        }

        if (const auto prominence = at (b) - sides; prominence >= 5.0)
            candidates.push_back ({ b, prominence });
    }

    // Stable, so of equally prominent candidates the lower frequency comes first.
    std::stable_sort (candidates.begin(), candidates.end(), [] (const Candidate& x, const Candidate& y) { return x.prominence > y.prominence; });

    std::vector<Candidate> selected;
    for (const auto& c : candidates)
    {
        if (selected.size() == 5)
            break;
        // Candidates arrive strongest first, so one less than 8 points (a third of an octave) from
        // a selected peak gives way to it.
        if (std::none_of (selected.begin(), selected.end(), [&c] (const Candidate& s) { return std::abs (s.band - c.band) < 8; }))
            selected.push_back (c);
    }

    juce::Array<juce::var> peaks;
    for (const auto& [b, prominence] : selected)
    {
        const auto denominator = at (b - 1) - 2.0 * at (b) + at (b + 1);
        // The top of the parabola through the three points. Levels -12, -10, -11 give 0.5 * (-1) /
        // (-3) = 0.17, a shift towards the louder neighbour.
        const auto delta = denominator != 0.0 ? std::clamp (0.5 * (at (b - 1) - at (b + 1)) / denominator, -0.5, 0.5) : 0.0;
        const auto frequency = gridCentre (b + delta);

        const auto threshold = at (b) - 3.0;
        int j = b;
        // Walks outwards while the level stays above the threshold and doesn't rise again, so the
        // width never runs into a neighbouring peak.
        while (j + 1 < peakGridSize && at (j + 1) > threshold && at (j + 1) <= at (j))
            ++j;
        // Interpolates where the curve crosses 3 dB down. For a peak of -10 followed by -12 and
        // -15, j stops at b + 1 and the edge is b + 1 + 1 / 3. Where the curve rises again or the
        // grid ends first, the edge is j itself.
        const auto upper = j + 1 < peakGridSize && at (j + 1) <= threshold ? j + (at (j) - threshold) / (at (j) - at (j + 1)) : static_cast<double> (j);

        j = b;
        while (j - 1 >= 0 && at (j - 1) > threshold && at (j - 1) <= at (j))
            --j;
        const auto lower = j - 1 >= 0 && at (j - 1) <= threshold ? j - (at (j) - threshold) / (at (j) - at (j - 1)) : static_cast<double> (j);

        // The grid is logarithmic, so the edges are converted to Hz before subtracting; the
        // reported q is frequency over this width.
        const auto width = gridCentre (upper) - gridCentre (lower);

        double persistence = 0.0;
        if (! active.empty())
        {
            // The semitone band that holds the peak: 440 Hz gives floor (53.5) = 53.
            const auto s = static_cast<int> (std::floor (12.0 * std::log2 (frequency / 20.0)));
            if (s >= 0 && s < semitoneCount)
            {
                int counted = 0;
                for (const auto f : active)
                {
                    const auto* powers = semitoneHistory.data() + static_cast<size_t> (f) * semitoneCount;
                    const auto power = [powers] (int i) { return i >= 0 && i < semitoneCount ? powers[i] : 0.0; };

                    std::vector<double> neighbours;
                    // Offsets of -1 to 1 are left out because the peak may spill into them; they
                    // are searched for the peak's own power instead.
                    for (const auto d : { -4, -3, -2, 2, 3, 4 })
                        if (s + d >= 0 && s + d < semitoneCount)
                            neighbours.push_back (powers[s + d]);

                    const auto peak = std::max ({ power (s - 1), power (s), power (s + 1) });
                    // A frame counts when the peak has at least twice the median power around it,
                    // about 3 dB. The peak > 0 test keeps silent bands out, where 0 >= 0 would
                    // hold.
                    if (! neighbours.empty() && peak > 0.0 && peak >= 2.0 * median (neighbours))
                        ++counted;
                }
                persistence = counted * 100.0 / static_cast<double> (active.size());
            }
        }

        peaks.add (json::object ({ { "frequencyHz", frequency },
                                   { "levelDb", at (b) },
                                   { "prominenceDb", prominence },
                                   { "q", width > 0.0 ? frequency / width : 0.0 },
                                   { "persistencePct", persistence } }));
    }

    return peaks;
}

juce::var masking (const SpectrumAccumulator& a, const juce::String& trackIdA, const SpectrumAccumulator& b, const juce::String& trackIdB)
{
    // Frames are matched by index, so only those that both tracks have are compared.
    const auto frames = std::min (a.getFrameCount(), b.getFrameCount());
    double sa[thirdOctaveCount] {}, sb[thirdOctaveCount] {}, shared[thirdOctaveCount] {};
    double totalA = 0.0, totalB = 0.0, totalShared = 0.0;

    for (std::int64_t f = 0; f < frames; ++f)
    {
        const auto* pa = a.thirdOctavesOfFrame (f);
        const auto* pb = b.thirdOctavesOfFrame (f);
        for (int i = 0; i < thirdOctaveCount; ++i)
        {
            sa[i] += pa[i];
            sb[i] += pb[i];
            // The smaller power is taken per frame and band before summing. Two tracks that use
            // the same band in turns therefore share nothing, though their averages would overlap
            // fully.
            shared[i] += std::min (pa[i], pb[i]);
            totalA += pa[i];
            totalB += pb[i];
            totalShared += std::min (pa[i], pb[i]);
        }
    }

    // Both stay void and the band list empty when there is no common frame or one track is silent
    // in them.
    juce::var score, covered;
    juce::Array<juce::var> bands;

    if (frames > 0 && std::min (totalA, totalB) > 0.0)
    {
        // Shared power over the union of both: totals of 4 and 2 with 1 shared give 1 / 5 = 0.2,
        // and the quieter track is covered to 50%. Identical tracks score 1.
        score = totalShared / (totalA + totalB - totalShared);
        covered = std::min (100.0, totalShared * 100.0 / std::min (totalA, totalB));

        std::vector<int> order;
        // Only bands with shared power are listed, so totalShared is above zero wherever it
        // divides below.
        for (int i = 0; i < thirdOctaveCount; ++i)
            if (shared[i] > 0.0)
                order.push_back (i);
        std::stable_sort (order.begin(), order.end(), [&shared] (int x, int y) { return shared[x] > shared[y]; });

        // At most three bands, most shared first. Their percentages refer to the overlap of all
        // bands and so may add up to less than 100.
        for (size_t k = 0; k < std::min<size_t> (3, order.size()); ++k)
        {
            const auto i = order[k];
            bands.add (json::object ({ { "centerHz", thirdOctaveCentre (i) },
                                       { "overlapPct", shared[i] * 100.0 / totalShared },
                                       { "levelDbA", powerDb (sa[i] / static_cast<double> (frames)) },
                                       { "levelDbB", powerDb (sb[i] / static_cast<double> (frames)) } }));
        }
    }

    return json::object ({ { "trackIdA", trackIdA }, { "trackIdB", trackIdB }, { "overlapScore", score }, { "quieterCoveredPct", covered }, { "bands", bands } });
}
} // namespace quillmoor::spectrum
