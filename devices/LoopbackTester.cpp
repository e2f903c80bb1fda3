/*
 * Plays a probe and records the input in the same audio callback, then locates one known spike
 * pattern in both signals; the distance between the two matches is the latency. A device start
 * sizes the capture and rewinds both positions, the callback advances them, and the message
 * thread's tick waits for the capture to fill before it searches. The atomics carry the hand-over:
 * capturePosition publishes the recorded samples, while measuring and awaitingResult end the run.
 */
#include "devices/LoopbackTester.h"

#include <algorithm>
#include <cmath>

namespace quillmoor
{
namespace
{
constexpr int spikeOffset = 10;     // the probe's pair sits this far after each position
constexpr int matchWindow = 5;      // a found spike within this many samples matches
constexpr int minimumLength = 2048; // shorter buffers are not searched
// A perfect match scores 26 * 25 = 650. If all 26 spikes are off by two samples the score is 26 *
// 9 = 234, which is rejected.
constexpr int scoreFloor = 250;     // an offset must score above this to count
} // namespace

LoopbackTester::LoopbackTester (juce::AudioDeviceManager& devices, juce::AudioBuffer<float> probe, Completion completion, const Clock& c)
    : deviceManager (devices), onResult (std::move (completion)), clock (c), probeSignal (std::move (probe))
{
    startMs = clock.steadyMillis();

    // Registering starts the capture at once when a device runs.
    deviceManager.addAudioCallback (this);
    startTimer (tickIntervalMs);
}

// The audio callback reads probeSignal and writes capture, so it must be unregistered before these
// members are destroyed.
LoopbackTester::~LoopbackTester()
{
    // Returns once the audio thread no longer runs this callback.
    deviceManager.removeAudioCallback (this);
    stopTimer();
}

const std::vector<int>& LoopbackTester::referencePositions()
{
    static const std::vector<int> positions = []
    {
        std::vector<int> result;
        // The fixed seed gives makeProbe and the search the same list. The gaps keep growing (50,
        // then 58 to 62, and so on), so a shifted copy of the pattern does not line up with
        // itself.
        juce::Random random (12345);
        for (int position = 0, step = 50; position < 16000;)
        {
            result.push_back (position);
            position += step;
            step += step / 6 + random.nextInt (5);
        }
        return result;
    }();

    return positions;
}

juce::AudioBuffer<float> LoopbackTester::makeProbe (juce::Random& random)
{
    juce::AudioBuffer<float> probe (1, probeLength);
    auto* samples = probe.getWritePointer (0);

    for (int i = 0; i < probeLength; ++i)
    {
        // Two differences of random values centre the noise on zero and keep it within 0.12, far
        // below the 0.99 of the spikes.
        const auto u1 = random.nextFloat(), u2 = random.nextFloat(), u3 = random.nextFloat(), u4 = random.nextFloat();
        samples[i] = (u1 - u2 + u3 - u4) * 0.06f;
    }

    for (const auto position : referencePositions())
    {
        samples[position + spikeOffset] = 0.99f;
        samples[position + spikeOffset + 1] = -0.99f;
    }

    return probe;
}

int LoopbackTester::findOffsetOfSpikes (const juce::AudioBuffer<float>& buffer)
{
    const auto n = buffer.getNumChannels() > 0 ? buffer.getNumSamples() : 0;
    const auto& references = referencePositions();
    const auto referenceCount = static_cast<int> (references.size());

    // Spikes: samples well above the running average of the magnitude, at least 21 apart.
    std::vector<int> found;
    if (n > spikeOffset)
    {
        const auto* s = buffer.getReadPointer (0);
        double average = 0.0;
        int last = 0;
        for (int k = 0; k < n - spikeOffset; ++k)
        {
            const double v = std::abs (s[k]);
            // The average still excludes this sample, so a spike is judged against what came
            // before it. The 20-sample gap makes a spike pair count once, while the pattern's own
            // gaps of 50 or more are unaffected.
            if (v > 5.0 * average && k > last + 20)
            {
                found.push_back (k);
                last = k;
            }
            average = 0.975 * average + 0.025 * v;
        }
    }

    if (n <= minimumLength || found.empty() || static_cast<int> (found.size()) < referenceCount / 3)
        return -1;

    // 26 / 5 allows five misses; the sixth rejects the offset. Targets beyond the end of the
    // buffer find no spike and count as misses.
    const int allowedMisses = referenceCount / 5;
    int best = scoreFloor, bestOffset = -1;

    for (int offset = 0; offset <= n - minimumLength - 1; ++offset)
    {
        int score = 0, misses = 0;
        for (const auto reference : references)
        {
            const int target = reference + offset;

            // The found list is sorted: only the spikes from target - 5 to target + 5 can match.
            int nearest = matchWindow + 1;
            for (auto it = std::lower_bound (found.begin(), found.end(), target - matchWindow); it != found.end() && *it <= target + matchWindow; ++it)
                nearest = std::min (nearest, std::abs (*it - target));

            if (nearest > matchWindow)
            {
                if (misses == allowedMisses)
                {
                    score = 0;
                    break;
                }
                ++misses;
                continue;
            }

            // A hit scores 25 when exact, 16 when one sample off and 0 at five samples, where it
            // still does not count as a miss.
            score += (matchWindow - nearest) * (matchWindow - nearest);
        }

        // Only a higher score replaces the best, so the earliest of equal offsets wins.
        if (score > best)
        {
            best = score;
            bestOffset = offset;
        }
    }

    return bestOffset;
}

void LoopbackTester::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // The framework never runs this beside the audio callback, so the capture is replaced here.
    deviceRate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    const auto length = deviceRate > 0.0 ? static_cast<int> (1.5 * deviceRate) : 0;

    juce::AudioBuffer<float> fresh (1, std::max (length, 0));
    fresh.clear();
    // The old buffer ends up in the local one and is freed here, not on the audio thread.
    std::swap (capture, fresh);

    playPosition = 0;
    capturePosition = 0;
    // A restart during the run begins the measurement again; once a result is out, the callback
    // stays silent.
    measuring = awaitingResult.load();
}

void LoopbackTester::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                                       int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    if (! measuring.load (std::memory_order_acquire))
    {
        for (int channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                juce::FloatVectorOperations::clear (outputs[channel], numSamples);
        return;
    }

    // Recording and playback start in the same block, so an index into the capture counts from the
    // probe's first sample.
    const int captureLength = capture.getNumSamples();
    const int captured = capturePosition.load (std::memory_order_relaxed);
    if (captured < captureLength)
    {
        auto* destination = capture.getWritePointer (0);
        const int count = std::min (numSamples, captureLength - captured);
        for (int i = 0; i < count; ++i)
        {
            float sum = 0.0f;
            for (int channel = 0; channel < numInputs; ++channel)
                if (inputs[channel] != nullptr)
                    sum += inputs[channel][i];
            destination[captured + i] = sum;
        }
    }

    const int played = playPosition.load (std::memory_order_relaxed);
    const auto* probe = probeSignal.getReadPointer (0);
    // With 15900 samples played and a block of 512, the last 100 are copied and the other 412
    // cleared.
    const int probeCount = std::clamp (probeSignal.getNumSamples() - played, 0, numSamples);
    for (int channel = 0; channel < numOutputs; ++channel)
    {
        if (outputs[channel] == nullptr)
            continue;
        if (probeCount > 0)
            juce::FloatVectorOperations::copy (outputs[channel], probe + played, probeCount);
        juce::FloatVectorOperations::clear (outputs[channel] + probeCount, numSamples - probeCount);
    }

    // Both stop at their ends, so they never overflow however long the device runs.
    playPosition.store (std::min (played + numSamples, probeSignal.getNumSamples()), std::memory_order_relaxed);
    // The release pairs with the acquire in tick(), so a full position guarantees that the samples
    // written before it are visible there.
    capturePosition.store (std::min (captured + numSamples, std::max (captureLength, captured)), std::memory_order_release);
}

void LoopbackTester::tick()
{
    // The capture is complete once its position reached its end: the callback writes no more.
    if (measuring.load() && capturePosition.load (std::memory_order_acquire) >= capture.getNumSamples())
    {
        measuring = false;
        awaitingResult = false;
        stopTimer();

        // Both searches carry the same spike offset, and the subtraction removes it: 10 in the
        // probe and 1510 in the capture give 1500.
        const auto reference = findOffsetOfSpikes (probeSignal);
        const auto recorded = findOffsetOfSpikes (capture);
        finish (reference >= 0 && recorded >= 0 ? std::optional<int> (recorded - reference) : std::nullopt);
        return;
    }

    if (! awaitingResult.load() || clock.steadyMillis() - startMs <= giveUpAfterMs)
        return;

    measuring = false;
    awaitingResult = false;
    stopTimer();
    finish (std::nullopt);
}

void LoopbackTester::finish (std::optional<int> detected)
{
    if (onResult)
        onResult (detected);
}
} // namespace quillmoor
