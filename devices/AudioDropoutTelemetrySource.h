#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace quillmoor
{
/** Implemented beside an audio device class that can say how its audio travels and what
    went wrong on the way: the dropout poller finds it on the current device by a dynamic
    cast and uses its own defaults for any other device. Read on the message thread while
    the device runs: each value is consistent in itself, not with the others. */
class AudioDropoutTelemetrySource
{
public:
    virtual ~AudioDropoutTelemetrySource() = default;

    struct Reading
    {
        juce::String path;   ///< "output_drives", "split_same_device" or "split_fifo"
        bool usesFifo = false;
        std::int64_t underrunEvents = 0;   ///< output cycles that found too little audio
        std::int64_t overflowFrames = 0;   ///< input frames that found no room
        float fifoFillEma = 0;
        double fifoFill = -1.0;
        int inputBufferSize = 0, outputBufferSize = 0;
        juce::String inputTransport, inputManufacturer, inputModel;
        juce::String outputTransport, outputManufacturer, outputModel;
        int startSerial = 0;   ///< changes with every start of the device
    };

    virtual Reading readDropoutTelemetry() const = 0;
    virtual void readNominalSampleRates (double& input, double& output) const = 0;
};
} // namespace quillmoor
