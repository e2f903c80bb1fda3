/*
 * Turns MIDI controller messages into pitch and gain factors for each sample. handle stores the
 * wheel, volume, expression and pedal values; nextPitchRatio and nextGain then derive one factor
 * per output sample from that state and advance it, so they are to be called once per sample. Gain
 * changes pass through rampTo, which glides or jumps depending on the flag last set through
 * setOutputSilent.
 */
#include "plugins/instruments/ControllerResponse.h"

#include <cmath>

namespace quillmoor::instruments
{
float ControllerResponse::gainOf (int volumeValue, int expressionValue) noexcept
{
    const auto v = static_cast<float> (juce::jlimit (0, 127, volumeValue)) / 127.0f;
    const auto x = static_cast<float> (juce::jlimit (0, 127, expressionValue)) / 127.0f;
    return v * v * x * x;
}

bool ControllerResponse::handle (const juce::MidiMessage& message, float sampleRate, bool followsPerformanceControls) noexcept
{
    const auto* data = message.getRawData();

    // Bend and controller messages are three bytes long; leaving here keeps the reads of data[1]
    // and data[2] below within the message.
    if (message.getRawDataSize() < 3)
        return false;

    // The mask drops the channel nibble, so the response is the same on all sixteen channels.
    switch (data[0] & 0xf0)
    {
        case 0xe0:
        {
            if (! followsPerformanceControls)
                return false;

            pitchWheel = (data[2] & 0x7f) * 128 + (data[1] & 0x7f);
            // Wheel 0 gives -1 and a ratio of about 0.891, 8192 gives 0 and a ratio of 1, and
            // 16383 stays just short of +1.
            const auto bend = (std::min (pitchWheel, 16383) - 8192) / 8192.0;
            bendRatio = static_cast<float> (std::exp2 (bend * 2.0 / 12.0));
            return false;
        }

        case 0xb0:
        {
            const int value = data[2] & 0x7f;

            switch (data[1] & 0x7f)
            {
                case 1:
                    if (followsPerformanceControls)
                        modWheel = value;
                    return false;

                case 7:
                    volume = value;
                    rampTo (gainOf (volume, expression), sampleRate);
                    return false;

                case 11:
                    expression = value;
                    rampTo (gainOf (volume, expression), sampleRate);
                    return false;

                case 64:
                {
                    if (! followsPerformanceControls)
                        return false;

                    // Compared with the old state before that is overwritten, so a repeated
                    // pedal-up message reports no second release.
                    const bool lifted = value < 64 && pedalDown;
                    pedalDown = value >= 64;
                    return lifted;
                }

                case 121:
                {
                    const bool lifted = followsPerformanceControls && pedalDown;
                    pitchWheel = 8192;
                    modWheel = 0;
                    bendRatio = 1.0f;
                    expression = 127;
                    pedalDown = false;
                    rampTo (gainOf (volume, 127), sampleRate);
                    return lifted;
                }

                default:
                    return false;
            }
        }

        default:
            return false;
    }
}

void ControllerResponse::rampTo (float target, float sampleRate) noexcept
{
    targetGain = target;
    const auto samples = sampleRate > 0.0f ? static_cast<int> (std::nearbyint (0.01 * static_cast<double> (sampleRate))) : 0;

    // A new ramp sets out from currentGain, so one that interrupts another causes no step; 48000
    // Hz gives 480 samples.
    if (samples > 0 && ! outputSilent)
    {
        rampSamplesLeft = samples;
        gainStep = (targetGain - currentGain) / static_cast<float> (samples);
        return;
    }

    currentGain = targetGain;
    rampSamplesLeft = 0;
}

float ControllerResponse::nextPitchRatio (float sampleRate) noexcept
{
    // The vibrato phase stands still while the mod wheel is down and resumes from there.
    if (sampleRate <= 0.0f || modWheel <= 0)
        return bendRatio;

    const auto depthCents = static_cast<float> (modWheel) * 50.0f / 127.0f;
    const auto ratio = bendRatio * std::exp2 (std::sin (juce::MathConstants<float>::twoPi * vibratoPhase) * depthCents / 1200.0f);
    vibratoPhase += 5.0f / sampleRate;

    if (vibratoPhase > 1.0f)
        vibratoPhase -= 1.0f;

    return ratio;
}

float ControllerResponse::nextGain() noexcept
{
    if (rampSamplesLeft > 0)
    {
        currentGain += gainStep;

        // Landing on the target exactly drops the rounding error summed up over the steps.
        if (--rampSamplesLeft == 0)
            currentGain = targetGain;
    }

    return currentGain;
}

void ControllerResponse::releaseKeepingControllers() noexcept
{
    pedalDown = false;
    vibratoPhase = 0.0f;
    currentGain = targetGain = gainOf (volume, expression);
    gainStep = 0.0f;
    rampSamplesLeft = 0;
    outputSilent = true;
}
} // namespace quillmoor::instruments
