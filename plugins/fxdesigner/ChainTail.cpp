/*
 * Works out from a chain's settings alone how long it rings on and how long its longest delay is.
 * Both chain functions walk the blocks and their modules and take a delay's time from
 * delaySeconds; the tail estimate then stretches that time by the feedback and adds the reverb
 * decay. Nothing is kept between calls.
 */
#include "plugins/fxdesigner/ChainTail.h"

#include "plugins/NoteValues.h"

#include <algorithm>
#include <cmath>

namespace quillmoor
{
namespace
{
constexpr double maxTailSeconds = 3600.0;

/** ln 0.001: a repeat that has fallen by 60 dB is no longer counted. */
constexpr double lnSixtyDecibels = -6.907755278982137;

/** The reverb's longest comb (1617 samples at 44100 Hz) times ln 1000. */
constexpr double reverbLongestCombTimesLnThousand = -0.25328436022934503;

double delayTailSeconds (const ModuleDefinition& module, double bpm)
{
    const auto seconds = delaySeconds (module, bpm);
    const auto feedback = module.getParam ("feedback", 0.25);

    // Without feedback there is a single repeat, and the logarithm below needs a value above 0.
    if (! (feedback > 0.0))
        return seconds;

    if (feedback >= 1.0)
        return maxTailSeconds; // never dies away

    // Counts whole repeats: 250 ms with feedback 0.25 gives -6.908 / -1.386 = 4.98, rounded up to
    // 5, so 1.25 s.
    return seconds * std::ceil (lnSixtyDecibels / std::log (feedback));
}

double reverbTailSeconds (const ModuleDefinition& module)
{
    // roomSize * 0.28 + 0.7 is the feedback of the reverb's longest comb.
    const auto roomSize = std::clamp (module.getParam ("roomSize", 0.35), 0.0, 1.0);
    // Both logarithms are negative, so the result is positive: roomSize 0.35 gives feedback 0.798
    // and about 1.12 s.
    return reverbLongestCombTimesLnThousand / std::log (roomSize * 0.28 + 0.7);
}

bool isAudibleDelay (const ModuleDefinition& module)
{
    return module.type == "delay" && ! module.bypassed && module.getParam ("mix", 0.0) > 0.0;
}
} // namespace

double delaySeconds (const ModuleDefinition& module, double bpm)
{
    if (module.getParam ("tempoSync", 0.0) < 0.5)
        return module.getParam ("timeMs", 250.0) / 1000.0;

    if (! (bpm > 0.0))
        return 5.0;

    // The index is held to 0 .. 15 before the lookup. A one-beat note at 120 bpm lasts 0.5 s; at
    // 10 bpm its 6 s become 5.
    const auto index = static_cast<int> (std::clamp (std::round (module.getParam ("noteValue", 2.0)), 0.0, 15.0));
    return std::clamp (60.0 / bpm * notevalues::beatsAt (index), 0.001, 5.0);
}

double estimateChainTailSeconds (const std::vector<GeneratedBlockDefinition>& blocks, double bpm)
{
    double longest = 0.0;

    for (const auto& block : blocks)
    {
        if (block.bypassed)
            continue;

        double sum = 0.0;

        for (const auto& module : block.modules)
        {
            if (module.bypassed)
                continue;

            if (module.type == "delay" && module.getParam ("mix", 0.0) > 0.0)
                sum += delayTailSeconds (module, bpm);
            else if (module.type == "reverb" && module.getParam ("wet", 0.0) > 0.0)
                sum += reverbTailSeconds (module);
        }

        if (sum > longest)
            longest = sum;
    }

    // Two never-ending delays in series sum to 7200 s, hence the upper bound.
    return std::clamp (longest, 0.0, maxTailSeconds);
}

double longestChainDelaySeconds (const std::vector<GeneratedBlockDefinition>& blocks, double bpm)
{
    double longest = 0.0;

    for (const auto& block : blocks)
        if (! block.bypassed)
            for (const auto& module : block.modules)
                if (isAudibleDelay (module))
                    longest = std::max (longest, delaySeconds (module, bpm));

    return longest;
}
} // namespace quillmoor
